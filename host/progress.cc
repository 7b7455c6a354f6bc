// Progress during a plug-in's call (see progress.h): the watch that turns
// the plug-in's key polls into timed updates of a front end. The platform's
// provider is a plain function, so the watch that lives is found through
// one pointer; polls come on the calling thread only.
#include "progress.h"

#include <utility>

#include <vantlow/progress.h>

namespace vantlow::host {
namespace {

ProgressWatch *gWatch = nullptr;

Boolean PollActiveWatch() {
  return gWatch && gWatch->Poll() ? TRUE : FALSE;
}

} // namespace

ProgressWatch::ProgressWatch(ProgressFrontEnd *frontEnd, VPKeyStateProvider keys,
                             ProgressTiming timing, Clock clock)
    : frontEnd_(frontEnd), keys_(keys), timing_(timing), clock_(std::move(clock)), start_(clock_()),
      nextShow_(start_ + timing_.delay), itemsAtStart_(VPFilesItemsListed()) {
  gWatch = this;
  VPKeyStateSetProvider(&PollActiveWatch);
}

ProgressWatch::~ProgressWatch() {
  VPKeyStateSetProvider(nullptr);
  gWatch = nullptr;
  if (shown_) frontEnd_->Clear();
}

bool ProgressWatch::Poll() {
  const bool held = keys_ && keys_();
  if (!frontEnd_) return held;
  const auto now = clock_();
  if (now < nextShow_) return held;
  Progress progress;
  progress.items = VPFilesItemsListed() - itemsAtStart_;
  progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  // The next one an interval after this one: a slow poll makes no burst.
  nextShow_ = now + timing_.interval;
  shown_ = true;
  frontEnd_->Show(progress);
  return held;
}

} // namespace vantlow::host
