// The status line (see status_line.h). Each update goes back to the start
// of the line and clears what follows, so a shorter line leaves nothing of
// a longer one; the line is cut to the terminal's width, since a line that
// wraps could no longer be taken back by a carriage return.
#include "status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "words.h"
#include "write_all.h"

namespace vantlow::host {
namespace {

constexpr std::string_view kBackToStart = "\r\x1b[K";

// The first characters of UTF-8 text that fit in columns cells (each
// character counted as one).
std::string_view CutToWidth(std::string_view text, size_t columns) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == columns) return text.substr(0, i);
  }
  return text;
}

} // namespace

std::string ProgressLine(const Progress &progress) {
  const unsigned long long items = progress.items;
  const double seconds = static_cast<double>(progress.elapsed.count()) / 1000.0;
  return std::string("vantlow: ") +
         Format(TrN("%'llu item so far, %.1f s", "%'llu items so far, %.1f s",
                    static_cast<unsigned long>(items)),
                items, seconds);
}

StatusLine::StatusLine(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

void StatusLine::Show(const Progress &progress) {
  if (!terminal_) return;
  winsize size{};
  size_t columns = 80;
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
  // One cell is left free: some terminals wrap on writing the last one.
  const std::string line = ProgressLine(progress);
  std::string text(kBackToStart);
  text += CutToWidth(line, columns > 1 ? columns - 1 : 1);
  WriteAll(fd_, text);
}

void StatusLine::Clear() {
  if (terminal_) WriteAll(fd_, kBackToStart);
}

} // namespace vantlow::host
