// CFData: a block of bytes, copied in at creation; mutable data grows by
// appending. The bytes of FSRef data, property lists and the like.
//
// Immutable FSRef data holds the long name of the item its reference names
// while it lives (files/spilled_names.h).
//
// Immutable data keeps its bytes in the same allocation as the object,
// right after it: a folder walk makes one FSRef data per entry, and one
// allocation (and one copy) per data is half the cost of an object plus a
// separate block. Mutable data keeps a growable vector of its own.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "cf/cf_collection_internal.h"
#include "files/spilled_names.h"

namespace {

// The tag of the allocation form that reserves room for the bytes after
// the object.
struct TrailingBytes {
  std::size_t count;
};

} // namespace

struct __CFData final : vp::Object {
  static constexpr CFTypeID kTypeID = vp::kTypeIDData;

  // Immutable data of length bytes (at most kMostImmutable), copied into
  // the room that the TrailingBytes form of new reserved after the object.
  __CFData(const UInt8 *source, std::size_t length) noexcept
      : mutable_(false), count_(static_cast<std::uint32_t>(length)) {
    if (length) std::memcpy(Trailing(), source, length);
  }
  // Empty mutable data; capacity 0 means unbounded. Its block is attached
  // by CFDataCreateMutable, in the room reserved after the object.
  explicit __CFData(CFIndex capacity) noexcept : mutable_(true), count_(0) {
    new (Trailing()) Growing{nullptr, static_cast<std::size_t>(capacity)};
  }
  ~__CFData() override {
    if (mutable_) {
      vp::Delete(Parts().block);
    } else if (vp::files::MayHoldSpilledName(Trailing(), count_)) {
      vp::files::ReleaseSpilledNameIn(Trailing());
    }
  }

  // Immutable data keeps its length in 32 bits: what this system reads into
  // data (references, property lists, sidecar headers) is far smaller, and
  // longer data is refused like data the allocator cannot hold.
  static constexpr std::size_t kMostImmutable = 0xffffffffu;
  static constexpr std::size_t kMutableRoom = sizeof(std::size_t) * 2;

  // Room for `extra.count` bytes after the object, in one allocation
  // through the seam. The object is kept to 24 bytes on x86-64, so that with
  // the 80 bytes of an FSRef the block is one of the allocator's 112-byte
  // chunks: a folder walk keeps one per entry of the folder.
  static void *operator new(std::size_t size, TrailingBytes extra) {
    (void)size;
    if (extra.count > static_cast<std::size_t>(-1) - sizeof(__CFData)) throw std::bad_alloc();
    return vp::Object::operator new(sizeof(__CFData) + extra.count);
  }
  // Only called when the constructor throws (it does not); ordinary deletes
  // use Object's operator delete.
  static void operator delete(void *p, TrailingBytes) noexcept { vp::Object::operator delete(p); }
  using vp::Object::operator delete;

  bool IsMutable() const noexcept { return mutable_; }
  // Mutable data: the most bytes it may hold, 0 for no bound.
  std::size_t Capacity() const noexcept { return mutable_ ? Parts().capacity : 0; }
  const UInt8 *Data() const noexcept { return mutable_ ? Parts().block->data() : Trailing(); }
  std::size_t Size() const noexcept { return mutable_ ? Parts().block->size() : count_; }
  vp::Vector<UInt8> &Growable() noexcept { return *Parts().block; }
  void AttachGrowable(vp::Vector<UInt8> *block) noexcept { Parts().block = block; }

  CFTypeID TypeID() const noexcept override { return kTypeID; }
  bool Equal(const vp::Object &other) const noexcept override {
    const auto &o = static_cast<const __CFData &>(other);
    return o.Size() == Size() && (Size() == 0 || std::memcmp(Data(), o.Data(), Size()) == 0);
  }
  CFHashCode Hash() const noexcept override {
    std::uint64_t h = 0xcbf29ce484222325ULL; // FNV-1a
    const UInt8 *p = Data();
    for (std::size_t i = 0, n = Size(); i < n; ++i)
      h = (h ^ p[i]) * 0x100000001b3ULL;
    return static_cast<CFHashCode>(h);
  }
  // "<data 3 bytes: 01 02 03>"; long blocks show their first bytes only.
  vp::String16 Describe() const override {
    constexpr std::size_t kShown = 64;
    const UInt8 *p = Data();
    const std::size_t n = Size();
    char buf[64];
    std::snprintf(buf, sizeof buf, "<data %zu byte%s", n, n == 1 ? "" : "s");
    vp::String16 out;
    vp::AppendASCII(out, buf);
    for (std::size_t i = 0; i < n && i < kShown; ++i) {
      std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : ": ", p[i]);
      vp::AppendASCII(out, buf);
    }
    if (n > kShown) vp::AppendASCII(out, " ...");
    out.push_back(u'>');
    return out;
  }

