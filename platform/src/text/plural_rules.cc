// Plural categories for whole numbers (see plural_rules.h), written from
// the CLDR's published rules for the languages listed; every other
// language is taken to use "one" for 1 and "other" otherwise, the most
// common rule.
#include "text/plural_rules.h"

namespace vp {
namespace {

// One row of the lookup table: a language matches either by its code or by its traditional name,
// and both lead to the same rule.
struct Language {
  std::string_view code;        // ISO 639-1
  std::string_view traditional; // the folder name bundles also use
  PluralRule rule;
};

// Every row has a rule other than kOneForOne, because an unlisted language already gets that one.
constexpr Language kLanguages[] = {
    {"fr", "French", PluralRule::kOneForZeroOrOne},
    {"pt", "Portuguese", PluralRule::kOneForZeroOrOne},
    {"ja", "Japanese", PluralRule::kOtherOnly},
    {"zh", "Chinese", PluralRule::kOtherOnly},
    {"ko", "Korean", PluralRule::kOtherOnly},
    {"th", "Thai", PluralRule::kOtherOnly},
    {"vi", "Vietnamese", PluralRule::kOtherOnly},
    {"id", "Indonesian", PluralRule::kOtherOnly},
    {"ru", "Russian", PluralRule::kEastSlavic},
    {"uk", "Ukrainian", PluralRule::kEastSlavic},
    {"be", "Belarusian", PluralRule::kEastSlavic},
    {"pl", "Polish", PluralRule::kPolish},
};

} // namespace

PluralRule PluralRuleForLanguage(std::string_view language) noexcept {
  // Portuguese counts 0 and 1 as "one", except Portugal's, which counts 1.
  if (language == "pt_PT" || language == "pt-PT") return PluralRule::kOneForOne;
  // The code is everything before the first '_' or '-', or the whole string when there is none:
  // "pt_BR" gives "pt", and "French" stays whole and matches by traditional name. The Portugal
  // check above must come first, or "pt_PT" would match the "pt" row.
  const std::string_view code = language.substr(0, language.find_first_of("_-"));
  for (const Language &l : kLanguages)
    if (code == l.code || language == l.traditional) return l.rule;
  return PluralRule::kOneForOne;
}

const char *PluralCategory(PluralRule rule, unsigned long long n) noexcept {
  // fewEnding holds for last digits 2 to 4 except the teens: 22 and 104 qualify, 12 and 14 do not.
  const unsigned long long lastDigit = n % 10, lastTwo = n % 100;
  const bool fewEnding = lastDigit >= 2 && lastDigit <= 4 && !(lastTwo >= 12 && lastTwo <= 14);
  switch (rule) {
  case PluralRule::kOneForOne:
    return n == 1 ? "one" : "other";
  case PluralRule::kOneForZeroOrOne:
    return n <= 1 ? "one" : "other";
  case PluralRule::kOtherOnly:
    return "other";
  case PluralRule::kEastSlavic:
    // Ends in 1 but not 11: 21 and 101 are "one", while 11 and 111 fall to "many".
    if (lastDigit == 1 && lastTwo != 11) return "one";
    return fewEnding ? "few" : "many";
  case PluralRule::kPolish:
    // Only 1 itself is "one" here, so 21 is "many".
    if (n == 1) return "one";
    return fewEnding ? "few" : "many";
  }
  return "other";
}

bool ReadPluralVariable(std::u16string_view f, std::size_t percent, PluralVariable *out) noexcept {
  std::size_t i = percent + 1;
  long position = 0;
  // An optional position is digits that start with 1 to 9 and end in '$', so "%2$#@n@" gives
  // position 2. Reading stops once the value reaches 1000000, so a longer number meets a digit
  // instead of '$' and is refused.
  if (i < f.size() && f[i] >= u'1' && f[i] <= u'9') {
    std::size_t k = i;
    while (k < f.size() && f[k] >= u'0' && f[k] <= u'9' && position < 1000000)
      position = position * 10 + (f[k++] - u'0');
    if (k >= f.size() || f[k] != u'$') return false;
    i = k + 1;
  }
  if (f.substr(i, 2) != u"#@") return false;
  const std::size_t start = i + 2;
  std::size_t k = start;
  auto isNameUnit = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
  };
  while (k < f.size() && isNameUnit(f[k]))
    ++k;
  // The name must be non-empty and closed by '@' before f ends, so "%#@@" and "%#@abc" are both
  // refused.
  if (k == start || k >= f.size() || f[k] != u'@') return false;
  out->name = f.substr(start, k - start);
  out->position = position;
  out->end = k + 1;
  return true;
}

} // namespace vp
