// The benchmark's slow file system: it mounts, serves a tree with the figures
// of the tree below it, lets the kernel remember nothing (so every question
// pays the delay), refuses a bad start without mounting, and leaves no mount
// behind however its run ends. Skipped, with the reason, where /dev/fuse
// cannot be used or mounting is refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "named_rows.h"
#include "test_support.h"
#include "tree_gen.h"
#include "vantlow_command.h"

namespace {

using namespace std::chrono_literals;
using vantlow_test::ChildResult;
using vantlow_test::Environment;
using vantlow_test::RunChild;
using vantlow_test::SizesSubmenu;
using vantlow_test::TextsByCommand;

const std::string kSlowFs = SLOW_FS_EXE;

// Whether something is mounted at path (as /proc/self/mountinfo spells it:
// the test's folders hold no characters it would escape).
bool Mounted(const std::string &path) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == path) return true;
  }
  return false;
}

// Waits until pred() holds or the guard passes; true when it held.
template <typename Pred> bool Eventually(Pred pred, std::chrono::seconds guard = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Reads fd until it closes or the guard passes.
std::string ReadAll(int fd, std::chrono::seconds guard = 20s) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Reads the server's standard output until its "ready" line; false when it
// ends (or the guard passes) without one.
bool WaitForReady(int fd) {
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  return said.find("ready\n") != std::string::npos;
}

// One slow_fs process. Start() runs it with the given arguments (standard
// output and error on pipes) and waits for its "ready" line; the destructor
// ends it if it still runs, so a failed test leaves no mount either.
class Server {
public:
  ~Server() {
    if (pid_ > 0) Stop();
  }

  // True once the server says it mounted; false when it ended first (its
  // status and words are then in status() and err()).
  bool Start(const std::vector<std::string> &args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    vantlow_test::ExecArgs exec(kSlowFs, args, {{"PATH", "/usr/bin:/bin"}});
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(kSlowFs.c_str(), exec.argv(), exec.envp());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (WaitForReady(out_)) return true;
    Stop();
    return false;
  }

  // Ends the server with SIGTERM (when it still runs) and reaps it; its
  // standard error is then in err().
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    err_text_ += ReadAll(err_);
    int wait = 0;
    waitpid(pid_, &wait, 0);
    status_ = vantlow_test::StatusOf(wait);
    pid_ = -1;
    close(out_);
    close(err_);
  }

  pid_t pid() const { return pid_; }
  int status() const { return status_; }
  const std::string &err() const { return err_text_; }

  // How many requests of a kind ("getattr", "readdir"...) it served, from
  // its last words; -1 when it did not say.
  long Served(const std::string &kind) const {
    std::smatch m;
    if (!std::regex_search(err_text_, m, std::regex("[ ,] ?([0-9]+) " + kind + "\\b"))) return -1;
    return std::stol(m[1]);
  }

private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, status_ = -1;
  std::string err_text_;
};

// A source folder and a mount point in a temporary folder; skipped where
// /dev/fuse cannot be opened.
class SlowFsTest : public vantlow_test::ChildHomeTest {
protected:
  void SetUp() override {
    ChildHomeTest::SetUp();
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
      GTEST_SKIP() << "/dev/fuse cannot be used (" << std::strerror(errno)
                   << "): the slow file system is not tried";
    close(fd);
    source_ = work_.MakeDir("source");
    mount_ = work_.MakeDir("mount");
  }

  // Starts the server on source_ at mount_ with these options first; skips
  // the test when the system refuses the mount (libfuse and fusermount3
  // say so on standard error), fails it when the server ends otherwise.
  // The caller goes on only when it mounted: IsSkipped() and HasFailure()
  // tell.
  void Mount(Server *server, const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.push_back(source_);
    args.push_back(mount_);
    if (server->Start(args)) return;
    if (server->err().find("fuse") != std::string::npos)
      GTEST_SKIP() << "mounting is refused here (" << server->err()
                   << "): the slow file system is not tried";
    FAIL() << "slow_fs did not mount (status " << server->status() << "): " << server->err();
  }

  // Declared after the home and the work folder, so that a server still
  // running is stopped (and its mount gone) before they are removed.
  vantlow_test::TempDir work_;
  std::string source_, mount_;
};

// The plug-in through the built command: the same menu for the tree below
// as for the tree served, with and without the File Manager's read-ahead.
TEST_F(SlowFsTest, ServesTheTreeBelowWithItsFigures) {
  vantlow_bench::TreeRecipe recipe;
  recipe.seed = 5;
  recipe.files = 400;
  vantlow_bench::TreeShape shape;
  std::string error;
  const std::string tree = source_ + "/tree";
  ASSERT_TRUE(vantlow_bench::GenerateTree(tree, recipe, &shape, &error)) << error;
  ASSERT_GT(shape.sidecars, 0) << "the tree should hold resource forks";
  // No time limit: the whole tree, however slow the mount.
  WritePreferences("<key>FileSize-LimitTicks</key><integer>-1</integer>");
  Server server;
  Mount(&server, {"--delay-us", "50"});
  if (IsSkipped() || HasFailure()) return;
  for (const char *readAhead : {"0", "1"}) {
    Environment env = HomeEnv();
    env["VANTLOW_READAHEAD"] = readAhead;
    const ChildResult below = RunChild(vantlow_test::kVantlow, {"--json", tree}, env, 120s);
    const ChildResult served =
        RunChild(vantlow_test::kVantlow, {"--json", mount_ + "/tree"}, env, 120s);
    ASSERT_EQ(below.status, 0) << below.err;
    ASSERT_EQ(served.status, 0) << served.err;
    const auto belowTexts = TextsByCommand(SizesSubmenu(vantlow_test::ParseJson(below)));
    const auto servedTexts = TextsByCommand(SizesSubmenu(vantlow_test::ParseJson(served)));
    EXPECT_EQ(servedTexts, belowTexts) << "VANTLOW_READAHEAD=" << readAhead;
    // The whole tree was counted (no lower bound), from the server.
    ASSERT_TRUE(belowTexts.count(2000));
    EXPECT_NE(belowTexts.at(2000).find(std::to_string(shape.files) + " "), std::string::npos)
        << belowTexts.at(2000);
  }
  server.Stop();
  EXPECT_EQ(server.status(), 0) << server.err();
  EXPECT_GE(server.Served("getattr"), 2 * shape.files) << server.err();
  EXPECT_GE(server.Served("readdir"), 2 * (shape.folders - 1)) << server.err();
  EXPECT_FALSE(Mounted(mount_));
}

