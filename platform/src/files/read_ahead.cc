// The metadata read-ahead (see read_ahead.h): its records, its workers and
// the main thread's lookups.
//
// A record is one folder: the pool prepares it by checking its access,
// opening it, reading its identity and its whole listing, and stating every
// entry that is not a folder (and reading the resource fork of every file
// with a sidecar). Its subfolders become records of their own, to prepare
// next. A worker picks the most useful work first (Pick): listing the next
// folders in the walk's depth-first order, then stating the files of the
// folder the walk is in from the last one back (the walk asks from the
// first: the two meet), then those of the folders ahead; several workers
// may state one folder, each file claimed by one. A folder the walk listed
// itself is handed over with its listing (Adopt), never listed twice.
//
// The walk's own position is a path of records, from the folder it started
// in down to the one it is in; only the main thread adds to the path, takes
// from it and frees what leaves it, so the main thread reads a record on its
// path without a lock once the record is published (its state stored with
// release). Everything else about records is changed under the pool's
// mutex.
#include "files/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/alloc.h"
#include "base/syscalls.h"
#include "files/appledouble.h"
#include "files/descriptor_budget.h"
#include "files/dirent_records.h"
#include <vantlow/files_testing.h>

namespace vp::files::read_ahead {
namespace {

constexpr std::size_t kListingChunk = 32 * 1024;
// A folder whose listing is larger than this is listed by the walk itself.
constexpr std::size_t kMaxListingBytes = 1u << 20;
// The walk has stopped asking: what was prepared is dropped.
constexpr std::int64_t kIdleNanos = 200'000'000;
// Workers when processors are free: one per free processor, at most this
// many; on a slow file system (the walk's own listings take far longer than
// a warm local disk's) more, since they wait rather than compute.
constexpr int kMaxCpuWorkers = 3;
constexpr int kMaxWorkers = 12;
// A few slow listings of the last eight (a cold local disk, whose cost is
// mostly in the files' inodes) bring this many workers: more would only
// add their memory (each thread its own malloc arena); most of them (a
// network share, where every request waits) bring kMaxWorkers.
constexpr int kSomeSlowWorkers = 4;
constexpr int kMostlySlowListings = 5;
// A listing (open, read, identity; the walk's own or a worker's) slower than
// this, spent waiting, is slow: a warm local folder takes tens of
// microseconds. The file system is slow when this many of the last eight
// judged were (a cold disk shows it in few listings: its cost is in the
// files' inodes).
constexpr std::int64_t kSlowListingNanos = 250'000;
// The walk waited of its own accord this many times since the last look:
// the disk is cold (the cost is in reading the files' inodes, and a warm
// walk waits a few times in all), and one more worker than the free
// processors keeps them busy while the others wait.
constexpr long kColdDiskWaits = 50;
constexpr int kSlowListingsNeeded = 2;
// How many listings after a long one have their waits counted.
constexpr int kMeasuredListings = 8;
// How often the free processors are looked at while the pool runs, and
// while it does not (a thread that was runnable for a moment must not keep
// the pool out for long; looking sooner than this lets a busy machine's
// moments start the pool, whose workers then compete with the load), and
// how many busy looks in a row stop a running pool.
constexpr std::int64_t kLookNanos = 100'000'000;
constexpr std::int64_t kLookAgainNanos = 10'000'000;
// The first looks of a walk often find a thread that is runnable only for
// a moment (a program just started beside it, a kernel worker); after a
// first "no" the next looks come after 1, 2, 4 and 8 ms, then as above.
constexpr std::int64_t kFirstLookAgainNanos = 1'000'000;
constexpr int kQuickLooks = 4;
constexpr int kBusyLooksToStop = 3;
// Folders are listed ahead of the walk first, until their entries not yet
// reached reach this many; then files are stated.
constexpr std::size_t kListAheadEntries = 2048;
// A worker states this many files of a folder, then picks its work again:
// the walk may have come near folders not yet listed.
constexpr std::uint32_t kStateChunk = 64;
// On a slow file system the walk waits this long at most for an answer a
// worker is getting (rather than asking the same itself).
constexpr std::chrono::milliseconds kInFlightWait{50};
// On a fast one it spins, this long at most, for a listing or an answer a
// worker has under way: it ends within microseconds (a folder of forty
// entries is listed in about 20), sooner than the walk's own would, and a
// folder listed twice costs the kernel its whole listing again.
constexpr std::int64_t kListingSpinNanos = 2'000'000;
constexpr std::int64_t kAnswerSpinNanos = 100'000;

std::int64_t Now() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The pool's mutex is held for moments: a thread that finds it taken spins
// a little before it sleeps. Sleeping and being woken cost more than such a
// wait, and a worker the walk wakes is moved onto the walk's own processor.
constexpr int kLockSpins = 200;

void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void Acquire(std::unique_lock<std::mutex> &lock) noexcept {
  for (int i = 0; i < kLockSpins; ++i) {
    if (lock.try_lock()) return;
    CpuRelax();
  }
  lock.lock();
}

std::int64_t PreciseNow() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Spins until done() or for nanos at most; true when done.
template <class Done> bool SpinUntil(Done done, std::int64_t nanos) noexcept {
  const std::int64_t until = PreciseNow() + nanos;
  for (unsigned spins = 1;; ++spins) {
    if (done()) return true;
    CpuRelax();
    if (spins % 64 == 0 && PreciseNow() > until) return done();
  }
}

std::unique_lock<std::mutex> Hold(std::mutex &mutex) noexcept {
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  Acquire(lock);
  return lock;
}

// The rights a folder needs to be listed.
constexpr UInt8 kReadAndSearch = kioACAccessUserReadMask | kioACAccessUserSearchMask;

// A record is made kPending; a worker takes it (kBusy), publishes its
// listing, identity and subfolders (kListed), then states its files one by
// one (each entry published by its own claim) and ends kReady; or kFailed.
enum State : std::uint8_t { kPending, kBusy, kListed, kReady, kFailed };

// Who answers an entry: nobody yet, a worker (working on it, then done), or
// the walk itself (which asked before a worker did).
enum Claim : std::uint8_t { kUnclaimed, kWorking, kDone, kWalk };

enum EntryFlags : std::uint8_t {
  kStatted = 1,   // size, blocks, ino, mode, uid, gid are the kernel's
  kForkKnown = 2, // fork holds the sidecar's fork (0: none)
  kFolder = 4,    // a folder: child holds its record
};

// An entry's part in a sidecar pair: "._x" (a regular file, or of unknown
// type) listed beside x is x's resource fork. The walk leaves such a "._x"
// out of its items, so nobody states it; x's fork is read from it.
enum Sidecar : std::uint8_t { kNoPair, kIsSidecar, kHasSidecar };

// One cache line: the walk reads what a worker wrote on another processor,
// and each line it reads costs a transfer between the two.
struct alignas(64) Entry {
  std::uint32_t nameOffset; // in the record's listing bytes
  std::uint16_t nameSize;
  std::atomic<std::uint8_t> claim; // the fields after flags are valid once kDone
  std::uint8_t type; // d_type (DT_DIR for every folder), set before the listing is published
  std::uint8_t flags;
  std::uint8_t sidecar; // its part in a sidecar pair (Sidecar), set with type
  std::uint32_t mode, uid, gid;
  dev_t dev;
  std::uint64_t size, blocks, ino;
  union {
    std::uint32_t child; // kFolder: index into children
    // A file's resource fork, from its sidecar (whose lengths are 32-bit):
    // its length, and the room it takes in 512-byte units.
    struct {
      std::uint32_t length, sectors;
    } fork;
  };
};
static_assert(sizeof(Entry) == 64);

struct Record {
  // Set when made, then read-only.
  Record *parent = nullptr;
  bool seed = false; // a folder the walk entered that the pool knew nothing of
  std::uint8_t nameSize = 0;
  char name[kMaxNameBytes + 1] = {};

