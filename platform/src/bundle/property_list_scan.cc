// The checks property-list input passes before libplist reads it (see
// property_list_scan.h): a small XML scanner that knows the property-list
// elements, and a walk over a binary list's offset table and objects.
#include "bundle/property_list_scan.h"

#include <cstring>

#include "text/text_codec.h"

namespace {

using vp::plist::kMaxDepth;
using vp::plist::Shape;

// These three reasons are shared by the XML and binary scanners. Each is a string literal, so a
// returned reason stays valid after the scan ends.
constexpr const char *kTooDeep = "containers are nested more than 512 levels deep";
constexpr const char *kEndsEarly = "the document ends too early";
constexpr const char *kDate = "date values are not supported";

// ---------------------------------------------------------------- XML ----

bool IsSpace(char c) {
  // These are the four white-space characters of XML. Other control characters are not skipped, so
  // they make the surrounding check fail.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Names are ASCII only. An element name with a byte above 127 ends the name early, so the tag is
// refused as malformed, or as a malformed attribute if the name was already read.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// Trimming removes only the four IsSpace characters from both ends. It may return an empty view,
// which the callers treat as no value.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// Returns the digit's value in base 16, or -1. Callers check that the result is below their own
// base, so 'a' is refused in a decimal integer.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An integer as Apple's writer and ours produce it: optional sign, then
// decimal digits without a leading zero, or 0x and hex digits. Surrounding
// white space is allowed. The value must fit in 64 bits (unsigned values
// above the signed range are refused later, with their own reason).
const char *CheckInteger(std::string_view raw) {
  // Worked cases: " -0x1F " reads as 31 and is accepted. "007" is refused for its leading zero.
  // "0x" is refused as having no digits. A lone "0" passes, because the leading-zero test needs at
  // least two digits.
  std::string_view s = Trim(raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return "an integer has no digits";
  if (base == 10 && s.size() > 1 && s.front() == '0')
    return "an integer has a leading zero (octal is not accepted)";
  std::uint64_t value = 0;
  for (char c : s) {
    int d = HexValue(c);
    if (d < 0 || d >= base) return "an integer holds a character that is not a digit";
    // The check is made before the multiply-add, so value * base + d never wraps. In base 10,
    // 18446744073709551615 is accepted and one more is refused.
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      return "an integer does not fit in 64 bits";
    value = value * base + static_cast<unsigned>(d);
  }
  // A negative value may reach 2^63, the magnitude of INT64_MIN. So "-9223372036854775808" passes
  // and "-9223372036854775809" is refused.
  if (negative && value > (std::uint64_t{1} << 63)) return "an integer does not fit in 64 bits";
  return nullptr;
}

// Only a is folded to lower case. b must already be lower case, as the constants passed by
// CheckReal are.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal real with optional fraction and exponent, or nan / inf /
// infinity with an optional sign, surrounded by optional white space.
const char *CheckReal(std::string_view raw) {
  constexpr const char *kBad = "a real number is malformed";
  std::string_view s = Trim(raw);
  // The sign is dropped before the special names are tested, so "-inf" and "+NaN" pass like "inf".
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (EqualsNoCase(s, "nan") || EqualsNoCase(s, "inf") || EqualsNoCase(s, "infinity"))
    return nullptr;
  size_t i = 0, digits = 0;
  // Digits before and after the point are counted together. ".5" and "5." pass, but "." alone has
  // no digits and is refused.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i, ++digits;
  }
  if (digits == 0) return kBad;
  // An exponent needs at least one digit after its optional sign. "1e+5" passes, while "1e" and
  // "1e-" are refused.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == expStart) return kBad;
  }
  return i == s.size() ? nullptr : kBad;
}

// Base64 with white space anywhere, padded to a multiple of four.
const char *CheckBase64(std::string_view raw) {
  constexpr const char *kBad = "a data value is not valid base64";
  // Count covers every non-space character, padding included. "QQ==" gives a count of 4 and
  // padding of 2 and passes. "Q===" fails at the third '=', and "QQ=A" fails because a letter
  // follows padding.
  size_t count = 0, padding = 0;
  for (char c : raw) {
    if (IsSpace(c)) continue;
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (c == '=') {
      if (++padding > 2) return kBad;
    } else if (!alphabet || padding > 0) {
      return kBad;
    }
    ++count;
  }
  return count % 4 == 0 ? nullptr : kBad;
}

// kEmpty is a self-closing tag such as <true/>. kEnd is a closing tag. kStart opens content that
// must be closed by a matching end tag.
enum class TagKind { kStart, kEmpty, kEnd };

struct Tag {
  std::string_view name;
  TagKind kind = TagKind::kStart;
};

// The scanner makes one forward pass over the text with pos_ as the only cursor. Each helper
// either advances pos_ and returns null, or returns a reason and leaves pos_ wherever it stopped.
// It fills shape_.dictPairs as a side effect, one entry per dictionary.
class XmlScan {
public:
  XmlScan(std::string_view text, Shape &shape) : s_(text), shape_(shape) {}

