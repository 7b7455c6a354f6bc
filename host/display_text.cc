// Text as the host shows it (see display_text.h): control characters made
// harmless, and Linux line ends.
#include "display_text.h"

namespace vantlow::host {

// Each CR becomes LF and swallows an LF right after it, so "a CR LF b CR c" becomes "a LF b LF c";
// a lone LF is copied as it is.
std::string UnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string PrintableText(std::string_view text, std::string_view keep) {
  std::string in = ValidUtf8(text);
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if ((c < 0x20 || c == 0x7F) && keep.find(static_cast<char>(c)) == std::string_view::npos) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) <= 0x9F) {
      out += ' '; // U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace vantlow::host