  std::atomic<std::uint8_t> state{kPending};
  // The walk is in this folder: workers state its files from the last one
  // back, so that the two meet instead of asking about the same entries.
  std::atomic<bool> walkIn{false};
  // Where the workers' scans for files to state begin: every entry before
  // stateFront and from stateBack on is someone's already. Hints only (the
  // claims decide); they save a scan over entries that the walk may hold
  // in its processor's cache.
  std::atomic<std::uint32_t> stateFront{0};
  std::atomic<std::uint32_t> stateBack{0};
  // Which kind of thread allocated the record itself, and its blocks
  // (listing, entries, index, children): the walk's thread (a seed, a
  // folder it listed itself) or a worker.
  bool structByMain = false;
  bool blocksByMain = false;

  // Under the mutex.
  bool dropped = false;
  bool onPath = false;
  bool statFiles = true; // false: the walk lists and states it itself
  int fd = -1;           // kept while children are still to prepare
  long openChildren = 0; // children pending or busy (they use fd)
  std::size_t bytes = 0; // accounted against kMaxBytes once published
  bool accounted = false;
  int working = 0;         // workers that list it or state its files now
  bool walkLists = false;  // the walk lists it itself now: no worker does
  bool given = false;      // its listing and descriptor are the walk's own
  bool allClaimed = false; // every file entry has been taken by someone
  bool ahead = false;      // counted in the entries prepared and not yet reached

  // Written by the worker that prepares it, before the state is published.
  Identity identity;
  bool identityKnown = false;
  UInt8 access = 0;
  bool accessKnown = false;
  std::int64_t time = 0;
  std::uint64_t fragment = 0;
  dev_t dev = 0;
  char *listing = nullptr; // getdents64 records
  std::size_t listingSize = 0;
  Entry *entries = nullptr; // within entriesBlock, on a cache line
  void *entriesBlock = nullptr;
  std::uint32_t entryCount = 0;
  std::uint32_t *hash = nullptr; // entry index + 1, open addressing
  std::uint32_t hashSize = 0;
  Record **children = nullptr;
  std::uint32_t childCount = 0;

  // The main thread's alone, a cache line away from the fields above (a
  // record is not allocated on a line's start): the cursor changes at each
  // question, while workers read those.
  char apart[64] = {};
  std::uint32_t node = 0;
  std::uint32_t cursor = 0;
};

// Entries the walk fetches ahead of the one it asks about.
constexpr std::uint32_t kFetchAhead = 2;

std::string_view EntryName(const Record &r, const Entry &e) noexcept {
  return std::string_view(r.listing + e.nameOffset, e.nameSize);
}

// The index of the entry named name in r's index, or r.entryCount.
std::uint32_t FindIndexed(const Record &r, std::string_view name) noexcept {
  if (!r.hashSize) return r.entryCount;
  const std::uint32_t mask = r.hashSize - 1;
  for (std::uint32_t slot = static_cast<std::uint32_t>(HashNameBytes(name)) & mask; r.hash[slot];
       slot = (slot + 1) & mask) {
    const std::uint32_t i = r.hash[slot] - 1;
    if (EntryName(r, r.entries[i]) == name) return i;
  }
  return r.entryCount;
}

// The entry named name, or null; a walk asks in listing order, so the one
// after the last found is tried first. The entries after it are fetched
// meanwhile: they were written on a worker's processor, and the walk is
// about to claim or read them.
Entry *FindEntry(Record &r, std::string_view name) noexcept {
  std::uint32_t found = r.entryCount;
  for (std::uint32_t i = r.cursor; i < r.entryCount && i < r.cursor + 3; ++i)
    if (EntryName(r, r.entries[i]) == name) {
      found = i;
      break;
    }
  if (found == r.entryCount) found = FindIndexed(r, name);
  if (found == r.entryCount) return nullptr;
  r.cursor = found + 1;
  for (std::uint32_t i = found + 1; i < r.entryCount && i <= found + kFetchAhead; ++i)
    __builtin_prefetch(&r.entries[i], 1);
  return &r.entries[found];
}

// Memory of records: through the seam, outside the fault injector's count
// (a worker's allocation must not take a test's countdown from the main
// thread), and accounted here against kMaxBytes.
void *PoolAllocate(std::size_t size) noexcept {
  PermanentAllocationScope permanent;
  return Allocate(std::max(size, sizeof(void *))); // room for a FreeBlock
}
void PoolFree(void *p) noexcept {
  PermanentAllocationScope permanent;
  Free(p);
}

// Whether this thread is one of the pool's workers.
thread_local bool tWorker = false;

// A block handed back by a thread of the other kind (see Pool::Release),
// waiting on a list to be freed.
struct FreeBlock {
  FreeBlock *next;
};

void FreeAll(FreeBlock *list) noexcept {
  while (list) {
    FreeBlock *next = list->next;
    PoolFree(list);
    list = next;
  }
}

// Blocks taken off a list under the mutex, freed when it goes out of scope
// (declared before the lock, after the lock is released).
struct FreeLater {
  FreeBlock *list = nullptr;
  ~FreeLater() { FreeAll(list); }
};

// Whether a listing was slow for the file system's sake. It is timed by the
// clock alone; once one has taken long, the next few also count the
// thread's own waits, and only one that took long and waited is slow (one
// that was only kept from a processor is not). One per thread.
struct ListingJudge {
  int toMeasure = 0; // listings whose waits are counted, after a long one
  ListingClock Start() const noexcept;
  int Judge(const ListingClock &clock) noexcept; // 1 slow, 0 not, -1 not judged
};

class Pool {
public:
  bool Wanted() noexcept;
  ListingClock StartListing() noexcept;
  void NoteListing(const ListingClock &clock) noexcept;
  bool TakeListing(std::uint32_t parent, std::string_view name, Listing *listing,
                   Identity *identity, int *fd);
  void Entered(std::uint32_t parent, std::string_view name, std::uint32_t node, int fd,
               std::string_view records) noexcept;
  bool LookupFile(std::uint32_t folder, std::string_view name, FileAnswer *out) noexcept;
  bool LookupFolder(std::uint32_t folder, std::string_view name, FolderAnswer *out) noexcept;
  void Stop() noexcept;
  void SetForTesting(int mode, bool wait) noexcept;
  void StateForTesting(long *records, long *bytes, long *descriptors, long *answers) noexcept;

private:
  bool SlowFileSystem() const noexcept;
  // Adds a judged listing (1 slow, 0 not; -1 not judged) to the recent ones.
  void NoteSlow(int judged) noexcept;
  // Under the mutex.
  bool Start(std::unique_lock<std::mutex> &lock) noexcept;
  Record *PathRecord(std::uint32_t node) noexcept;
  void Adopt(Record *r, int fd, std::string_view records,
             std::unique_lock<std::mutex> &lock) noexcept;
  void Unwind(std::uint32_t parent) noexcept;
  void Drop(Record *r) noexcept;
  void MaybeFree(Record *r) noexcept;
  void Release(void *block, bool byMain) noexcept;
  void ChildDone(Record *parent) noexcept;
  struct Task {
    Record *record = nullptr;
    bool list = false; // list it first; else state its files
  };
  Task Pick() noexcept;
  Record *PickBelow(Record *r) noexcept;
  Record *StateWorkBelow(Record *r) noexcept;
  static bool HasStateWork(const Record *r) noexcept;
  bool HasRoom() const noexcept;
  void DropIdle() noexcept;

  void Work() noexcept;
  bool Publish(Record *r, bool listed) noexcept;
  bool List(Record *r, int dirfd) noexcept;
  bool Sort(Record *r) noexcept;
  // Children are made by a worker without the mutex.
  void CountRecord(long delta) noexcept { records_.fetch_add(delta, std::memory_order_relaxed); }
  // Test mode: waits (mutex held by lock) until r is listed, up to a second.
  void WaitListed(std::unique_lock<std::mutex> &lock, Record *r) noexcept {
    if (!testWait_) return;
    wake_.wait_for(lock, std::chrono::seconds(1), [r] {
      const std::uint8_t state = r->state.load(std::memory_order_acquire);
      return state != kPending && state != kBusy;
    });
  }
  bool StateFile(Record *r, Entry &e) noexcept;
  bool StateFiles(Record *r) noexcept;
  bool ReadListing(Record *r, int fd, char **buffer, std::size_t *size) noexcept;
  std::uint64_t Fragment(int fd, dev_t dev) noexcept;

