// Windows and controls made from interface files: reading and checking a
// bundle's <Name>.dialog.plist, building a window of it with localized
// titles, and the window and control calls (position, visibility, values,
// lookup by ControlID, the queries renderers draw from). The format is
// described in Carbon/Windows.h. Live nib references and windows are kept in
// a registry, so that a stale handle is refused instead of followed.
//
// The divisions of this file, in order:
//   Registry           live nib references, windows and controls
//   Reading the description
//                      checked values, localized titles, one control, one
//                      window, a whole file, and a bundle's file opened
//   vp::dialog         liveness checks and freeing, for the modal loop
//   extern "C"         nib references, windows made from them, the window
//                      calls, and the control calls renderers draw from
#include <Carbon/Windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "base/small_file.h"
#include "bundle/cf_bundle_internal.h"
#include "bundle/cf_property_list_internal.h"
#include "text/cf_string_internal.h"
#include "text/cf_url_internal.h"
#include "ui/windows_internal.h"

// One nib reference, made by CreateNibReferenceWithCFBundle only after ReadFile has checked the
// whole file, so every value in windows has already passed ReadWindow. It is listed in gNibs from
// then until DisposeNibReference removes and deletes it.
struct OpaqueIBNibRef {
  vp::Ref<> bundle;  // CFBundleRef
  vp::Ref<> name;    // CFStringRef: the file's name, also its strings table
  vp::Ref<> windows; // CFDictionaryRef, checked: window name -> description
};

namespace {

using vp::Ref;
using vp::String16;
using vp::String8;

// Passed to vp::ReadSmallFile as its byte limit; 1u << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxInterfaceFileBytes = 1u << 20;

// Guards gWindows and gNibs; every read or change of either registry in this file holds it.
std::mutex gLock;
// Windows made by CreateWindowFromNib and not yet disposed. Controls have no list of their own: a
// control is live exactly while its window is listed here.
constinit vp::Vector<OpaqueWindowPtr *> gWindows;
constinit vp::Vector<OpaqueIBNibRef *> gNibs;

// Compares pointer values only and never dereferences item, so a freed or made-up handle can be
// tested without touching its memory.
template <class T> bool Contains(const vp::Vector<T *> &list, const T *item) noexcept {
  for (const T *candidate : list)
    if (candidate == item) return true;
  return false;
}

// Removes the first match only; an item not in the list leaves it unchanged. Each pointer is
// pushed once after being newly allocated, so there is at most one.
template <class T> void Remove(vp::Vector<T *> &list, const T *item) noexcept {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == item) {
      list.erase(it);
      break;
    }
  }
  if (list.empty()) vp::Vector<T *>().swap(list); // an idle module holds no memory
}

// Yields the handle as the internal type only while it is registered; null input and unknown
// handles give null.
OpaqueIBNibRef *LiveNib(IBNibRef nib) noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  return nib && Contains(gNibs, nib) ? nib : nullptr;
}

OpaqueWindowPtr *LiveWindow(WindowRef window) noexcept {
  return vp::dialog::IsLiveWindow(window) ? window : nullptr;
}

// Goes through IsLiveControl, which searches the controls of every live window.
OpaqueControlRef *LiveControl(ControlRef control) noexcept {
  return vp::dialog::IsLiveControl(control) ? control : nullptr;
}

// ---- Reading the description ----

// Why a description was refused, for the line on stderr.
struct Fault {
  String8 where; // "window "Preferences", control 2: "
  String8 what;
};

// Null-safe type test: a null value is never of any type.
bool Is(CFTypeRef value, CFTypeID type) {
  return value && CFGetTypeID(value) == type;
}

// Converts lossily to UTF-8 so the text can go into the stderr line; the value must be a CFString,
// since vp::Units is dereferenced directly.
String8 Quoted(CFStringRef text) {
  String8 out("\"");
  out += vp::ToUTF8Lossy(*vp::Units(text));
  out += '"';
  return out;
}

// Sets only the reason and leaves where to the callers above, which add their own prefixes;
// returning false lets a check end with return Fail(...).
bool Fail(Fault &fault, const char *what) {
  fault.what = what;
  return false;
}

// A whole number that fits an SInt32.
bool ReadInt32(CFTypeRef value, SInt32 *out) {
  // A float is refused even when it holds a whole number, so 2.0 fails. Reading as SInt64 first
  // means 3000000000 is refused by the range check instead of being truncated.
  if (!Is(value, CFNumberGetTypeID()) || CFNumberIsFloatType(static_cast<CFNumberRef>(value)))
    return false;
  SInt64 v = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v)) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<SInt32>(v);
  return true;
}

