// The host's words (see words.h): gettext's catalogs for the "vantlow"
// domain, and the choice of language that keeps the host in step with the
// menu. gettext follows the LC_MESSAGES locale, and ignores LANGUAGE while
// that locale is "C"; when the locale the user asked for is not installed,
// setlocale leaves "C" and every message would stay English while the menu
// (whose bundles read the variables themselves) is translated. The
// language-neutral C.UTF-8 locale then stands in for LC_MESSAGES, and
// LANGUAGE, when the user did not set it, names the language asked for.
// Likewise for the character set: a user who asked for a UTF-8 locale that
// is not installed has a UTF-8 terminal, and the "C" locale's ASCII would
// turn every letter beyond it (in the menu's rules, the dialog's German
// words) into '?'; C.UTF-8 then stands in for LC_CTYPE.
#include "words.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "loader.h"

namespace vantlow::host {
namespace {

namespace fs = std::filesystem;

constexpr const char *kDomain = "vantlow";

// The language part of a locale name: "de_DE" of "de_DE.UTF-8@euro"; empty
// for the C and POSIX locales.
std::string LanguageOf(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return std::string(name);
}

// The language the user asked for when LANGUAGE is not set: the first set
// variable among LC_ALL, LC_MESSAGES, LANG, as the bundles read them.
std::string AskedLanguage() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value && *value) return LanguageOf(value);
  }
  return {};
}

// Whether the character set the user asked for is UTF-8: the first set
// variable among LC_ALL, LC_CTYPE, LANG names a locale whose codeset part
// (after the '.') is "UTF-8" or "utf8", in any case.
bool AskedForUtf8() {
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view codeset = value;
    const size_t dot = codeset.find('.');
    if (dot == std::string_view::npos) return false;
    codeset = codeset.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    std::string plain;
    for (char c : codeset)
      if (c != '-') plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return plain == "utf8";
  }
  return false;
}

// The folder holding <lang>/LC_MESSAGES/vantlow.mo.
fs::path CatalogFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return VANTLOW_INSTALL_LOCALE_DIR;
  if (IsInsideFolder(exe, VANTLOW_BUILD_DIR)) return VANTLOW_BUILD_LOCALE_DIR;
  // Installed: <prefix>/bin/vantlow beside <prefix>/share/locale, wherever
  // the tree was put.
  return (exe.parent_path() / VANTLOW_LOCALE_DIR_FROM_BIN).lexically_normal();
}

} // namespace

void SetUpWords() {
  const char *ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype && LanguageOf(ctype).empty() && AskedForUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
  const char *messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages && LanguageOf(messages).empty()) {
    const char *language = std::getenv("LANGUAGE");
    const bool listed = language && *language;
    const std::string asked = listed ? std::string() : AskedLanguage();
    if ((listed || !asked.empty()) && std::setlocale(LC_MESSAGES, "C.UTF-8")) {
      if (!listed) setenv("LANGUAGE", asked.c_str(), 1);
    }
  }
  bindtextdomain(kDomain, CatalogFolder().c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char *Tr(const char *msgid) {
  return dgettext(kDomain, msgid);
}

const char *TrN(const char *singular, const char *plural, unsigned long n) {
  return dngettext(kDomain, singular, plural, n);
}

std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

} // namespace vantlow::host