  const char *Run() {
    // The NUL test comes first, so the later searches and character tests never meet a NUL byte.
    if (!s_.empty() && std::memchr(s_.data(), 0, s_.size())) return "the document holds a NUL byte";
    if (const char *e = Prolog()) return e;
    if (pos_ >= s_.size()) return "the document holds no value";
    Tag tag;
    if (const char *e = ReadTag(tag)) return e;
    // A plist wrapper is optional. When present, it must hold exactly one value followed by its
    // own end tag. Otherwise the first element is itself the value.
    if (tag.name == "plist") {
      if (tag.kind != TagKind::kStart) return "the plist element holds no value";
      Tag inner;
      // SkipMisc runs first and ReadTag runs only when SkipMisc succeeded. The comma operator and
      // the || keep that order, so either failure is returned.
      if (const char *e = SkipMisc(); e || (e = ReadTag(inner))) return e;
      if (inner.kind == TagKind::kEnd) return "the plist element holds no value";
      if (const char *e = Value(inner, 1)) return e;
      Tag close;
      if (const char *e = SkipMisc(); e || (e = ReadTag(close))) return e;
      if (close.kind != TagKind::kEnd || close.name != "plist")
        return "the plist element holds more than one value";
    } else if (const char *e = Value(tag, 1)) {
      return e;
    }
    if (const char *e = SkipMisc()) return e;
    return pos_ == s_.size() ? nullptr : "something follows the end of the property list";
  }

private:
  bool At(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }

