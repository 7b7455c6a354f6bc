// Plural-aware strings (see strings_dict.h): a stringsdict read as a
// property list, checked whole, and turned into a table of formats that
// carry their entries, so the formatter finds each variable's forms.
#include "bundle/strings_dict.h"

#include <algorithm>

#include "bundle/cf_property_list_internal.h"

namespace vp {
namespace {

// NSStringLocalizedFormatKey names the entry's format string, which is scanned for variables; the
// other three keys name fields checked inside each variable's dictionary.
constexpr std::u16string_view kFormatKey = u"NSStringLocalizedFormatKey";
constexpr std::u16string_view kSpecTypeKey = u"NSStringFormatSpecTypeKey";
constexpr std::u16string_view kValueTypeKey = u"NSStringFormatValueTypeKey";
constexpr std::u16string_view kPluralRuleType = u"NSStringPluralRuleType";
// The six plural categories a variable may carry a form for; CheckVariable requires only "other".
constexpr std::u16string_view kForms[] = {u"zero", u"one", u"two", u"few", u"many", u"other"};

// A key or name quoted for a message, cut short when long.
String8 Quoted(std::u16string_view text) {
  // At most 40 UTF-16 units are shown: a 41-unit key prints its first 40 units followed by "...",
  // all inside the quotes.
  constexpr std::size_t kShown = 40;
  String8 out = "\"";
  out += ToUTF8Lossy(String16(text.substr(0, kShown)));
  if (text.size() > kShown) out += "...";
  out += "\"";
  return out;
}

// The entries of a dictionary as (key, value) pairs.
Vector<std::pair<const void *, const void *>> Entries(CFDictionaryRef dict) {
  // Keys and values are fetched in one call into two parallel arrays of count slots, then paired
  // by index. ParseStringsDict sorts what it builds afterwards, so the table's order does not
  // depend on the order given here.
  const CFIndex count = CFDictionaryGetCount(dict);
  Vector<const void *> keys(static_cast<std::size_t>(count)),
      values(static_cast<std::size_t>(count));
  CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
  Vector<std::pair<const void *, const void *>> out;
  out.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    out.emplace_back(keys[i], values[i]);
  return out;
}

// A temporary string is made for the key on each lookup and released when name goes out of scope;
// the value is borrowed from dict, and null when the key is absent.
const void *Get(CFDictionaryRef dict, std::u16string_view key) {
  Ref<> name(NewString(String16(key)));
  return CFDictionaryGetValue(dict, name.get());
}

// True only when Units yields text equal to expected; a value for which Units gives null, null
// included, never matches.
bool IsString(const void *value, std::u16string_view expected) {
  const String16 *units = Units(value);
  return units && *units == expected;
}

// An integer conversion with an optional length: d, ld, lu, llu, qu, zu...
bool IsIntegerValueType(const String16 &type) {
  // At most one length modifier is stripped, two-letter ones tried before their one-letter
  // prefixes: "llu" loses "ll" and leaves "u", accepted, whereas trying "l" first would leave "lu"
  // and refuse it; "lf" leaves "f" and "" leaves nothing, both refused.
  std::u16string_view t = type;
  for (std::u16string_view length : {u"hh", u"ll", u"h", u"l", u"q", u"z", u"j", u"t"}) {
    if (t.substr(0, length.size()) == length) {
      t.remove_prefix(length.size());
      break;
    }
  }
  return t.size() == 1 && std::u16string_view(u"diuoxX").find(t[0]) != std::u16string_view::npos;
}

// What is wrong with one variable of an entry; empty when nothing is.
String8 CheckVariable(CFDictionaryRef entry, std::u16string_view name) {
  const void *definition = Get(entry, name);
  const String8 where = "variable " + Quoted(name);
  if (!definition) return where + " is not defined";
  if (CFGetTypeID(definition) != kTypeIDDictionary) return where + " is not a dictionary";
  auto forms = static_cast<CFDictionaryRef>(definition);
  bool hasOther = false;
  // Every key present must be a string and one of the spec type, the value type or a form name;
  // any other key refuses the variable at once.
  for (const auto &[key, value] : Entries(forms)) {
    const String16 *k = Units(key);
    if (!k) return where + " has a key that is not a string";
    if (*k == kSpecTypeKey) {
      if (!IsString(value, kPluralRuleType))
        return where + " is not of the type NSStringPluralRuleType";
    } else if (*k == kValueTypeKey) {
      const String16 *type = Units(value);
      if (!type || !IsIntegerValueType(*type))
        return where + " does not take an integer (NSStringFormatValueTypeKey)";
    } else if (std::find(std::begin(kForms), std::end(kForms), std::u16string_view(*k)) !=
               std::end(kForms)) {
      if (!Units(value)) return where + ": the form " + Quoted(*k) + " is not a string";
      hasOther = hasOther || *k == u"other";
    } else {
      return where + " has an unknown key " + Quoted(*k);
    }
  }
  // The loop only validates keys that are present, so the required ones are looked up again: a
  // variable lacking NSStringFormatSpecTypeKey passes the loop but fails here.
  if (!IsString(Get(forms, kSpecTypeKey), kPluralRuleType))
    return where + " is not of the type NSStringPluralRuleType";
  if (!Get(forms, kValueTypeKey)) return where + " has no NSStringFormatValueTypeKey";
  if (!hasOther) return where + " has no \"other\" form";
  return {};
}

// What is wrong with one entry; empty when nothing is.
String8 CheckEntry(const String16 &key, const void *value, const String16 **format) {
  const String8 where = "the entry " + Quoted(key);
  if (CFGetTypeID(value) != kTypeIDDictionary) return where + " is not a dictionary";
  auto entry = static_cast<CFDictionaryRef>(value);
  *format = Units(Get(entry, kFormatKey));
  if (!*format) return where + " has no NSStringLocalizedFormatKey string";
  const std::u16string_view f = **format;
  // Each '%' is offered to ReadPluralVariable; when it does not start a variable such as
  // %#@files@, the next '%' is tried. After a variable, i is set to variable.end - 1 so the next
  // search starts at variable.end, past the variable's own text.
  for (std::size_t i = f.find(u'%'); i != std::u16string_view::npos; i = f.find(u'%', i + 1)) {
    PluralVariable variable;
    if (!ReadPluralVariable(f, i, &variable)) continue;
    String8 problem = CheckVariable(entry, variable.name);
    if (!problem.empty()) return where + ": " + problem;
    i = variable.end - 1;
  }
  return {};
}

} // namespace

bool ParseStringsDict(std::string_view bytes, PluralRule rule, StringsTable *table,
                      String8 *reason) {
  // Both outputs are cleared first, so every false return leaves *table empty as the header
  // promises.
  table->clear();
  reason->clear();
  if (bytes.size() > kMaxStringsFileBytes) {
    *reason = "larger than the 4 MiB a stringsdict may hold";
    return false;
  }
  plist::Failure failure;
  Ref<> root(plist::Read(bytes, kCFPropertyListImmutable, nullptr, failure));
  if (!root) {
    *reason = String8("not a property list: ") + (failure.message ? failure.message : "refused");
    return false;
  }
  if (CFGetTypeID(root.get()) != kTypeIDDictionary) {
    *reason = "not a dictionary at the top";
    return false;
  }
  // Entries are collected in made and moved into *table only after all of them pass, so an early
  // return never leaves a partial table.
  StringsTable made;
  for (const auto &[key, value] : Entries(static_cast<CFDictionaryRef>(root.get()))) {
    const String16 *k = Units(key);
    if (!k) {
      *reason = "a key that is not a string";
      return false;
    }
    const String16 *format = nullptr;
    *reason = CheckEntry(*k, value, &format);
    if (!reason->empty()) return false;
    // The format becomes the entry's text, and the whole entry dictionary and the rule are
    // attached to that string through a mutable cast, the entry retained so it outlives root.
    Ref<__CFString> text(NewString(*format));
    __CFString *mutableText = CastMutable<__CFString>(text.get());
    mutableText->plurals = Ref<>::Retain(value);
    mutableText->pluralRule = rule;
    made.push_back(StringsEntry{*k, std::move(text)});
  }
  // Sorted by key because FindInStringsTable finds entries by binary search over this order.
  std::sort(made.begin(), made.end(),
            [](const StringsEntry &a, const StringsEntry &b) { return a.key < b.key; });
  *table = std::move(made);
  return true;
}

} // namespace vp
