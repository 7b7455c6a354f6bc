// The size calculation with the File Manager's metadata read-ahead: the
// pool's answers agree with the kernel's (the same figures as without it, on
// trees with sidecars, ".hidden" files, dot names, links and, as an
// unprivileged user, unreadable folders); a folder swapped with a link to
// outside the selection while the pool works is never followed; failing
// calls of the pool end as they would without it, leaving nothing behind; a
// walk that stops (time limit) or a fork leaves the pool quiet and sound;
// the workers may run on every processor the walk may.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/files_testing.h>
#include <vantlow/platform_testing.h>

#include "appledouble_bytes.h"
#include "fs_refs.h"
#include "named_rows.h"
#include "size_accumulation.h"
#include "test_support.h"

namespace {

using vantlow_test::PrintTo;
using vantlow_test::TempDir;

struct Figures {
  OSStatus result = noErr;
  MyFileSizeData data{};
};

bool operator==(const Figures &a, const Figures &b) {
  const MyFileSizeData &x = a.data, &y = b.data;
  return a.result == b.result && x.fileCount == y.fileCount && x.folderCount == y.folderCount &&
         x.invisibleFileCount == y.invisibleFileCount &&
         x.invisibleFolderCount == y.invisibleFolderCount &&
         x.unscannableFolderCount == y.unscannableFolderCount &&
         x.dataLogicalTotal == y.dataLogicalTotal && x.dataPhysicalTotal == y.dataPhysicalTotal &&
         x.rsrcLogicalTotal == y.rsrcLogicalTotal && x.rsrcPhysicalTotal == y.rsrcPhysicalTotal;
}

std::ostream &operator<<(std::ostream &os, const Figures &f) {
  const MyFileSizeData &d = f.data;
  return os << "result " << f.result << ", " << d.fileCount << " files (" << d.invisibleFileCount
            << " invisible), " << d.folderCount << " folders (" << d.invisibleFolderCount
            << " invisible, " << d.unscannableFolderCount << " unscannable), data "
            << d.dataLogicalTotal << "/" << d.dataPhysicalTotal << ", rsrc " << d.rsrcLogicalTotal
            << "/" << d.rsrcPhysicalTotal;
}

using vantlow_test::AppleDouble;

// The selection of one item, as the plug-in receives it.
CFArrayRef Selection(const std::string &path) {
  return vantlow_test::RefArray({path});
}

Figures Calculate(CFArrayRef refs, SInt32 limit = -1) {
  Figures f;
  f.result = CalculateFileSizeForTarget(refs, &f.data, limit);
  return f;
}

Figures Calculate(const std::string &path, SInt32 limit = -1) {
  CFArrayRef refs = Selection(path);
  const Figures f = Calculate(refs, limit);
  CFRelease(refs);
  return f;
}

struct PoolState {
  long records = 0, bytes = 0, descriptors = 0, answers = 0;
};
PoolState State() {
  PoolState s;
  VPFilesReadAheadState(&s.records, &s.bytes, &s.descriptors, &s.answers);
  return s;
}

class ReadAheadWalk : public ::testing::Test {
protected:
  void SetUp() override {
    char *real = realpath(dir_.path().c_str(), nullptr);
    root_ = real ? real : dir_.path();
    free(real);
    objectsBefore_ = VPLiveObjectCount();
  }
  void TearDown() override {
    VPSyscallReset();
    VPFilesSetReadAhead(-1, false);
    const PoolState after = State();
    EXPECT_EQ(after.records, 0) << "the stopped pool keeps no folder";
    EXPECT_EQ(after.bytes, 0);
    EXPECT_EQ(after.descriptors, 0);
    EXPECT_EQ(VPLiveObjectCount(), objectsBefore_) << "objects leaked";
  }
  std::string P(const std::string &relative) const { return root_ + "/" + relative; }

  // The figures without the pool, then with it (waiting for its answers).
  void ExpectSameFiguresWithThePool(const std::string &path) {
    VPFilesSetReadAhead(0, false);
    const Figures lean = Calculate(path);
    VPFilesSetReadAhead(1, true);
    const Figures ahead = Calculate(path);
    EXPECT_EQ(ahead, lean);
    EXPECT_GT(State().answers, 0) << "the pool answered nothing";
  }

