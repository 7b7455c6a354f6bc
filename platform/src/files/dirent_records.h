// The records getdents64 fills a buffer with, as the File Manager's
// listings read them (the folder iterator's and the read-ahead's), and the
// one hash their tables index names by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string_view>

namespace vp::files {

// d_ino (8 bytes), d_off (8), d_reclen (2), d_type (1), then the name.
constexpr std::size_t kDirentHeader = 19;

// The size of the name that starts a record's room (its bytes after the
// header); room when it has no end there (a damaged record). The kernel
// ends each name with one zero and pads the record to 8 bytes (the padding
// is not cleared), and a name holds no zero: so the name's end lies in the
// record's last 8 bytes, and the search starts there.
inline std::size_t DirentNameSize(const char *name, std::size_t room) noexcept {
  std::size_t size = room > 8 ? room - 8 : 0;
  while (size < room && name[size] != '\0')
    ++size;
  return size;
}

// An AppleDouble sidecar's name, "._x": when x is listed beside it, it is
// x's resource fork and no item, if it is a regular file or of unknown type.
inline bool IsSidecarName(std::string_view name) noexcept {
  return name.size() > 2 && name[0] == '.' && name[1] == '_';
}
inline bool IsRegularOrUnknown(unsigned char type) noexcept {
  return type == DT_REG || type == DT_UNKNOWN;
}

// A hash of a name for a listing's own table, which compares names on a
// match anyway: eight bytes at a time, each word mixed in by a multiply.
inline std::uint64_t HashNameBytes(std::string_view name) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  const char *p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n); // the rest, in the low bytes (little-endian)
    h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
  }
  return h ^ (h >> 29);
}

} // namespace vp::files
