// Writing all of a text to a file descriptor: the one loop the host uses
// for the program's output, the terminal, the clipboard's escape sequence
// and its helper processes. A write interrupted by a signal, or one that
// took only part of the bytes, goes on from where it stopped; only a real
// failure ends it. It calls write() and nothing else, so a signal handler
// may use it too.
#pragma once

#include <string_view>

namespace vantlow::host {

// Writes every byte of bytes to fd, going on after EINTR and short writes.
// False when a write fails (errno says why) or writes nothing; what was
// written before stays written.
bool WriteAll(int fd, std::string_view bytes) noexcept;

} // namespace vantlow::host
