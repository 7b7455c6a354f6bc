// The desktop tests' X server, driver and child processes (see x_session.h).
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vantlow::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bits of a 32-bit TrueColor image to 8-bit channels.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would make the shift loop below run forever.
  if (mask == 0) return 0;
  int shift = 0;
  // Finds the lowest set bit of the mask. For example, a mask of 0xF800 gives shift 11 and max 31,
  // and a field value of 16 becomes 16*255/31 = 131.
  while (!((mask >> shift) & 1))
    ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

std::unique_ptr<XServer> XServer::Start(std::string *why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test, even when the test dies without cleaning up. The
    // write end reaches Xvfb as descriptor 3; its chatter goes nowhere.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    // When the write end already is descriptor 3, dup2 would do nothing and leave close-on-exec
    // set, so only the flag is cleared instead.
    const bool passed = fds[1] == 3 ? fcntl(3, F_SETFD, 0) == 0 : dup2(fds[1], 3) == 3;
    // Exit code 126 is used when the descriptors cannot be set up; 127 is used when exec fails.
    if (null < 0 || !passed || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    // With -displayfd, Xvfb writes its display number and a newline to descriptor 3 once it
    // accepts connections.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  // errno is saved before close can overwrite it.
  const int err = pid < 0 ? errno : 0;
  // The parent's write end is closed so that Xvfb's exit gives end-of-file instead of waiting
  // until the deadline.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *why = std::string("Xvfb cannot be started: ") + std::strerror(err);
    return nullptr;
  }
  std::string number;
  pollfd wait = {fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    // The 200 ms poll keeps the 20-second deadline checked even while Xvfb stays silent.
    if (poll(&wait, 1, 200) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    *why = "Xvfb did not say which display it serves";
    return nullptr;
  }
  // For example, "1\n" becomes the display ":1".
  number.erase(number.find('\n'));
  return std::unique_ptr<XServer>(new XServer(pid, ":" + number));
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// Windows come and go while the driver looks at them (a menu closes between
// listing the windows and asking one's size): such a request fails, and the
// caller passes that window over, instead of Xlib ending the process.
int IgnoreXErrors(Display *, XErrorEvent *) {
  // Returning 0 lets the failed request's call return a failure value, which the callers test for.
  return 0;
}

XDriver::XDriver(const std::string &display) : display_(XOpenDisplay(display.c_str())) {
  // XSetErrorHandler is process-wide, so the handler also covers any other Xlib connection in the
  // test process.
  XSetErrorHandler(&IgnoreXErrors);
}

XDriver::~XDriver() {
  if (display_) XCloseDisplay(display_);
}

void XDriver::MoveTo(int x, int y) {
  // Screen -1 means the current screen. Coordinates are absolute on the root window.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  // XSync makes sure the server has processed the event before the caller goes on.
  XSync(display_, False);
}

void XDriver::Click(int button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  XSync(display_, False);
  // The pause between press and release lets the client see a separate press and release.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  XSync(display_, False);
}

void XDriver::Key(unsigned long keysym, bool shift) {
  // A modifier of 0 means no key is held.
  KeyWith(shift ? XK_Shift_L : 0, keysym);
}

void XDriver::KeyWith(unsigned long modifier, unsigned long keysym) {
  const KeyCode modifierCode = modifier ? XKeysymToKeycode(display_, modifier) : 0;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  // The modifier is pressed before the key and released after it, so the client sees the key with
  // the modifier state set.
  if (modifierCode) XTestFakeKeyEvent(display_, modifierCode, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (modifierCode) XTestFakeKeyEvent(display_, modifierCode, False, CurrentTime);
  XSync(display_, False);
}

std::vector<ScreenWindow> XDriver::Windows() {
  std::vector<ScreenWindow> found;
  // XQueryTree overwrites root with the root it reports.
  Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from the bottom of the stacking order to the top, which gives
  // Windows its order.
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a)) continue;
    // Unmapped windows, InputOnly windows and windows of 1x1 pixels or smaller are left out.
    if (a.map_state != IsViewable || a.c_class != InputOutput || a.width <= 1 || a.height <= 1)
      continue;
    found.push_back({children[i], a.x, a.y, a.width, a.height, a.override_redirect != 0});
  }
  if (children) XFree(children);
  return found;
}