  // The fields are grouped by who writes them, each group on cache lines of
  // its own: a line that one processor writes while the other reads it
  // moves between them at each access, and the walk asks about every file
  // while a worker looks at stopping_ at every entry.

  // Changed under the mutex, by the walk's thread and the workers.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread workers_[kMaxWorkers];
  // The processors the walk may run on, when known: every worker may too.
  cpu_set_t processors_{};
  bool haveProcessors_ = false;
  int workerCount_ = 0;
  bool registered_ = false;
  long descriptors_ = 0;  // taken from the budget
  long openFds_ = 0;      // the pool's own, open now
  std::size_t bytes_ = 0; // of live records
  std::size_t entriesAhead_ = 0;
  std::atomic<long> records_{0}; // made and not yet freed
  // One bit per recent listing judged, the walk's own and the workers'.
  std::atomic<std::uint8_t> slowListings_{0};
  std::atomic<int> running_{0}; // workers not waiting now
  struct Device {
    dev_t dev;
    std::uint64_t fragment;
  };
  Device devices_[8] = {};
  int deviceCount_ = 0;
  // Blocks to free on the walk's thread and on a worker (see Release).
  FreeBlock *mainGarbage_ = nullptr;
  FreeBlock *workerGarbage_ = nullptr;

  // Read all the time, written rarely: lastAsked_ at most once per tick of
  // the coarse clock (NoteAsked).
  alignas(64) std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> lastAsked_{0};

  // The walk's thread's alone.
  alignas(64) long answers_ = 0; // answers the walk took from the pool
  int testMode_ = -1;
  bool testWait_ = false;
  std::int64_t lastLook_ = 0;
  int looks_ = 0; // since lastLook_ was last 0
  bool lastWanted_ = false;
  int busyLooks_ = 0;
  int wantedWorkers_ = 1;
  // The walk's own waits at the last look (-1: none yet), and whether it
  // waited for a cold disk since the one before.
  long lastWaits_ = -1;
  bool coldDisk_ = false;
  ListingJudge walkJudge_; // the walk's listings
  // The walk's path (records on it are not freed by anyone else).
  Record *path_[64] = {};
  int pathDepth_ = 0;