  // Only IsSpace characters are skipped. Stray text outside elements is caught later by ReadTag's
  // '<' test.
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_]))
      ++pos_;
  }

  // Moves past the next occurrence of end; false when there is none.
  bool SkipPast(std::string_view end) {
    // The search starts at pos_. On success the cursor lands just past the terminator.
    size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  // White space, comments and processing instructions.
  const char *SkipMisc() {
    for (;;) {
      SkipSpace();
      if (At("<!--")) {
        // The cursor moves past "<!--" before the search. Otherwise "<!-->" would count as a whole
        // comment, with its own opening dashes taken as the closing ones.
        pos_ += 4;
        if (!SkipPast("-->")) return "a comment is not closed";
      } else if (At("<?")) {
        // For "<?" the search starts at the '<'. It finds the first "?>" anywhere after that
        // point.
        if (!SkipPast("?>")) return "a processing instruction is not closed";
      } else {
        return nullptr;
      }
    }
  }

  // Before the first element: the XML declaration, comments and a DOCTYPE.
  const char *Prolog() {
    // The loop runs again after each DOCTYPE, so comments and processing instructions may follow
    // it.
    for (;;) {
      if (const char *e = SkipMisc()) return e;
      if (!At("<!DOCTYPE")) return nullptr;
      char quote = 0;
      int brackets = 0;
      // Quoted text hides '[' ']' and '>' from the scan. Brackets track an internal subset, so a
      // '>' inside [...] does not close the DOCTYPE.
      for (pos_ += 9;; ++pos_) {
        if (pos_ >= s_.size()) return "the DOCTYPE is not closed";
        char c = s_[pos_];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          ++pos_;
          break;
        }
      }
    }
  }

  const char *ReadTag(Tag &tag) {
    // Returns the name as a view into the document and sets kind. pos_ ends just past the closing
    // '>'.
    if (pos_ >= s_.size()) return kEndsEarly;
    if (s_[pos_] != '<') return "text stands where an element belongs";
    ++pos_;
    bool end = pos_ < s_.size() && s_[pos_] == '/';
    if (end) ++pos_;
    size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_]))
      ++pos_;
    if (pos_ == start) return "a tag is malformed";
    tag.name = s_.substr(start, pos_ - start);
    // An end tag may have white space before its '>' but no attributes.
    if (end) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '>') return "an end tag is malformed";
      ++pos_;
      tag.kind = TagKind::kEnd;
      return nullptr;
    }
    for (;;) {
      // before records where this round started. If SkipSpace moved nothing, the attribute would
      // be glued to the name or to the previous quoted value, as in <a x='1'y='2'>, and it is
      // refused.
      size_t before = pos_;
      SkipSpace();
      if (pos_ >= s_.size()) return kEndsEarly;
      if (s_[pos_] == '>') {
        ++pos_;
        tag.kind = TagKind::kStart;
        return nullptr;
      }
      if (At("/>")) {
        pos_ += 2;
        tag.kind = TagKind::kEmpty;
        return nullptr;
      }
      // An attribute, which must be set apart from what precedes it.
      constexpr const char *kBadAttribute = "an attribute is malformed";
      if (pos_ == before) return kBadAttribute;
      size_t nameStart = pos_;
      while (pos_ < s_.size() && IsNameChar(s_[pos_]))
        ++pos_;
      if (pos_ == nameStart) return kBadAttribute;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return kBadAttribute;
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return kBadAttribute;
      char quote = s_[pos_++];
      // An attribute value runs to the next matching quote. A '<' inside it is refused, as XML
      // requires.
      size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return kEndsEarly;
      if (s_.substr(pos_, close - pos_).find('<') != std::string_view::npos) return kBadAttribute;
      pos_ = close + 1;
    }
  }

  // A character or entity reference, pos_ at '&'.
  const char *Reference() {
    constexpr const char *kBad = "a character reference is malformed";
    // The name or number between '&' and ';' may hold at most 11 characters. A longer gap, or no
    // ';' at all, is refused.
    size_t semicolon = s_.find(';', pos_);
    if (semicolon == std::string_view::npos || semicolon - pos_ > 12) return kBad;
    std::string_view body = s_.substr(pos_ + 1, semicolon - pos_ - 1);
    pos_ = semicolon + 1;
    // Only the five predefined entities are accepted by name. Any other named entity falls through
    // and is refused by the '#' test.
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
      return nullptr;
    if (body.size() < 2 || body[0] != '#') return kBad;
    int base = 10;
    body.remove_prefix(1);
    // Only a lower-case 'x' selects hexadecimal. "&#X41;" fails because 'X' is not a decimal
    // digit.
    if (body[0] == 'x') {
      base = 16;
      body.remove_prefix(1);
    }
    if (body.empty()) return kBad;
    std::uint32_t cp = 0;
    for (char c : body) {
      int d = HexValue(c);
      // The cp > 0x10FFFF test comes before each multiply, so cp stays well inside 32 bits.
      // Example: "&#x41;" gives body "41" in base 16 and cp 0x41, which is accepted.
      if (d < 0 || d >= base || cp > 0x10FFFF) return kBad;
      cp = cp * base + static_cast<unsigned>(d);
    }
    // These are the character ranges XML allows. Most control characters, the surrogates, 0xFFFE
    // and 0xFFFF are refused even when written as a reference.
    bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
              (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return ok ? nullptr : "a character reference names a character XML cannot hold";
  }

  // The content of a scalar element up to its end tag. Text values (string,
  // key) may hold references, comments and CDATA sections; the others must
  // be plain characters, which *raw receives.
  const char *Content(const Tag &tag, bool text, std::string_view *raw) {
    // A self-closing scalar has empty content. For <string/> or <true/> nothing more is read.
    if (tag.kind == TagKind::kEmpty) {
      if (raw) *raw = {};
      return nullptr;
    }
    size_t start = pos_;
    for (;;) {
      if (pos_ >= s_.size()) return kEndsEarly;
      char c = s_[pos_];
      if (c == '<') {
        // Any "</" ends the content. ReadTag then reads the end tag, and its name is compared with
        // the opening tag's.
        if (At("</")) break;
        if (!text) return "markup inside a number or data value";
        if (At("<!--")) {
          pos_ += 4;
          if (!SkipPast("-->")) return "a comment is not closed";
        } else if (At("<![CDATA[")) {
          // The search starts at "<![CDATA[" and ends past "]]>", so markup inside the section is
          // skipped as text.
          if (!SkipPast("]]>")) return "a CDATA section is not closed";
        } else {
          return "an element inside a string";
        }
      } else if (c == '&') {
        if (!text) return "a reference inside a number or data value";
        if (const char *e = Reference()) return e;
      } else {
        ++pos_;
      }
    }
    // The raw content still holds surrounding white space. The number and base64 checks trim or
    // skip it themselves.
    if (raw) *raw = s_.substr(start, pos_ - start);
    Tag close;
    if (const char *e = ReadTag(close)) return e;
    return close.name == tag.name ? nullptr : "an end tag does not match its element";
  }

  const char *Container(const Tag &tag, int depth) {
    // Depth counts containers from 1 at the top value. The check runs before any child is read.
    if (depth > kMaxDepth) return kTooDeep;
    bool dict = tag.name == "dict";
    // The dictionary's slot is reserved before its children are scanned. Nested dictionaries
    // therefore follow their parent in dictPairs, in the order their start tags appear, and the
    // count is stored once the end tag is reached.
    size_t slot = shape_.dictPairs.size();
    if (dict) shape_.dictPairs.push_back(0);
    // An empty <dict/> still gets a zero entry. An empty <array/> adds nothing.
    if (tag.kind == TagKind::kEmpty) return nullptr;
    std::uint32_t pairs = 0;
    for (;;) {
      Tag item;
      if (const char *e = SkipMisc(); e || (e = ReadTag(item))) return e;
      if (item.kind == TagKind::kEnd) {
        if (item.name != tag.name) return "an end tag does not match its element";
        break;
      }
      if (!dict) {
        if (const char *e = Value(item, depth + 1)) return e;
        continue;
      }
      if (item.name != "key") return "a dictionary value has no key";
      Tag value;
      // Key text is checked like string content. Keys are not compared with each other.
      if (const char *e = Content(item, true, nullptr)) return e;
      if (const char *e = SkipMisc(); e || (e = ReadTag(value))) return e;
      // The value must follow the key directly. A second key, or the dictionary's end tag, means
      // the key has none.
      if (value.kind == TagKind::kEnd || value.name == "key")
        return "a dictionary key has no value";
      if (const char *e = Value(value, depth + 1)) return e;
      ++pairs;
    }
    if (dict) shape_.dictPairs[slot] = pairs;
    return nullptr;
  }

  const char *Value(const Tag &tag, int depth) {
    // An end tag reaching this point has no matching start, such as </array> directly inside
    // <plist>.
    if (tag.kind == TagKind::kEnd) return "an end tag without its element";
    std::string_view name = tag.name, raw;
    if (name == "array" || name == "dict") return Container(tag, depth);
    if (name == "string") return Content(tag, true, nullptr);
    if (name == "key") return "a key outside a dictionary";
    if (name == "date") return kDate;
    if (name == "true" || name == "false") {
      if (const char *e = Content(tag, false, &raw)) return e;
      return Trim(raw).empty() ? nullptr : "a boolean element holds text";
    }
    if (name == "integer" || name == "real") {
      // <integer/> and <real/> are refused here by name. An empty <integer></integer> reaches
      // CheckInteger and is refused there as having no digits.
      if (tag.kind == TagKind::kEmpty) return "a number element is empty";
      if (const char *e = Content(tag, false, &raw)) return e;
      return name == "integer" ? CheckInteger(raw) : CheckReal(raw);
    }
    if (name == "data") {
      if (const char *e = Content(tag, false, &raw)) return e;
      return CheckBase64(raw);
    }
    return "an element that is not a property-list value";
  }

  std::string_view s_;
  size_t pos_ = 0;
  Shape &shape_;
};

