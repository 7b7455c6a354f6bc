// Small helpers shared by the CFString tests: owning a string, reading its
// units or its UTF-8 text back, and making one from units or bytes.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "cf_owned.h"
#include "cf_text.h"

namespace string_test {

// Holds one string (Create rule) and gives it up at the end of scope.
using Owned = vantlow_test::Owned<CFStringRef>;

inline std::u16string UnitsOf(CFStringRef s) {
  std::u16string units(static_cast<std::size_t>(CFStringGetLength(s)), u'\0');
  CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)),
                        reinterpret_cast<UniChar *>(units.data()));
  return units;
}

using vantlow_test::TextOf;

inline Owned FromUnits(const std::u16string &units) {
  return Owned(CFStringCreateWithCharacters(nullptr,
                                            reinterpret_cast<const UniChar *>(units.data()),
                                            static_cast<CFIndex>(units.size())));
}

// Readable form of units for failure messages: ASCII as is, others as \uXXXX.
inline std::string Escaped(const std::u16string &units) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (char16_t u : units) {
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(static_cast<char>(u));
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHex[(u >> shift) & 0xF]);
    }
  }
  return out;
}

} // namespace string_test
