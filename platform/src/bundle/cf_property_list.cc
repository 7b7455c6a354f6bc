// Property lists through libplist: XML and binary input is scanned first
// (property_list_scan.h), then parsed by libplist and mapped onto our
// objects; objects are mapped the other way and written as XML. Every
// refusal says why in a CFError.
#include <locale.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bundle/cf_property_list_internal.h"
#include "bundle/property_list_scan.h"
#include "cf/cf_error_internal.h"
#include "text/cf_string_internal.h"
#include "text/text_codec.h"

namespace {

using vp::plist::Failure;
using vp::plist::kMaxDepth;

// Converts property lists between bytes and objects. Read checks the input's version, drops an XML
// byte-order mark, has the scanner record a pair count for each dictionary in a Shape, lets
// libplist build a tree under the C locale, and has a Reader map that tree to objects, checking
// each dictionary against the next recorded count. WriteXML and IsPropertyList walk an object
// through the same Writer, which builds libplist nodes only for WriteXML, and libplist renders
// them as XML. Refusals travel as Refusal exceptions up to those three functions, which turn them
// into a Failure or false; std::bad_alloc passes through them.
constexpr const char *kMalformed = "the property list is malformed";

// A refusal on its way out of the recursive readers and writers.
struct Refusal {
  // The domain and code become the CFError's; the message is its text.
  CFStringRef domain;
  CFIndex code;
  const char *message;
};

// Corrupt is for input that cannot be read, Invalid for objects that cannot be written; both
// unwind every recursive level at once.
[[noreturn]] void Corrupt(const char *message) {
  throw Refusal{kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, message};
}

[[noreturn]] void Invalid(const char *message) {
  throw Refusal{kCFErrorDomainCocoa, kCFPropertyListWriteInvalidError, message};
}

// Owning a tree's root frees the whole tree, children appended to it included.
struct PlistFree {
  void operator()(void *p) const noexcept { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// For what libplist hands out to be freed with free(): iterators, keys.
struct CFree {
  void operator()(void *p) const noexcept { std::free(p); }
};

// A null from a libplist constructor is taken as a lack of memory, so callers never hold a null
// node.
PlistPtr Made(plist_t node) {
  if (!node) throw std::bad_alloc();
  return PlistPtr(node);
}

// libplist reads numbers with the C library's locale-dependent functions:
// under a locale whose decimal mark is a comma, "2.5" would read as 2. Every
// call into it runs under the C locale, on this thread only.
class CLocaleScope {
public:
  // The C locale is made once and shared; uselocale changes only the calling thread. When
  // newlocale fails, saved_ stays zero, the call runs under the current locale and the destructor
  // restores nothing.
  CLocaleScope() noexcept {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) saved_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (saved_) uselocale(saved_);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
  locale_t saved_ = static_cast<locale_t>(0);
};

// ------------------------------------------------------------ reading ----

// libplist 2.2 keeps every integer as 64 unsigned bits and a width: 8 bytes
// for values in the signed range (negative ones included), 16 for values
// read as unsigned above it. The public API shows the width only when two
// nodes are compared, so compare with a node of width 8.
bool HasSignedWidth(plist_t node, std::uint64_t value) {
  // The probe has width 8, so a comparison that reports equal means the node has width 8 too.
  PlistPtr probe = Made(plist_new_uint(value));
  return plist_compare_node_value(node, probe.get()) != 0;
}

// One Reader serves one Read call; dicts_ counts the dictionaries converted so far, which index
// shape_.dictPairs in the order Convert meets them.
class Reader {
public:
  Reader(const vp::plist::Shape &shape, bool mutableContainers)
      : shape_(shape), mutable_(mutableContainers) {}

  std::size_t dictionariesSeen() const { return dicts_; }

  // The root comes in at depth 1; each container checks its depth before converting its children
  // at depth + 1.
  vp::Ref<> Convert(plist_t node, int depth) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return vp::Ref<>::Retain(b ? kCFBooleanTrue : kCFBooleanFalse);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // A value above INT64_MAX is kept only at width 8, as a negative number stored as its bit
      // pattern: 0xFFFFFFFFFFFFFFFF passes and the cast below makes it -1, while 2^63 read as
      // unsigned has width 16 and is refused.
      if (v > static_cast<std::uint64_t>(INT64_MAX) && !HasSignedWidth(node, v))
        Corrupt("an integer is above the largest signed 64-bit value");
      SInt64 s = static_cast<SInt64>(v);
      return Number(kCFNumberSInt64Type, &s);
    }
    case PLIST_REAL: {
      Float64 d = 0;
      plist_get_real_val(node, &d);
      return Number(kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
      std::uint64_t n = 0;
      const char *p = plist_get_string_ptr(node, &n);
      return Text(p, n);
    }
    case PLIST_DATA: {
      std::uint64_t n = 0;
      const char *p = plist_get_data_ptr(node, &n);
      // CFDataCreate gets a pointer that is not null even for empty data.
      static const UInt8 kNone = 0;
      CFDataRef data = CFDataCreate(nullptr, p ? reinterpret_cast<const UInt8 *>(p) : &kNone,
                                    static_cast<CFIndex>(p ? n : 0));
      if (!data) throw std::bad_alloc();
      return vp::Ref<>(data);
    }
    case PLIST_ARRAY:
      return Array(node, depth);
    case PLIST_DICT:
      return Dictionary(node, depth);
    case PLIST_DATE:
      Corrupt("date values are not supported");
    case PLIST_UID:
      Corrupt("UID values are not supported");
    default:
      Corrupt(kMalformed);
    }
  }

private:
  static vp::Ref<> Number(CFNumberType type, const void *value) {
    CFNumberRef n = CFNumberCreate(nullptr, type, value);
    if (!n) throw std::bad_alloc();
    return vp::Ref<>(n);
  }