// ------------------------------------------------------------- binary ----

std::uint64_t ReadBE(const unsigned char *p, size_t size) {
  // Big-endian: the bytes 01 02 read as 0x0102. size must be at most 8, or high bytes are shifted
  // out.
  std::uint64_t v = 0;
  for (size_t i = 0; i < size; ++i)
    v = (v << 8) | p[i];
  return v;
}

// These are the only offset and reference widths the trailer may name.
bool IsIntSize(unsigned n) {
  return n == 1 || n == 2 || n == 4 || n == 8;
}

// The scanner reads the offset table and objects through bounds-checked offsets only. It checks
// each object's content once, then counts values as libplist will expand them. It fills
// shape_.dictPairs in the same pre-order as the XML scanner.
class BinaryScan {
public:
  BinaryScan(std::string_view bytes, Shape &shape)
      : b_(reinterpret_cast<const unsigned char *>(bytes.data())), n_(bytes.size()), shape_(shape) {
  }

  const char *Run() {
    // "bplist00", at least one object byte and one offset byte, the trailer.
    if (n_ < 8 + 1 + 1 + 32) return "the binary property list is truncated";
    // The trailer is the last 32 bytes. Byte 6 is the offset width and byte 7 the reference width,
    // followed by three 8-byte big-endian fields: object count, top object and offset-table start.
    const unsigned char *t = b_ + n_ - 32;
    offSize_ = t[6];
    refSize_ = t[7];
    count_ = ReadBE(t + 8, 8);
    std::uint64_t top = ReadBE(t + 16, 8);
    table_ = ReadBE(t + 24, 8);
    if (!IsIntSize(offSize_) || !IsIntSize(refSize_))
      return "the binary property list's trailer is malformed";
    // These checks let every later read of the table stay in bounds. The table starts after the
    // header and at least one object byte, and count_ entries of offSize_ bytes fit before the
    // trailer. Example: n_ = 50, table_ = 10 and offSize_ 1 leave room for 8 entries.
    if (count_ == 0 || top >= count_ || table_ < 9 || table_ > n_ - 32 ||
        count_ > (n_ - 32 - table_) / offSize_)
      return "the binary property list's trailer is malformed";
    // Holds one flag per object, set once its content passes Check. A shared object is therefore
    // checked only the first time it is met.
    checked_.assign(count_, 0);
    return Walk(top);
  }

private:
  struct Obj {
    unsigned type = 0, info = 0;
    std::uint64_t count = 0; // elements, bytes or UTF-16 units
    std::uint64_t data = 0;  // where the payload begins
  };