  TempDir dir_;
  std::string root_;
  long objectsBefore_ = 0;
};

// ---- The pool's answers are the kernel's ----

struct TreeCase {
  const char *name;
  void (*make)(const TempDir &dir);
};

const TreeCase kTrees[] = {
    {"sidecars_and_hidden_files",
     [](const TempDir &d) {
       for (int f = 0; f < 4; ++f) {
         const std::string folder = "t/d" + std::to_string(f) + "/";
         for (int i = 0; i < 12; ++i)
           d.MakeFile(folder + "f" + std::to_string(i), std::string(i * 100, 'x'));
         d.MakeFile(folder + "._f3", AppleDouble(700 + f));
         d.MakeFile(folder + "._orphan", "o");
         d.MakeFile(folder + ".hidden", "f1\nf2\nsub\n");
         d.MakeFile(folder + "sub/leaf", "l");
         d.MakeFile(folder + "._sub", AppleDouble(5));
       }
     }},
    {"dot_names_links_and_empty_folders",
     [](const TempDir &d) {
       d.MakeFile("t/.dot/.inner", "i");
       d.MakeFile("t/visible/file", "v");
       d.MakeDir("t/empty/also-empty");
       symlink("../visible", (d.path() + "/t/.dot/link-to-folder").c_str());
       symlink("/nonexistent", (d.path() + "/t/dangling").c_str());
       mkfifo((d.path() + "/t/visible/fifo").c_str(), 0644);
     }},
    {"deep_and_wide",
     [](const TempDir &d) {
       std::string deep = "t";
       for (int level = 0; level < 20; ++level) {
         deep += "/n" + std::to_string(level);
         d.MakeFile(deep + "/f", std::string(level, 'y'));
       }
       for (int i = 0; i < 300; ++i)
         d.MakeFile("t/wide/e" + std::to_string(i), "w");
     }},
};

class ReadAheadTrees : public ReadAheadWalk, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ReadAheadTrees, GiveTheSameFiguresAsTheKernel) {
  GetParam().make(dir_);
  ExpectSameFiguresWithThePool(P("t"));
}
INSTANTIATE_TEST_SUITE_P(Table, ReadAheadTrees, ::testing::ValuesIn(kTrees),
                         vantlow_test::RowName());

// A folder's subfolders are listed before its files are stated: once they
// all are, the folder must still be open for its files. Here every file is
// the pool's answer (the walk waits for them in this test mode), the files
// of folders that hold subfolders too included.
TEST_F(ReadAheadWalk, FilesBesideSubfoldersAreStillStatedAhead) {
  int files = 0;
  for (const std::string folder : {"t/", "t/s0/", "t/s1/", "t/s1/leaf/"})
    for (int i = 0; i < 4; ++i, ++files)
      dir_.MakeFile(folder + "f" + std::to_string(i), std::string(i * 30, 'm'));
  ExpectSameFiguresWithThePool(P("t"));
  EXPECT_GE(State().answers, files) << "some files were left for the walk to state";
}

// The walk takes a new worker off its own processor; once the worker runs
// it must not stay kept from it (on two processors it would be bound to
// one). A worker the machine has not run yet may still be narrowed: the
// threads are looked at until every one may run everywhere, or for 2 s.
TEST_F(ReadAheadWalk, WorkersMayRunOnEveryProcessorTheWalkMay) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: there is none to step off";
  dir_.MakeFile("t/f", "data");
  ExpectSameFiguresWithThePool(P("t"));
  // The other threads (the pool's workers), and those kept from a processor.
  auto look = [&allowed](int *others, std::string *narrowed) {
    *others = 0;
    narrowed->clear();
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent *task = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(task->d_name));
      if (tid <= 0 || tid == gettid()) continue;
      cpu_set_t mask;
      if (sched_getaffinity(tid, sizeof mask, &mask) != 0) continue; // it has ended
      ++*others;
      if (!CPU_EQUAL(&mask, &allowed))
        *narrowed += " thread " + std::to_string(tid) + " may run on " +
                     std::to_string(CPU_COUNT(&mask)) + " processors, not " +
                     std::to_string(CPU_COUNT(&allowed)) + ";";
    }
    closedir(tasks);
  };
  int others = 0;
  std::string narrowed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (look(&others, &narrowed); !narrowed.empty() && std::chrono::steady_clock::now() < until;
       look(&others, &narrowed))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(others, 1) << "no worker was running";
  EXPECT_EQ(narrowed, "");
}

