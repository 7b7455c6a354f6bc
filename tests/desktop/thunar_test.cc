// A real file manager: Thunar (Debian's), on the private Xvfb, with a
// session bus of its own (dbus-run-session) and a home whose uca.xml comes
// from vantlow-install-launchers. The test plays the user: select the two
// items of a folder (one with a space in its name), right-click them,
// choose "Vantlow Sizes", choose the count line in vantlow's popup, and
// read the clipboard back. Skipped with a message where Thunar, Xvfb,
// dbus-run-session or xclip is missing. Screenshots of each step are kept
// under test-artifacts/.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "child_process.h"
#include "test_support.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantlow::testing::ScreenWindow;
using vantlow::testing::XDriver;
using vantlow::testing::XServer;
using vantlow_test::Child;
using vantlow_test::ReadFile;

std::string ArtifactPath(const std::string &name) {
  const fs::path folder = fs::path(VANTLOW_BINARY_DIR) / "test-artifacts";
  fs::create_directories(folder);
  return (folder / name).string();
}

bool Installed(const char *program) {
  return access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0;
}

// The windows the user sees now that are not in before.
std::vector<ScreenWindow> NewWindows(XDriver &driver, const std::vector<ScreenWindow> &before,
                                     bool overrideRedirect, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<ScreenWindow> found;
    for (const ScreenWindow &w : driver.Windows()) {
      bool old = false;
      for (const ScreenWindow &b : before)
        old = old || b.id == w.id;
      if (!old && w.overrideRedirect == overrideRedirect && w.width > 1 && w.height > 1)
        found.push_back(w);
    }
    if (!found.empty()) return found;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

TEST(ThunarTest, VantlowSizesFromThunarsMenuCopiesTheCount) {
  for (const char *program : {"thunar", "Xvfb", "dbus-run-session", "xclip"})
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed: Thunar test skipped";
  std::string why;
  std::unique_ptr<XServer> server = XServer::Start(&why);
  if (!server) GTEST_SKIP() << why << ": Thunar test skipped";
  XDriver driver(server->display());
  ASSERT_TRUE(driver.ok());

  vantlow_test::TempDir home;
  const std::string folder = home.MakeDir("work");
  home.MakeFile("work/a file.txt", "12345");
  home.MakeFile("work/b.txt", "123");
  const std::string runtime = home.MakeDir("run");
  chmod(runtime.c_str(), 0700);
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                                "HOME=" + home.path(),
                                                "XDG_RUNTIME_DIR=" + runtime,
                                                "DISPLAY=" + server->display(),
                                                "GDK_BACKEND=x11",
                                                "NO_AT_BRIDGE=1",
                                                "LANG=C.UTF-8",
                                                "XDG_CONFIG_DIRS=/etc/xdg"};

  // The user's launchers, naming the built vantlow.
  Child install({"/bin/sh", VANTLOW_SOURCE_DIR "/launchers/vantlow-install-launchers", "--program",
                 VANTLOW_EXE},
                environment, home.path() + "/install-out", home.path() + "/install-err");
  ASSERT_EQ(std::optional<int>(0), install.Wait(30s)) << ReadFile(home.path() + "/install-err");

  driver.MoveTo(500, 400);
  Child thunar({"/usr/bin/dbus-run-session", "--", "/usr/bin/thunar", folder}, environment,
               home.path() + "/thunar-out", home.path() + "/thunar-err");
  std::vector<ScreenWindow> windows = NewWindows(driver, {}, false, 30s);
  ASSERT_FALSE(windows.empty()) << "Thunar showed no window\n"
                                << ReadFile(home.path() + "/thunar-err");
  std::this_thread::sleep_for(2s); // it fills the view
  const ScreenWindow window = windows.back();
  driver.Screenshot(ArtifactPath("thunar-1-window.png"), {window});

  // Both items selected: a click on an empty place of the view, then
  // Ctrl-A; then a right-click on a selected item, found by the selection's
  // colour in the view (right of the side pane, below the tool bar).
  driver.MoveTo(window.x + window.width - 40, window.y + window.height - 60);
  driver.Click();
  std::this_thread::sleep_for(300ms);
  driver.KeyWith(XK_Control_L, XK_a);
  std::this_thread::sleep_for(500ms);
  driver.Screenshot(ArtifactPath("thunar-2-selected.png"), {window});
  const std::vector<unsigned long> pixels = driver.Pixels(window);
  std::optional<std::pair<int, int>> selected;
  for (int y = window.height / 5; y < window.height && !selected; ++y) {
    for (int x = window.width / 3; x < window.width && !selected; ++x) {
      const unsigned long p = pixels[static_cast<size_t>(y) * window.width + x];
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (b > 180 && r < 110 && g > 90 && g < 170) selected = {{x, y}};
    }
  }
  ASSERT_TRUE(selected) << "no selected item to be seen";
  const std::vector<ScreenWindow> before = driver.Windows();
  driver.MoveTo(window.x + selected->first + 3, window.y + selected->second + 3);
  std::this_thread::sleep_for(200ms);
  driver.Click(3);
  std::vector<ScreenWindow> menus = NewWindows(driver, before, true, 10s);
  ASSERT_FALSE(menus.empty()) << "no context menu";
  std::this_thread::sleep_for(300ms);
  driver.Screenshot(ArtifactPath("thunar-3-context-menu.png"), menus);

  // "Vantlow Sizes" is the custom action just above "Properties...", the
  // menu's last item: Up twice from the bottom.
  const std::vector<ScreenWindow> withMenu = driver.Windows();
  driver.Key(XK_Up);
  std::this_thread::sleep_for(150ms);
  driver.Key(XK_Up);
  std::this_thread::sleep_for(150ms);
  driver.Screenshot(ArtifactPath("thunar-4-vantlow-sizes.png"), menus);
  driver.Key(XK_Return);

  // vantlow's popup: a menu window (not its counting label), which shows
  // the Sizes lines at once; the count line is the first that can be chosen.
  std::optional<ScreenWindow> popup;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!popup && std::chrono::steady_clock::now() < deadline) {
    for (const ScreenWindow &w : NewWindows(driver, withMenu, true, 100ms))
      if (driver.WindowType(w.id) != "TOOLTIP") popup = w;
  }
  ASSERT_TRUE(popup) << "vantlow's popup did not appear\n" << ReadFile(home.path() + "/thunar-err");
  std::this_thread::sleep_for(300ms);
  driver.Screenshot(ArtifactPath("thunar-5-popup.png"), {window, *popup});
  driver.Key(XK_Down);
  std::this_thread::sleep_for(150ms);
  driver.Key(XK_Return);
  std::this_thread::sleep_for(2500ms); // the label that says what was copied

  Child xclip({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, environment,
              home.path() + "/clip", home.path() + "/clip-err");
  ASSERT_EQ(std::optional<int>(0), xclip.Wait(10s)) << ReadFile(home.path() + "/clip-err");
  EXPECT_EQ("2 files (0 invisible), 0 folders (0 invisible)", ReadFile(home.path() + "/clip"))
      << ReadFile(home.path() + "/thunar-err");
}

} // namespace
