// Plural-aware strings: <lang>.lproj/<Table>.stringsdict, a property list
// beside <Table>.strings that maps a key to a format whose %#@name@
// variables each choose a form by the plural category of their number:
//
//   <key>%ld file(s)</key>
//   <dict>
//     <key>NSStringLocalizedFormatKey</key> <string>%#@files@</string>
//     <key>files</key>
//     <dict>
//       <key>NSStringFormatSpecTypeKey</key>  <string>NSStringPluralRuleType</string>
//       <key>NSStringFormatValueTypeKey</key> <string>ld</string>
//       <key>one</key>   <string>%ld file</string>
//       <key>other</key> <string>%ld files</string>
//     </dict>
//   </dict>
//
// Like a strings table, a stringsdict is used whole or refused whole.
#pragma once

#include <string_view>

#include "bundle/strings_file.h"
#include "text/plural_rules.h"

namespace vp {

// Parses a whole stringsdict (XML or binary property list). True with
// *table filled: each key's format as a string that carries its entry and
// rule (see __CFString::plurals). False for a malformed one, with *reason a
// sentence saying what is wrong, and *table empty. Throws std::bad_alloc.
//
// Well formed means: a dictionary at the top; each key a string and each
// value a dictionary with NSStringLocalizedFormatKey, a string; every
// variable that format names is a dictionary in the same entry with
// NSStringFormatSpecTypeKey "NSStringPluralRuleType", an integer
// NSStringFormatValueTypeKey ("d", "ld", "lu", "llu", "qu", ...), an "other"
// form, and nothing else but the forms "zero", "one", "two", "few" and
// "many", each a string. Other keys of an entry are ignored.
bool ParseStringsDict(std::string_view bytes, PluralRule rule, StringsTable *table,
                      String8 *reason);

} // namespace vp
