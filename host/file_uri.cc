// PATHs given as URIs (see file_uri.h): RFC 3986's generic syntax, as far
// as a file URI on this machine needs it (RFC 8089). Each refusal is one
// whole sentence in the user's language, the URI in it, so that a
// translator can put the URI where the language wants it.
#include "file_uri.h"

#include "display_text.h"
#include "words.h"

namespace vantlow::host {
namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The length of the scheme at the start of text, or 0 when it has none.
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  size_t n = 1;
  while (n < text.size() && (IsAlpha(text[n]) || (text[n] >= '0' && text[n] <= '9') ||
                             text[n] == '+' || text[n] == '-' || text[n] == '.'))
    ++n;
  return n < text.size() && text[n] == ':' ? n : 0;
}

// Text of the URI as a message shows it.
std::string Shown(std::string_view text) {
  return PrintableText(std::string(text));
}

std::optional<std::string> Refuse(std::string *problem, std::string sentence) {
  if (problem) *problem = std::move(sentence);
  return std::nullopt;
}

} // namespace

bool LooksLikeUri(std::string_view argument) {
  const size_t scheme = SchemeLength(argument);
  return scheme > 0 && argument.substr(scheme, 3) == "://";
}

std::optional<std::string> PathFromFileUri(std::string_view uri, std::string *problem) {
  const size_t scheme = SchemeLength(uri);
  if (scheme == 0 || uri.substr(scheme, 3) != "://")
    return Refuse(problem, Format(Tr("'%s' is not a URI"), Shown(uri).c_str()));
  if (!EqualsIgnoringCase(uri.substr(0, scheme), "file"))
    return Refuse(problem,
                  Format(Tr("'%s' is not a file:// URI (only those name files on this machine)"),
                         Shown(uri).c_str()));
  std::string_view rest = uri.substr(scheme + 3);
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !EqualsIgnoringCase(host, "localhost"))
    return Refuse(problem, Format(Tr("'%s' names a file on another machine (%s)"),
                                  Shown(uri).c_str(), Shown(host).c_str()));
  if (slash == std::string_view::npos)
    return Refuse(problem, Format(Tr("'%s' names no file (it has no path)"), Shown(uri).c_str()));

  std::string path;
  for (size_t i = slash; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '?')
      return Refuse(problem,
                    Format(Tr("'%s' has a query ('?'), which names no file; a file name's '?' is "
                              "written %%3F"),
                           Shown(uri).c_str()));
    if (c == '#')
      return Refuse(
          problem, Format(Tr("'%s' has a fragment ('#'), which names no file; a file name's '#' is "
                             "written %%23"),
                          Shown(uri).c_str()));
    if (c != '%') {
      path += c;
      continue;
    }
    const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
    if (low < 0)
      return Refuse(problem,
                    Format(Tr("'%s' has a '%%' that is not followed by two hexadecimal digits"),
                           Shown(uri).c_str()));
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0')
      return Refuse(problem, Format(Tr("'%s' holds %%00, a byte that no file name can hold"),
                                    Shown(uri).c_str()));
    path += byte;
    i += 2;
  }
  return path;
}

} // namespace vantlow::host
