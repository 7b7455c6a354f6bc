// Records of the Toolbox's own behind opaque handles that several owners
// share (events, menus). A record starts with a magic number, which tells a
// live record from a null, stale or foreign handle, and a count of its
// owners; the last release destroys it through the allocation seam, and the
// destructor clears the magic number, so a handle used after that reads as
// no record instead of reaching freed memory's old contents.
#pragma once

#include <atomic>

#include <Carbon/MacTypes.h>

#include "base/alloc.h"

namespace vp {

// The base of a counted record type: struct OpaqueMenuRef : vp::Counted<'Menu'>.
template <UInt32 kRecordMagic> struct Counted {
  static constexpr UInt32 kMagic = kRecordMagic;
  Counted() noexcept = default;
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;
  ~Counted() { magic = 0; }

  UInt32 magic = kRecordMagic;
  std::atomic<ItemCount> refs{1}; // the owners; the maker is the first
};

// The record behind a handle, or null when the handle is null or not a
// live T.
template <class T> T *Live(T *record) noexcept {
  return record && record->magic == T::kMagic ? record : nullptr;
}

// One more owner of a live record.
template <class T> void Retain(T *record) noexcept {
  record->refs.fetch_add(1, std::memory_order_relaxed);
}

// One owner fewer; the last one destroys the record (made with vp::New).
template <class T> void Release(T *record) noexcept {
  if (record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Delete(record);
}

// How many owners a record has; 0 for no live record.
template <class T> ItemCount RetainCount(T *handle) noexcept {
  T *record = Live(handle);
  return record ? record->refs.load(std::memory_order_relaxed) : 0;
}

} // namespace vp
