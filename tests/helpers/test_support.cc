// Shared test helpers (see test_support.h).
#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include <vantlow/platform_testing.h>

// The wrapped malloc family's count of live blocks (alloc_wrap.cc).
extern "C" long VPAllocWrapLiveBlocks(void) noexcept;

namespace vantlow_test {
namespace {

// The File Manager's metadata read-ahead runs when a processor is free,
// which a test cannot know in advance; tests that count system calls or
// descriptors need to know whether it runs. It is off in the tests unless
// VANTLOW_READAHEAD says otherwise (the read-ahead's own tests turn it on).
[[maybe_unused]] const bool kReadAheadOffByDefault = [] {
  // The final 0 keeps any value already set. This runs during static initialisation, before any
  // test.
  setenv("VANTLOW_READAHEAD", "0", 0);
  return true;
}();

} // namespace

long WrappedLiveCount() {
  return VPAllocWrapLiveBlocks();
}

int SweepAllocationFailures(const std::function<void(long n)> &op, bool repeat, long limit) {
  int runs = 0;
  // For example, an op making three allocations fails one of them for n = 1, 2 and 3; at n = 4
  // nothing fails, so 4 runs are returned.
  for (long n = 1; n <= limit; ++n) {
    // Baselines are taken before arming and compared after disarming, so each run is checked only
    // for what op left behind.
    long objects = VPLiveObjectCount();
    long blocks = VPLiveAllocationCount();
    long wrapped = WrappedLiveCount();
    VPFaultArm(n, repeat);
    op(n);
    // A zero count means n went past op's last allocation, and that ends the sweep.
    long failed = VPFaultFailedCount();
    VPFaultDisarm();
    ++runs;
    EXPECT_EQ(VPLiveObjectCount(), objects) << "objects leaked with allocation " << n << " failing";
    EXPECT_EQ(VPLiveAllocationCount(), blocks) << "platform blocks leaked, allocation " << n;
    EXPECT_EQ(WrappedLiveCount(), wrapped) << "malloc blocks leaked, allocation " << n;
    // HasFailure counts every failure in the current test, op's own and any from before the sweep,
    // so the first run after one stops the sweep.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "sweep stopped at allocation " << n << (repeat ? " (and later)" : "");
      return runs;
    }
    if (failed == 0) return runs;
  }
  // Reached only when every run up to limit had an allocation fail.
  ADD_FAILURE() << "allocation sweep did not finish within " << limit << " runs";
  return runs;
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vantlow-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
  char *made = mkdtemp(base.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may have taken rights away; give them back so the tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk visits a folder before descending into it, so a locked folder gets its rights back
    // before the walk enters it. Symlinks are skipped, which leaves their targets unchanged.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // Errors go into ec, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::MakeFile(const std::string &relative, const std::string &contents) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  // Without an error_code, create_directories throws when it fails. A failed write of contents is
  // not reported.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << contents;
  return p.string();
}

std::string TempDir::MakeDir(const std::string &relative) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p);
  return p.string();
}

// Flushing first sends anything already buffered to the real destination and not into the capture.
StdoutCapture::StdoutCapture(int fd) : fd_(fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  char name[] = "/tmp/vantlow-stdout-XXXXXX";
  int file = mkstemp(name);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  file_ = name;
  saved_ = dup(fd_);
  // From here on fd_ refers to the temporary file; saved_ keeps the original so Take can restore
  // it.
  dup2(file, fd_);
  ::close(file);
}

std::string StdoutCapture::Take() {
  // After the first Take, later calls return empty and the destructor does nothing.
  if (taken_) return {};
  taken_ = true;
  // Buffered printf output is flushed into the file before fd_ is restored.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_, fd_);
  ::close(saved_);
  std::ifstream in(file_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file_.c_str());
  return text;
}

StdoutCapture::~StdoutCapture() {
  Take();
}

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before any change, because setenv may invalidate getenv's pointer.
  // name_ is kept only as a pointer, so name must outlive the object.
  if (const char *old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // Two objects for the same name restore correctly only when they end in reverse order.
  if (old_)
    setenv(name_, old_->c_str(), 1);
  else
    unsetenv(name_);
}

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n': "a\n\nb" gives {"a","","b"}, a trailing '\n' adds no empty line, and
  // empty text gives no lines.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace vantlow_test