// Four printable ASCII characters ("ok  "), or a whole number 0..0xFFFFFFFF.
bool ReadFourCharCode(CFTypeRef value, UInt32 *out) {
  // Each UTF-16 unit becomes one byte, the first character in the high byte: "ok  " gives
  // 0x6F6B2020. Units outside 0x20..0x7E refuse the string.
  if (Is(value, CFStringGetTypeID())) {
    const String16 &units = *vp::Units(value);
    if (units.size() != 4) return false;
    UInt32 code = 0;
    for (char16_t u : units) {
      if (u < 0x20 || u > 0x7E) return false;
      code = (code << 8) | static_cast<UInt32>(u);
    }
    *out = code;
    return true;
  }
  if (!Is(value, CFNumberGetTypeID()) || CFNumberIsFloatType(static_cast<CFNumberRef>(value)))
    return false;
  SInt64 v = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v)) return false;
  // The same value can be written as a number; -1 and anything above 0xFFFFFFFF are refused.
  if (v < 0 || v > static_cast<SInt64>(UINT32_MAX)) return false;
  *out = static_cast<UInt32>(v);
  return true;
}

// The entries of a dictionary, in its order. Throws std::bad_alloc.
void Entries(CFDictionaryRef dict, vp::Vector<const void *> &keys,
             vp::Vector<const void *> &values) {
  // The two vectors are parallel: keys[i] belongs to values[i]. They are sized before the fetch so
  // data() points to n slots; with n zero the fetch is skipped.
  std::size_t n = static_cast<std::size_t>(CFDictionaryGetCount(dict));
  keys.assign(n, nullptr);
  values.assign(n, nullptr);
  if (n) CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
}

// A key for which vp::Units gives null never matches, so a non-string key falls through to the
// unknown-key branch of the callers. Also used to compare a string value, as with Kind.
bool KeyIs(CFTypeRef key, std::u16string_view name) {
  const String16 *units = vp::Units(key);
  return units && std::u16string_view(units->data(), units->size()) == name;
}

// Localizes titles through the bundle's <Name>.strings; null: only check.
struct Localizer {
  CFBundleRef bundle;
  CFStringRef table;
  Ref<> Title(CFStringRef key) const {
    // The key is also the default value, so a title missing from the table comes back as the key
    // itself. A null result is treated as out of memory.
    CFStringRef text = CFBundleCopyLocalizedString(bundle, key, key, table);
    if (!text) throw std::bad_alloc();
    return Ref<>(text);
  }
};

// Bits for the keys ReadControl has met, used to check that Signature and ID come together and to
// give defaults only to keys that are absent.
enum : UInt32 {
  kHasSignature = 1u << 0,
  kHasID = 1u << 1,
  kHasTitle = 1u << 2,
  kHasCommand = 1u << 3,
  kHasButtons = 1u << 4,
  kHasValue = 1u << 5,
  kHasMinimum = 1u << 6,
  kHasMaximum = 1u << 7,
};

