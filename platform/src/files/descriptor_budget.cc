// The File Manager's descriptor budget (see descriptor_budget.h): one figure
// read from RLIMIT_NOFILE, and the count of descriptors taken from it by
// holders other than the folder cache.
#include "files/descriptor_budget.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>

#include "base/syscalls.h"

namespace vp::files {
namespace {

// Descriptors a host keeps open besides the budget (its standard streams,
// bundles, a terminal, a clipboard keeper's pipe).
constexpr long kHostDescriptors = 64;

// 0 until first read from the limit.
std::atomic<long> gBudget{0};
std::atomic<long> gTaken{0};

} // namespace

long DescriptorBudgetForLimit(unsigned long long softLimit) noexcept {
  // Half the limit stays with the host: its standard streams, the bundles it
  // loads, preference and scrap files, the terminal, and the files the File
  // Manager opens for a moment (a listing, a sidecar, a ".hidden").
  const unsigned long long half = softLimit / 2;
  if (half < static_cast<unsigned long long>(kDescriptorBudgetFloor)) return kDescriptorBudgetFloor;
  if (half > static_cast<unsigned long long>(kDescriptorBudgetCeiling))
    return kDescriptorBudgetCeiling;
  return static_cast<long>(half);
}

long DescriptorBudgetFromLimit() noexcept {
  struct rlimit limit;
  // Without an answer, the limit every Linux starts a process with.
  unsigned long long soft = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    soft =
        limit.rlim_cur == RLIM_INFINITY ? ~0ull : static_cast<unsigned long long>(limit.rlim_cur);
  const long budget = DescriptorBudgetForLimit(soft);
  gBudget.store(budget, std::memory_order_relaxed);
  return budget;
}

long DescriptorBudget() noexcept {
  const long budget = gBudget.load(std::memory_order_relaxed);
  return budget ? budget : DescriptorBudgetFromLimit();
}

bool TakeDescriptors(long count) noexcept {
  if (count <= 0) return true;
  const long most = DescriptorBudget() - kDescriptorBudgetFloor;
  long taken = gTaken.load(std::memory_order_relaxed);
  do {
    if (taken + count > most) return false;
  } while (!gTaken.compare_exchange_weak(taken, taken + count, std::memory_order_relaxed));
  return true;
}

void GiveBackDescriptors(long count) noexcept {
  if (count > 0) gTaken.fetch_sub(count, std::memory_order_relaxed);
}

long DescriptorsTaken() noexcept {
  return gTaken.load(std::memory_order_relaxed);
}

long FolderCacheShare() noexcept {
  const long share = DescriptorBudget() - DescriptorsTaken();
  return share < kDescriptorBudgetFloor ? kDescriptorBudgetFloor : share;
}

// The kernel grows a descriptor table by copying it into one twice as
// large as descriptors pass 64, 128, 256. While threads share the table,
// each growth first waits for an RCU grace period (4 to 8 ms here), and
// every thread that opens something meanwhile waits too. A terminal host
// watches its keys on a thread of its own during a calculation, and the
// read-ahead starts workers; so the table is grown once, early, while the
// process most likely has one thread: then it costs a few system calls.
void MakeRoomForBudget() noexcept {
  static std::atomic<bool> grown{false};
  // Called at every folder the File Manager opens: a plain load after the
  // first time, not a locked exchange.
  if (grown.load(std::memory_order_relaxed) || grown.exchange(true, std::memory_order_relaxed))
    return;
  long highest = DescriptorBudget() + kHostDescriptors;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highest = std::min<long>(highest, static_cast<long>(limit.rlim_cur) - 1);
  const int any = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (any < 0) return;
  const int high = sys::dup(any, static_cast<int>(highest));
  if (high >= 0) sys::close(high);
  sys::close(any);
}

} // namespace vp::files
