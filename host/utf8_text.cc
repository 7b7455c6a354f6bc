// UTF-8 for the host (see utf8_text.h): the validity rules of RFC 3629 (no
// overlong forms, no surrogates, nothing above U+10FFFF), and UTF-16 pairs
// joined into one code point.
#include "utf8_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vantlow::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the valid UTF-8 sequence at the start of bytes, or 0 when
// the first byte does not begin one. The ranges of the second byte rule
// out overlong forms, surrogates and values above U+10FFFF.
size_t ValidSequenceLength(std::string_view bytes) {
  // Reads bytes[0] unchecked, so bytes must be non-empty; both callers loop only while it is.
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;
  // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which
  // would be overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // E0 with a second byte below A0 would encode a value below U+0800 (overlong); ED with one
    // above 9F would encode a surrogate, as ED A0 80 gives U+D800.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // F0 with a second byte below 90 is overlong; F4 with one above 8F exceeds U+10FFFF.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any read past the first byte, so a truncated sequence is rejected without
  // reading beyond the end.
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return length;
}

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = ValidSequenceLength(bytes);
    if (length == 0) {
      out.append(kReplacementUtf8);
      // Only one byte is dropped, so the bytes after it are examined again: E2 82 41 gives U+FFFD,
      // U+FFFD (for the stray 82), then 'A'.
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t length = ValidSequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

void AppendUtf8(std::string *out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8FromUtf16(std::span<const UniChar> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // The i + 1 bound keeps a high surrogate in the last unit from reading past the end; it falls
    // to the lone-surrogate case.
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(&out, kReplacement);
    } else {
      AppendUtf8(&out, u);
    }
  }
  return out;
}

std::string Utf8FromUtxt(std::string_view bytes) {
  // An odd last byte is dropped by the division and appended as U+FFFD afterwards; memcpy copies
  // bytes into aligned units in this machine's order.
  std::vector<UniChar> units(bytes.size() / 2);
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(UniChar));
  std::string text = Utf8FromUtf16(units);
  if (bytes.size() % 2 != 0) AppendUtf8(&text, kReplacement);
  return text;
}

std::string Utf8FromCFString(CFStringRef text) {
  const CFIndex length = text ? CFStringGetLength(text) : 0;
  // A null or empty string returns early, so CFStringGetCharacters never sees null or a
  // zero-length buffer.
  if (length <= 0) return {};
  std::vector<UniChar> units(static_cast<size_t>(length));
  CFStringGetCharacters(text, CFRangeMake(0, length), units.data());
  return Utf8FromUtf16(units);
}

} // namespace vantlow::host