// Checks one control description into c; with a localizer, also gives it
// its localized titles. Throws std::bad_alloc.
bool ReadControl(CFTypeRef description, const Localizer *localizer, OpaqueControlRef &c,
                 Fault &fault) {
  if (!Is(description, CFDictionaryGetTypeID())) return Fail(fault, "not a dictionary");
  vp::Vector<const void *> keys, values;
  Entries(static_cast<CFDictionaryRef>(description), keys, values);

  // Kind is found before the other keys are read because whether Command, Buttons, Minimum and
  // Maximum are allowed depends on it, and a dictionary's order says nothing about key order.
  CFTypeRef kind = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (KeyIs(keys[i], u"Kind")) kind = values[i];
  if (!kind) return Fail(fault, "no Kind");
  if (KeyIs(kind, u"RadioGroup")) {
    c.kind = kVPControlKindRadioGroup;
  } else if (KeyIs(kind, u"Checkbox")) {
    c.kind = kVPControlKindCheckbox;
  } else if (KeyIs(kind, u"PushButton")) {
    c.kind = kVPControlKindPushButton;
  } else if (KeyIs(kind, u"StaticText")) {
    c.kind = kVPControlKindStaticText;
  } else {
    return Fail(fault, "Kind is not RadioGroup, Checkbox, PushButton or StaticText");
  }

  UInt32 seen = 0;
  CFTypeRef title = nullptr, buttons = nullptr;
  SInt32 minimum = 0, maximum = 0, value = 0;
  // Second pass over every other key; a dictionary cannot hold the same key twice, so each branch
  // runs at most once.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    CFTypeRef key = keys[i], v = values[i];
    if (KeyIs(key, u"Kind")) continue;
    if (KeyIs(key, u"Signature")) {
      if (!ReadFourCharCode(v, &c.id.signature))
        return Fail(fault, "Signature is not a four-character code");
      seen |= kHasSignature;
    } else if (KeyIs(key, u"ID")) {
      if (!ReadInt32(v, &c.id.id)) return Fail(fault, "ID is not a 32-bit integer");
      seen |= kHasID;
    } else if (KeyIs(key, u"Title")) {
      if (!Is(v, CFStringGetTypeID())) return Fail(fault, "Title is not a string");
      title = v;
      seen |= kHasTitle;
    } else if (KeyIs(key, u"Command")) {
      if (c.kind == kVPControlKindStaticText) return Fail(fault, "static text has no Command");
      if (!ReadFourCharCode(v, &c.command))
        return Fail(fault, "Command is not a four-character code");
      seen |= kHasCommand;
    } else if (KeyIs(key, u"Buttons")) {
      if (c.kind != kVPControlKindRadioGroup) return Fail(fault, "only a RadioGroup has Buttons");
      if (!Is(v, CFArrayGetTypeID()) || CFArrayGetCount(static_cast<CFArrayRef>(v)) == 0)
        return Fail(fault, "Buttons is not an array of at least one title");
      buttons = v;
      seen |= kHasButtons;
    } else if (KeyIs(key, u"Value")) {
      if (!ReadInt32(v, &value)) return Fail(fault, "Value is not a 32-bit integer");
      seen |= kHasValue;
    } else if (KeyIs(key, u"Minimum") || KeyIs(key, u"Maximum")) {
      if (c.kind == kVPControlKindRadioGroup)
        return Fail(fault, "a RadioGroup's range is fixed by its Buttons");
      bool isMin = KeyIs(key, u"Minimum");
      if (!ReadInt32(v, isMin ? &minimum : &maximum))
        return Fail(fault,
                    isMin ? "Minimum is not a 32-bit integer" : "Maximum is not a 32-bit integer");
      seen |= isMin ? kHasMinimum : kHasMaximum;
    } else {
      fault.what = "unknown key ";
      fault.what += Is(key, CFStringGetTypeID()) ? Quoted(static_cast<CFStringRef>(key)) : "?";
      return false;
    }
  }

  // Both or neither: Signature alone or ID alone is refused. hasID then records whether the pair
  // was given, which GetControlByID and GetControlID test.
  if (((seen & kHasSignature) != 0) != ((seen & kHasID) != 0))
    return Fail(fault, "Signature and ID go together");
  c.hasID = (seen & kHasSignature) != 0;
  // A RadioGroup may omit Title; it then gets an empty string once titles are built.
  if (!title && c.kind != kVPControlKindRadioGroup) return Fail(fault, "no Title");

  ItemCount count = 0;
  // A RadioGroup's range comes from its button count: three Buttons give 0..3.
  if (c.kind == kVPControlKindRadioGroup) {
    if (!buttons) return Fail(fault, "a RadioGroup needs Buttons");
    auto array = static_cast<CFArrayRef>(buttons);
    count = static_cast<ItemCount>(CFArrayGetCount(array));
    // Keeps the count within SInt32 so it can become maximum without overflow.
    if (count > static_cast<ItemCount>(INT32_MAX)) return Fail(fault, "too many Buttons");
    for (ItemCount i = 0; i < count; ++i)
      if (!Is(CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i)), CFStringGetTypeID()))
        return Fail(fault, "a button title is not a string");
    minimum = 0;
    maximum = static_cast<SInt32>(count);
  } else {
    // Defaults when absent: a Checkbox gets 0..2, a PushButton or StaticText 0..0.
    if (!(seen & kHasMinimum)) minimum = 0;
    if (!(seen & kHasMaximum)) maximum = c.kind == kVPControlKindCheckbox ? 2 : 0;
  }
  // An absent Value takes the in-range number nearest zero: 5..10 gives 5, -10..-3 gives -3, -2..4
  // gives 0. With Minimum 5 and Maximum 1 it gives 5, and the next check refuses the range.
  if (!(seen & kHasValue)) value = minimum > 0 ? minimum : (maximum < 0 ? maximum : 0);
  if (minimum > maximum) return Fail(fault, "Minimum is above Maximum");
  if (value < minimum || value > maximum) return Fail(fault, "Value is outside its range");
  c.value = value;
  c.minimum = minimum;
  c.maximum = maximum;

  // Without a localizer only checking is done, and title and items are left as they were.
  if (!localizer) return true;
  // The empty string for a title-less RadioGroup means title always holds a string for
  // CopyControlTitleAsCFString to copy.
  if (title)
    c.title = localizer->Title(static_cast<CFStringRef>(title));
  else
    c.title = Ref<>(vp::NewString(String16()));
  // Button titles are localized in array order; VPControlCopyItemTitle reads them back with index
  // 1 as the first.
  if (buttons) {
    auto array = static_cast<CFArrayRef>(buttons);
    c.items.reserve(count);
    for (ItemCount i = 0; i < count; ++i)
      c.items.push_back(localizer->Title(
          static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i)))));
  }
  return true;
}

