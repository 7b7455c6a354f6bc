// Owning a CoreFoundation reference in the tests and the fuzz targets: a
// Create or Copy result held by a unique_ptr and released at the end of
// scope, so that a failed check leaks nothing.
#pragma once

#include <memory>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>

namespace vantlow_test {

struct Releaser {
  void operator()(const void *p) const {
    if (p) CFRelease(p);
  }
};

// Owns one reference (Create rule) and gives it up at the end of scope.
template <class Ref> using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

} // namespace vantlow_test
