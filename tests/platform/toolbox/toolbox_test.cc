// TickCount, SysBeep, Gestalt and handles.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/platform_testing.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "named_rows.h"
#include "test_support.h"

namespace {

// The value FakeTicks hands back once it is installed as the tick source; each test moves this
// fake clock by assigning to it directly.
UInt32 gFakeTicks = 0;
UInt32 FakeTicks() {
  return gFakeTicks;
}

// TearDown puts the real monotonic clock back, so a fake source installed by one test never leaks
// into the next.
class TickCountTest : public ::testing::Test {
protected:
  void TearDown() override { VPTickCountSetSource(nullptr); }
};

// Unsigned subtraction carries the difference across the wrap: 0x10 - 0xFFFFFFF0 taken modulo 2^32
// is 0x20, which is 16 ticks up to the wrap plus 16 after it.
TEST_F(TickCountTest, ATestClockReplacesTheMonotonicOneAndDifferencesSurviveTheWrap) {
  VPTickCountSetSource(FakeTicks);
  gFakeTicks = 0xFFFFFFF0u;
  const UInt32 start = TickCount();
  EXPECT_EQ(start, 0xFFFFFFF0u);
  gFakeTicks = 0x10u; // wrapped
  EXPECT_EQ(static_cast<UInt32>(TickCount() - start), 0x20u);
}

// A 250 ms sleep at sixty ticks a second is 15 ticks. A clock counting milliseconds would give
// about 250, and one counting seconds would give 0.
TEST_F(TickCountTest, TheRealClockCountsSixtiethsOfASecond) {
  const UInt32 before = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const UInt32 elapsed = TickCount() - before;
  // 15 ticks expected; the bounds only tell a tick from a millisecond or a second.
  EXPECT_GE(elapsed, 14u);
  EXPECT_LT(elapsed, 250u);
}

// One Gestalt row. When version is 0 and overrideResult is noErr, no override is installed, so the
// built-in answer is tested.
struct GestaltCase {
  const char *name;
  OSType selector;
  SInt32 version; // the override, 0 for none
  OSErr overrideResult;
  OSErr err;
  SInt32 response; // expected; -7 means untouched
};

class GestaltTest : public ::testing::TestWithParam<GestaltCase> {
protected:
  void TearDown() override { VPGestaltReset(); }
};

// The response starts at -7 so that rows expecting an error can check that Gestalt left it
// untouched.
TEST_P(GestaltTest, AnswersTheSystemVersionOrAnError) {
  const GestaltCase &c = GetParam();
  if (c.version || c.overrideResult) VPGestaltSetSystemVersion(c.version, c.overrideResult);
  SInt32 response = -7;
  EXPECT_EQ(Gestalt(c.selector, &response), c.err);
  EXPECT_EQ(response, c.response);
}

// The failing_query row installs an override that itself returns paramErr, and Gestalt passes that
// error through without writing the response. The unknown_selector row uses a selector Gestalt
// does not recognise.
INSTANTIATE_TEST_SUITE_P(
    Cases, GestaltTest,
    ::testing::ValuesIn(std::vector<GestaltCase>{
        {"built_in_version_reads_as_10_4", gestaltSystemVersion, 0, noErr, noErr, 0x1040},
        {"older_system_for_itxt", gestaltSystemVersion, 0x101F, noErr, noErr, 0x101F},
        {"failing_query", gestaltSystemVersion, 0x1040, paramErr, paramErr, -7},
        {"unknown_selector", 0x71717171, 0, noErr, gestaltUndefSelectorErr, -7},
    }),
    vantlow_test::RowName());

TEST(Gestalt, NullResponseIsParamErr) {
  EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
}

// Counts calls to HostBeep. The test zeroes it just before beeping, so only its own beeps are
// measured.
int gHostBeeps = 0;
void HostBeep() {
  ++gHostBeeps;
}

class SysBeepTest : public ::testing::Test {
protected:
  // Clears both the beep handler and any armed syscall failures, so neither outlives the test that
  // set it.
  void TearDown() override {
    VPSysBeepSetHandler(nullptr);
    VPSyscallReset();
  }
};

TEST_F(SysBeepTest, TheHostsHandlerTakesTheBeepAndEveryBeepIsCounted) {
  VPSysBeepSetHandler(HostBeep);
  const long before = VPSysBeepCount();
  gHostBeeps = 0;
  SysBeep(0);
  SysBeep(30);
  EXPECT_EQ(gHostBeeps, 2);
  EXPECT_EQ(VPSysBeepCount() - before, 2);
}

TEST_F(SysBeepTest, WithoutAControllingTerminalNothingIsWritten) {
  VPSyscallReset();
  // Makes openat fail with ENXIO, as opening the terminal device does when there is no controlling
  // terminal. The beep is still counted, but no write may follow.
  ASSERT_TRUE(VPSyscallFail("openat", 1, ENXIO, true, nullptr)); // what open("/dev/tty") gives
  const long before = VPSysBeepCount();
  SysBeep(0);
  EXPECT_EQ(VPSysBeepCount() - before, 1);
  EXPECT_EQ(VPSyscallCount("openat"), 1);
  EXPECT_EQ(VPSyscallCount("write"), 0);
}

// A child process in a session of its own whose controlling terminal is a
// pseudo-terminal this test reads: the bell must arrive there.
TEST_F(SysBeepTest, RingsTheBellOfTheControllingTerminal) {
  // The pseudo-terminal needs grantpt and unlockpt to succeed before its slave name can be looked
  // up and opened.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char *slaveName = ptsname(master);
  ASSERT_NE(slaveName, nullptr);
  std::string slave = slaveName;

  // setsid makes the child a session leader with no terminal, so opening the slave without
  // O_NOCTTY gives it that controlling terminal. Exit codes 2 and 3 tell which step failed, and
  // the parent asserts 0.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0) _exit(2);
    int fd = open(slave.c_str(), O_RDWR); // the first terminal a session leader opens is its own
    if (fd < 0) _exit(3);
    SysBeep(0);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Waits up to two seconds for the master to become readable, then expects exactly one byte, the
  // bell.
  pollfd p = {master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1) << "nothing reached the terminal";
  char buf[8] = {};
  ssize_t n = read(master, buf, sizeof buf);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(buf[0], '\a');
  close(master);
}

// Covers sizes 0, 1, 80 and 4096; even size 0 gets a non-null block pointer. The live allocation
// count must return to where it started, so each DisposeHandle frees everything its NewHandle
// took. A size of -1 is refused, a null handle reports size 0, and disposing null does nothing.
TEST(Handles, HoldTheirSizeIncludingZeroAndRefuseNegativeSizes) {
  const long blocks = VPLiveAllocationCount();
  for (Size size : {0, 1, 80, 4096}) {
    Handle h = NewHandle(size);
    ASSERT_NE(h, nullptr) << size;
    ASSERT_NE(*h, nullptr) << size;
    EXPECT_EQ(GetHandleSize(h), size);
    std::memset(*h, 0x5A, static_cast<size_t>(size)); // the whole block is writable
    DisposeHandle(h);
  }
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  DisposeHandle(nullptr);
  EXPECT_EQ(VPLiveAllocationCount(), blocks);
}

// The sweep runs the lambda once for each n. With n equal to 1, NewHandle's allocation is expected
// to fail and give null. Any handle that does come back must still report its full 16 bytes.
TEST(Handles, AFailedAllocationGivesNull) {
  vantlow_test::SweepAllocationFailures(
      [](long n) {
        Handle h = NewHandle(16);
        if (n == 1) {
          EXPECT_EQ(h, nullptr);
        }
        if (h) {
          EXPECT_EQ(GetHandleSize(h), 16);
          DisposeHandle(h);
        }
      },
      false);
}

} // namespace
