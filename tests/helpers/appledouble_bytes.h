// AppleDouble sidecars ("._<name>") made byte by byte for the tests: any
// header and entry table (malformed ones included, for the reader's tests),
// and the plain one Mac OS X writes beside a file with a resource fork.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantlow_test {

inline constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr std::uint32_t kAppleSingleMagic = 0x00051600;
inline constexpr std::uint32_t kAppleDoubleVersion2 = 0x00020000;

// One entry of the table: its id (2 the resource fork, 9 Finder info), and
// where its bytes lie in the file.
struct AppleDoubleEntry {
  std::uint32_t id, offset, length;
};

// value's low `bytes` bytes, most significant first.
inline void PutBigEndian(std::string &out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

// An AppleDouble file: header, entry table, then filler up to total bytes.
// count overrides the entry count written in the header.
inline std::string AppleDouble(const std::vector<AppleDoubleEntry> &entries, size_t total,
                               std::uint32_t magic = kAppleDoubleMagic,
                               std::uint32_t version = kAppleDoubleVersion2, int count = -1) {
  std::string bytes;
  PutBigEndian(bytes, magic, 4);
  PutBigEndian(bytes, version, 4);
  bytes.append(16, '\0');
  PutBigEndian(bytes,
               count < 0 ? static_cast<std::uint32_t>(entries.size())
                         : static_cast<std::uint32_t>(count),
               2);
  for (const AppleDoubleEntry &e : entries) {
    PutBigEndian(bytes, e.id, 4);
    PutBigEndian(bytes, e.offset, 4);
    PutBigEndian(bytes, e.length, 4);
  }
  if (bytes.size() < total) bytes.append(total - bytes.size(), 'r');
  return bytes;
}

// The sidecar of a file whose resource fork holds forkLength bytes, as
// Mac OS X writes it: a Finder-info entry of 32 bytes, then the fork.
inline std::string AppleDouble(std::uint32_t forkLength) {
  const std::uint32_t table = 26 + 2 * 12;
  return AppleDouble({{9, table, 32}, {2, table + 32, forkLength}}, table + 32 + forkLength);
}

} // namespace vantlow_test