  // at must lie inside an object's payload, which Header has bounded to end before the offset
  // table.
  std::uint64_t Ref(std::uint64_t at) const { return ReadBE(b_ + at, refSize_); }

  // Decodes an object's marker and length and checks that it lies before
  // the offset table; says nothing yet about its content.
  const char *Header(std::uint64_t index, Obj &o) const {
    // index < count_ here, because the top index and every reference are range-checked first. So
    // the read stays inside the offset table.
    std::uint64_t off = ReadBE(b_ + table_ + index * offSize_, offSize_);
    if (off < 8 || off >= table_) return "an object offset is out of range";
    // limit is table_, so no object's bytes may overlap the offset table or the trailer.
    std::uint64_t pos = off + 1, limit = table_;
    o.type = b_[off] >> 4;
    o.info = b_[off] & 15;
    std::uint64_t bytes = 0;
    switch (o.type) {
    case 0x0:
      // Only markers 0x08 and 0x09 pass. Info 0 gets its own reason, and every other value is
      // unknown.
      if (o.info == 8 || o.info == 9) break;
      return o.info == 0 ? "null values are not supported" : "an object of unknown kind";
    case 0x1:
      if (o.info > 4) return "an integer has an unsupported width";
      // Info 0 to 4 gives widths of 1, 2, 4, 8 or 16 bytes.
      bytes = o.count = std::uint64_t{1} << o.info;
      break;
    case 0x2:
      if (o.info != 2 && o.info != 3) return "a real has an unsupported width";
      bytes = o.count = std::uint64_t{1} << o.info;
      break;
    case 0x3:
      return kDate;
    case 0x8:
      return "UID values are not supported";
    case 0xC:
      return "sets are not supported";
    case 0x4:
    case 0x5:
    case 0x6:
    case 0xA:
    case 0xD: {
      o.count = o.info;
      // Info 15 means the length follows as an integer object of width 1 to 8 bytes. A marker byte
      // followed by a single length byte 0x14 gives a count of 20.
      if (o.info == 15) {
        if (pos >= limit) return "the binary property list is truncated";
        unsigned marker = b_[pos++];
        if ((marker >> 4) != 1 || (marker & 15) > 3) return "an object's length is malformed";
        unsigned size = 1u << (marker & 15);
        if (size > limit - pos) return "the binary property list is truncated";
        o.count = ReadBE(b_ + pos, size);
        pos += size;
      }
      // The unit is bytes per counted item. UTF-16 strings use 2, arrays use one reference, and
      // dictionaries use two references, the keys followed by the values.
      std::uint64_t unit = o.type == 0x6   ? 2
                           : o.type == 0xA ? refSize_
                           : o.type == 0xD ? 2u * refSize_
                                           : 1;
      // Dividing instead of multiplying keeps a huge count from wrapping bytes past the limit.
      if (o.count > (limit - pos) / unit) return "an object runs past the end of its table";
      bytes = o.count * unit;
      break;
    }
    default:
      return "an object of unknown kind";
    }
    // For booleans, bytes is 0. For integers and reals, this is their only bound check.
    if (bytes > limit - pos) return "an object runs past the end of its table";
    o.data = pos;
    return nullptr;
  }

