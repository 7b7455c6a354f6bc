// The host's write loop (see write_all.h).
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vantlow::host {

bool WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

} // namespace vantlow::host
