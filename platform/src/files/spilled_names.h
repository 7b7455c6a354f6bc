// The long names of FSRef data: immutable CFData of exactly the size of an
// FSRef whose bytes are a reference to an item with a long name (one kept
// in the File Manager's spilled name table) holds that name while it lives,
// so a name is kept exactly as long as FSRef data can reach it. The CFData
// module calls these as such data is made and as it goes; the quick test on
// the bytes keeps every other data object away from the File Manager's
// lock. Neither may be called with that lock held.
#pragma once

#include <cstddef>

#include <Carbon/Files.h>

namespace vp::files {

// The bytes at 4 and 5 of a reference to a spilled name (fsref.cc).
constexpr UInt8 kRefMagic = 0xF5;
constexpr UInt8 kRefFormSpilled = 2;

inline bool MayHoldSpilledName(const UInt8 *bytes, std::size_t length) noexcept {
  return length == sizeof(FSRef) && bytes[4] == kRefMagic && bytes[5] == kRefFormSpilled;
}

void HoldSpilledNameIn(const UInt8 *bytes) noexcept;
void ReleaseSpilledNameIn(const UInt8 *bytes) noexcept;

} // namespace vp::files
