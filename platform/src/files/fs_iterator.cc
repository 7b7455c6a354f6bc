// Flat folder iteration: FSOpenIterator, FSGetCatalogInfoBulk and
// FSCloseIterator, and the folder listing they hand out.
//
// Opening an iterator reads the folder's whole listing with getdents64 into
// one buffer that the iterator owns, so every entry is known before the first
// batch: an AppleDouble file "._x" whose partner "x" is listed is the
// partner's resource fork and is left out, and each reference carries what
// the listing told (the type, whether a sidecar exists), which later calls
// use instead of asking the disk again. Batches then cost one fstatat per
// entry only when the request needs it, and nothing is allocated per entry:
// the buffer goes with the iterator. Every item handed out is added to the
// progress figure (vantlow/progress.h).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

#include <vantlow/platform_testing.h>
#include <vantlow/progress.h>

#include "base/syscalls.h"
#include "files/dirent_records.h"
#include "files/fsref.h"
#include "files/read_ahead.h"

namespace vp::files {
namespace {

constexpr std::size_t kInitialBuffer = 32 * 1024;
constexpr std::size_t kMinimumRoom = 8 * 1024; // a few of the largest records

// Items handed out since the process started: only ever read as a figure
// for people, so no ordering with other memory is needed.
std::atomic<std::uint64_t> gItemsListed{0};

// Listing buffers. A walk lists one folder after another, and a fresh
// buffer of tens of KiB per folder makes the C allocator sort out all the
// small blocks just freed (each large request consolidates them), which
// then costs every small allocation of the next listing. So the buffer of
// the last listing is kept as a spare for the next one. These buffers are
// process-wide, allocated and freed in a PermanentAllocationScope, and the
// lock guards the spare; the fault injector still reaches every listing
// through one probe allocation.
constexpr std::size_t kSpareLimit = 1 << 20; // a larger buffer is not kept
// Listings of more record bytes than this (some 6,000 entries) keep only
// their names once they have been handed on (Listing::KeepNamesOnly).
constexpr std::size_t kNamesOnlyFrom = 256 * 1024;
char *gSpare = nullptr;
std::size_t gSpareSize = 0;

void FreeBuffer(char *buffer) noexcept {
  PermanentAllocationScope permanent;
  Free(buffer);
}

} // namespace

Listing::~Listing() {
  if (buffer_ && capacity_ <= kSpareLimit && capacity_ > gSpareSize) {
    FreeBuffer(gSpare);
    gSpare = buffer_;
    gSpareSize = capacity_;
  } else {
    FreeBuffer(buffer_);
  }
}

// Starts a listing: empties it and makes sure its buffer has room for
// `room` more bytes (the last listing's buffer is taken when there is one).
OSErr Listing::Begin(std::size_t room) {
  used_ = 0;
  hasHidden_ = false;
  selfInode_ = 0;
  items_.clear();
  if (!VPFaultProbe()) throw std::bad_alloc();
  if (!buffer_ && gSpare) {
    buffer_ = gSpare;
    capacity_ = gSpareSize;
    gSpare = nullptr;
    gSpareSize = 0;
  }
  return Grow(room);
}

// Makes room for `room` more bytes after the used ones.
OSErr Listing::Grow(std::size_t room) {
  if (capacity_ - used_ >= room) return noErr;
  std::size_t bigger = capacity_ ? capacity_ * 2 : kInitialBuffer;
  while (bigger - used_ < room)
    bigger *= 2;
  if (bigger > 0xFFFFFFF0u) return ioErr; // offsets are kept in 32 bits
  char *grown = nullptr;
  {
    PermanentAllocationScope permanent;
    grown = static_cast<char *>(Allocate(bigger));
  }
  if (!grown) throw std::bad_alloc();
  if (used_) std::memcpy(grown, buffer_, used_);
  FreeBuffer(buffer_);
  buffer_ = grown;
  capacity_ = bigger;
  return noErr;
}

OSErr Listing::Read(int fd) {
  if (OSErr err = Begin(kMinimumRoom)) return err;
  for (;;) {
    if (OSErr err = Grow(kMinimumRoom)) return err;
    const long n = sys::getdents(fd, buffer_ + used_, capacity_ - used_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToOSErr(errno);
    }
    if (n == 0) break;
    used_ += static_cast<std::size_t>(n);
  }
  SortOut();
  return noErr;
}

OSErr Listing::ReadRecords(const char *records, std::size_t size) {
  if (OSErr err = Begin(size)) return err;
  if (size) std::memcpy(buffer_, records, size);
  used_ = size;
  SortOut();
  return noErr;
}

void Listing::KeepNamesOnly() noexcept {
  if (used_ < kNamesOnlyFrom) return;
  std::size_t bytes = 1; // an empty listing still has a buffer
  for (const Item &item : items_)
    bytes += item.size + 1u;
  if (bytes >= used_) return;
  char *names = nullptr;
  {
    PermanentAllocationScope permanent;
    names = static_cast<char *>(Allocate(bytes));
  }
  if (!names) return;
  std::size_t at = 0;
  for (Item &item : items_) {
    std::memcpy(names + at, buffer_ + item.offset, item.size);
    names[at + item.size] = '\0';
    item.offset = static_cast<std::uint32_t>(at);
    item.terminated = 1;
    at += item.size + 1u;
  }
  FreeBuffer(buffer_);
  buffer_ = names;
  capacity_ = bytes;
  used_ = 0;
}

void Listing::SortOut() {
  std::size_t records = 0;
  for (std::size_t pos = 0; pos + kDirentHeader < used_;) {
    std::uint16_t length = 0;
    std::memcpy(&length, buffer_ + pos + 16, sizeof length);
    if (length <= kDirentHeader || length > used_ - pos) break;
    ++records;
    pos += length;
  }
  items_.reserve(records);
  std::size_t sidecars = 0;
  for (std::size_t pos = 0; records > 0; --records) {
    std::uint16_t length = 0;
    std::memcpy(&length, buffer_ + pos + 16, sizeof length);
    const char *name = buffer_ + pos + kDirentHeader;
    const std::size_t room = length - kDirentHeader;
    const std::size_t size = DirentNameSize(name, room);
    const auto type = static_cast<unsigned char>(buffer_[pos + 18]);
    const std::string_view view(name, size);
    if (view == "." || view == ".." || view.empty() || size > kMaxNameBytes) {
      // "." names the folder itself; a record with no name or a name too
      // long for any folder cannot be an item.
      if (view == ".") std::memcpy(&selfInode_, buffer_ + pos, sizeof(std::uint64_t));
      pos += length;
      continue;
    }
    if (view == ".hidden" && type != DT_DIR) hasHidden_ = true;
    if (IsSidecarName(view) && IsRegularOrUnknown(type)) ++sidecars;
    items_.push_back(Item{static_cast<std::uint32_t>(pos + kDirentHeader),
                          static_cast<std::uint16_t>(size),
                          static_cast<std::uint8_t>(KindFromDirentType(type) | kHintSidecarKnown),
                          static_cast<std::uint8_t>(size < room)});
    pos += length;
  }
  if (sidecars) SortOutSidecars();
}

// Leaves out each "._x" whose partner "x" is listed (it is x's resource fork,
// not an item) and marks each partner as having one. Regular files (or
// entries of unknown type) named "._x" count as sidecars.
void Listing::SortOutSidecars() {
  const std::size_t count = items_.size();
  std::size_t size = 16;
  while (size < count * 2)
    size *= 2;
  Vector<std::uint32_t> index(size, 0); // item number + 1, open addressing
  // One bit per hash of the partner name "x" of each "._x": most entries of
  // a folder with sidecars have none, and a clear bit says so without
  // building the sidecar's name and looking it up.
  constexpr std::size_t kFilterBits = 1024;
  std::uint64_t partners[kFilterBits / 64] = {};
  auto isSidecar = [&](std::size_t i) {
    const Kind kind = HintKind(items_[i].hint);
    return IsSidecarName(Name(i)) && (kind == kKindFile || kind == kKindUnknown);
  };
  Vector<std::uint64_t> hashes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = Name(i);
    if (isSidecar(i)) {
      const std::size_t bit = HashNameBytes(name.substr(2)) % kFilterBits;
      partners[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    hashes[i] = HashNameBytes(name);
    std::size_t slot = hashes[i] & (size - 1);
    while (index[slot])
      slot = (slot + 1) & (size - 1);
    index[slot] = static_cast<std::uint32_t>(i + 1);
  }
  // The item named name, or count when none is; sidecarsOnly asks for a
  // sidecar (a regular file or an entry of unknown type).
  auto find = [&](std::string_view name, bool sidecarsOnly) {
    for (std::size_t slot = HashNameBytes(name) & (size - 1); index[slot];
         slot = (slot + 1) & (size - 1)) {
      const std::size_t i = index[slot] - 1;
      if (Name(i) == name) return !sidecarsOnly || isSidecar(i) ? i : count;
    }
    return count;
  };
  constexpr std::uint8_t kDrop = 0x80; // marks a partnered sidecar until the compaction
  char sidecar[kMaxNameBytes + 1];
  sidecar[0] = '.';
  sidecar[1] = '_';
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = Name(i);
    if (isSidecar(i) && find(name.substr(2), false) != count) {
      items_[i].hint |= kDrop;
      continue;
    }
    if (name.size() + 2 > kMaxNameBytes) continue;
    const std::size_t bit = hashes[i] % kFilterBits;
    if (!(partners[bit / 64] >> (bit % 64) & 1)) continue;
    std::memcpy(sidecar + 2, name.data(), name.size());
    if (find(std::string_view(sidecar, name.size() + 2), true) != count)
      items_[i].hint |= kHintSidecarPresent;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (!(items_[i].hint & kDrop)) items_[kept++] = items_[i];
  items_.resize(kept);
}

} // namespace vp::files

struct OpaqueFSIterator {
  OpaqueFSIterator() noexcept = default;
  OpaqueFSIterator(const OpaqueFSIterator &) = delete;
  OpaqueFSIterator &operator=(const OpaqueFSIterator &) = delete;
  ~OpaqueFSIterator() {
    if (fd >= 0) vp::sys::close(fd);
  }
  int fd = -1;            // the folder, open for reading
  std::uint32_t node = 0; // its node: the folder of every reference handed out
  vp::files::Listing listing;
  std::size_t cursor = 0; // the next item of the listing
  // The long names of the references handed out, held until the iterator
  // is closed so that each stays good at least that long.
  vp::Vector<std::uint32_t> heldNames;
};

using namespace vp::files;

namespace {

struct IteratorHolder {
  OpaqueFSIterator *p = nullptr;
  ~IteratorHolder() { vp::Delete(p); }
};

// Opens the folder ref names for reading and reads its listing.
OSErr OpenFolder(const RefView &view, OpaqueFSIterator *it) {
  int dirfd = AT_FDCWD;
  NameBuffer name;
  if (view.isRoot) {
    name.Set("/");
  } else {
    if (!NodeAlive(view.node)) return fnfErr;
    if (OSErr err = FolderDescriptor(view.node, &dirfd)) return err;
    if (!name.Set(view.name)) return paramErr;
  }
  it->fd = OpenAtEvicting(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (it->fd < 0) return ErrnoToOSErr(errno);
  return it->listing.Read(it->fd);
}

// Interns the node of the folder just listed. Its identity is the one the
// Launch Services question before noted, when the listing's "." shows the
// same inode (the folder opened is the folder that was asked about); else
// the open folder's own statx.
OSErr InternListedFolder(const RefView &view, OpaqueFSIterator *it) {
  if (view.isRoot) return RootNode(&it->node);
  Identity identity;
  if (!TakeFolderIdentity(view.node, view.name, &identity) || it->listing.SelfInode() == 0 ||
      it->listing.SelfInode() != identity.ino) {
    if (const int err = StatIdentity(it->fd, "", AT_EMPTY_PATH, &identity))
      return ErrnoToOSErr(err);
  }
  it->node = InternFolder(view.node, view.name, identity);
  return noErr;
}

} // namespace

extern "C" {

OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags,
                     FSIterator *iterator) noexcept {
  if (!iterator) return paramErr;
  *iterator = nullptr;
  if (!container) return paramErr;
  if (iteratorFlags == kFSIterateSubtree) return errFSIteratorNotSupported;
  if (iteratorFlags != kFSIterateFlat) return paramErr;
  std::lock_guard<FilesMutex> lock(FilesLock());
  return vp::Edge<OSErr>(memFullErr, [&]() -> OSErr {
    RefView view;
    if (OSErr err = DecodeRef(container, &view)) return err;
    IteratorHolder holder;
    holder.p = vp::New<OpaqueFSIterator>();
    Identity prepared;
    if (!view.isRoot && NodeAlive(view.node) &&
        read_ahead::TakeListing(view.node, view.name, &holder.p->listing, &prepared,
                                &holder.p->fd)) {
      // Listed ahead of the walk. The folder's descriptor, when the pool
      // still had it open, serves the questions about its items, as the
      // folder cache's (which may close it when it needs room).
      holder.p->node = InternFolder(view.node, view.name, prepared);
      if (holder.p->fd >= 0) AdoptFolderDescriptor(holder.p->node, std::exchange(holder.p->fd, -1));
    } else {
      const read_ahead::ListingClock clock = read_ahead::StartListing();
      if (OSErr err = OpenFolder(view, holder.p)) return err;
      if (OSErr err = InternListedFolder(view, holder.p)) return err;
      if (!view.isRoot) read_ahead::NoteListing(clock);
    }
    NoteHiddenFile(holder.p->node, holder.p->listing.HasHiddenFile());
    // A descriptor is left only when the walk listed the folder itself.
    if (!view.isRoot)
      read_ahead::Entered(view.node, view.name, holder.p->node, holder.p->fd,
                          holder.p->fd >= 0 ? holder.p->listing.Records() : std::string_view());
    holder.p->listing.KeepNamesOnly();
    *iterator = holder.p;
    holder.p = nullptr;
    return noErr;
  });
}

OSErr FSCloseIterator(FSIterator iterator) noexcept {
  if (!iterator) return paramErr;
  std::lock_guard<FilesMutex> lock(FilesLock());
  // The folder's descriptor is worth keeping: the items just listed are
  // about to be asked about relative to it.
  if (iterator->fd >= 0) AdoptFolderDescriptor(iterator->node, iterator->fd);
  iterator->fd = -1;
  for (const std::uint32_t slot : iterator->heldNames)
    ReleaseSpilledName(slot);
  vp::Delete(iterator);
  return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount *actualObjects,
                           Boolean *containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo *catalogInfos, FSRef *refs, FSSpecPtr specs,
                           HFSUniStr255 *names) noexcept {
  if (actualObjects) *actualObjects = 0;
  if (containerChanged) *containerChanged = false;
  if (!iterator || !actualObjects || specs || maximumObjects == 0 || (whichInfo && !catalogInfos) ||
      (whichInfo & ~kSupportedCatalogInfo))
    return paramErr;
  std::lock_guard<FilesMutex> lock(FilesLock());
  OpaqueFSIterator &it = *iterator;
  const Listing &listing = it.listing;
  const std::size_t items = listing.CountItems();
  ItemCount count = 0;
  while (count < maximumObjects && it.cursor < items) {
    const std::size_t i = it.cursor;
    const std::string_view name = listing.Name(i);
    NameBuffer buffer;
    ItemAt item;
    item.dirfd = it.fd;
    item.name = name.data();
    if (!listing.Terminated(i)) {
      buffer.Set(name);
      item.name = buffer.c_str();
    }
    item.nameSize = name.size();
    item.folder = it.node;
    item.hint = listing.Hint(i);
    const OSErr err = vp::Edge<OSErr>(memFullErr, [&]() -> OSErr {
      if (whichInfo || names) {
        FSCatalogInfo *info = catalogInfos ? &catalogInfos[count] : nullptr;
        if (OSErr e = FillCatalogInfo(item, whichInfo, info, names ? &names[count] : nullptr))
          return e;
      }
      if (refs) {
        FSRef made;
        if (const std::uint32_t spilled = EncodeRef(it.node, name, item.hint, &made)) {
          it.heldNames.push_back(spilled); // may throw: nothing is held yet
          HoldSpilledName(spilled);
        }
        refs[count] = made;
      }
      return noErr;
    });
    if (err == fnfErr) { // gone since the listing: nothing to hand out
      ++it.cursor;
      continue;
    }
    if (err != noErr) {
      // The entries of this batch so far are good; the failing one is
      // tried again, alone, by the next call, which then reports the error.
      if (count > 0) break;
      return err;
    }
    ++count;
    ++it.cursor;
  }
  *actualObjects = count;
  gItemsListed.fetch_add(count, std::memory_order_relaxed);
  return it.cursor >= items ? errFSNoMoreItems : noErr;
}

UInt64 VPFilesItemsListed(void) noexcept {
  return gItemsListed.load(std::memory_order_relaxed);
}

} // extern "C"