  static vp::Ref<> Text(const char *p, std::uint64_t n) {
    // A null pointer from libplist reads as the empty string.
    std::string_view text(p ? p : "", p ? n : 0);
    if (!vp::plist::IsValidUTF8(text)) Corrupt("a string is not valid UTF-8");
    return vp::Ref<>(vp::NewStringFromUTF8(text));
  }

  vp::Ref<> Array(plist_t node, int depth) {
    if (depth > kMaxDepth) Corrupt("containers are nested more than 512 levels deep");
    // Children are held as Refs until the array is made, so a refusal or lack of memory halfway
    // releases those already converted.
    vp::Vector<vp::Ref<>> items;
    items.reserve(plist_array_get_size(node));
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    if (!it) throw std::bad_alloc();
    std::unique_ptr<void, CFree> itHeld(it);
    for (;;) {
      plist_t item = nullptr;
      plist_array_next_item(node, it, &item);
      if (!item) break;
      items.push_back(Convert(item, depth + 1));
    }
    vp::Vector<const void *> values;
    values.reserve(items.size());
    for (const vp::Ref<> &item : items)
      values.push_back(item.get());
    vp::Ref<> made(CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()),
                                 &kCFTypeArrayCallBacks));
    if (!made) throw std::bad_alloc();
    // The mutable copy holds the same children; it replaces the immutable array, which is then
    // released.
    if (!mutable_) return made;
    vp::Ref<> copy(CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(made.get())));
    if (!copy) throw std::bad_alloc();
    return copy;
  }

  vp::Ref<> Dictionary(plist_t node, int depth) {
    if (depth > kMaxDepth) Corrupt("containers are nested more than 512 levels deep");
    // The scan counted this dictionary's pairs in the text; libplist lets a
    // repeated key replace the first, so fewer pairs here mean a repeat.
    if (dicts_ >= shape_.dictPairs.size()) Corrupt(kMalformed);
    // For example, a dictionary whose text names the key "a" twice was counted as 2 pairs;
    // libplist keeps one, so pairs is 1, not 2, and the dictionary is refused.
    std::size_t expected = shape_.dictPairs[dicts_++];
    vp::Vector<vp::Ref<>> keys, values;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) throw std::bad_alloc();
    std::unique_ptr<void, CFree> itHeld(it);
    for (;;) {
      char *key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, it, &key, &value);
      // The key is freed on every path; a null value means the iterator is done.
      std::unique_ptr<char, CFree> keyHeld(key);
      if (!value) break;
      if (!key) throw std::bad_alloc();
      keys.push_back(Text(key, std::strlen(key)));
      values.push_back(Convert(value, depth + 1));
    }
    vp::Vector<const void *> k, v;
    k.reserve(keys.size());
    v.reserve(values.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      k.push_back(keys[i].get());
      v.push_back(values[i].get());
    }
    vp::Ref<> made(CFDictionaryCreate(nullptr, k.data(), v.data(), static_cast<CFIndex>(k.size()),
                                      &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
    if (!made) throw std::bad_alloc();
    std::size_t pairs =
        static_cast<std::size_t>(CFDictionaryGetCount(static_cast<CFDictionaryRef>(made.get())));
    // pairs != keys.size() catches a repeat that reached CFDictionaryCreate as two entries and was
    // merged there.
    if (pairs != keys.size() || pairs != expected) Corrupt("a dictionary names the same key twice");
    if (!mutable_) return made;
    vp::Ref<> copy(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(made.get())));
    if (!copy) throw std::bad_alloc();
    return copy;
  }

  // The Shape is owned by the caller and must outlive the Reader.
  const vp::plist::Shape &shape_;
  bool mutable_;
  std::size_t dicts_ = 0;
};

