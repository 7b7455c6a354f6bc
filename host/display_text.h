// Text as the host shows it: text from a plug-in or a file name kept from
// acting on the terminal, and clipboard text given the line ends Linux
// programs expect. Making bytes valid UTF-8 is utf8_text.h's.
#pragma once

#include <string>
#include <string_view>

#include "utf8_text.h"

namespace vantlow::host {

// ValidUtf8 with every control character (C0, DEL, C1) except those in
// keep shown as a space: text from a plug-in, which may come from file
// names, must not be able to move the cursor or change the terminal.
std::string PrintableText(std::string_view text, std::string_view keep = {});

// Classic Mac line ends (a lone CR) and CR LF pairs as LF.
std::string UnixLineEnds(std::string_view text);

} // namespace vantlow::host