std::vector<ScreenWindow> XDriver::WaitForWindows(bool overrideRedirect, size_t count,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<ScreenWindow> previous;
  for (;;) {
    std::vector<ScreenWindow> matching;
    for (const ScreenWindow &w : Windows())
      if (w.overrideRedirect == overrideRedirect) matching.push_back(w);
    // Settled: the same windows twice in a row (a menu may still be placed
    // or resized right after it is mapped).
    if (matching.size() >= count && matching == previous) return matching;
    // The deadline is checked only after comparing, so the last listing still gets its chance.
    if (Clock::now() > deadline) return {};
    previous = matching;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

bool XDriver::WaitForNoWindows(bool overrideRedirect, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Returns true as soon as one listing has no window of that kind.
  while (Clock::now() <= deadline) {
    bool any = false;
    for (const ScreenWindow &w : Windows())
      any = any || w.overrideRedirect == overrideRedirect;
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool XDriver::Screenshot(const std::string &path) {
  return Screenshot(path, {});
}

bool XDriver::Screenshot(const std::string &path, const std::vector<ScreenWindow> &windows) {
  const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
  const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
  int left = 0, top = 0, right = screenWidth, bottom = screenHeight;
  if (!windows.empty()) {
    constexpr int kMargin = 12;
    // The bounds start at the first window, not at the screen edges, so the box is the union of
    // the windows. For example, one window at (100,50) of size 200x100 gives left 88, top 38,
    // right 312 and bottom 162 once the margin is added.
    left = right = windows.front().x;
    top = bottom = windows.front().y;
    for (const ScreenWindow &w : windows) {
      left = std::min(left, w.x);
      top = std::min(top, w.y);
      right = std::max(right, w.x + w.width);
      bottom = std::max(bottom, w.y + w.height);
    }
    // The margin is clamped to the screen, so a window at the edge gets no margin on that side.
    left = std::max(0, left - kMargin);
    top = std::max(0, top - kMargin);
    right = std::min(screenWidth, right + kMargin);
    bottom = std::min(screenHeight, bottom + kMargin);
  }
  const int width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0) return false;
  // The image is read from the root window, so it shows whatever covers that area, not just the
  // windows listed.
  XImage *image =
      XGetImage(display_, DefaultRootWindow(display_), left, top, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return false;
  // The pixbuf has three bytes per pixel and no alpha. Rows may be padded, hence the use of
  // stride.
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  bool saved = false;
  if (pixbuf) {
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        guchar *p = pixels + y * stride + x * 3;
        p[0] = static_cast<guchar>(Channel(pixel, image->red_mask));
        p[1] = static_cast<guchar>(Channel(pixel, image->green_mask));
        p[2] = static_cast<guchar>(Channel(pixel, image->blue_mask));
      }
    }
    saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  XDestroyImage(image);
  return saved;
}

std::string XDriver::WindowType(Window window) {
  const Atom property = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::string name;
  // Only the first 32-bit item of type ATOM is read. Any other type or format leaves name empty.
  if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32) {
    if (char *atom = XGetAtomName(display_, *reinterpret_cast<Atom *>(data))) {
      name = atom;
      XFree(atom);
    }
  }
  if (data) XFree(data);
  const std::string prefix = "_NET_WM_WINDOW_TYPE_";
  // A name without the prefix is returned unchanged.
  return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

std::vector<unsigned long> XDriver::Pixels(const ScreenWindow &window) {
  std::vector<unsigned long> pixels;
  if (window.width <= 0 || window.height <= 0) return pixels;
  // The pixels are read from the root window at the window's position, so overlapping windows show
  // in the result.
  XImage *image = XGetImage(display_, DefaultRootWindow(display_), window.x, window.y,
                            static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  // The pixels are stored row by row, so pixel (x, y) is at y*width + x.
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      pixels.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return pixels;
}

void XDriver::CloseWindow(Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Sends the WM_PROTOCOLS message with WM_DELETE_WINDOW and a timestamp, which asks the client to
  // close the window. The window itself can refuse.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event is delivered to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

} // namespace vantlow::testing
