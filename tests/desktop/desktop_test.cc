// `vantlow --menu` on a real (virtual) desktop: each test starts its own
// Xvfb, runs the built command against a small tree, and plays the user
// through XTEST — keys choose a line of the popup (which shows the plug-in's
// one submenu at once) or open the time-limit window and answer it. What is
// checked is what a user would see: the placeholder that counts while the
// calculation runs, the line on the CLIPBOARD selection after the program
// has ended (read back with xclip), the label that says what was copied,
// the preferences file after OK or Cancel. Screenshots of the menu and the
// windows are kept under test-artifacts/ in the build tree; pixels are
// compared only to tell whether a window's content changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include "child_process.h"
#include "named_rows.h"
#include "notification_service.h"
#include "test_support.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantlow::testing::ScreenWindow;
using vantlow::testing::XDriver;
using vantlow::testing::XServer;
using vantlow_test::Child;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest
using vantlow_test::ReadFile;

// What the plug-in shows for the fixture tree (two files of 5000 and 3
// bytes, two folders): the first line of its submenu.
constexpr char kCountLine[] = "2 files (0 invisible), 2 folders (0 invisible)";

// The placeholder and the copied label are one line of text, marked as
// tooltips for the window manager; the popup is a menu.
constexpr char kLabelType[] = "TOOLTIP";

std::string ArtifactPath(const std::string &name) {
  const fs::path folder = fs::path(VANTLOW_BINARY_DIR) / "test-artifacts";
  fs::create_directories(folder);
  return (folder / name).string();
}

