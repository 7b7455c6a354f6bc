// Progress while a plug-in's call runs long, written once for every front
// end. A calculation runs on the main thread inside the plug-in's call, and
// the plug-in asks for the keys (GetKeys) on entry to every folder it walks;
// a ProgressWatch installs itself as the platform's key-state provider for
// the length of one call, and on those polls hands the front end the
// platform's progress figure: first once the call has run for the delay
// (0.3 s), then at most once per interval (0.1 s). The terminal prints a
// status line; the desktop popup shows that it is counting.
//
// Everything happens on the thread that calls into the plug-in, inside
// GetKeys: a front end may draw and read input there, but must not call
// GetKeys or into a plug-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <Carbon/Keyboard.h>

namespace vantlow::host {

// How far one call has got.
struct Progress {
  std::uint64_t items = 0;              // items the File Manager handed out during the call
  std::chrono::milliseconds elapsed{0}; // since the call began
};

// What a front end does with the figure.
class ProgressFrontEnd {
public:
  virtual ~ProgressFrontEnd() = default;
  // The figure now; called at most once per interval.
  virtual void Show(const Progress &progress) = 0;
  // The call has ended: take the figure away. Called once, when the watch
  // goes, and only after at least one Show.
  virtual void Clear() = 0;
};

struct ProgressTiming {
  std::chrono::milliseconds delay{300};    // before the first Show
  std::chrono::milliseconds interval{100}; // between two Shows, at least
};

// Drives a front end through one plug-in call while it lives. At most one
// watch lives at a time (calls into plug-ins do not nest); the platform's
// key-state provider is the watch's while it lives and none afterwards.
class ProgressWatch {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // frontEnd may be null (nothing is shown: the watch then only passes the
  // polls on to keys). keys, when not null, is the front end's own cancel
  // check (the desktop's "is Escape down"), asked on every poll; its answer
  // is the provider's, so true sets the cancel latch. The clock is for
  // tests.
  explicit ProgressWatch(ProgressFrontEnd *frontEnd, VPKeyStateProvider keys = nullptr,
                         ProgressTiming timing = {}, Clock clock = &std::chrono::steady_clock::now);
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch &) = delete;
  ProgressWatch &operator=(const ProgressWatch &) = delete;

  // One poll, as GetKeys makes it: shows the figure when it is due and
  // answers what keys answers (false without keys).
  bool Poll();

private:
  ProgressFrontEnd *frontEnd_;
  VPKeyStateProvider keys_;
  ProgressTiming timing_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point nextShow_;
  std::uint64_t itemsAtStart_;
  bool shown_ = false;
};

} // namespace vantlow::host
