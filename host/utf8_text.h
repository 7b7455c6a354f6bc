// UTF-8 for the host and its tests, in one place: checking bytes that should
// be UTF-8 (file names, a plug-in's text), encoding code points, and turning
// UTF-16 (a CFString's units, the scrap's 'utxt' flavor) into UTF-8. What
// is not text shows as U+FFFD, so the result is always valid UTF-8 and
// nothing vanishes silently. The platform has its own codec for its own
// needs (the file-name mapping that round-trips every byte); this one is
// for text that people read.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <CoreFoundation/CoreFoundation.h>

namespace vantlow::host {

// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Bytes as UTF-8: valid sequences are kept, every byte of an invalid one
// (a stray continuation byte, a truncated sequence, an overlong form, an
// encoded surrogate, a value above U+10FFFF) becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// True when bytes are UTF-8 as ValidUtf8 keeps them whole.
bool IsValidUtf8(std::string_view bytes);

// Appends code point c as UTF-8 (c must be a Unicode scalar value or a
// lone surrogate; the caller decides which surrogates it lets through).
void AppendUtf8(std::string *out, char32_t c);

// UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::span<const UniChar> units);

// UTF-16 units in this machine's byte order (as 'utxt' holds them) as UTF-8;
// a lone surrogate, and a last odd byte, become U+FFFD.
std::string Utf8FromUtxt(std::string_view bytes);

// A string's text as UTF-8, with U+FFFD for a lone surrogate; empty for
// null.
std::string Utf8FromCFString(CFStringRef text);

} // namespace vantlow::host
