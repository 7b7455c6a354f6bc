// Plural categories: which form of a counted word a language uses for a
// number ("1 file", "2 files"), after the Unicode CLDR's rules for whole
// numbers. The formatter picks a stringsdict variable's form with them;
// the bundle tells the rule from the language folder the entry came from.
// Also here: reading the %#@name@ directive that names such a variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vp {

enum class PluralRule : std::uint8_t {
  kOneForOne,       // "one" for 1, "other" otherwise: English, German, Dutch, ...
  kOneForZeroOrOne, // "one" for 0 and 1: French, Portuguese (not Portugal's)
  kOtherOnly,       // no plural forms: Japanese, Chinese, Korean, ...
  kEastSlavic,      // "one", "few", "many": Russian, Ukrainian, Belarusian
  kPolish,          // "one" for 1 only, then "few" and "many"
};

// The rule of a language code ("de", "pt_BR") or of a folder's traditional
// language name ("German"); kOneForOne for a language not listed.
PluralRule PluralRuleForLanguage(std::string_view language) noexcept;

// The category of a whole number of that magnitude: "one", "few", "many"
// or "other".
const char *PluralCategory(PluralRule rule, unsigned long long n) noexcept;

// A variable directive of a stringsdict format, %#@name@ or %n$#@name@,
// whose '%' is at f[percent]: true with the name, the argument position (0
// for the next one in order) and the index one past its closing '@'. A
// name is one or more ASCII letters, digits and '_'.
struct PluralVariable {
  std::u16string_view name;
  long position = 0;
  std::size_t end = 0;
};
bool ReadPluralVariable(std::u16string_view f, std::size_t percent, PluralVariable *out) noexcept;

} // namespace vp