// ------------------------------------------------------------ writing ----

// UTF-8 for a string's UTF-16 units; refuses what XML text cannot carry.
vp::String8 ToUTF8(CFTypeRef string) {
  const vp::String16 &u = *vp::Units(string);
  vp::String8 out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size();) {
    std::size_t width = 1;
    const char32_t c = vp::text::CharacterAt(u.data(), u.size(), i, &width);
    if (c == 0) Invalid("a string holds U+0000, which XML cannot hold");
    if (!vp::text::AppendUTF8(out, c))
      Invalid("a string holds an unpaired surrogate, which UTF-8 cannot hold");
    i += width;
  }
  return out;
}

// Maps an object onto libplist nodes, or (build false) only checks that it
// could be: CFPropertyListIsValid and CFPropertyListCreateData share it.
class Writer {
public:
  explicit Writer(bool build) : build_(build) {}

  PlistPtr Node(CFTypeRef cf, int depth) {
    if (!cf) Invalid("a value is null");
    switch (CFGetTypeID(cf)) {
    case vp::kTypeIDString: {
      vp::String8 text = ToUTF8(cf);
      return Make([&] { return plist_new_string(text.c_str()); });
    }
    case vp::kTypeIDNumber: {
      auto n = static_cast<CFNumberRef>(cf);
      if (CFNumberIsFloatType(n)) {
        Float64 d = 0;
        CFNumberGetValue(n, kCFNumberFloat64Type, &d);
        return Make([&] { return plist_new_real(d); });
      }
      SInt64 v = 0;
      CFNumberGetValue(n, kCFNumberSInt64Type, &v);
      // The integer goes in as its 64-bit pattern, the reinterpretation Convert undoes on reading:
      // -1 goes in as 0xFFFFFFFFFFFFFFFF.
      return Make([&] { return plist_new_uint(static_cast<std::uint64_t>(v)); });
    }
    case vp::kTypeIDBoolean: {
      bool b = CFBooleanGetValue(static_cast<CFBooleanRef>(cf));
      return Make([&] { return plist_new_bool(b); });
    }
    case vp::kTypeIDData: {
      auto d = static_cast<CFDataRef>(cf);
      return Make([&] {
        return plist_new_data(reinterpret_cast<const char *>(CFDataGetBytePtr(d)),
                              static_cast<std::uint64_t>(CFDataGetLength(d)));
      });
    }
    case vp::kTypeIDArray:
      return Array(static_cast<CFArrayRef>(cf), depth);
    case vp::kTypeIDDictionary:
      return Dictionary(static_cast<CFDictionaryRef>(cf), depth);
    default:
      Invalid("an object is not a string, number, boolean, data, array or dictionary");
    }
  }

private:
  template <class F> PlistPtr Make(F &&make) {
    if (!build_) return PlistPtr();
    return Made(make());
  }

