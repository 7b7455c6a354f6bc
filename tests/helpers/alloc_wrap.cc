// Wrapped malloc, calloc, realloc and free, linked with -Wl,--wrap=... into
// the test executables and into the test build of a plug-in bundle
// (vantlow_add_bundle WRAP_ALLOC). They ask the platform's fault injector
// first, so that one countdown reaches the plug-in modules' own
// allocations, and count the blocks still held so that a test can see a
// leak at once. Each executable or bundle linked with this file has its own
// count, read through VPAllocWrapLiveBlocks: the bundle exports it as its
// only symbol besides the factory.
#include <atomic>
#include <cstddef>

#include <vantlow/platform_testing.h>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
void __real_free(void *p);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *p, size_t size);
void __wrap_free(void *p);
__attribute__((visibility("default"))) long VPAllocWrapLiveBlocks(void) noexcept;
}

namespace {
std::atomic<long> gLive{0};
}

extern "C" void *__wrap_malloc(size_t size) {
  if (VPFaultAllocStep()) return nullptr;
  void *p = __real_malloc(size);
  if (p) ++gLive;
  return p;
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  if (VPFaultAllocStep()) return nullptr;
  void *p = __real_calloc(count, size);
  if (p) ++gLive;
  return p;
}

extern "C" void *__wrap_realloc(void *p, size_t size) {
  if (VPFaultAllocStep()) return nullptr;
  void *q = __real_realloc(p, size);
  if (q && !p) ++gLive;
  // glibc frees the block for realloc(p, 0) and returns null.
  if (!q && p && size == 0) --gLive;
  return q;
}

extern "C" void __wrap_free(void *p) {
  if (p) --gLive;
  __real_free(p);
}

extern "C" long VPAllocWrapLiveBlocks(void) noexcept {
  return gLive;
}