// The processes whose command line has text in it.
std::vector<int> ProcessesNaming(const std::string &text) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    for (char &c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A sanitizer build's settings go on to vantlow, with the toolkit's
// never-freed caches left out of the leak report.
std::vector<std::string> SanitizerEnvironment() {
  std::vector<std::string> environment;
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char *value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  environment.push_back("LSAN_OPTIONS=suppressions=" VANTLOW_SOURCE_DIR
                        "/tests/desktop/toolkit-leaks.supp:print_suppressions=0");
  return environment;
}

bool HaveProgram(const char *name) {
  const char *path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const fs::path candidate = fs::path(list.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string Describe(const ScreenWindow &one, const std::vector<ScreenWindow> &all) {
  auto text = [](const ScreenWindow &w) {
    return std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
           "+" + std::to_string(w.y) + (w.overrideRedirect ? " (override)" : "");
  };
  std::string said = "first seen " + text(one) + "; now";
  for (const ScreenWindow &w : all)
    said += " " + text(w);
  return said + "\n";
}

// One user session: an X server, a home of its own, the tree to look at,
// and the environment `vantlow` runs in.
class DesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: desktop tests skipped";
    std::string why;
    server_ = XServer::Start(&why);
    if (!server_) GTEST_SKIP() << why << ": desktop tests skipped";
    driver_ = std::make_unique<XDriver>(server_->display());
    ASSERT_TRUE(driver_->ok()) << "cannot connect to " << server_->display();

    tree_ = home_.MakeDir("tree");
    home_.MakeFile("tree/a.bin", std::string(5000, 'x'));
    home_.MakeFile("tree/sub/b.txt", "hi\n");
    config_ = home_.MakeDir("config");
    runtime_ = home_.MakeDir("run");
    chmod(runtime_.c_str(), 0700);
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> environment = SanitizerEnvironment();
    const char *path = std::getenv("PATH");
    const std::vector<std::string> session = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                              "HOME=" + home_.path(),
                                              "XDG_CONFIG_HOME=" + config_,
                                              "XDG_RUNTIME_DIR=" + runtime_,
                                              "XDG_DATA_HOME=" + home_.path() + "/data",
                                              "DISPLAY=" + server_->display(),
                                              "GDK_BACKEND=x11",
                                              "GSETTINGS_BACKEND=memory",
                                              "NO_AT_BRIDGE=1",
                                              "LANG=" + lang_};
    environment.insert(environment.end(), session.begin(), session.end());
    return environment;
  }

  // Starts `vantlow --menu TREE` (or the given program, with extra
  // environment) with the pointer at (x, y).
  void Start(const std::string &program = VANTLOW_EXE,
             const std::vector<std::string> &extraEnvironment = {},
             const std::vector<std::string> &extraArguments = {}) {
    driver_->MoveTo(200, 150);
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> argv = {program, "--menu"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    argv.insert(argv.end(), {"--plugins", VANTLOW_PLUGIN_DIR, tree_});
    vantlow_ =
        std::make_unique<Child>(argv, environment, home_.path() + "/out", home_.path() + "/err");
  }

  // Waits for the popup menu: an override-redirect window that is a menu,
  // not a label (the placeholder that counts until the menu is shown, or
  // the label that says what was copied).
  std::optional<ScreenWindow> WaitForMenu(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const ScreenWindow &w : driver_->Windows())
        if (w.overrideRedirect && driver_->WindowType(w.id) != kLabelType) return w;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Starts `vantlow --menu TREE` and waits for the popup.
  std::optional<ScreenWindow> OpenMenu() {
    Start();
    if (!vantlow_->started()) return std::nullopt;
    return WaitForMenu();
  }

  // Chooses a line of the open popup with the keyboard: Down from the top
  // reaches the first line that can be chosen, Up the last.
  void ChooseWithKeys(unsigned long keysym, int times = 1) {
    for (int i = 0; i < times; ++i) {
      driver_->Key(keysym);
      std::this_thread::sleep_for(100ms);
    }
    driver_->Key(XK_Return);
  }

  std::string Diagnostics() const {
    return "stdout: " + ReadFile(home_.path() + "/out") +
           "\nstderr: " + ReadFile(home_.path() + "/err");
  }

  // The preferences files the plug-in wrote.
  std::vector<fs::path> PreferenceFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(fs::path(config_) / "vantlow", ec))
      if (entry.path().extension() == ".plist") files.push_back(entry.path());
    return files;
  }

  void WritePreferences(const std::string &dictBody) {
    fs::create_directories(fs::path(config_) / "vantlow");
    std::ofstream(fs::path(config_) / "vantlow" / (std::string(VANTLOW_BUNDLE_ID) + ".plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dictBody
        << "</dict></plist>\n";
  }

  void TearDown() override {
    vantlow_.reset();
    driver_.reset();
  }

  vantlow_test::TempDir home_;
  std::string tree_, config_, runtime_;
  std::string lang_ = "C.UTF-8"; // LANG in the session
  std::unique_ptr<XServer> server_;
  std::unique_ptr<XDriver> driver_;
  std::unique_ptr<Child> vantlow_;
};

TEST(DesktopMenuWithoutDisplay, SaysSoAndExitsWithUsageStatus) {
  vantlow_test::TempDir home;
  Child vantlow({VANTLOW_EXE, "--menu", "--plugins", VANTLOW_PLUGIN_DIR, home.path()},
                {"PATH=/usr/bin:/bin", "HOME=" + home.path(), SanitizerEnvironment().back()},
                home.path() + "/out", home.path() + "/err");
  ASSERT_TRUE(vantlow.started());
  EXPECT_EQ(std::optional<int>(2), vantlow.Wait(20s));
  EXPECT_NE(std::string::npos, ReadFile(home.path() + "/err").find("display"))
      << ReadFile(home.path() + "/err");
}

// Escape closes the popup: nothing is chosen, nothing copied.
TEST_F(DesktopTest, EscapeClosesTheMenuWithoutChoosing) {
  std::optional<ScreenWindow> menu = OpenMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  driver_->Key(XK_Escape);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_EQ("", ReadFile(home_.path() + "/out"));
  EXPECT_TRUE(ProcessesNaming(tree_).empty()) << "a clipboard keeper stayed without a choice";
}

// A slow calculation (each folder's opening delayed through the system-call
// table): the placeholder at the pointer shows how far the count has got and
// is redrawn as it goes on, while the calculation runs inside the plug-in's
// call; Escape stops it, and the popup then shows the lower bounds.
TEST_F(DesktopTest, PlaceholderCountsAndEscapeStopsTheCalculation) {
  WritePreferences("<key>FileSize-LimitTicks</key><integer>-1</integer>");
  for (int i = 0; i < 60; ++i)
    home_.MakeFile("tree/d" + std::to_string(i) + "/f.txt", "x");
  const auto started = std::chrono::steady_clock::now();
  // The walk alone, on one thread: the read-ahead would take the slowed
  // folders as a slow file system and open them side by side, ending the
  // calculation before it can be watched.
  Start(VANTLOW_WITH_FAULTS_EXE,
        {"VANTLOW_TEST_SYSCALL_DELAY=openat=100000", "VANTLOW_READAHEAD=0"});
  std::vector<ScreenWindow> shown = driver_->WaitForWindows(true, 1, 20s);
  ASSERT_EQ(1u, shown.size()) << "nothing appeared at the pointer\n" << Diagnostics();
  // Said, not judged: a timing belongs in a benchmark.
  RecordProperty("placeholder_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  const ScreenWindow placeholder = shown.front();
  EXPECT_EQ(kLabelType, driver_->WindowType(placeholder.id));
  EXPECT_LE(std::abs(placeholder.x - 200) + std::abs(placeholder.y - 150), 4)
      << "not at the pointer: " << placeholder.x << "," << placeholder.y;

  // Two looks a second apart differ: the count went on.
  std::this_thread::sleep_for(700ms);
  const std::vector<unsigned long> first = driver_->Pixels(placeholder);
  driver_->Screenshot(ArtifactPath("counting-1.png"), {placeholder});
  std::this_thread::sleep_for(1000ms);
  std::vector<ScreenWindow> still = driver_->Windows();
  ASSERT_TRUE(std::find(still.begin(), still.end(), placeholder) != still.end())
      << "the calculation ended too soon to be watched, or the placeholder changed its size\n"
      << Describe(placeholder, still) << Diagnostics();
  const std::vector<unsigned long> second = driver_->Pixels(placeholder);
  driver_->Screenshot(ArtifactPath("counting-2.png"), {placeholder});
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second) << "the placeholder was not redrawn while counting";

  driver_->Key(XK_Escape);
  std::optional<ScreenWindow> menu = WaitForMenu(60s);
  ASSERT_TRUE(menu) << "no menu after Escape\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath("menu-cancelled.png"), {*menu});
  std::this_thread::sleep_for(200ms);
  ChooseWithKeys(XK_Down);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_EQ(0u, ReadFile(home_.path() + "/out").find("more than ")) << Diagnostics();
}

// Started from a file manager nobody reads standard error: when there is no
// menu to show, a window says why.
TEST_F(DesktopTest, NoMenuToShowIsExplainedInAWindow) {
  tree_ = home_.path() + "/gone";
  driver_->MoveTo(200, 150);
  vantlow_ = std::make_unique<Child>(
      std::vector<std::string>{VANTLOW_EXE, "--menu", "--plugins", VANTLOW_PLUGIN_DIR, tree_},
      Environment(), home_.path() + "/out", home_.path() + "/err");
  std::vector<ScreenWindow> windows = driver_->WaitForWindows(false, 1, 20s);
  ASSERT_FALSE(windows.empty()) << "no window explained the problem\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath("problem.png"), windows);
  driver_->CloseWindow(windows.back().id);
  EXPECT_EQ(std::optional<int>(2), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_NE(std::string::npos, ReadFile(home_.path() + "/err").find("no PATH left"))
      << Diagnostics();
}

// With a second plug-in the popup keeps the whole menu: its last item is
// the Sizes submenu, which opens (and is filled in) as a user opens it.
TEST_F(DesktopTest, SeveralPluginsKeepTheWholeMenu) {
  if (!HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
  const std::string plugins = home_.MakeDir("more-plugins");
  fs::copy(fs::path(VANTLOW_FIXTURE_PLUGIN_DIR) / "FixturePlugin.plugin",
           fs::path(plugins) / "FixturePlugin.plugin", fs::copy_options::recursive);
  WritePreferences("<key>FileSize-LazyCalc</key><true/>");
  Start(VANTLOW_EXE, {}, {"--plugins", plugins});
  std::optional<ScreenWindow> menu = WaitForMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  std::this_thread::sleep_for(200ms);
  driver_->Key(XK_Up); // Sizes, the last item
  std::this_thread::sleep_for(100ms);
  driver_->Key(XK_Right); // opens it: its first line is selected
  std::vector<ScreenWindow> menus;
  for (int i = 0; i < 100 && menus.size() < 2; ++i) {
    menus.clear();
    for (const ScreenWindow &w : driver_->Windows())
      if (w.overrideRedirect && driver_->WindowType(w.id) != kLabelType) menus.push_back(w);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(2u, menus.size()) << "the submenu did not open\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath("menu-two-plugins.png"), menus);
  driver_->Key(XK_Return);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_NE(std::string::npos, ReadFile(home_.path() + "/out").find(kCountLine)) << Diagnostics();
}

// A path that was left out is said in the popup itself, below the lines,
// where a user who started it from a file manager sees it; a line chosen
// then is carried out, and the status still says, as du does, that not
// everything asked for was measured.
TEST_F(DesktopTest, LeftOutPathIsShownInThePopup) {
  std::optional<ScreenWindow> plain = OpenMenu();
  ASSERT_TRUE(plain) << "no popup appeared\n" << Diagnostics();
  driver_->Key(XK_Escape);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  ASSERT_TRUE(driver_->WaitForNoWindows(true, 5s));

  Start(VANTLOW_EXE, {}, {"--no-clipboard", home_.path() + "/gone"});
  std::optional<ScreenWindow> menu = WaitForMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath("menu-left-out.png"), {*menu});
  // A separator and one more line.
  EXPECT_GT(menu->height, plain->height) << Diagnostics();
  std::this_thread::sleep_for(200ms);
  ChooseWithKeys(XK_Down);
  EXPECT_EQ(std::optional<int>(1), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_NE(std::string::npos, ReadFile(home_.path() + "/out").find(kCountLine)) << Diagnostics();
}

// A language whose locale may not be installed (as on a minimal system):
// the popup appears in it, and standard error holds the program's own lines
// only, with no word from the toolkit about the locale.
TEST_F(DesktopTest, LanguageWithoutItsLocaleBringsNoToolkitWarning) {
  lang_ = "de_DE.UTF-8";
  Start(VANTLOW_EXE, {}, {home_.path() + "/gone"});
  std::optional<ScreenWindow> menu = WaitForMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath("menu-german.png"), {*menu});
  driver_->Key(XK_Escape);
  EXPECT_EQ(std::optional<int>(1), vantlow_->Wait(20s)) << Diagnostics();
  std::istringstream err(ReadFile(home_.path() + "/err"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(err, line);)
    lines.push_back(line);
  ASSERT_EQ(1u, lines.size()) << Diagnostics();
  EXPECT_EQ(0u, lines[0].rfind("vantlow: " + home_.path() + "/gone: ", 0)) << Diagnostics();
}

// Where a notification service runs, it says what was copied, and no label
// appears.
TEST_F(DesktopTest, NotificationSaysWhatWasCopied) {
  std::string why;
  std::unique_ptr<vantlow::testing::NotificationService> service =
      vantlow::testing::NotificationService::Start(&why);
  if (!service) GTEST_SKIP() << why;
  Start(VANTLOW_EXE, {"DBUS_SESSION_BUS_ADDRESS=" + service->address()}, {"--no-clipboard"});
  std::optional<ScreenWindow> menu = WaitForMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  std::this_thread::sleep_for(200ms);
  ChooseWithKeys(XK_Down);
  const std::vector<vantlow::testing::Notification> said = service->WaitForNotifications(20s);
  ASSERT_EQ(1u, said.size()) << Diagnostics();
  EXPECT_EQ(kCountLine, said.front().body);
  EXPECT_FALSE(said.front().summary.empty());
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_TRUE(driver_->WaitForNoWindows(true, 1s)) << "a label appeared as well";
}

struct ClickCase {
  const char *name;
  bool deferred; // the plug-in measures only when the submenu opens
};

class MenuClickTest : public DesktopTest, public ::testing::WithParamInterface<ClickCase> {};

// The line clicked in the submenu is on the clipboard after vantlow has
// gone: nobody else (no clipboard manager runs here) keeps it but the
// program's own background process.
TEST_P(MenuClickTest, ClickedLineStaysOnClipboardAfterExit) {
  if (!HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
  const ClickCase &c = GetParam();
  if (c.deferred) WritePreferences("<key>FileSize-LazyCalc</key><true/>");

  std::optional<ScreenWindow> menu = OpenMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();
  driver_->Screenshot(ArtifactPath(std::string("menu-") + c.name + ".png"), {*menu});

  // The first line that can be chosen is the count, under the title.
  std::this_thread::sleep_for(200ms);
  ChooseWithKeys(XK_Down);
  // No notification service runs here: a label at the pointer says what
  // was copied, for a moment.
  std::vector<ScreenWindow> label = driver_->WaitForWindows(true, 1, 10s);
  ASSERT_EQ(1u, label.size()) << "nothing said what was copied\n" << Diagnostics();
  EXPECT_EQ(kLabelType, driver_->WindowType(label.front().id));
  driver_->Screenshot(ArtifactPath(std::string("copied-") + c.name + ".png"), label);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_TRUE(driver_->WaitForNoWindows(true, 5s));
  EXPECT_NE(std::string::npos, ReadFile(home_.path() + "/out").find(kCountLine)) << Diagnostics();

  Child xclip({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, Environment(),
              home_.path() + "/clip", home_.path() + "/clip-err");
  ASSERT_EQ(std::optional<int>(0), xclip.Wait(10s)) << ReadFile(home_.path() + "/clip-err");
  EXPECT_EQ(kCountLine, ReadFile(home_.path() + "/clip")) << Diagnostics();

  // What kept the line (a process of vantlow's, nothing else runs here)
  // goes away once another program takes the clipboard.
  EXPECT_EQ(1u, ProcessesNaming(tree_).size());
  Child other({"/bin/sh", "-c", "printf other | xclip -i -selection clipboard"}, Environment(),
              "/dev/null", "/dev/null");
  ASSERT_EQ(std::optional<int>(0), other.Wait(10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ProcessesNaming(tree_).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ProcessesNaming(tree_).empty()) << "the clipboard keeper did not leave";
}

const ClickCase kClickCases[] = {{"Immediate", false}, {"Deferred", true}};
INSTANTIATE_TEST_SUITE_P(Modes, MenuClickTest, ::testing::ValuesIn(kClickCases),
                         vantlow_test::RowName());

struct DialogCase {
  const char *name;
  // Keys after the window appears, focus on OK: Shift-Tab reaches the
  // checkbox, Space toggles it, then the answer.
  std::vector<std::pair<unsigned long, bool>> keys;
  bool closeWindow; // then the window is closed as a window manager would
  bool saved;       // the choice reached the preferences file
};

class SetupDialogTest : public DesktopTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(SetupDialogTest, AnswerDecidesWhatIsSaved) {
  const DialogCase &c = GetParam();
  std::optional<ScreenWindow> menu = OpenMenu();
  ASSERT_TRUE(menu) << "no popup appeared\n" << Diagnostics();

  // "Time Limit…" is the last line.
  std::this_thread::sleep_for(200ms);
  ChooseWithKeys(XK_Up);
  std::vector<ScreenWindow> windows = driver_->WaitForWindows(false, 1, 20s);
  ASSERT_FALSE(windows.empty()) << "the window did not open\n" << Diagnostics();
  const ScreenWindow &dialog = windows.back();
  driver_->MoveTo(dialog.x + dialog.width / 2, dialog.y + 10); // focus follows the pointer
  std::this_thread::sleep_for(300ms);
  driver_->Screenshot(ArtifactPath(std::string("dialog-") + c.name + ".png"), {dialog});

  for (const auto &[keysym, shift] : c.keys) {
    driver_->Key(keysym, shift);
    std::this_thread::sleep_for(100ms);
  }
  if (c.closeWindow) driver_->CloseWindow(dialog.id);
  ASSERT_EQ(std::optional<int>(0), vantlow_->Wait(20s)) << Diagnostics();
  EXPECT_TRUE(driver_->WaitForNoWindows(false, 5s));

  const std::vector<fs::path> files = PreferenceFiles();
  if (!c.saved) {
    EXPECT_TRUE(files.empty()) << "a cancelled window saved something";
    return;
  }
  ASSERT_EQ(1u, files.size());
  const std::string plist = ReadFile(files.front().string());
  const size_t key = plist.find("<key>FileSize-LazyCalc</key>");
  ASSERT_NE(std::string::npos, key) << plist;
  EXPECT_EQ(plist.find("<true/>", key), plist.find_first_of('<', key + 28)) << plist;
}

const DialogCase kDialogCases[] = {
    {"OkSavesTheChange",
     {{XK_Tab, true}, {XK_space, false}, {XK_Tab, false}, {XK_Return, false}},
     false,
     true},
    {"CancelSavesNothing",
     {{XK_Tab, true}, {XK_space, false}, {XK_Tab, false}, {XK_Tab, false}, {XK_space, false}},
     false,
     false},
    {"EscapeSavesNothing", {{XK_Tab, true}, {XK_space, false}, {XK_Escape, false}}, false, false},
    {"ClosingTheWindowSavesNothing", {{XK_Tab, true}, {XK_space, false}}, true, false},
};
INSTANTIATE_TEST_SUITE_P(Answers, SetupDialogTest, ::testing::ValuesIn(kDialogCases),
                         vantlow_test::RowName());

// ---- The terminal and the popup say the same thing ----

// One case both front ends meet: the arguments (TREE and HOME stand for the
// fixture's folders), the file-system fault the command runs with, whether
// it runs as a copy outside the build tree (where it finds no plug-in), and
// what it must say and end with.
struct AgreementCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> faults; // VANTLOW_TEST_SYSCALL_* settings
  bool outsideBuildTree;
  const char *said; // part of the line both say
  int status;
};

const AgreementCase kAgreementCases[] = {
    // A PATH left out while the others are measured: status 1, as du says it.
    {"MissingPath", {"HOME/gone", "TREE"}, {}, false, "/gone: No such file or directory", 1},
    {"UnreadablePath",
     {"HOME/locked", "TREE"},
     {"VANTLOW_TEST_SYSCALL_FAIL=statx=1,locked", "VANTLOW_TEST_SYSCALL_ERRNO=13"},
     false,
     "/locked: Permission denied",
     1},
    {"PluginsNotAFolder", {"--plugins", "HOME/none", "TREE"}, {}, false, "--plugins ", 2},
    {"NoPluginFound", {"TREE"}, {}, true, "no plug-in found (searched: ", 2},
};

class FrontEndAgreementTest : public DesktopTest,
                              public ::testing::WithParamInterface<AgreementCase> {
protected:
  // The case's command and arguments, with --menu first for the popup.
  std::vector<std::string> Command(const std::string &exe, bool menu) const {
    std::vector<std::string> argv = {exe};
    if (menu) argv.push_back("--menu");
    for (std::string arg : GetParam().args) {
      if (arg.rfind("TREE", 0) == 0) arg = tree_ + arg.substr(4);
      if (arg.rfind("HOME", 0) == 0) arg = home_.path() + arg.substr(4);
      argv.push_back(arg);
    }
    return argv;
  }

  // Runs the command, and for the popup plays a user who dismisses whatever
  // appears: Escape on the menu, the close button on a window. The exit
  // status, and the program's own lines on standard error.
  std::pair<std::optional<int>, std::vector<std::string>> RunFrontEnd(const std::string &exe,
                                                                      bool menu) {
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), GetParam().faults.begin(), GetParam().faults.end());
    const std::string err = home_.path() + (menu ? "/menu-err" : "/terminal-err");
    Child child(Command(exe, menu), environment, home_.path() + "/out", err);
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(status = child.Wait(200ms)) && std::chrono::steady_clock::now() < deadline) {
      for (const ScreenWindow &window : driver_->Windows()) {
        if (window.overrideRedirect) {
          driver_->MoveTo(window.x + 5, window.y + 5);
          driver_->Key(XK_Escape);
        } else {
          driver_->CloseWindow(window.id);
        }
      }
    }
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(err));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("vantlow: ", 0) == 0) lines.push_back(line);
    return {status, lines};
  }
};

TEST_P(FrontEndAgreementTest, BothSayTheSameAndEndAlike) {
  const AgreementCase &c = GetParam();
  home_.MakeFile("locked", "x");
  std::string exe = VANTLOW_WITH_FAULTS_EXE;
  if (c.outsideBuildTree) {
    exe = home_.MakeDir("prefix/bin") + "/vantlow";
    fs::copy_file(VANTLOW_WITH_FAULTS_EXE, exe);
  }
  const auto [terminalStatus, terminalLines] = RunFrontEnd(exe, false);
  const auto [menuStatus, menuLines] = RunFrontEnd(exe, true);
  EXPECT_EQ(std::optional<int>(c.status), terminalStatus);
  EXPECT_EQ(std::optional<int>(c.status), menuStatus);
  EXPECT_EQ(terminalLines, menuLines);
  ASSERT_FALSE(terminalLines.empty());
  EXPECT_NE(std::string::npos, terminalLines.front().find(c.said)) << terminalLines.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontEndAgreementTest, ::testing::ValuesIn(kAgreementCases),
                         vantlow_test::RowName());

} // namespace