// Checks one window description and, when out is not null, builds its
// controls and titles into it with the localizer (out->controls holds what
// was made, also after a throw). Throws std::bad_alloc.
bool ReadWindow(CFTypeRef description, const Localizer *localizer, OpaqueWindowPtr *out,
                Fault &fault) {
  if (!Is(description, CFDictionaryGetTypeID())) return Fail(fault, "not a dictionary");
  vp::Vector<const void *> keys, values;
  Entries(static_cast<CFDictionaryRef>(description), keys, values);
  CFTypeRef title = nullptr, controls = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (KeyIs(keys[i], u"Title")) {
      if (!Is(values[i], CFStringGetTypeID())) return Fail(fault, "Title is not a string");
      title = values[i];
    } else if (KeyIs(keys[i], u"Controls")) {
      if (!Is(values[i], CFArrayGetTypeID())) return Fail(fault, "Controls is not an array");
      controls = values[i];
    } else {
      fault.what = "unknown key ";
      fault.what +=
          Is(keys[i], CFStringGetTypeID()) ? Quoted(static_cast<CFStringRef>(keys[i])) : "?";
      return false;
    }
  }
  // Controls is required while Title may be absent, in which case the window gets an empty title.
  if (!controls) return Fail(fault, "no Controls");

  auto array = static_cast<CFArrayRef>(controls);
  CFIndex count = CFArrayGetCount(array);
  // Pairs already taken in this window; each new control with an ID is compared against all of
  // them, so uniqueness holds per window, not per file.
  vp::Vector<ControlID> ids;
  for (CFIndex i = 0; i < count; ++i) {
    // When only checking, each control is read into this local record and thrown away.
    OpaqueControlRef scratch;
    OpaqueControlRef *made = nullptr;
    if (out) {
      // Repeating the reserve costs nothing after the first time. It makes the push_back unable to
      // throw, so made is in out->controls before ReadControl can throw and is freed with the
      // window instead of leaking.
      out->controls.reserve(static_cast<std::size_t>(count));
      made = vp::New<OpaqueControlRef>();
      out->controls.push_back(made); // reserved: never throws
      // Set here so GetControlOwner can answer from the control alone.
      made->owner = out;
    }
    OpaqueControlRef &c = made ? *made : scratch;
    // The localizer is passed only when building, so a checking pass never reads the strings
    // table.
    if (!ReadControl(CFArrayGetValueAtIndex(array, i), out ? localizer : nullptr, c, fault)) {
      char where[32];
      // Controls are counted from 1: a fault in the first array element is reported as "control 1:
      // ".
      std::snprintf(where, sizeof where, "control %ld: ", static_cast<long>(i + 1));
      fault.where += where;
      return false;
    }
    // Controls without an ID are never compared, so any number of them may share a window.
    if (c.hasID) {
      for (const ControlID &other : ids) {
        if (other.signature == c.id.signature && other.id == c.id.id) {
          char where[32];
          std::snprintf(where, sizeof where, "control %ld: ", static_cast<long>(i + 1));
          fault.where += where;
          return Fail(fault, "another control has the same Signature and ID");
        }
      }
      ids.push_back(c.id);
    }
  }
  // Title localization runs after all controls are read, so a refused control never costs a string
  // lookup.
  if (out) {
    if (title)
      out->title = localizer->Title(static_cast<CFStringRef>(title));
    else
      out->title = Ref<>(vp::NewString(String16()));
  }
  return true;
}