  // A container that holds itself would recurse without end; the depth cap turns that into this
  // refusal.
  static void CheckDepth(int depth) {
    if (depth > kMaxDepth)
      Invalid("containers are nested more than 512 levels deep, or contain themselves");
  }

  PlistPtr Array(CFArrayRef a, int depth) {
    CheckDepth(depth);
    PlistPtr node = Make([] { return plist_new_array(); });
    CFIndex n = CFArrayGetCount(a);
    for (CFIndex i = 0; i < n; ++i) {
      PlistPtr child = Node(CFArrayGetValueAtIndex(a, i), depth + 1);
      // The parent takes the child only after Node returned it, so a refusal deeper down frees
      // what was built through node's own pointer.
      if (build_) plist_array_append_item(node.get(), child.release());
    }
    return node;
  }

  PlistPtr Dictionary(CFDictionaryRef d, int depth) {
    CheckDepth(depth);
    std::size_t n = static_cast<std::size_t>(CFDictionaryGetCount(d));
    vp::Vector<const void *> keys(n), values(n);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    struct Entry {
      vp::String8 key;
      CFTypeRef value;
    };
    vp::Vector<Entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Every key is checked and converted before any value is, so a bad key is refused before any
      // child node is built.
      if (!keys[i] || CFGetTypeID(keys[i]) != vp::kTypeIDString)
        Invalid("a dictionary key is not a string");
      entries.push_back(Entry{ToUTF8(keys[i]), values[i]});
    }
    // Sorted keys make the output depend on the contents alone.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.key < b.key; });
    PlistPtr node = Make([] { return plist_new_dict(); });
    for (const Entry &e : entries) {
      PlistPtr child = Node(e.value, depth + 1);
      if (build_) plist_dict_set_item(node.get(), e.key.c_str(), child.release());
    }
    return node;
  }

  bool build_;
};

} // namespace