private:
  // Mutable data's block and capacity, kept in the room after the object.
  struct Growing {
    vp::Vector<UInt8> *block;
    std::size_t capacity;
  };
  static_assert(sizeof(Growing) == kMutableRoom);

  UInt8 *Trailing() const noexcept {
    return reinterpret_cast<UInt8 *>(const_cast<__CFData *>(this)) + sizeof(__CFData);
  }
  Growing &Parts() const noexcept { return *std::launder(reinterpret_cast<Growing *>(Trailing())); }

  // Both fit in the tail of Object's own layout.
  bool mutable_;
  std::uint32_t count_; // immutable data's bytes
};

// With the 80 bytes of an FSRef the block stays within the allocator's
// smallest, cheapest size classes, and its room after the object is aligned
// for the mutable data's parts.
static_assert(sizeof(void *) != 8 || sizeof(__CFData) <= 24);
static_assert(sizeof(__CFData) % alignof(std::size_t) == 0);

extern "C" {

CFTypeID CFDataGetTypeID(void) noexcept {
  return vp::kTypeIDData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length) noexcept {
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return vp::Edge<CFDataRef>(nullptr, [&]() -> CFDataRef {
    const auto n = static_cast<std::size_t>(length);
    if (n > __CFData::kMostImmutable) throw std::bad_alloc();
    __CFData *made = new (TrailingBytes{n}) __CFData(bytes, n);
    // FSRef data keeps the long name of its item (files/spilled_names.h).
    if (vp::files::MayHoldSpilledName(bytes, n)) vp::files::HoldSpilledNameIn(made->Data());
    return made;
  });
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) noexcept {
  if (capacity < 0) return nullptr;
  return vp::Edge<CFMutableDataRef>(nullptr, [&] {
    vp::Ref<__CFData> made(new (TrailingBytes{__CFData::kMutableRoom}) __CFData(capacity));
    const_cast<__CFData *>(made.get())->AttachGrowable(vp::New<vp::Vector<UInt8>>());
    return const_cast<__CFData *>(made.release());
  });
}

CFIndex CFDataGetLength(CFDataRef theData) noexcept {
  const __CFData *d = vp::Cast<__CFData>(theData);
  return d ? static_cast<CFIndex>(d->Size()) : 0;
}

const UInt8 *CFDataGetBytePtr(CFDataRef theData) noexcept {
  static const UInt8 kNoBytes[1] = {0};
  const __CFData *d = vp::Cast<__CFData>(theData);
  if (!d) return nullptr;
  // Empty data still answers a valid pointer, so memcmp(p, q, 0) and the
  // like stay well defined for the caller.
  return d->Size() == 0 ? kNoBytes : d->Data();
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length) noexcept {
  __CFData *d = vp::CastMutable<__CFData>(theData);
  if (!d || !d->IsMutable() || length <= 0 || !bytes) return;
  std::size_t n = static_cast<std::size_t>(length);
  vp::Vector<UInt8> &block = d->Growable();
  std::size_t old = block.size();
  if (d->Capacity() > 0 && n > d->Capacity() - old) return;
  vp::EdgeVoid([&] {
    if (block.capacity() - old < n) {
      // The source may lie inside this very block: copy into a new one
      // before the old one goes away.
      vp::Vector<UInt8> grown;
      std::size_t want = old * 2 > old + n ? old * 2 : old + n;
      grown.reserve(want);
      grown.assign(block.begin(), block.end());
      grown.insert(grown.end(), bytes, bytes + n);
      block.swap(grown);
      return;
    }
    block.resize(old + n); // fits: no allocation, the old bytes stay put
    std::memmove(block.data() + old, bytes, n);
  });
}

} // extern "C"
