// Handing text to the desktop clipboard, against fake clipboard tools on a
// PATH of the test's own (no real clipboard is ever touched): which tool is
// used under which display, what it receives, how a failing, hanging or
// non-reading tool is reported, and the terminal's OSC 52 sequence.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using vantlow::host::ClipboardResult;
using vantlow::host::ClipboardSettings;
using vantlow::host::CopyToClipboard;
using vantlow::host::Osc52Sequence;
using namespace vantlow_test;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

// kHangs never finishes, and kIgnoresInput exits at once without reading its input.
enum class Behaviour { kCopies, kFails, kHangs, kIgnoresInput };

struct Tool {
  const char *name;
  Behaviour behaviour;
};

// A folder of fake tools that becomes the whole PATH while the fixture
// lives. Each tool records its arguments in <name>.args and its input in
// <name>.in.
class ClipboardTest : public testing::Test {
protected:
  // PATH becomes only the fake tool folder, so a real clipboard tool is never found. An unset PATH
  // is saved as "", and TearDown then sets PATH to empty rather than unsetting it.
  void SetUp() override {
    const char *path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    bin_ = dir_.MakeDir("bin");
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // Every script first writes each argument on its own line to <name>.args. The behaviour then
  // follows, using absolute /bin paths because PATH holds only the fake folder.
  void Install(const Tool &tool) {
    std::string record = dir_.path() + "/" + tool.name;
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".args'\n";
    switch (tool.behaviour) {
    case Behaviour::kCopies:
      body += "/bin/cat > '" + record + ".in'\nexit 0\n";
      break;
    case Behaviour::kFails:
      // Exit status 3 is what the FailingWlCopy row expects to see quoted in its description.
      body += "/bin/cat > '" + record + ".in'\nexit 3\n";
      break;
    case Behaviour::kHangs:
      // exec replaces the shell with sleep, so a timeout that stops the tool's process stops the
      // sleep itself.
      body += "exec /bin/sleep 30\n";
      break;
    case Behaviour::kIgnoresInput:
      body += "exit 0\n";
      break;
    }
    std::string file = dir_.MakeFile(std::string("bin/") + tool.name, body);
    // Without the execute bits the script would not be run from PATH.
    chmod(file.c_str(), 0755);
  }
  std::string Received(const char *tool) { return ReadFile(dir_.path() + "/" + tool + ".in"); }
  std::string Arguments(const char *tool) { return ReadFile(dir_.path() + "/" + tool + ".args"); }
  // Every script writes its .args file before anything else, so the file's existence shows the
  // tool was started, even one that hangs or fails.
  bool Ran(const char *tool) {
    return access((dir_.path() + "/" + tool + ".args").c_str(), F_OK) == 0;
  }

  TempDir dir_;
  std::string bin_;
  std::string savedPath_;
};

// wayland and display fill the two display settings, and terminal says whether the pipe is offered
// as the terminal. method and describe are what the result must report.
struct Case {
  const char *name;
  std::string wayland;
  std::string display;
  std::vector<Tool> tools;
  bool terminal;
  const char *method; // empty: not copied
  std::string describe;
};

// Rows trace the order tried: wl-copy under Wayland, then xclip, then xsel when an X11 display is
// set, then the terminal. A failing wl-copy falls through to xclip and is still named in the
// description.
const Case kCases[] = {
    {"WaylandUsesWlCopy",
     "wayland-0",
     ":0",
     {{"wl-copy", Behaviour::kCopies}, {"xclip", Behaviour::kCopies}},
     true,
     "wl-copy",
     "copied to the clipboard with wl-copy"},
    {"X11UsesXclip",
     "",
     ":0",
     {{"wl-copy", Behaviour::kCopies}, {"xclip", Behaviour::kCopies}, {"xsel", Behaviour::kCopies}},
     true,
     "xclip",
     "copied to the clipboard with xclip"},
    {"X11WithoutXclipUsesXsel",
     "",
     ":0",
     {{"xsel", Behaviour::kCopies}},
     false,
     "xsel",
     "copied to the clipboard with xsel"},
    {"FailingWlCopyFallsBackAndIsTold",
     "wayland-0",
     ":0",
     {{"wl-copy", Behaviour::kFails}, {"xclip", Behaviour::kCopies}},
     false,
     "xclip",
     "copied to the clipboard with xclip (wl-copy failed (exit status 3))"},
    {"NoToolUsesTheTerminal",
     "wayland-0",
     ":0",
     {},
     true,
     "the terminal (OSC 52)",
     "sent to the terminal as a copy request (OSC 52)"},
    {"NoDisplayUsesTheTerminal",
     "",
     "",
     {{"wl-copy", Behaviour::kCopies}},
     true,
     "the terminal (OSC 52)",
     "sent to the terminal as a copy request (OSC 52)"},
    {"NothingAtAll",
     "",
     "",
     {{"wl-copy", Behaviour::kCopies}},
     false,
     "",
     "not copied to the clipboard: no Wayland or X11 display and no terminal"},
    {"DisplayButNoTool",
     "",
     ":0",
     {},
     false,
     "",
     "not copied to the clipboard: no clipboard tool (wl-copy, xclip, xsel) is installed"},
    {"HangingToolIsStopped",
     "",
     ":0",
     {{"xclip", Behaviour::kHangs}},
     false,
     "",
     "not copied to the clipboard: xclip failed (did not finish in time)"},
};

class ClipboardChoiceTest : public ClipboardTest, public testing::WithParamInterface<Case> {};

TEST_P(ClipboardChoiceTest, UsesTheFirstWayThatWorks) {
  const Case &c = GetParam();
  for (const Tool &tool : c.tools)
    Install(tool);
  // The pipe stands in as the terminal; its read end collects whatever the OSC 52 path writes.
  int terminal[2] = {-1, -1};
  ASSERT_EQ(pipe(terminal), 0);
  ClipboardSettings settings;
  settings.waylandDisplay = c.wayland;
  settings.display = c.display;
  settings.terminalFd = c.terminal ? terminal[1] : -1;
  // Half a second keeps the hanging row, whose tool sleeps for 30 seconds, short.
  settings.toolTimeout = std::chrono::milliseconds(500);
  // A line break and UTF-8 bytes check that the text reaches the tool unchanged.
  const std::string text = "Total: 12 KB (5,006 bytes)\nCaf\xC3\xA9\n";

  ClipboardResult result = CopyToClipboard(text, settings);
  // Closing the write end first lets the read loop reach end of file even when nothing was
  // written; otherwise read would block.
  close(terminal[1]);
  std::string written;
  char buffer[512];
  for (ssize_t n; (n = read(terminal[0], buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<size_t>(n));
  close(terminal[0]);

  // A row with an empty method expects nothing copied.
  EXPECT_EQ(result.copied, *c.method != '\0');
  EXPECT_EQ(result.method, c.method);
  EXPECT_EQ(result.Describe(), c.describe);
  // Only the terminal path may write to the fd; a tool path must leave it empty and must have
  // received the text exactly.
  if (std::string(c.method) == "the terminal (OSC 52)") {
    EXPECT_EQ(written, Osc52Sequence(text));
  } else {
    EXPECT_EQ(written, "");
    if (*c.method) {
      EXPECT_EQ(Received(c.method), text);
    }
  }
  // No tool runs for a display that is not there.
  if (c.wayland.empty()) {
    EXPECT_FALSE(Ran("wl-copy"));
  }
  if (c.display.empty()) {
    EXPECT_FALSE(Ran("xclip"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClipboardChoiceTest, testing::ValuesIn(kCases), RowName());

// Setting only an X11 display makes xclip the first choice. Removing xclip's script then sends the
// second copy to xsel. Each .args line is one argument.
TEST_F(ClipboardTest, ToolsGetTheClipboardSelection) {
  Install({"xclip", Behaviour::kCopies});
  Install({"xsel", Behaviour::kCopies});
  ClipboardSettings settings;
  settings.display = ":0";
  ASSERT_TRUE(CopyToClipboard("x", settings).copied);
  EXPECT_EQ(Arguments("xclip"), "-selection\nclipboard\n-in\n");
  unlink((bin_ + "/xclip").c_str());
  ASSERT_TRUE(CopyToClipboard("x", settings).copied);
  EXPECT_EQ(Arguments("xsel"), "--clipboard\n--input\n");
}

TEST_F(ClipboardTest, ToolThatStopsReadingDoesNotEndTheProgram) {
  // More than a pipe holds: the write meets a closed pipe, which must be
  // reported, not raise SIGPIPE here.
  Install({"wl-copy", Behaviour::kIgnoresInput});
  ClipboardSettings settings;
  settings.waylandDisplay = "wayland-0";
  // 1 << 20 is 1,048,576 bytes. The tool exits without reading, so the write fails with EPIPE,
  // reported as "Broken pipe".
  ClipboardResult result = CopyToClipboard(std::string(1 << 20, 'x'), settings);
  EXPECT_FALSE(result.copied);
  EXPECT_EQ(result.Describe(),
            "not copied to the clipboard: wl-copy failed (could not take the text (Broken pipe))");
}

// One base64 vector: the input text and its encoding.
struct Base64Case {
  const char *name;
  std::string text;
  std::string encoded;
};

class Osc52Test : public testing::TestWithParam<Base64Case> {};

TEST_P(Osc52Test, EncodesTheTextInBase64) {
  // The sequence is ESC ] 52 ; c ; then the base64 text, then BEL. For "foob", the group "foo"
  // gives "Zm9v" and the leftover "b" gives "Yg==".
  EXPECT_EQ(Osc52Sequence(GetParam().text), "\x1b]52;c;" + GetParam().encoded + "\x07");
}

// The test vectors of RFC 4648, and text beyond ASCII.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Osc52Test,
                         testing::Values(Base64Case{"Empty", "", ""},
                                         Base64Case{"OneByte", "f", "Zg=="},
                                         Base64Case{"TwoBytes", "fo", "Zm8="},
                                         Base64Case{"ThreeBytes", "foo", "Zm9v"},
                                         Base64Case{"FourBytes", "foob", "Zm9vYg=="},
                                         Base64Case{"SixBytes", "foobar", "Zm9vYmFy"},
                                         Base64Case{"Utf8", "\xC3\xA9\n", "w6kK"}),
                         RowName());

} // namespace
