// The File Manager's descriptor budget (see descriptor_budget.h): one figure
// read from RLIMIT_NOFILE, and the count of descriptors taken from it by
// holders other than the folder cache.
#include "files/descriptor_budget.h"

#include <atomic>
#include <sys/resource.h>

namespace vp::files {
namespace {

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

} // namespace vp::files