  // Header plus content: text that is valid, references in range,
  // dictionary keys that are strings. Each object is checked once.
  const char *Check(std::uint64_t index, Obj &o) {
    if (const char *e = Header(index, o)) return e;
    // Header always runs, even for a checked object, so the caller's Obj is filled for the walk.
    if (checked_[index]) return nullptr;
    const unsigned char *p = b_ + o.data;
    switch (o.type) {
    case 0x1:
      // A 16-byte integer is accepted only when its high 8 bytes are zero, that is when the value
      // fits in an unsigned 64 bits.
      if (o.count == 16 && ReadBE(p, 8) != 0) return "an integer does not fit in 64 bits";
      break;
    case 0x5:
      for (std::uint64_t i = 0; i < o.count; ++i) {
        if (p[i] >= 0x80) return "an ASCII string holds a byte above 127";
        if (p[i] == 0) return "a string holds a NUL character";
      }
      break;
    case 0x6:
      for (std::uint64_t i = 0; i < o.count; ++i) {
        unsigned u = static_cast<unsigned>(ReadBE(p + 2 * i, 2));
        if (u == 0) return "a string holds a NUL character";
        if (u >= 0xDC00 && u <= 0xDFFF) return "a string holds an unpaired surrogate";
        // A high surrogate must be followed by a low one, and both units are then consumed. D83D
        // DE00 passes, while D800 as the last unit reads next as 0 and is refused.
        if (u >= 0xD800 && u <= 0xDBFF) {
          unsigned next = i + 1 < o.count ? static_cast<unsigned>(ReadBE(p + 2 * i + 2, 2)) : 0;
          if (next < 0xDC00 || next > 0xDFFF) return "a string holds an unpaired surrogate";
          ++i;
        }
      }
      break;
    case 0xA:
    case 0xD:
      // For a dictionary this range covers both keys and values, so Walk and the key loop only
      // follow indexes below count_.
      for (std::uint64_t i = 0; i < (o.type == 0xD ? 2 : 1) * o.count; ++i)
        if (Ref(o.data + i * refSize_) >= count_) return "an object reference is out of range";
      if (o.type == 0xD) {
        for (std::uint64_t i = 0; i < o.count; ++i) {
          // The kind first: a key that is a container must not lead the
          // check from one dictionary into the next.
          std::uint64_t keyIndex = Ref(o.data + i * refSize_);
          Obj key;
          if (const char *e = Header(keyIndex, key)) return e;
          if (key.type != 0x5 && key.type != 0x6) return "a dictionary key is not a string";
          if (const char *e = Check(keyIndex, key)) return e;
        }
      }
      break;
    default:
      break;
    }
    // The flag is set only after success. A failed object stops the whole scan anyway.
    checked_[index] = 1;
    return nullptr;
  }