// Checks a whole file; on success *windows holds its window dictionary.
bool ReadFile(CFTypeRef plist, Ref<> *windows, Fault &fault) {
  if (!Is(plist, CFDictionaryGetTypeID())) return Fail(fault, "the top is not a dictionary");
  vp::Vector<const void *> keys, values;
  Entries(static_cast<CFDictionaryRef>(plist), keys, values);
  CFTypeRef found = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Format may be left out; when present it must be exactly the whole number 1.
    if (KeyIs(keys[i], u"Format")) {
      SInt32 format = 0;
      if (!ReadInt32(values[i], &format) || format != 1)
        return Fail(fault, "Format is not 1, the only version there is");
    } else if (KeyIs(keys[i], u"Windows")) {
      if (!Is(values[i], CFDictionaryGetTypeID()))
        return Fail(fault, "Windows is not a dictionary");
      found = values[i];
    } else {
      fault.what = "unknown key ";
      fault.what +=
          Is(keys[i], CFStringGetTypeID()) ? Quoted(static_cast<CFStringRef>(keys[i])) : "?";
      return false;
    }
  }
  if (!found) return Fail(fault, "no Windows");
  auto dict = static_cast<CFDictionaryRef>(found);
  // The top-level keys and values are no longer needed, so the vectors are reused for the window
  // dictionary.
  Entries(dict, keys, values);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each window is only checked here, with neither localizer nor output. Building waits for
    // CreateWindowFromNib, so opening the file never localizes a title.
    if (!ReadWindow(values[i], nullptr, nullptr, fault)) {
      // The window's name goes in front of whatever the control level wrote, giving for example:
      // window "Main", control 1: no Title.
      String8 where("window ");
      where += Quoted(static_cast<CFStringRef>(keys[i]));
      where += ", ";
      where += fault.where;
      fault.where = std::move(where);
      return false;
    }
  }
  *windows = Ref<>::Retain(found);
  return true;
}

// One line on stderr about an interface file that is not used.
void Report(const String8 &path, const String8 &where, const char *what) {
  // Locking stderr keeps the message in one piece when other threads write at the same time.
  flockfile(stderr);
  std::fputs("vantlow: ", stderr);
  for (char ch : path) {
    unsigned char u = static_cast<unsigned char>(ch);
    // Control characters in the path become '?', so the message stays on one line.
    putc_unlocked(u < 0x20 || u == 0x7f ? '?' : ch, stderr);
  }
  // For read and parse errors where is empty and only the reason follows the path.
  std::fprintf(stderr, ": %s%s; the interface file is not used\n", where.c_str(), what);
  funlockfile(stderr);
}

// Finds, reads and checks the interface file. Throws std::bad_alloc.
OSStatus OpenNib(CFBundleRef bundle, CFStringRef name, Ref<> *windows) {
  // The resource <Name>.dialog of type plist resolves to <Name>.dialog.plist in the bundle.
  String16 file(*vp::Units(name));
  file += u".dialog";
  Ref<> resource(vp::NewString(std::move(file)));
  Ref<> type(vp::NewString(String16(u"plist")));
  Ref<> url(vp::CopyBundleResourceURL(bundle, static_cast<CFStringRef>(resource.get()),
                                      static_cast<CFStringRef>(type.get()), nullptr));
  const String8 *path = vp::URLPath(url.get());
  // No path means the file was not found; this case is returned quietly, with no line on stderr.
  if (!path) return kIBCarbonRuntimeCantFindNibFile;

  String8 bytes;
  int err = vp::ReadSmallFile(path->c_str(), kMaxInterfaceFileBytes, &bytes);
  // A missing file, or a path through something that is not a directory, counts as not found and
  // is also not reported.
  if (err == ENOENT || err == ENOTDIR) return kIBCarbonRuntimeCantFindNibFile;
  if (err != 0) {
    char buf[128];
    Report(*path, String8(), vp::DescribeReadError(err, buf, sizeof buf));
    // EFBIG and EINVAL are treated as a bad description; any other read error becomes ioErr.
    if (err == EFBIG || err == EINVAL) return errCorruptWindowDescription;
    return ioErr;
  }

  vp::plist::Failure failure;
  // The parser may leave failure.message null, hence the general reason below.
  Ref<> plist(vp::plist::Read(std::string_view(bytes.data(), bytes.size()), 0, nullptr, failure));
  if (!plist) {
    Report(*path, String8(), failure.message ? failure.message : "not a property list");
    return errCorruptWindowDescription;
  }
  Fault fault;
  if (!ReadFile(plist.get(), windows, fault)) {
    Report(*path, fault.where, fault.what.c_str());
    return errCorruptWindowDescription;
  }
  return noErr;
}

} // namespace