// As a user who may not read some folders, the pool's access bytes are the
// kernel's too: the same folders are unscannable.
TEST_F(ReadAheadWalk, UnreadableFoldersAreTheKernelsAnswerForAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  dir_.MakeFile("t/open/f", "o");
  dir_.MakeFile("t/closed/secret", "s");
  dir_.MakeFile("t/search-only/g", "g");
  dir_.MakeFile("t/read-only/h", "h");
  chmod(P("t/closed").c_str(), 0700);
  chmod(P("t/search-only").c_str(), 0711);
  chmod(P("t/read-only").c_str(), 0744);
  for (const std::string &p : {root_, P("t"), P("t/open")})
    chmod(p.c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    VPFilesSetReadAhead(0, false);
    const Figures lean = Calculate(P("t"));
    VPFilesSetReadAhead(1, true);
    const Figures ahead = Calculate(P("t"));
    const bool answered = State().answers > 0;
    VPFilesSetReadAhead(-1, false);
    _exit(!(ahead == lean) ? 3 : lean.data.unscannableFolderCount != 3 ? 4 : !answered ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: cannot switch users, 3: figures differ, "
                                       "4: wrong unscannable count, 5: no answer from the pool";
}

// ---- A changing tree ----

// A folder and a link to a folder outside the selection trade places again
// and again while walks run with the pool: no walk ever counts the huge
// file outside.
TEST_F(ReadAheadWalk, AFolderSwappedWithALinkToOutsideIsNeverFollowed) {
  constexpr off_t kOutside = off_t{1} << 40;
  const std::string outsideFile = dir_.MakeFile("outside/huge");
  ASSERT_EQ(truncate(outsideFile.c_str(), kOutside), 0);
  for (int i = 0; i < 30; ++i)
    dir_.MakeFile("t/a" + std::to_string(i % 5) + "/swap/f" + std::to_string(i), "s");
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(symlink(P("outside").c_str(), P("t/a" + std::to_string(i) + "/link").c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread mutator([&] {
    while (!stop.load()) {
      for (int i = 0; i < 5; ++i) {
        const std::string a = P("t/a" + std::to_string(i) + "/swap");
        const std::string b = P("t/a" + std::to_string(i) + "/link");
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  VPFilesSetReadAhead(1, false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int walks = 0;
  while (std::chrono::steady_clock::now() < end) {
    const Figures f = Calculate(P("t"));
    ++walks;
    EXPECT_LT(f.data.dataLogicalTotal, static_cast<UInt64>(kOutside)) << "walk " << walks;
    EXPECT_LE(f.data.fileCount, 30 + 5) << "walk " << walks;
  }
  stop = true;
  mutator.join();
  EXPECT_GT(walks, 1);
}

// ---- Failures of the pool's own calls ----

struct FaultCase {
  const char *name;
  const char *call;
  const char *suffix; // of the name the failing calls are about (none: every call)
};

const FaultCase kFaults[] = {
    {"stat_of_one_file", "fstatat", "f7"},     {"open_of_one_folder", "openat", "d2"},
    {"every_listing", "getdents", nullptr},    {"access_of_one_folder", "faccessat", "d1"},
    {"identity_of_folders", "statx", nullptr}, {"sidecar_read", "pread", nullptr},
};

class ReadAheadFaults : public ReadAheadWalk, public ::testing::WithParamInterface<FaultCase> {};

// Every call that fails for the pool fails again for the walk, which asks
// the kernel itself for what the pool could not tell: the walk ends as it
// ends without the pool, with the same figures, and the stopped pool holds
// nothing.
TEST_P(ReadAheadFaults, EndTheWalkAsWithoutThePool) {
  const FaultCase &c = GetParam();
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 10; ++i)
      dir_.MakeFile("t/d" + std::to_string(f) + "/f" + std::to_string(i), "data");
  dir_.MakeFile("t/d3/._f7", AppleDouble(300));
  CFArrayRef refs = Selection(P("t"));
  VPFilesSetReadAhead(0, false);
  ASSERT_TRUE(VPSyscallFail(c.call, 1, EIO, true, c.suffix));
  const Figures lean = Calculate(refs);
  VPSyscallReset();
  VPFilesSetReadAhead(1, true);
  ASSERT_TRUE(VPSyscallFail(c.call, 1, EIO, true, c.suffix));
  const Figures ahead = Calculate(refs);
  VPSyscallReset();
  CFRelease(refs);
  EXPECT_EQ(ahead, lean) << "without the pool: " << lean;
}
INSTANTIATE_TEST_SUITE_P(Table, ReadAheadFaults, ::testing::ValuesIn(kFaults),
                         vantlow_test::RowName());

// ---- A walk that stops, and a fork ----

// A slow file system starts the pool by itself, whatever the machine's
// load: here every listing is slowed through the system-call table, and the
// pool is left to its own judgement (no setting, no test mode).
TEST_F(ReadAheadWalk, SlowListingsStartThePoolByThemselves) {
  // Folders of folders: a pool that starts mid-walk prepares what lies
  // below the folder the walk is in.
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 5; ++i)
        dir_.MakeFile("t/d" + std::to_string(f) + "/s" + std::to_string(k) + "/f" +
                          std::to_string(i),
                      std::string(i * 10, 'z'));
  VPFilesSetReadAhead(0, false);
  const Figures lean = Calculate(P("t"));

  const char *setting = std::getenv("VANTLOW_READAHEAD");
  const std::string saved = setting ? setting : "";
  unsetenv("VANTLOW_READAHEAD");
  VPFilesSetReadAhead(-1, false);
  ASSERT_TRUE(VPSyscallDelay("getdents", 2000));
  const Figures ahead = Calculate(P("t"));
  VPSyscallDelay("getdents", 0);
  if (setting) setenv("VANTLOW_READAHEAD", saved.c_str(), 1);

  EXPECT_EQ(ahead, lean);
  EXPECT_GT(State().answers, 0) << "the pool did not start on slow listings";
}

// A walk stopped by its time limit asks nothing more: within a moment the
// pool drops what it prepared, closes its descriptors and makes no call.
TEST_F(ReadAheadWalk, AWalkThatStopsLeavesThePoolQuiet) {
  for (int f = 0; f < 40; ++f)
    for (int i = 0; i < 20; ++i)
      dir_.MakeFile("t/d" + std::to_string(f / 8) + "/e" + std::to_string(f) + "/f" +
                    std::to_string(i));
  VPFilesSetReadAhead(1, false);
  VPTickCountSetSource([]() -> UInt32 {
    static UInt32 tick = 0;
    return tick += 2; // every folder entered finds the limit passed
  });
  const Figures stopped = Calculate(P("t"), 1);
  VPTickCountSetSource(nullptr);
  EXPECT_EQ(stopped.result, userCanceledErr);
  PoolState state;
  for (int i = 0; i < 200; ++i) {
    state = State();
    if (state.descriptors == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state.descriptors, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  VPSyscallReset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const char *call : {"openat", "fstatat", "getdents", "statx", "faccessat"})
    EXPECT_EQ(VPSyscallCount(call), 0) << call << ": the pool still works after the walk";
}

// A fork while the pool holds prepared folders: the child gets no half-made
// pool and walks right; so does the parent after it.
TEST_F(ReadAheadWalk, AForkMidWalkLeavesBothProcessesSound) {
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 20; ++i)
      dir_.MakeFile("t/d" + std::to_string(f) + "/f" + std::to_string(i), "fork");
  VPFilesSetReadAhead(0, false);
  const Figures expected = Calculate(P("t"));
  VPFilesSetReadAhead(1, false);
  (void)Calculate(P("t"));
  const pid_t pid = fork();
  if (pid == 0) _exit(Calculate(P("t")) == expected ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's figures differ";
  EXPECT_EQ(Calculate(P("t")), expected);
}

} // namespace
