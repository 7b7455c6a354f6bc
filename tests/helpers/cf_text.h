// Strings read back as UTF-8 in the tests, whatever their length: the text
// of a string, and the text of a Create/Copy result, which is released.
// "<null>" stands for no string; a unit UTF-8 cannot hold (a lone
// surrogate) reads as '?'.
#pragma once

#include <string>

#include <CoreFoundation/CoreFoundation.h>

namespace vantlow_test {

inline std::string TextOf(CFStringRef s) {
  if (!s) return "<null>";
  const CFRange all = CFRangeMake(0, CFStringGetLength(s));
  CFIndex needed = 0;
  CFStringGetBytes(s, all, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed);
  std::string text(static_cast<std::size_t>(needed), '\0');
  CFStringGetBytes(s, all, kCFStringEncodingUTF8, '?', false,
                   reinterpret_cast<UInt8 *>(text.data()), needed, &needed);
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

inline std::string Take(CFStringRef s) {
  std::string text = TextOf(s);
  if (s) CFRelease(s);
  return text;
}

} // namespace vantlow_test