namespace vp::dialog {

bool IsLiveWindow(WindowRef window) noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  return window && Contains(gWindows, window);
}

// Searches every control of every live window under the lock, so the cost grows with the total
// number of controls.
bool IsLiveControl(ControlRef control) noexcept {
  if (!control) return false;
  std::lock_guard<std::mutex> lock(gLock);
  for (const OpaqueWindowPtr *w : gWindows)
    for (const OpaqueControlRef *c : w->controls)
      if (c == control) return true;
  return false;
}

// Does not touch the registry: callers remove the window first, or never added it. Controls are
// deleted before the window that lists them.
void FreeWindow(OpaqueWindowPtr *window) noexcept {
  if (!window) return;
  for (OpaqueControlRef *c : window->controls)
    vp::Delete(c);
  VPEventTargetDispose(window->target);
  vp::Delete(window);
}

} // namespace vp::dialog

extern "C" {

OSStatus CreateNibReferenceWithCFBundle(CFBundleRef inBundle, CFStringRef inNibName,
                                        IBNibRef *outNibRef) noexcept {
  // The output is cleared first, so it is null after every failure, including the parameter errors
  // below.
  if (outNibRef) *outNibRef = nullptr;
  if (!inBundle || !inNibName || !outNibRef) return paramErr;
  // A name for which vp::Units gives null is refused here, before OpenNib dereferences its units.
  if (CFGetTypeID(inBundle) != CFBundleGetTypeID() || !vp::Units(inNibName)) return paramErr;
  return vp::Edge(static_cast<OSStatus>(memFullErr), [&]() -> OSStatus {
    Ref<> windows;
    OSStatus err = OpenNib(inBundle, inNibName, &windows);
    if (err != noErr) return err;
    // The record is filled before it is registered. If the name copy fails or push_back throws,
    // the half-made record is deleted and the exception passed on, so gNibs never lists an
    // incomplete reference.
    OpaqueIBNibRef *nib = vp::New<OpaqueIBNibRef>();
    nib->bundle = Ref<>::Retain(inBundle);
    nib->windows = std::move(windows);
    // The copy keeps lookups stable even if the caller later changes a mutable string.
    CFStringRef name = CFStringCreateCopy(nullptr, inNibName);
    nib->name = Ref<>(name);
    try {
      if (!name) throw std::bad_alloc();
      std::lock_guard<std::mutex> lock(gLock);
      gNibs.push_back(nib);
    } catch (...) {
      vp::Delete(nib);
      throw;
    }
    *outNibRef = nib;
    return noErr;
  });
}

// The membership check and the removal happen under one lock, so when two calls dispose of the
// same handle only one of them deletes it. Null and unknown handles are ignored. Windows already
// made from the reference are not touched.
void DisposeNibReference(IBNibRef inNibRef) noexcept {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!inNibRef || !Contains(gNibs, inNibRef)) return;
    Remove(gNibs, inNibRef);
  }
  vp::Delete(inNibRef);
}

// The window is looked up by its exact name in the checked dictionary; a missing name gives
// kIBCarbonRuntimeCantFindObject.
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef *outWindow) noexcept {
  if (outWindow) *outWindow = nullptr;
  OpaqueIBNibRef *nib = LiveNib(inNibRef);
  if (!nib || !inName || !outWindow || !vp::Units(inName)) return paramErr;
  CFTypeRef description =
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(nib->windows.get()), inName);
  if (!description) return kIBCarbonRuntimeCantFindObject;
  return vp::Edge(static_cast<OSStatus>(memFullErr), [&]() -> OSStatus {
    OpaqueWindowPtr *window = vp::New<OpaqueWindowPtr>();
    // Any throw frees the partial window together with the controls ReadWindow had already made
    // and listed in it.
    try {
      Localizer localizer{static_cast<CFBundleRef>(const_cast<void *>(nib->bundle.get())),
                          static_cast<CFStringRef>(nib->name.get())};
      Fault fault;
      // This second pass over the description builds controls and localized titles; the first
      // pass, made when the file was opened, only checked them.
      if (!ReadWindow(description, &localizer, window, fault)) {
        // Checked when the file was opened; cannot happen.
        vp::dialog::FreeWindow(window);
        return errCorruptWindowDescription;
      }
      window->target = VPEventTargetCreate(GetApplicationEventTarget());
      // A null target is treated as out of memory.
      if (!window->target) throw std::bad_alloc();
      // The window is registered last, so lookups see it only once it is complete.
      std::lock_guard<std::mutex> lock(gLock);
      gWindows.push_back(window);
    } catch (...) {
      vp::dialog::FreeWindow(window);
      throw;
    }
    *outWindow = window;
    return noErr;
  });
}

