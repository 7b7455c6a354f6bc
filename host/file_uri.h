// PATHs given as URIs. File managers hand their scripts the selection as
// file:// URIs (Nautilus's NAUTILUS_SCRIPT_SELECTED_URIS, one a line, since
// a URI writes a line break as %0A); `vantlow` takes such a URI as the local
// path it names, percent-decoded to the file name's exact bytes, whatever
// they are (a line break, a '%', bytes that are not UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantlow::host {

// True when argument begins like a URI: a scheme (a letter, then letters,
// digits, '+', '-' or '.') followed by "://". A PATH of that form is taken
// as a URI; a relative path that happens to look like one can be written
// "./scheme://...".
bool LooksLikeUri(std::string_view argument);

// The local path that a file URI names: "file://" (the scheme in any case),
// an empty host or "localhost", then an absolute path in which each %XX is
// the byte XX. Nothing when the URI is not such a one; *problem (may be
// null) then says why in one sentence of the user's language that names
// the URI, e.g. "'file://example.org/a' names a file on another machine
// (example.org)". Refused: another scheme, another host, no path, a
// '%' not followed by two hex digits, %00 (no file name holds it), and a
// raw '?' or '#' (a query or fragment names no file).
std::optional<std::string> PathFromFileUri(std::string_view uri,
                                           std::string *problem /* OUT, may be null */);

} // namespace vantlow::host