// With the kernel's caches off, asking again is asking the server again:
// otherwise the delay would be paid once per item, not once per question.
TEST_F(SlowFsTest, EveryQuestionReachesTheServer) {
  std::ofstream(source_ + "/file") << "some bytes";
  Server server;
  Mount(&server, {"--delay-us", "0"});
  if (IsSkipped() || HasFailure()) return;
  const std::string file = mount_ + "/file";
  for (int i = 0; i < 5; ++i) {
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(access(file.c_str(), R_OK), 0) << std::strerror(errno);
  }
  // Read-only, whatever the permissions below say.
  EXPECT_LT(open(file.c_str(), O_WRONLY | O_CLOEXEC), 0);
  EXPECT_EQ(errno, EROFS);
  server.Stop();
  EXPECT_GE(server.Served("getattr"), 5) << server.err();
  EXPECT_GE(server.Served("access"), 5) << server.err();
}

// However the server's run ends, its mount goes with it.
struct EndRow {
  std::string name;
  bool killStarter; // kill the process that started the server, else the server itself
};
using vantlow_test::PrintTo;

class SlowFsEndTest : public SlowFsTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(SlowFsEndTest, LeavesNoMountBehind) {
  // A starter process of its own runs the server (asking it to end with
  // it), passes on the server's pid and then waits to be killed.
  int pids[2], out[2];
  ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t starter = fork();
  if (starter == 0) {
    const std::string parent = std::to_string(getpid());
    vantlow_test::ExecArgs args(kSlowFs, {"--parent", parent, source_, mount_},
                                {{"PATH", "/usr/bin:/bin"}});
    const pid_t server = fork();
    if (server == 0) {
      dup2(out[1], 1);
      execve(kSlowFs.c_str(), args.argv(), args.envp());
      _exit(127);
    }
    if (write(pids[1], &server, sizeof server) != sizeof server) _exit(1);
    for (;;)
      pause();
  }
  close(pids[1]);
  close(out[1]);
  pid_t server = -1;
  const bool gotPid = read(pids[0], &server, sizeof server) == sizeof server;
  close(pids[0]);
  const bool ready = gotPid && WaitForReady(out[0]);
  close(out[0]);
  const bool mounted = ready && Mounted(mount_);
  kill(GetParam().killStarter || !mounted ? starter : server, SIGKILL);
  if (!GetParam().killStarter && mounted) kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  ASSERT_TRUE(gotPid);
  if (!mounted) {
    if (server > 0) kill(server, SIGKILL);
    GTEST_SKIP() << "mounting is refused here: the slow file system is not tried";
  }
  EXPECT_TRUE(Eventually([&] { return !Mounted(mount_); })) << "still mounted at " << mount_;
  // The server (a child of the starter, not of this test) is gone too.
  EXPECT_TRUE(Eventually([&] { return kill(server, 0) != 0 && errno == ESRCH; }));
}

const EndRow kEndRows[] = {
    {"ServerKilledOutright", false},
    {"StarterKilled", true},
};
INSTANTIATE_TEST_SUITE_P(Ends, SlowFsEndTest, ::testing::ValuesIn(kEndRows),
                         vantlow_test::RowName());

// A start it cannot carry out ends with a status and a reason, and mounts
// nothing.
struct BadStartRow {
  std::string name;
  std::vector<std::string> args; // "SRC" and "MNT" stand for the test's folders
};

class SlowFsBadStartTest : public SlowFsTest, public ::testing::WithParamInterface<BadStartRow> {};

TEST_P(SlowFsBadStartTest, EndsWithAReasonAndNoMount) {
  std::vector<std::string> args;
  for (const std::string &a : GetParam().args)
    args.push_back(a == "SRC" ? source_ : a == "MNT" ? mount_ : a);
  Server server;
  EXPECT_FALSE(server.Start(args));
  EXPECT_NE(server.status(), 0);
  EXPECT_FALSE(server.err().empty());
  EXPECT_FALSE(Mounted(mount_));
}

const BadStartRow kBadStartRows[] = {
    {"NoSuchSource", {"/nonexistent/vantlow-source", "MNT"}},
    {"NoMountPoint", {"SRC"}},
    {"NegativeDelay", {"--delay-us", "-5", "SRC", "MNT"}},
    {"UnknownOption", {"--fast", "1", "SRC", "MNT"}},
    {"ParentAlreadyGone", {"--parent", "1", "SRC", "MNT"}},
};
INSTANTIATE_TEST_SUITE_P(Refused, SlowFsBadStartTest, ::testing::ValuesIn(kBadStartRows),
                         vantlow_test::RowName());

} // namespace