// Removal under the lock makes LiveWindow and LiveControl refuse the window and its controls at
// once, even while a modal loop still holds the record.
void DisposeWindow(WindowRef window) noexcept {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!window || !Contains(gWindows, window)) return;
    Remove(gWindows, window);
  }
  if (window->inModalLoop) {
    // The loop still uses the record; it frees it when it ends. Handlers
    // go now, as they would with the window.
    window->disposePending = true;
    VPEventTargetDispose(window->target);
    // Nulling the target means a later FreeWindow passes null to VPEventTargetDispose, not the
    // target already disposed here.
    window->target = nullptr;
    return;
  }
  vp::dialog::FreeWindow(window);
}

EventTargetRef GetWindowEventTarget(WindowRef inWindow) noexcept {
  OpaqueWindowPtr *w = LiveWindow(inWindow);
  return w ? w->target : nullptr;
}

// Only the method is recorded; no position is computed here, and renderers read it back with
// VPWindowGetPositionMethod. The parent is checked for being live and different from the window,
// but is otherwise unused.
OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow,
                          WindowPositionMethod method) noexcept {
  OpaqueWindowPtr *w = LiveWindow(window);
  if (!w) return errInvalidWindowRef;
  switch (method) {
  case kWindowCenterOnMainScreen:
  case kWindowCascadeOnMainScreen:
  case kWindowAlertPositionOnMainScreen:
    break;
  case kWindowCenterOnParentWindow:
  case kWindowCenterOnParentWindowScreen:
  case kWindowCascadeOnParentWindow:
  case kWindowCascadeOnParentWindowScreen:
  case kWindowAlertPositionOnParentWindow:
  case kWindowAlertPositionOnParentWindowScreen:
    if (parentWindow == window || !LiveWindow(parentWindow)) return paramErr;
    break;
  default:
    // An unknown method is refused and the recorded method stays as it was.
    return paramErr;
  }
  w->position = method;
  return noErr;
}

WindowPositionMethod VPWindowGetPositionMethod(WindowRef window) noexcept {
  OpaqueWindowPtr *w = LiveWindow(window);
  // A stale window gives 0.
  return w ? w->position : 0;
}

void ShowWindow(WindowRef window) noexcept {
  // Only the flag changes; nothing is drawn here.
  if (OpaqueWindowPtr *w = LiveWindow(window)) w->visible = true;
}

void HideWindow(WindowRef window) noexcept {
  if (OpaqueWindowPtr *w = LiveWindow(window)) w->visible = false;
}

Boolean IsWindowVisible(WindowRef window) noexcept {
  OpaqueWindowPtr *w = LiveWindow(window);
  return w && w->visible;
}

OSStatus CopyWindowTitleAsCFString(WindowRef inWindow, CFStringRef *outString) noexcept {
  if (outString) *outString = nullptr;
  OpaqueWindowPtr *w = LiveWindow(inWindow);
  // A null outString is refused before the window is checked. The copy follows CoreFoundation's
  // Create rule and is the caller's to release.
  if (!outString) return paramErr;
  if (!w) return errInvalidWindowRef;
  CFStringRef copy = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(w->title.get()));
  if (!copy) return memFullErr;
  *outString = copy;
  return noErr;
}

// Returns the first matching control in file order; ReadWindow refuses duplicate pairs in one
// window, so there is at most one. A control without an ID never matches, so the {0,0} that
// GetControlID reports for one cannot be looked up again.
OSStatus GetControlByID(WindowRef inWindow, const ControlID *inID,
                        ControlRef *outControl) noexcept {
  if (outControl) *outControl = nullptr;
  if (!inID || !outControl) return paramErr;
  OpaqueWindowPtr *w = LiveWindow(inWindow);
  if (!w) return errInvalidWindowRef;
  for (OpaqueControlRef *c : w->controls) {
    if (c->hasID && c->id.signature == inID->signature && c->id.id == inID->id) {
      *outControl = c;
      return noErr;
    }
  }
  return errUnknownControl;
}

