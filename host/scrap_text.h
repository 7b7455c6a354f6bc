// The text a plug-in put on the scrap, read back: each flavor's bytes
// exactly, and the text as UTF-8 for a terminal, JSON or the desktop
// clipboard.
#pragma once

#include <optional>
#include <string>

#include <Carbon/Carbon.h>

namespace vantlow::host {

// What is on the scrap: each flavor's bytes exactly, or nothing when the
// flavor is not there.
struct ScrapText {
  std::optional<std::string> unicode; // 'utxt': UTF-16 in this machine's byte order
  std::optional<std::string> text;    // 'TEXT': the system encoding
};

// Reads the 'utxt' and 'TEXT' flavors back. The Scrap Manager's error (a
// missing flavor is none).
OSStatus ReadScrap(ScrapText *scrap /* OUT */);

// The text that reached the scrap as UTF-8: the Unicode flavor when it is
// there, else the plain text flavor read in the system encoding (its bytes
// made valid UTF-8 when that encoding cannot read them); nothing when
// neither flavor is there.
std::optional<std::string> ScrapToUtf8(const ScrapText &scrap);

} // namespace vantlow::host