  // Depth-first over the values as libplist will expand them (an object
  // referred to twice becomes two values), bounded in depth and in the
  // number of values so that shared references cannot multiply without end.
  const char *Walk(std::uint64_t top) {
    struct Frame {
      std::uint64_t refs; // where the child references begin
      std::uint64_t next, count;
    };
    vp::Vector<Frame> stack;
    // The value budget is the file size, with a floor of 1 << 20. A small file whose arrays refer
    // to one shared array many times over is stopped here rather than expanded.
    const std::uint64_t budget = n_ > (1u << 20) ? n_ : (1u << 20);
    std::uint64_t values = 0;
    auto enter = [&](std::uint64_t index) -> const char * {
      Obj o;
      if (const char *e = Check(index, o)) return e;
      // A dictionary also counts its keys. Keys are checked in Check but never entered.
      values += 1 + (o.type == 0xD ? o.count : 0);
      if (values > budget) return "the binary property list expands to too many values";
      if (o.type != 0xA && o.type != 0xD) return nullptr;
      // The stack holds the open containers. Entering one when kMaxDepth are already open is
      // refused.
      if (stack.size() >= static_cast<size_t>(kMaxDepth)) return kTooDeep;
      if (o.type == 0xD) {
        if (o.count > UINT32_MAX) return "a dictionary is too large";
        shape_.dictPairs.push_back(static_cast<std::uint32_t>(o.count));
      }
      // For a dictionary the children walked are its values, which follow the keys. For an array
      // they are its elements.
      std::uint64_t refs = o.data + (o.type == 0xD ? o.count * refSize_ : 0);
      stack.push_back(Frame{refs, 0, o.count});
      return nullptr;
    };
    if (const char *e = enter(top)) return e;
    while (!stack.empty()) {
      // f is a reference into the stack. next is advanced before enter may push and move the
      // stack's storage, and f is not used afterwards.
      Frame &f = stack.back();
      if (f.next == f.count) {
        stack.pop_back();
        continue;
      }
      std::uint64_t child = Ref(f.refs + f.next * refSize_);
      ++f.next;
      if (const char *e = enter(child)) return e;
    }
    return nullptr;
  }

  const unsigned char *b_;
  std::uint64_t n_;
  unsigned offSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, table_ = 0;
  vp::Vector<unsigned char> checked_;
  Shape &shape_;
};

} // namespace

namespace vp::plist {

// Returns null when the text passes, else a static English reason. Shape receives the dictionary
// pair counts read so far.
const char *ScanXML(std::string_view text, Shape &shape) {
  return XmlScan(text, shape).Run();
}

const char *ScanBinary(std::string_view bytes, Shape &shape) {
  return BinaryScan(bytes, shape).Run();
}

// True only when the length ValidUTF8Length reports equals the whole size. An empty view passes
// when that length is 0.
bool IsValidUTF8(std::string_view text) noexcept {
  return vp::text::ValidUTF8Length(reinterpret_cast<const unsigned char *>(text.data()),
                                   text.size()) == text.size();
}

} // namespace vp::plist
