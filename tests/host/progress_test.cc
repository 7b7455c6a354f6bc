// Progress during a plug-in's call: when the watch shows the figure (after
// the delay, then at most once per interval), that the figure counts the
// items listed during the call, that the plug-in's key polls drive it and
// its key reader's answer cancels, that the line is taken away only when it
// was shown, and the status line's words in English and German.
#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include "named_rows.h"
#include "progress.h"
#include "status_line.h"
#include "test_support.h"
#include "words.h"

namespace {

using namespace std::chrono_literals;
using vantlow::host::Progress;
using vantlow::host::ProgressFrontEnd;
using vantlow::host::ProgressWatch;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

// A clock the test moves by hand.
std::chrono::steady_clock::time_point gNow;
std::chrono::steady_clock::time_point Now() {
  return gNow;
}

// Records what the watch asked of it.
struct Recorder : ProgressFrontEnd {
  std::vector<Progress> shown;
  int clears = 0;
  void Show(const Progress &p) override { shown.push_back(p); }
  void Clear() override { ++clears; }
};

bool EscapeHeld() {
  KeyMap keys;
  GetKeys(keys);
  return (reinterpret_cast<const UInt8 *>(keys)[53 / 8] >> (53 % 8)) & 1;
}

class Watch : public ::testing::Test {
protected:
  void SetUp() override {
    gNow = std::chrono::steady_clock::time_point(1h);
    VPCancelLatchClear();
  }
  void TearDown() override { VPCancelLatchClear(); }
  Recorder recorder_;
};

struct TimingCase {
  const char *name;
  std::vector<int> polls; // milliseconds after the start
  std::vector<int> shown; // the elapsed times that were shown
};

class WatchTiming : public Watch, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(WatchTiming, ShowsAfterTheDelayAndAtMostTenTimesASecond) {
  {
    ProgressWatch watch(&recorder_, nullptr, {}, &Now);
    const auto start = gNow;
    for (int ms : GetParam().polls) {
      gNow = start + std::chrono::milliseconds(ms);
      EXPECT_FALSE(watch.Poll());
    }
  }
  std::vector<int> shown;
  for (const Progress &p : recorder_.shown)
    shown.push_back(static_cast<int>(p.elapsed.count()));
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(recorder_.clears, shown.empty() ? 0 : 1) << "cleared once, and only what was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Polls, WatchTiming,
    ::testing::ValuesIn(std::vector<TimingCase>{
        {"ShortCallShowsNothing", {0, 100, 299}, {}},
        {"FirstAtTheDelay", {0, 300}, {300}},
        {"ThenOncePerInterval", {300, 350, 399, 400, 450, 520}, {300, 400, 520}},
        // After a long gap the next one still waits a full interval: no burst.
        {"LongGapThenRegular", {310, 2000, 2050, 2099, 2100}, {310, 2000, 2100}},
    }),
    vantlow_test::RowName());

TEST_F(Watch, TheFigureCountsTheItemsListedDuringTheCall) {
  vantlow_test::TempDir dir;
  for (const char *name : {"a", "b", "c"})
    dir.MakeFile(std::string("folder/") + name);
  auto list = [&] {
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>((dir.path() + "/folder").c_str()),
                            &folder, nullptr),
              noErr);
    FSIterator iterator = nullptr;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
    FSRef refs[8];
    ItemCount count = 0;
    FSGetCatalogInfoBulk(iterator, 8, &count, nullptr, kFSCatInfoNone, nullptr, refs, nullptr,
                         nullptr);
    FSCloseIterator(iterator);
  };
  list(); // before the call: not this call's progress
  ProgressWatch watch(&recorder_, nullptr, {}, &Now);
  list();
  list();
  gNow += 1s;
  watch.Poll();
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].items, 6u);
}

bool gKeyDown = false;
int gKeyAsked = 0;
Boolean FakeEscape() {
  ++gKeyAsked;
  return gKeyDown;
}

// What the plug-in sees: GetKeys polls the watch while it lives, the front
// end's key reader decides whether Escape is held, and once the watch is gone
// nothing polls it any more.
TEST_F(Watch, ThePluginsKeyPollsDriveItAndItsKeyReaderCancels) {
  gKeyDown = false;
  gKeyAsked = 0;
  {
    ProgressWatch watch(&recorder_, &FakeEscape, {}, &Now);
    gNow += 500ms;
    EXPECT_FALSE(EscapeHeld());
    EXPECT_EQ(recorder_.shown.size(), 1u);
    gKeyDown = true;
    EXPECT_TRUE(EscapeHeld());
    gKeyDown = false;
    EXPECT_TRUE(EscapeHeld()) << "a cancel holds after the key is let go";
  }
  EXPECT_EQ(recorder_.clears, 1);
  const int asked = gKeyAsked;
  VPCancelLatchClear();
  gNow += 1s;
  EXPECT_FALSE(EscapeHeld());
  EXPECT_EQ(gKeyAsked, asked) << "the watch is gone, and its key reader with it";
  EXPECT_EQ(recorder_.shown.size(), 1u);
}

// ---- The terminal's line ----

struct LineCase {
  const char *name;
  const char *language; // LANGUAGE while the line is made
  std::uint64_t items;
  int ms;
  const char *expected;
};

class StatusLineWords : public ::testing::TestWithParam<LineCase> {};

TEST_P(StatusLineWords, SayTheFigureInTheUsersLanguage) {
  const LineCase &c = GetParam();
  vantlow_test::ScopedEnv language("LANGUAGE", c.language);
  vantlow::host::SetUpWords();
  EXPECT_EQ(vantlow::host::ProgressLine({c.items, std::chrono::milliseconds(c.ms)}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Languages, StatusLineWords,
                         ::testing::ValuesIn(std::vector<LineCase>{
                             {"EnglishOne", "en", 1, 300, "vantlow: 1 item so far, 0.3 s"},
                             {"EnglishMany", "en", 12345, 2349,
                              "vantlow: 12345 items so far, 2.3 s"},
                             {"GermanOne", "de", 1, 300, "vantlow: 1 Objekt bisher, 0.3 s"},
                             {"GermanNone", "de", 0, 1000, "vantlow: 0 Objekte bisher, 1.0 s"},
                         }),
                         vantlow_test::RowName());

// On a file (not a terminal) the status line writes nothing at all.
TEST(StatusLine, WritesNothingWhereNoTerminalReads) {
  vantlow_test::TempDir dir;
  const std::string path = dir.path() + "/stderr";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    vantlow::host::StatusLine line(fd);
    ProgressWatch watch(&line, nullptr, {}, &Now);
    gNow += 2s;
    watch.Poll();
  }
  close(fd);
  EXPECT_EQ(vantlow_test::ReadFile(path), "");
}

} // namespace