ItemCount VPWindowCountControls(WindowRef window) noexcept {
  OpaqueWindowPtr *w = LiveWindow(window);
  return w ? static_cast<ItemCount>(w->controls.size()) : 0;
}

ControlRef VPWindowGetControlAtIndex(WindowRef window, ItemCount index) noexcept {
  OpaqueWindowPtr *w = LiveWindow(window);
  // Indexes start at 1 and follow the order of the file's Controls array; 0 or anything past the
  // count gives null.
  if (!w || index < 1 || index > w->controls.size()) return nullptr;
  return w->controls[index - 1];
}

WindowRef GetControlOwner(ControlRef inControl) noexcept {
  OpaqueControlRef *c = LiveControl(inControl);
  return c ? c->owner : nullptr;
}

UInt32 VPControlGetKind(ControlRef inControl) noexcept {
  OpaqueControlRef *c = LiveControl(inControl);
  return c ? c->kind : 0;
}

SInt32 GetControl32BitValue(ControlRef theControl) noexcept {
  OpaqueControlRef *c = LiveControl(theControl);
  // A stale control gives 0, which cannot be told apart from a real value of 0.
  return c ? c->value : 0;
}

SInt32 GetControl32BitMinimum(ControlRef theControl) noexcept {
  OpaqueControlRef *c = LiveControl(theControl);
  return c ? c->minimum : 0;
}

SInt32 GetControl32BitMaximum(ControlRef theControl) noexcept {
  OpaqueControlRef *c = LiveControl(theControl);
  return c ? c->maximum : 0;
}

void SetControl32BitValue(ControlRef theControl, SInt32 newValue) noexcept {
  OpaqueControlRef *c = LiveControl(theControl);
  if (!c) return;
  // The new value is clamped to the control's range: with -5..5, 9 becomes 5 and -7 becomes -5.
  c->value = newValue < c->minimum ? c->minimum : newValue > c->maximum ? c->maximum : newValue;
}

OSStatus GetControlID(ControlRef inControl, ControlID *outID) noexcept {
  if (!outID) return paramErr;
  OpaqueControlRef *c = LiveControl(inControl);
  if (!c) return errUnknownControl;
  *outID = c->hasID ? c->id : ControlID{0, 0};
  return noErr;
}

OSStatus GetControlCommandID(ControlRef inControl, UInt32 *outCommandID) noexcept {
  if (!outCommandID) return paramErr;
  OpaqueControlRef *c = LiveControl(inControl);
  if (!c) return errUnknownControl;
  *outCommandID = c->command;
  return noErr;
}

OSStatus CopyControlTitleAsCFString(ControlRef inControl, CFStringRef *outString) noexcept {
  if (outString) *outString = nullptr;
  if (!outString) return paramErr;
  OpaqueControlRef *c = LiveControl(inControl);
  if (!c) return errUnknownControl;
  // A RadioGroup without a Title returns an empty string here.
  CFStringRef copy = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(c->title.get()));
  if (!copy) return memFullErr;
  *outString = copy;
  return noErr;
}

ItemCount VPControlCountItems(ControlRef inControl) noexcept {
  OpaqueControlRef *c = LiveControl(inControl);
  // Only a RadioGroup has items, one per button, so for it the count equals its maximum.
  return c ? static_cast<ItemCount>(c->items.size()) : 0;
}

OSStatus VPControlCopyItemTitle(ControlRef inControl, ItemCount index,
                                CFStringRef *outString) noexcept {
  if (outString) *outString = nullptr;
  if (!outString) return paramErr;
  OpaqueControlRef *c = LiveControl(inControl);
  if (!c) return errUnknownControl;
  // The index starts at 1, matching VPWindowGetControlAtIndex; 0 or anything past the count gives
  // paramErr.
  if (index < 1 || index > c->items.size()) return paramErr;
  CFStringRef copy =
      CFStringCreateCopy(nullptr, static_cast<CFStringRef>(c->items[index - 1].get()));
  if (!copy) return memFullErr;
  *outString = copy;
  return noErr;
}

} // extern "C"
