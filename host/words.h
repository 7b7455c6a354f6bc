// The host's own words in the user's language, through gettext (the
// "vantlow" domain, catalogs made from po/<lang>.po by the build). Text a
// user reads goes through Tr or TrN; the menu's words are the plug-ins'
// and come from their bundles.
#pragma once

#include <string>

namespace vantlow::host {

// Chooses the language and finds the catalogs; call once, after
// setlocale(LC_ALL, ""). The language is the one the platform's bundles
// choose (LANGUAGE, else LC_ALL, LC_MESSAGES, LANG), so the host speaks as
// the menu does even where that locale is not installed on the system;
// where such a locale asked for UTF-8, the character set is UTF-8 too.
// Catalogs come from the build tree when the program runs from there, else
// from <prefix>/share/locale beside the installed program.
void SetUpWords();

// The translation of msgid (msgid itself when there is none).
const char *Tr(const char *msgid) __attribute__((format_arg(1)));
// The translation of the form that fits n ("%lu item" / "%lu items").
const char *TrN(const char *singular, const char *plural, unsigned long n)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));

// printf-style formatting of a translated format into a string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Marks a string for translation where it is defined; Tr translates it
// where it is used.
#define VANTLOW_WORD(text) text

} // namespace vantlow::host