  void NoteAsked(std::int64_t now) noexcept {
    if (lastAsked_.load(std::memory_order_relaxed) != now)
      lastAsked_.store(now, std::memory_order_relaxed);
  }
};

Pool &ThePool() noexcept {
  // Never destroyed: a worker may run until the exit handler stops it.
  static Pool *pool = new Pool();
  return *pool;
}

// ---- When the pool pays ----

int AllowedProcessors() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// A new thread is queued on the processor the kernel picks at its
// creation, often the creator's own: the worker then waits for the walk's
// time slice to end (4 ms), and the two take turns on one processor while
// another stays idle until the balancer moves one of them (12 ms of a 30 ms
// walk, seen with perf sched). So the walk takes a new worker off its own
// processor at once; the worker lets the scheduler place it as usual again
// once it runs (at the start of Work).
void StepOffProcessor(std::thread &worker, const cpu_set_t &allowed, int cpu) noexcept {
  if (cpu < 0 || CPU_COUNT(&allowed) < 2 || !CPU_ISSET(cpu, &allowed)) return;
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  pthread_setaffinity_np(worker.native_handle(), sizeof others, &others);
}

// The threads runnable on the whole machine at this moment (the first
// figure of /proc/loadavg's "R/T", this thread included), -1 when it cannot
// be read. The load average itself would not do: it is a minute's mean, and
// this very walk keeps it near one.
int RunnableNow() noexcept {
  const int fd = sys::openat(AT_FDCWD, "/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128] = {};
  const ssize_t n = sys::read(fd, text, sizeof text - 1);
  sys::close(fd);
  if (n <= 0) return -1;
  // "0.52 0.58 0.59 2/345 12345": the fourth field.
  const char *field = text;
  for (int i = 0; i < 3 && field; ++i) {
    field = std::strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return -1;
  char *end = nullptr;
  const long runnable = std::strtol(field, &end, 10);
  if (end == field || *end != '/' || runnable < 1) return -1;
  return static_cast<int>(std::min<long>(runnable, 1 << 16));
}

bool Pool::SlowFileSystem() const noexcept {
  return std::popcount(slowListings_.load(std::memory_order_relaxed)) >= kSlowListingsNeeded;
}

// How often this thread has waited of its own accord (for the disk, the
// network, a lock), -1 when unknown. A listing that took long without one
// was only kept from a processor: the machine is busy, the file system is
// not slow.
long VoluntarySwitches() noexcept {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_nvcsw;
}

ListingClock ListingJudge::Start() const noexcept {
  ListingClock clock;
  clock.start = PreciseNow();
  clock.waits = toMeasure > 0 ? VoluntarySwitches() : -1;
  return clock;
}

int ListingJudge::Judge(const ListingClock &clock) noexcept {
  const bool long_ = PreciseNow() - clock.start > kSlowListingNanos;
  if (clock.waits < 0) {
    if (long_) toMeasure = kMeasuredListings;
    return -1;
  }
  --toMeasure;
  const bool slow = long_ && VoluntarySwitches() > clock.waits;
  if (slow) toMeasure = kMeasuredListings;
  return slow ? 1 : 0;
}

void Pool::NoteSlow(int judged) noexcept {
  if (judged < 0) return;
  std::uint8_t bits = slowListings_.load(std::memory_order_relaxed);
  while (!slowListings_.compare_exchange_weak(bits, static_cast<std::uint8_t>((bits << 1) | judged),
                                              std::memory_order_relaxed)) {
  }
}

ListingClock Pool::StartListing() noexcept {
  return walkJudge_.Start();
}

void Pool::NoteListing(const ListingClock &clock) noexcept {
  NoteSlow(walkJudge_.Judge(clock));
}

bool Pool::Wanted() noexcept {
  if (testMode_ == 0) return false;
  if (testMode_ == 1) {
    wantedWorkers_ = 2;
    return true;
  }
  const std::int64_t now = Now();
  std::int64_t interval = lastWanted_ ? kLookNanos : kLookAgainNanos;
  if (!lastWanted_ && looks_ >= 1 && looks_ <= kQuickLooks)
    interval = kFirstLookAgainNanos << (looks_ - 1);
  if (lastLook_ && now - lastLook_ < interval && !(SlowFileSystem() && !lastWanted_))
    return lastWanted_;
  const std::int64_t lastLook = std::exchange(lastLook_, now);
  looks_ = lastLook ? looks_ + 1 : 1;
  const char *setting = std::getenv("VANTLOW_READAHEAD");
  if (setting && std::strcmp(setting, "0") == 0) return lastWanted_ = false;
  // The walk's waits since the last look, when that was during this walk
  // (between walks a host waits for its user).
  const long waits = VoluntarySwitches();
  coldDisk_ = lastLook && now - lastLook <= 2 * kLookNanos && lastWaits_ >= 0 && waits >= 0 &&
              waits - lastWaits_ >= kColdDiskWaits;
  lastWaits_ = waits;
  const bool forced = setting && std::strcmp(setting, "1") == 0;
  const int processors = AllowedProcessors();
  const int cpuWorkers = std::clamp(processors - 1, 1, kMaxCpuWorkers);
  if (SlowFileSystem()) {
    // Every answer waits on the file system, not on a processor: more
    // questions in flight at once is what pays, whatever the load.
    const int slow = std::popcount(slowListings_.load(std::memory_order_relaxed));
    wantedWorkers_ = slow >= kMostlySlowListings ? kMaxWorkers : kSomeSlowWorkers;
    busyLooks_ = 0;
    return lastWanted_ = true;
  }
  if (forced) {
    wantedWorkers_ = cpuWorkers;
    return lastWanted_ = true;
  }
  // Free processors now: those not taken by other runnable threads (this
  // thread and the pool's own running workers are not others).
  const int runnable = RunnableNow();
  const int others = runnable < 0
                         ? processors
                         : std::max(0, runnable - 1 - running_.load(std::memory_order_relaxed));
  const int free = processors - 1 - others;
  if (processors > 1 && free >= 1) {
    busyLooks_ = 0;
    // A cold disk keeps workers waiting: one more than the free processors.
    wantedWorkers_ =
        std::clamp(free + (coldDisk_ ? 1 : 0), 1, std::min(processors, kMaxCpuWorkers));
    return lastWanted_ = true;
  }
  // A moment's crowd does not stop a running pool (that would drop what it
  // prepared): only several busy looks in a row do.
  if (lastWanted_ && ++busyLooks_ < kBusyLooksToStop) return true;
  return lastWanted_ = false;
}

// ---- Lifetime ----

void StopForFork() noexcept {
  ThePool().Stop();
}

bool Pool::Start(std::unique_lock<std::mutex> &lock) noexcept {
  (void)lock;
  if (workerCount_ > 0 && workerCount_ >= wantedWorkers_) return true;
  if (!registered_) {
    // A fork (the clipboard keeper forks) and the exit stop the workers
    // first: a child gets no half-made records, and no worker runs while
    // the process's statics are destroyed.
    if (pthread_atfork(StopForFork, nullptr, nullptr) != 0 || std::atexit(StopForFork) != 0)
      return false;
    registered_ = true;
  }
  if (descriptors_ == 0) {
    // As many as the budget spares, up to kMaxDescriptors: a low limit
    // (ulimit -n 32) leaves the pool out rather than starving the walk.
    for (long want = kMaxDescriptors; want >= kMinDescriptors && !descriptors_; want /= 2)
      if (TakeDescriptors(want)) descriptors_ = want;
    if (!descriptors_) return false;
  }
  stopping_ = false;
  MakeRoomForBudget();
  // Each worker may hold two descriptors of its own for a moment (a folder
  // it opens, a sidecar it reads); 16 stay for the records' folders.
  const int workers =
      std::min<int>(wantedWorkers_, static_cast<int>(std::max<long>(1, (descriptors_ - 16) / 2)));
  // The lock held here keeps each new worker from running Work, where it
  // rejoins the processors, before it was stepped off this one.
  haveProcessors_ = sched_getaffinity(0, sizeof processors_, &processors_) == 0;
  const int walkProcessor = sched_getcpu();
  try {
    while (workerCount_ < workers) {
      workers_[workerCount_] = std::thread([this] { Work(); });
      if (haveProcessors_) StepOffProcessor(workers_[workerCount_], processors_, walkProcessor);
      ++workerCount_;
    }
  } catch (...) {
  }
  if (workerCount_ == 0) {
    GiveBackDescriptors(descriptors_);
    descriptors_ = 0;
    return false;
  }
  return true;
}

void Pool::Stop() noexcept {
  std::unique_lock<std::mutex> lock = Hold(mutex_);
  if (workerCount_ > 0) {
    stopping_ = true;
    wake_.notify_all();
    lock.unlock();
    for (int i = 0; i < workerCount_; ++i)
      if (workers_[i].joinable()) workers_[i].join();
    Acquire(lock);
    workerCount_ = 0;
  }
  // No worker runs now: everything can go, the path included.
  while (pathDepth_ > 0) {
    Record *r = path_[--pathDepth_];
    r->onPath = false;
    Drop(r);
  }
  lastLook_ = 0;
  FreeAll(std::exchange(mainGarbage_, nullptr));
  FreeAll(std::exchange(workerGarbage_, nullptr));
  if (descriptors_) GiveBackDescriptors(descriptors_);
  descriptors_ = 0;
  stopping_ = false;
}

// ---- Records (mutex held) ----

// Frees r once nothing uses it: dropped, not being prepared, not on the
// walk's path, no child that still uses its descriptor.
void Pool::MaybeFree(Record *r) noexcept {
  if (!r->dropped || r->onPath || r->working || r->openChildren > 0) return;
  if (r->fd >= 0) {
    sys::close(r->fd);
    --openFds_;
  }
  if (r->accounted) bytes_ -= r->bytes;
  if (r->ahead) entriesAhead_ -= r->entryCount;
  Release(r->listing, r->blocksByMain);
  Release(r->entriesBlock, r->blocksByMain);
  Release(r->hash, r->blocksByMain);
  Release(r->children, r->blocksByMain);
  const bool structByMain = r->structByMain;
  r->~Record();
  Release(r, structByMain);
  --records_;
}

// Gives a block back through a thread of the kind that allocated it (mutex
// held). Freeing another thread's block takes that thread's malloc arena
// lock, which it holds at each of its own allocations: the walk would sleep
// on a worker's allocations (a hundred times at 200,000 files) and a worker
// on the walk's.
void Pool::Release(void *block, bool byMain) noexcept {
  if (!block) return;
  if (byMain == !tWorker) {
    PoolFree(block);
    return;
  }
  FreeBlock *&list = byMain ? mainGarbage_ : workerGarbage_;
  list = new (block) FreeBlock{list};
}

// A child of parent was prepared or let go: parent's descriptor is closed
// when no child needs it any more and no file of it is left to state (a
// folder's subfolders are listed before its files are stated).
void Pool::ChildDone(Record *parent) noexcept {
  if (--parent->openChildren == 0 && parent->fd >= 0 && !parent->working && !HasStateWork(parent)) {
    sys::close(parent->fd);
    --openFds_;
    parent->fd = -1;
  }
  MaybeFree(parent);
}

// r leaves the tree with everything below it. A record being prepared is
// only marked: its worker lets it go when done (it still reads its
// parent's descriptor until then).
void Pool::Drop(Record *r) noexcept {
  Record *parent = r->parent;
  if (parent)
    for (std::uint32_t i = 0; i < parent->childCount; ++i)
      if (parent->children[i] == r) parent->children[i] = nullptr;
  r->dropped = true;
  const std::uint8_t state = r->state.load(std::memory_order_relaxed);
  if (r->working) {
    // Listed already: it no longer reads its parent's descriptor.
    if (state == kListed) r->parent = nullptr;
    return;
  }
  r->parent = nullptr;
  // The children leave first, without freeing r under this loop.
  for (std::uint32_t i = 0; i < r->childCount; ++i) {
    Record *child = r->children[i];
    if (!child) continue;
    r->children[i] = nullptr;
    const std::uint8_t childState = child->state.load(std::memory_order_relaxed);
    if (child->working) {
      // Being listed, it keeps r (its parent) until its worker is done;
      // listed, it no longer needs r.
      child->dropped = true;
      if (childState == kListed) child->parent = nullptr;
      continue;
    }
    if (childState == kPending) --r->openChildren;
    child->parent = nullptr;
    Drop(child);
  }
  if (r->openChildren == 0 && r->fd >= 0) {
    sys::close(r->fd);
    --openFds_;
    r->fd = -1;
  }
  if (parent && (state == kPending || state == kBusy)) ChildDone(parent);
  MaybeFree(r);
}

Record *Pool::PathRecord(std::uint32_t node) noexcept {
  for (int i = pathDepth_ - 1; i >= 0; --i)
    if (path_[i]->node == node) return path_[i];
  return nullptr;
}

// The walk enters a folder of parent: whatever the path holds below parent
// is finished (a depth-first walk never goes back into it), and so is the
// whole path when parent is not on it.
void Pool::Unwind(std::uint32_t parent) noexcept {
  int keep = 0;
  for (int i = pathDepth_ - 1; i >= 0; --i)
    if (path_[i]->node == parent) {
      keep = i + 1;
      break;
    }
  while (pathDepth_ > keep) {
    Record *r = path_[--pathDepth_];
    r->onPath = false;
    Drop(r);
  }
}

// The first record to prepare below r, in depth-first listing order.
Record *Pool::PickBelow(Record *r) noexcept {
  if (r->dropped) return nullptr;
  const std::uint8_t state = r->state.load(std::memory_order_relaxed);
  if (state == kPending) return (r->parent && r->parent->fd >= 0) ? r : nullptr;
  if (state != kReady && state != kListed) return nullptr;
  for (std::uint32_t i = 0; i < r->childCount; ++i)
    if (r->children[i])
      if (Record *found = PickBelow(r->children[i])) return found;
  return nullptr;
}

bool Pool::HasRoom() const noexcept {
  return bytes_ < kMaxBytes && entriesAhead_ < kMaxEntriesAhead &&
         openFds_ + 2 * workerCount_ <= descriptors_;
}

// What a worker does next, most useful first: list the next folders the
// walk will enter (a few ahead: listing is cheap and lets the others
// start); state the files of the folder the walk is in, from the last one
// back; state the files of the folders ahead, in the walk's order; list
// further ahead.
Pool::Task Pool::Pick() noexcept {
  const bool room = HasRoom();
  Record *next = nullptr;
  if (room) {
    for (int i = pathDepth_ - 1; i >= 0 && !next; --i)
      next = PickBelow(path_[i]);
    if (next && entriesAhead_ < kListAheadEntries) return Task{next, true};
  }
  // The walk's folder, what lies below it, then what is left of each folder
  // it will come back to, and below that.
  for (int i = pathDepth_ - 1; i >= 0; --i) {
    if (HasStateWork(path_[i])) return Task{path_[i], false};
    if (Record *found = StateWorkBelow(path_[i])) return Task{found, false};
  }
  return Task{next, true};
}

// Whether r has file entries left for a worker to state (mutex held). Its
// descriptor is looked at only once it is listed: until then the worker
// listing it writes it without the mutex.
bool Pool::HasStateWork(const Record *r) noexcept {
  return r->state.load(std::memory_order_acquire) == kListed && !r->dropped && !r->allClaimed &&
         r->statFiles && r->fd >= 0;
}

// The first record below r (r excluded), in depth-first listing order,
// with files to state.
Record *Pool::StateWorkBelow(Record *r) noexcept {
  // Its children are known once it is listed (a worker may be listing it).
  const std::uint8_t state = r->state.load(std::memory_order_acquire);
  if (r->dropped || (state != kListed && state != kReady)) return nullptr;
  for (std::uint32_t i = 0; i < r->childCount; ++i) {
    Record *child = r->children[i];
    if (!child || child->onPath) continue;
    if (HasStateWork(child)) return child;
    if (Record *found = StateWorkBelow(child)) return found;
  }
  return nullptr;
}

// The walk stopped asking: drop what is not on its path.
void Pool::DropIdle() noexcept {
  for (int i = 0; i < pathDepth_; ++i) {
    Record *r = path_[i];
    if (r->working) continue; // still being listed or stated: left as it is
    for (std::uint32_t c = 0; c < r->childCount; ++c)
      if (Record *child = r->children[c])
        if (!child->onPath) Drop(child);
  }
}

// ---- Workers ----

void Pool::Work() noexcept {
  // A worker's listings tell a slow file system too: once the pool runs,
  // the walk lists few folders itself.
  ListingJudge judge;
  tWorker = true;
  std::unique_lock<std::mutex> lock = Hold(mutex_);
  if (haveProcessors_) sched_setaffinity(0, sizeof processors_, &processors_);
  running_.fetch_add(1, std::memory_order_relaxed);
  // Waits, not counted as running meanwhile.
  auto sleep = [&](int milliseconds) {
    running_.fetch_sub(1, std::memory_order_relaxed);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds));
    running_.fetch_add(1, std::memory_order_relaxed);
  };
  while (!stopping_) {
    if (workerGarbage_) {
      FreeBlock *garbage = std::exchange(workerGarbage_, nullptr);
      lock.unlock();
      FreeAll(garbage);
      Acquire(lock);
      continue;
    }
    if (Now() - lastAsked_.load(std::memory_order_relaxed) > kIdleNanos) {
      DropIdle();
      sleep(100);
      continue;
    }
    const Task task = Pick();
    Record *r = task.record;
    if (!r) {
      // Nothing to do now: the walk's next folder brings more soon.
      sleep(2);
      continue;
    }
    ++r->working;
    if (task.list) {
      r->state.store(kBusy, std::memory_order_relaxed);
      const int dirfd = r->parent->fd;
      lock.unlock();
      const ListingClock clock = judge.Start();
      const bool listed = List(r, dirfd);
      NoteSlow(judge.Judge(clock));
      Acquire(lock);
      if (!Publish(r, listed)) continue; // r may be gone
      if (!r->onPath && entriesAhead_ < kListAheadEntries && !stopping_ && !SlowFileSystem()) {
        // More to list first: its files wait (the record stays listed).
        if (--r->working == 0 && r->dropped) {
          r->dropped = false;
          Drop(r);
        }
        continue;
      }
    }

    // The files, while the record stays where the walk can find it; other
    // workers may join in.
    lock.unlock();
    const bool finished = StateFiles(r);
    Acquire(lock);
    if (finished) r->allClaimed = true;
    if (--r->working > 0) continue; // the last one out closes up
    if (r->allClaimed) r->state.store(kReady, std::memory_order_release);
    if (r->openChildren == 0 && r->fd >= 0 && (r->allClaimed || r->dropped || stopping_)) {
      sys::close(r->fd);
      --openFds_;
      r->fd = -1;
    }
    if (r->dropped) {
      r->dropped = false;
      Drop(r);
    }
    wake_.notify_all();
  }
  running_.fetch_sub(1, std::memory_order_relaxed);
}

// Makes r's listing and subfolders visible (mutex held): kListed, or
// kReady when there is nothing to state, or kFailed. True when the worker
// goes on to state r's files; false when it is done with r (which may then
// be freed already).
bool Pool::Publish(Record *r, bool listed) noexcept {
  Record *parent = r->parent;
  if (!listed) {
    for (std::uint32_t i = 0; i < r->childCount; ++i)
      if (Record *child = r->children[i]) {
        const bool byMain = child->structByMain;
        child->~Record();
        Release(child, byMain);
        --records_;
      }
    r->childCount = 0;
  }
  if (r->fd >= 0 && !r->given) ++openFds_; // a given one was counted when given
  r->openChildren = r->childCount;
  r->accounted = true;
  bytes_ += r->bytes;
  if (listed && !r->onPath) {
    r->ahead = true;
    entriesAhead_ += r->entryCount;
  }
  const bool filesToState =
      listed && r->statFiles && !r->dropped && r->entryCount > 0 && r->fd >= 0;
  if (!filesToState && r->childCount == 0 && r->fd >= 0) {
    sys::close(r->fd);
    --openFds_;
    r->fd = -1;
  }
  r->state.store(!listed ? kFailed : filesToState ? kListed : kReady, std::memory_order_release);
  if (!filesToState) --r->working;
  if (parent) ChildDone(parent); // it no longer reads parent's descriptor
  // Dropped meanwhile: it has left its parent, which may be gone now.
  if (r->dropped) r->parent = nullptr;
  if (listed && r->onPath) {
    // The walk went on into a subfolder before this listing was ready: it
    // listed that one itself (a seed). Its record here, and those before
    // it, are behind the walk.
    for (int i = 0; i + 1 < pathDepth_; ++i) {
      if (path_[i] != r || !path_[i + 1]->seed) continue;
      const std::string_view entered(path_[i + 1]->name, path_[i + 1]->nameSize);
      for (std::uint32_t k = 0; k < r->entryCount; ++k) {
        const Entry &e = r->entries[k];
        if (e.type != DT_DIR || EntryName(*r, e) != entered) continue;
        for (std::uint32_t c = 0; c <= e.child && c < r->childCount; ++c)
          if (Record *behind = r->children[c])
            if (!behind->onPath) Drop(behind);
        break;
      }
      break;
    }
  }
  wake_.notify_all();
  if (r->dropped && !r->working) {
    r->parent = nullptr;
    r->dropped = false;
    Drop(r);
  }
  return filesToState;
}

bool Pool::ReadListing(Record *r, int fd, char **buffer, std::size_t *size) noexcept {
  std::size_t capacity = kListingChunk, used = 0;
  char *bytes = static_cast<char *>(PoolAllocate(capacity));
  if (!bytes) return false;
  for (;;) {
    if (capacity - used < 8 * 1024) {
      if (capacity * 2 > kMaxListingBytes) {
        PoolFree(bytes);
        return false; // the walk lists this one itself
      }
      char *grown = static_cast<char *>(PoolAllocate(capacity * 2));
      if (!grown) {
        PoolFree(bytes);
        return false;
      }
      std::memcpy(grown, bytes, used);
      PoolFree(bytes);
      bytes = grown;
      capacity *= 2;
    }
    const long n = sys::getdents(fd, bytes + used, capacity - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      PoolFree(bytes);
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  (void)r;
  // Kept at its size: a folder of forty entries reads 2 KiB into the 32 KiB
  // first chunk, and hundreds of records ahead would hold the rest.
  if (capacity - used >= 4096) {
    char *exact = static_cast<char *>(PoolAllocate(used ? used : 1));
    if (!exact) {
      PoolFree(bytes);
      return false;
    }
    if (used) std::memcpy(exact, bytes, used);
    PoolFree(bytes);
    bytes = exact;
  }
  *buffer = bytes;
  *size = used;
  return true;
}

std::uint64_t Pool::Fragment(int fd, dev_t dev) noexcept {
  {
    const std::unique_lock<std::mutex> lock = Hold(mutex_);
    for (int i = 0; i < deviceCount_; ++i)
      if (devices_[i].dev == dev) return devices_[i].fragment;
  }
  struct statvfs vfs;
  if (sys::fstatvfs(fd, &vfs) != 0) return 0;
  const std::uint64_t fragment = vfs.f_frsize ? vfs.f_frsize : (vfs.f_bsize ? vfs.f_bsize : 512);
  const std::unique_lock<std::mutex> lock = Hold(mutex_);
  if (deviceCount_ < 8) devices_[deviceCount_++] = Device{dev, fragment};
  return fragment;
}

// Phase one of preparing r: its access, identity, listing and subfolders.
// Runs without the mutex; r is the worker's alone until it is published.
// False: r failed, and the walk asks the kernel itself.
bool Pool::List(Record *r, int dirfd) noexcept {
  const char *name = r->name;
  r->time = Now();
  if (FolderUserAccess(dirfd, name, &r->access) != noErr) return false;
  r->accessKnown = true;
  if ((r->access & kReadAndSearch) != kReadAndSearch) return true; // not entered
  const int fd = sys::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  r->fd = fd;
  if (StatIdentity(fd, "", AT_EMPTY_PATH, &r->identity) != 0) return false;
  r->identityKnown = true;
  if (!ReadListing(r, fd, &r->listing, &r->listingSize)) return false;
  return Sort(r);
}

// Sorts out r's listing (read by a worker, or given by the walk): its
// entries, their index by name and a record for each subfolder. Runs
// without the mutex, like List.
bool Pool::Sort(Record *r) noexcept {
  const int fd = r->fd;
  // The thread that sorts it allocated its listing too (ReadListing, Adopt).
  r->blocksByMain = !tWorker;

  std::uint32_t count = 0;
  for (std::size_t pos = 0; pos + kDirentHeader < r->listingSize;) {
    std::uint16_t length = 0;
    std::memcpy(&length, r->listing + pos + 16, sizeof length);
    if (length <= kDirentHeader || length > r->listingSize - pos) break;
    ++count;
    pos += length;
  }
  r->entriesBlock = PoolAllocate(sizeof(Entry) * (count ? count : 1) + alignof(Entry));
  if (r->entriesBlock) {
    const auto at = reinterpret_cast<std::uintptr_t>(r->entriesBlock);
    r->entries = reinterpret_cast<Entry *>((at + alignof(Entry) - 1) & ~(alignof(Entry) - 1));
  }
  std::uint32_t hashSize = 16;
  while (hashSize < count * 2)
    hashSize *= 2;
  r->hash = static_cast<std::uint32_t *>(PoolAllocate(sizeof(std::uint32_t) * hashSize));
  if (!r->entries || !r->hash) return false;
  std::memset(static_cast<void *>(r->entries), 0, sizeof(Entry) * (count ? count : 1));
  std::memset(r->hash, 0, sizeof(std::uint32_t) * hashSize);
  r->hashSize = hashSize;
  std::uint32_t folders = 0;
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint16_t length = 0;
    std::memcpy(&length, r->listing + pos + 16, sizeof length);
    const char *text = r->listing + pos + kDirentHeader;
    const std::size_t room = length - kDirentHeader;
    const std::size_t size = DirentNameSize(text, room);
    const unsigned char type = static_cast<unsigned char>(r->listing[pos + 18]);
    const std::string_view entryName(text, size);
    pos += length;
    if (entryName == "." || entryName == ".." || size == 0 || size >= room) continue;
    Entry &e = r->entries[r->entryCount];
    e.nameOffset = static_cast<std::uint32_t>(text - r->listing);
    e.nameSize = static_cast<std::uint16_t>(size);
    e.type = type;
    if (type == DT_UNKNOWN) {
      // The kind decides whether it is a folder to prepare: asked now.
      struct stat st;
      if (sys::fstatat(fd, text, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return false;
      if (S_ISDIR(st.st_mode)) e.type = DT_DIR;
    }
    if (e.type == DT_DIR) {
      e.flags = kFolder;
      e.child = folders++;
    }
    const std::uint32_t mask = hashSize - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(HashNameBytes(entryName)) & mask;
    while (r->hash[slot])
      slot = (slot + 1) & mask;
    r->hash[slot] = r->entryCount + 1;
    ++r->entryCount;
  }
  for (std::uint32_t k = 0; k < r->entryCount; ++k) {
    Entry &e = r->entries[k];
    const std::string_view entryName = EntryName(*r, e);
    if (!IsSidecarName(entryName) || !IsRegularOrUnknown(e.type)) continue;
    const std::uint32_t partner = FindIndexed(*r, entryName.substr(2));
    if (partner == r->entryCount) continue;
    e.sidecar = kIsSidecar;
    if (r->entries[partner].sidecar == kNoPair) r->entries[partner].sidecar = kHasSidecar;
  }
  if (folders) {
    r->children = static_cast<Record **>(PoolAllocate(sizeof(Record *) * folders));
    if (!r->children) return false;
    for (std::uint32_t k = 0; k < r->entryCount; ++k) {
      const Entry &e = r->entries[k];
      if (!(e.flags & kFolder)) continue;
      void *memory = PoolAllocate(sizeof(Record));
      Record *child = memory ? new (memory) Record() : nullptr;
      r->children[e.child] = child;
      if (child) CountRecord(1);
      if (!child) {
        r->childCount = e.child;
        return false;
      }
      child->parent = r;
      child->structByMain = !tWorker;
      child->nameSize = static_cast<std::uint8_t>(e.nameSize);
      std::memcpy(child->name, r->listing + e.nameOffset, e.nameSize);
      r->childCount = e.child + 1;
    }
  }
  r->stateBack.store(r->entryCount, std::memory_order_relaxed);
  r->bytes = r->listingSize + sizeof(Entry) * r->entryCount + sizeof(std::uint32_t) * hashSize +
             (sizeof(Record *) + sizeof(Record)) * r->childCount;
  return true;
}

// States one file entry of r and reads its resource fork when its sidecar
// is listed; false when a call failed (the walk then asks itself).
bool Pool::StateFile(Record *r, Entry &e) noexcept {
  const char *name = r->listing + e.nameOffset;
  struct stat st;
  if (sys::fstatat(r->fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false; // became a folder: the walk sees for itself
  e.mode = st.st_mode;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.blocks = static_cast<std::uint64_t>(st.st_blocks);
  e.ino = st.st_ino;
  e.dev = st.st_dev;
  e.flags |= kStatted | kForkKnown;
  e.fork.length = 0;
  e.fork.sectors = 0;
  if (e.sidecar != kHasSidecar || e.nameSize + 2u > kMaxNameBytes) return true;
  char sidecar[kMaxNameBytes + 1] = {'.', '_'};
  std::memcpy(sidecar + 2, name, e.nameSize);
  e.flags &= static_cast<std::uint8_t>(~kForkKnown);
  const int sfd =
      sys::openat(r->fd, sidecar, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (sfd < 0) return true; // the walk reads it itself
  struct stat side;
  std::uint64_t length = 0;
  int err = 0;
  SidecarFork fork = SidecarFork::kError;
  if (sys::fstatat(sfd, "", &side, AT_EMPTY_PATH) == 0)
    fork =
        S_ISREG(side.st_mode)
            ? ReadResourceForkLength(sfd, static_cast<std::uint64_t>(side.st_size), &length, &err)
            : SidecarFork::kNoFork;
  sys::close(sfd);
  if (fork == SidecarFork::kError) return true;
  if (fork == SidecarFork::kFork && length) {
    const std::uint64_t fragment = Fragment(r->fd, side.st_dev);
    if (!fragment) return true;
    const std::uint64_t physical = (length + fragment - 1) / fragment * fragment;
    if (length > 0xFFFFFFFFu || physical / 512 > 0xFFFFFFFFu || physical % 512) return true;
    e.fork.length = static_cast<std::uint32_t>(length);
    e.fork.sectors = static_cast<std::uint32_t>(physical / 512);
  }
  e.flags |= kForkKnown;
  return true;
}

// Phase two: every file entry of r that nobody has taken yet, from the
// first, or from the last back once the walk is in the folder. True when
// it went through them all (each is now someone's).
bool Pool::StateFiles(Record *r) noexcept {
  std::uint32_t front = r->stateFront.load(std::memory_order_relaxed);
  std::uint32_t back = r->stateBack.load(std::memory_order_relaxed);
  std::uint32_t stated = 0;
  // What this scan went past is someone's: the next scan begins there.
  struct Hints {
    Record *r;
    const std::uint32_t &front, &back;
    ~Hints() {
      for (std::uint32_t at = r->stateFront.load(std::memory_order_relaxed); at < front;)
        if (r->stateFront.compare_exchange_weak(at, front, std::memory_order_relaxed)) break;
      for (std::uint32_t at = r->stateBack.load(std::memory_order_relaxed); at > back;)
        if (r->stateBack.compare_exchange_weak(at, back, std::memory_order_relaxed)) break;
    }
  } hints{r, front, back};
  while (front < back) {
    if (stated == kStateChunk) return false;
    if (stopping_) return false;
    const bool fromBack = r->walkIn.load(std::memory_order_relaxed);
    Entry &e = r->entries[fromBack ? --back : front++];
    // (flags are the claimant's to write; type and sidecar are fixed)
    if (e.type == DT_DIR || e.sidecar == kIsSidecar) continue;
    std::uint8_t expected = kUnclaimed;
    if (!e.claim.compare_exchange_strong(expected, kWorking, std::memory_order_acquire)) continue;
    if (!StateFile(r, e)) {
      e.claim.store(kWalk, std::memory_order_release);
      continue;
    }
    e.claim.store(kDone, std::memory_order_release);
    ++stated;
  }
  return true;
}

// ---- The main thread ----

bool Pool::TakeListing(std::uint32_t parent, std::string_view name, Listing *listing,
                       Identity *identity, int *fd) {
  *fd = -1;
  NoteAsked(Now());
  FreeLater garbage;
  std::unique_lock<std::mutex> lock = Hold(mutex_);
  garbage.list = std::exchange(mainGarbage_, nullptr);
  if (workerCount_ == 0) return false;
  Unwind(parent);
  Record *top = pathDepth_ ? path_[pathDepth_ - 1] : nullptr;
  if (!top || top->node != parent) return false;
  WaitListed(lock, top);
  const std::uint8_t topState = top->state.load(std::memory_order_acquire);
  if (topState != kListed && topState != kReady) return false;
  const Entry *e = FindEntry(*top, name);
  if (!e || e->type != DT_DIR || e->child >= top->childCount) return false;
  Record *child = top->children[e->child];
  if (!child) return false;
  // Folders of this one listed before it, not entered: the walk skipped
  // them (they could not be read, or were left out).
  for (std::uint32_t i = 0; i < e->child; ++i)
    if (Record *skipped = top->children[i])
      if (!skipped->onPath) Drop(skipped);
  WaitListed(lock, child);
  if (SlowFileSystem() && child->state.load(std::memory_order_relaxed) == kBusy) {
    // A worker is listing it: on a slow file system that listing ends
    // sooner than one the walk would start now. (On a fast one the walk
    // spins for it below, without the lock.)
    wake_.wait_for(lock, kInFlightWait,
                   [child] { return child->state.load(std::memory_order_acquire) != kBusy; });
  }
  std::uint8_t state = child->state.load(std::memory_order_acquire);
  if (state == kFailed || pathDepth_ == static_cast<int>(std::size(path_))) return false;
  child->onPath = true; // from here on only this thread lets it go
  child->node = 0;
  child->walkIn.store(true, std::memory_order_relaxed);
  path_[pathDepth_++] = child;
  if (child->ahead) {
    child->ahead = false;
    entriesAhead_ -= child->entryCount;
  }
  if (state == kBusy && !SlowFileSystem()) {
    // A worker is listing it: that ends sooner than the walk's own listing
    // would. On the path, the record stays while the lock is let go.
    lock.unlock();
    SpinUntil([child] { return child->state.load(std::memory_order_acquire) != kBusy; },
              kListingSpinNanos);
    Acquire(lock);
    state = child->state.load(std::memory_order_acquire);
  }
  if (state == kPending) {
    // Not begun: the walk lists it itself, no worker does, and Entered
    // hands the walk's listing to the pool.
    child->walkLists = true;
    child->state.store(kBusy, std::memory_order_relaxed);
    return false;
  }
  // Still being listed: the walk lists it too, and states its files itself.
  if (state == kBusy) child->statFiles = false;
  if (state != kListed && state != kReady) return false;
  if (!child->listing || !child->identityKnown || Now() - child->time > kMaxAgeNanos) return false;
  // The folder the worker opened, while it is still open: a copy costs the
  // walk less than opening it again by name for its questions about the
  // folder's items, and is the very folder whose identity was read.
  // It is the caller's from here, even when ReadRecords throws.
  *fd = child->fd >= 0 ? sys::openat(child->fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  lock.unlock();
  // A failure (memory) leaves the folder on the path: it is listed again.
  if (listing->ReadRecords(child->listing, child->listingSize) != noErr) {
    if (*fd >= 0) sys::close(*fd);
    *fd = -1;
    return false;
  }
  *identity = child->identity;
  ++answers_;
  return true;
}

// The walk listed r itself (TakeListing found it not begun, or it is where
// the walk starts): its records and a descriptor of the folder become r's.
// The walk sorts them out here, as a worker sorts a listing it read, so that
// its questions about r's items find r listed at once and the workers
// state r's files from the last one back; a worker never lists r again.
// When that cannot be, the walk states r's files itself and a worker lists
// r only for its subfolders. lock is held on entry and on return.
void Pool::Adopt(Record *r, int fd, std::string_view records,
                 std::unique_lock<std::mutex> &lock) noexcept {
  r->walkLists = false;
  // Within the same bounds as a listing a worker reads.
  if (fd >= 0 && !r->dropped && records.size() <= kMaxListingBytes &&
      bytes_ + records.size() <= kMaxBytes && openFds_ + 2 * workerCount_ + 1 <= descriptors_) {
    char *copy = static_cast<char *>(PoolAllocate(records.size() ? records.size() : 1));
    const int own = copy ? sys::dup(fd) : -1;
    if (own >= 0) {
      if (!records.empty()) std::memcpy(copy, records.data(), records.size());
      r->listing = copy;
      r->listingSize = records.size();
      r->fd = own;
      ++openFds_;
      r->given = true;
      r->time = Now();
      // Busy: no worker touches it until it is published.
      r->state.store(kBusy, std::memory_order_relaxed);
      ++r->working;
      lock.unlock();
      const bool sorted = Sort(r);
      Acquire(lock);
      if (Publish(r, sorted)) --r->working; // its files are the workers'
      return;
    }
    PoolFree(copy);
  }
  r->state.store(kPending, std::memory_order_relaxed);
  r->statFiles = false;
}

void Pool::Entered(std::uint32_t parent, std::string_view name, std::uint32_t node, int fd,
                   std::string_view records) noexcept {
  NoteAsked(Now());
  if (!Wanted()) {
    if (workerCount_ > 0) Stop();
    return;
  }
  std::unique_lock<std::mutex> lock = Hold(mutex_);
  Record *top = pathDepth_ ? path_[pathDepth_ - 1] : nullptr;
  if (top && top->node == 0 && top->parent && top->parent->node == parent &&
      std::string_view(top->name, top->nameSize) == name) {
    top->node = node; // taken from the pool, or being prepared by it
    if (top->walkLists) Adopt(top, fd, records, lock);
    if (workerCount_ < wantedWorkers_) Start(lock);
    return;
  }
  if (!Start(lock) || fd < 0) return;
  // A folder the pool knew nothing of (where the walk starts): a seed, given
  // the walk's listing like a folder the walk listed itself.
  Unwind(parent);
  if (pathDepth_ == static_cast<int>(std::size(path_))) return;
  void *memory = PoolAllocate(sizeof(Record));
  if (!memory) return;
  Record *seed = new (memory) Record();
  ++records_;
  seed->seed = true;
  seed->structByMain = true;
  seed->nameSize = static_cast<std::uint8_t>(std::min(name.size(), kMaxNameBytes));
  std::memcpy(seed->name, name.data(), seed->nameSize);
  seed->onPath = true;
  seed->node = node;
  path_[pathDepth_++] = seed;
  Adopt(seed, fd, records, lock);
  wake_.notify_all();
}

bool Pool::LookupFile(std::uint32_t folder, std::string_view name, FileAnswer *out) noexcept {
  if (pathDepth_ == 0) return false;
  Record *r = path_[pathDepth_ - 1];
  if (r->node != folder) r = PathRecord(folder);
  if (!r) return false;
  if (testWait_ && r->statFiles) {
    std::unique_lock<std::mutex> lock = Hold(mutex_);
    WaitListed(lock, r);
  }
  const std::uint8_t state = r->state.load(std::memory_order_acquire);
  if (state != kListed && state != kReady) return false;
  const std::int64_t now = Now();
  NoteAsked(now);
  if (now - r->time > kMaxAgeNanos) return false;
  Entry *e = FindEntry(*r, name);
  if (!e || e->type == DT_DIR) return false;
  std::uint8_t claim = e->claim.load(std::memory_order_acquire);
  for (int spins = 0;
       testWait_ && r->statFiles && spins < 20000 && (claim == kUnclaimed || claim == kWorking);
       ++spins) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    claim = e->claim.load(std::memory_order_acquire);
  }
  if (claim == kUnclaimed) {
    // Not asked yet: the walk asks the kernel itself, and no worker will.
    // (A worker that claimed it first may have answered already: what the
    // failed exchange loads is read with acquire, like the load above.)
    if (e->claim.compare_exchange_strong(claim, kWalk, std::memory_order_acquire)) return false;
  }
  if (claim == kWorking && !SlowFileSystem()) {
    SpinUntil(
        [e, &claim] {
          claim = e->claim.load(std::memory_order_acquire);
          return claim != kWorking;
        },
        kAnswerSpinNanos);
  } else if (claim == kWorking) {
    // On a slow file system an answer under way comes sooner than the one
    // the walk would ask for now.
    const auto until = std::chrono::steady_clock::now() + kInFlightWait;
    while (claim == kWorking && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      claim = e->claim.load(std::memory_order_acquire);
    }
  }
  if (claim != kDone) return false;
  out->size = e->size;
  out->physical = e->blocks * 512;
  out->ino = e->ino;
  out->dev = e->dev;
  out->mode = e->mode;
  out->uid = e->uid;
  out->gid = e->gid;
  out->forkKnown = (e->flags & kForkKnown) != 0;
  out->forkLogical = out->forkKnown ? e->fork.length : 0;
  out->forkPhysical = out->forkKnown ? std::uint64_t{e->fork.sectors} * 512 : 0;
  ++answers_;
  return true;
}

bool Pool::LookupFolder(std::uint32_t folder, std::string_view name, FolderAnswer *out) noexcept {
  if (pathDepth_ == 0) return false;
  Record *r = PathRecord(folder);
  if (!r) return false;
  if (testWait_) {
    std::unique_lock<std::mutex> lock = Hold(mutex_);
    WaitListed(lock, r);
  }
  const std::uint8_t state = r->state.load(std::memory_order_acquire);
  if (state != kListed && state != kReady) return false;
  const std::int64_t now = Now();
  NoteAsked(now);
  const Entry *e = FindEntry(*r, name);
  if (!e || e->type != DT_DIR) return false;
  // Keep the cursor on this folder: FSOpenIterator asks for it next.
  --r->cursor;
  std::unique_lock<std::mutex> lock = Hold(mutex_);
  Record *child = e->child < r->childCount ? r->children[e->child] : nullptr;
  if (!child) return false;
  WaitListed(lock, child);
  const std::uint8_t childState = child->state.load(std::memory_order_acquire);
  if ((childState != kListed && childState != kReady) || !child->accessKnown ||
      now - child->time > kMaxAgeNanos)
    return false;
  // A folder the pool found unreadable may have changed since (a file
  // swapped in and out again): the walk asks itself rather than report it
  // unreadable on an old answer. Such folders are few.
  if ((child->access & kReadAndSearch) != kReadAndSearch) return false;
  out->access = child->access;
  out->identityKnown = child->identityKnown; // not when it could not be entered
  out->identity = child->identity;
  ++answers_;
  return true;
}

void Pool::SetForTesting(int mode, bool wait) noexcept {
  Stop();
  testMode_ = mode;
  testWait_ = wait;
  answers_ = 0;
}

void Pool::StateForTesting(long *records, long *bytes, long *descriptors, long *answers) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records) *records = records_.load(std::memory_order_relaxed);
  if (bytes) *bytes = static_cast<long>(bytes_);
  if (descriptors) *descriptors = openFds_;
  if (answers) *answers = answers_;
}

} // namespace

bool Wanted() noexcept {
  return ThePool().Wanted();
}
ListingClock StartListing() noexcept {
  return ThePool().StartListing();
}
void NoteListing(const ListingClock &clock) noexcept {
  ThePool().NoteListing(clock);
}
bool TakeListing(std::uint32_t parent, std::string_view name, Listing *listing, Identity *identity,
                 int *fd) {
  return ThePool().TakeListing(parent, name, listing, identity, fd);
}
void Entered(std::uint32_t parent, std::string_view name, std::uint32_t node, int fd,
             std::string_view records) noexcept {
  ThePool().Entered(parent, name, node, fd, records);
}
bool LookupFile(std::uint32_t folder, std::string_view name, FileAnswer *out) noexcept {
  return ThePool().LookupFile(folder, name, out);
}
bool LookupFolder(std::uint32_t folder, std::string_view name, FolderAnswer *out) noexcept {
  return ThePool().LookupFolder(folder, name, out);
}
void Stop() noexcept {
  ThePool().Stop();
}

} // namespace vp::files::read_ahead

using vp::files::read_ahead::ThePool;

extern "C" {

void VPFilesSetReadAhead(int mode, Boolean wait) noexcept {
  ThePool().SetForTesting(mode < 0 ? -1 : mode > 0 ? 1 : 0, wait != 0);
}

void VPFilesReadAheadState(long *records, long *bytes, long *descriptors, long *answers) noexcept {
  ThePool().StateForTesting(records, bytes, descriptors, answers);
}

} // extern "C"

namespace vp::files::read_ahead {} // namespace vp::files::read_ahead