namespace vp::plist {

// Returns a retained object, or null with failure filled in. Only the mutable-containers option is
// known, and the size cap matches the 32-bit length that libplist takes.
CFPropertyListRef Read(std::string_view bytes, CFOptionFlags options, CFPropertyListFormat *format,
                       Failure &failure) {
  try {
    if (options & ~static_cast<CFOptionFlags>(kCFPropertyListMutableContainers))
      throw Refusal{kCFErrorDomainOSStatus, paramErr, "an option is not known"};
    if (bytes.size() > UINT32_MAX) Corrupt("the input is larger than 4 GiB");
    bool binary = bytes.starts_with("bplist");
    if (binary && !bytes.starts_with("bplist00"))
      throw Refusal{kCFErrorDomainCocoa, kCFPropertyListReadUnknownVersionError,
                    "the binary property list is of a version other than 00"};
    // An XML input may start with a UTF-8 byte-order mark; binary input keeps its bytes as they
    // are.
    if (!binary && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

    Shape shape;
    // The scan refuses malformed input with its own message before libplist sees it, and fills the
    // shape that Reader checks against.
    if (const char *e = binary ? ScanBinary(bytes, shape) : ScanXML(bytes, shape)) Corrupt(e);
    plist_t root = nullptr;
    {
      // The C locale covers only libplist's parse; conversion runs after the previous locale is
      // restored.
      CLocaleScope c;
      auto length = static_cast<std::uint32_t>(bytes.size());
      if (binary)
        plist_from_bin(bytes.data(), length, &root);
      else
        plist_from_xml(bytes.data(), length, &root);
    }
    if (!root) Corrupt(kMalformed);
    PlistPtr tree(root);
    Reader reader(shape, (options & kCFPropertyListMutableContainers) != 0);
    Ref<> result = reader.Convert(root, 1);
    // Fewer dictionaries converted than the scan counted is refused too, so counts and
    // dictionaries match one for one.
    if (reader.dictionariesSeen() != shape.dictPairs.size()) Corrupt(kMalformed);
    if (format) *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result.release();
  } catch (const Refusal &r) {
    failure = Failure{r.domain, r.code, r.message};
    return nullptr;
  }
}

// Returns retained XML bytes, or null with failure filled in; a lack of memory propagates as
// std::bad_alloc.
CFDataRef WriteXML(CFPropertyListRef plist, Failure &failure) {
  try {
    PlistPtr root = Writer(true).Node(plist, 1);
    char *xml = nullptr;
    std::uint32_t length = 0;
    {
      CLocaleScope c;
      plist_to_xml(root.get(), &xml, &length);
    }
    if (!xml) throw std::bad_alloc();
    // The buffer is owned by held until CFDataCreate has copied it, and is freed on every path.
    std::unique_ptr<char, void (*)(char *)> held(xml, plist_to_xml_free);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(xml), length);
    if (!data) throw std::bad_alloc();
    return data;
  } catch (const Refusal &r) {
    failure = Failure{r.domain, r.code, r.message};
    return nullptr;
  }
}

// Walks the object without building anything; a null object is refused like any null value, so it
// gives false.
bool IsPropertyList(CFPropertyListRef plist) {
  try {
    Writer(false).Node(plist, 1);
    return true;
  } catch (const Refusal &) {
    return false;
  }
}

} // namespace vp::plist

extern "C" {

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error) noexcept {
  // A wrong type is refused before *error is touched any other way; on every other path *error is
  // cleared first and set only if reading fails.
  if (CFGetTypeID(data) != vp::kTypeIDData) {
    vp::SetError(error, kCFErrorDomainOSStatus, paramErr, "no data was given");
    return nullptr;
  }
  if (error) *error = nullptr;
  return vp::Edge<CFPropertyListRef>(nullptr, [&]() -> CFPropertyListRef {
    vp::plist::Failure f;
    std::string_view bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                           static_cast<std::size_t>(CFDataGetLength(data)));
    CFPropertyListRef result = vp::plist::Read(bytes, options, format, f);
    if (!result) vp::SetError(error, f.domain, f.code, f.message);
    return result;
  });
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef *error) noexcept {
  // Binary property lists are read but never written, and no writing option is known.
  if (format != kCFPropertyListXMLFormat_v1_0 || options != 0) {
    vp::SetError(error, kCFErrorDomainOSStatus, paramErr,
                 format != kCFPropertyListXMLFormat_v1_0 ? "only the XML format is written"
                                                         : "an option is not known");
    return nullptr;
  }
  if (error) *error = nullptr;
  return vp::Edge<CFDataRef>(nullptr, [&]() -> CFDataRef {
    vp::plist::Failure f;
    CFDataRef result = vp::plist::WriteXML(propertyList, f);
    if (!result) vp::SetError(error, f.domain, f.code, f.message);
    return result;
  });
}

// Both formats are checked with the same walk, since the writer refuses the same objects for
// either.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) noexcept {
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
    return false;
  return vp::Edge<Boolean>(false, [&] { return Boolean(vp::plist::IsPropertyList(plist)); });
}

} // extern "C"
