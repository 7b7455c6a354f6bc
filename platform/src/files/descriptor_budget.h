// The File Manager's descriptor budget: how many descriptors it may keep
// open at once, over all its holders (the folder descriptor cache, and any
// helper that keeps folders open ahead of a walk). It is sized from the
// process's RLIMIT_NOFILE, leaving the larger part of the limit to the host,
// so that a low limit (ulimit -n 32 in a container) still leaves room for a
// walk and for whatever else the host opens.
//
// The cache holds what the other holders have not taken; they take before
// they open and give back after they close. The counters are atomics, so a
// holder may take and give back on any thread, with or without the File
// Manager's lock.
#pragma once

namespace vp::files {

// The budget's bounds: never fewer than this many (a walk needs a folder
// and its parent open), and never more, however high the limit.
constexpr long kDescriptorBudgetFloor = 2;
constexpr long kDescriptorBudgetCeiling = 256;

// The whole budget: half the soft RLIMIT_NOFILE, within the bounds above.
// Read from the limit on first use.
long DescriptorBudget() noexcept;

// Reads RLIMIT_NOFILE again and sizes the budget from it (for a process
// that changed its limit, and for tests). Returns the new budget.
long DescriptorBudgetFromLimit() noexcept;

// The budget a given soft limit gives (RLIM_INFINITY counts as a very large
// limit).
long DescriptorBudgetForLimit(unsigned long long softLimit) noexcept;

// Takes count descriptors of the budget for a holder other than the folder
// cache: true when the budget could spare them (the cache always keeps the
// floor), false and nothing taken otherwise. The cache gives up what it
// holds beyond its new share the next time it caches a folder, or at once
// through TrimFolderCache (fsref.h).
bool TakeDescriptors(long count) noexcept;
// Gives back what TakeDescriptors took.
void GiveBackDescriptors(long count) noexcept;
// What the other holders have taken now.
long DescriptorsTaken() noexcept;

// The folder cache's share: the budget less what others have taken, at
// least the floor.
long FolderCacheShare() noexcept;

// Grows the process's descriptor table, once, to hold the whole budget and
// what a host keeps open besides it. Called before the File Manager first
// opens a folder (a host makes its selection's references before it starts
// threads of its own) and before the File Manager starts a thread.
void MakeRoomForBudget() noexcept;

} // namespace vp::files
