// Metadata read-ahead: a small pool of threads inside the File Manager that
// lists folders and reads their entries' metadata ahead of a walk, in the
// walk's own depth-first listing order, so that the File Manager's answers
// about the walk's items become lookups, as a kernel's metadata cache and
// read-ahead make them for a local disk.
//
// The pool works on plain buffers only (getdents64 records, stat results):
// it never touches the node table, the File Manager's lock or any object of
// the object model, and its system calls go through the system-call table.
// It opens each folder with openat(O_NOFOLLOW | O_DIRECTORY) relative to the
// descriptor of its parent that it opened the same way, so a folder replaced
// by a link or a file is never followed.
//
// Bounds: at most kMaxBytes of prepared listings and answers, at most
// kMaxEntriesAhead entries prepared and not yet reached, descriptors taken
// from the File Manager's one budget, and answers older than kMaxAgeNanos
// are not used. Folders the walk skips are dropped; when the walk stops
// asking (it ended, was cancelled or timed out) the pool drops what it
// prepared and sleeps. The main thread never waits for work it could do
// itself: an answer nobody has begun is asked of the kernel directly. For a
// listing or an answer a worker already has under way it waits, since that
// ends sooner than the same question asked again: spinning for at most 2 ms
// (a listing) or 100 us (an answer) on a fast file system, sleeping for at
// most 50 ms on a slow one.
//
// Everything here but the workers runs on the thread that holds the File
// Manager's lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>

#include <Carbon/MacTypes.h>

#include "files/fsref.h"

namespace vp::files::read_ahead {

constexpr std::size_t kMaxBytes = 4u << 20;
constexpr std::size_t kMaxEntriesAhead = 65536;
constexpr std::int64_t kMaxAgeNanos = 2'000'000'000;
// Descriptors: as many as the shared budget spares, up to the first, at
// least the second.
constexpr long kMaxDescriptors = 48;
constexpr long kMinDescriptors = 8;

// What the pool read about an entry that is not a folder.
struct FileAnswer {
  std::uint64_t size = 0;
  std::uint64_t physical = 0; // st_blocks x 512
  std::uint64_t ino = 0;
  dev_t dev = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool forkKnown = false; // the two fork sizes below are the sidecar's
  std::uint64_t forkLogical = 0;
  std::uint64_t forkPhysical = 0;
};

// What the pool read about a folder entry when it prepared that folder.
struct FolderAnswer {
  UInt8 access = 0;
  bool identityKnown = false; // false when it could not be entered
  Identity identity;
};

// Whether the pool runs for the walk now: VANTLOW_READAHEAD=0 turns it off;
// otherwise it runs when a processor is free now (more than one allowed to
// this process, and fewer other threads runnable than the rest), looked at
// ten times a second, or when the file system is slow (two of the last
// eight listings, the walk's or the workers', took far longer than a warm
// local disk's and were spent waiting), with more workers then. One worker
// more than the free processors when the walk itself keeps waiting for the
// disk (a cold one). VANTLOW_READAHEAD=1 runs it whatever the load.
bool Wanted() noexcept;
// A listing of the walk's own (open, read, identity), timed: what tells a
// slow file system (long, and spent waiting for it) from a busy machine
// (long, and spent waiting for a processor).
struct ListingClock {
  std::int64_t start = 0;
  long waits = -1; // the thread's voluntary switches before it, when counted
};
ListingClock StartListing() noexcept;
void NoteListing(const ListingClock &clock) noexcept;

// FSOpenIterator of the folder (parent, name): when the pool has its listing
// ready, reads it into *listing, sets *identity and returns true; false:
// list it directly. *fd is set to a descriptor of the folder (the one its
// identity was read from) or -1; the caller owns it once it is set, even
// when this throws, and it is -1 again on false. Throws std::bad_alloc.
bool TakeListing(std::uint32_t parent, std::string_view name, Listing *listing, Identity *identity,
                 int *fd);
// After FSOpenIterator listed the folder: node is its node, fd its open
// descriptor and records its getdents64 records (-1 and empty when the
// listing came from the pool). The pool carries on below it.
void Entered(std::uint32_t parent, std::string_view name, std::uint32_t node, int fd,
             std::string_view records) noexcept;

// The answers about an item of folder (an entry of a folder the walk is in),
// when the pool has them, fresh; false: ask the kernel.
bool LookupFile(std::uint32_t folder, std::string_view name, FileAnswer *out) noexcept;
bool LookupFolder(std::uint32_t folder, std::string_view name, FolderAnswer *out) noexcept;

// Stops the workers (joined), closes their descriptors and frees what they
// prepared. The pool starts again at the next walk that wants it. Safe to
// call at any time, from the thread that holds the lock or from a fork or
// exit handler.
void Stop() noexcept;

} // namespace vp::files::read_ahead
