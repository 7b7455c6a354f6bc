// The host and its terminal (see terminal.h). The modes in force before a
// change are kept in process-wide state so that the signal handlers can put
// them back: only one change is ever in force (a plug-in call and the
// interactive menu never overlap), and everything a handler touches is an
// atomic or written before the atomic flag that publishes it.
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <Carbon/Keyboard.h>

#include "write_all.h"

namespace vantlow::host {
namespace {

constexpr unsigned char kEscape = 0x1b;
// How long the rest of an escape sequence may take to arrive: a terminal
// sends a sequence in one write, so a longer gap means a lone Escape.
constexpr int kEscapeGapMs = 40;
constexpr std::string_view kLeaveAltScreen = "\x1b[?25h\x1b[?1049l";
constexpr std::string_view kEnterAltScreen = "\x1b[?1049h\x1b[?25l";

std::atomic<int> gTtyFd{-1};
termios gSavedModes{}; // valid while gModesChanged
std::atomic<bool> gModesChanged{false};
termios gAppliedModes{}; // the modes set in their place, valid while gModesApplied
std::atomic<bool> gModesApplied{false};
std::atomic<bool> gAltScreen{false};
std::atomic<bool> gInPluginCall{false};
std::atomic<int> gInterrupts{0};

// Async-signal-safe: write and tcsetattr only.
void RestoreTerminal() {
  int fd = gTtyFd.load();
  if (fd < 0) return;
  if (gAltScreen.exchange(false)) WriteAll(fd, kLeaveAltScreen);
  gModesApplied.store(false);
  if (gModesChanged.exchange(false)) tcsetattr(fd, TCSANOW, &gSavedModes);
}

// Keeps the terminal's present modes for RestoreTerminal and applies
// `change` to a copy; false when the terminal cannot be read or set.
template <class Change> bool ChangeModes(int fd, Change change) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return false;
  gSavedModes = modes;
  gTtyFd.store(fd);
  gModesChanged.store(true);
  change(&modes);
  if (tcsetattr(fd, TCSANOW, &modes) != 0) {
    gModesChanged.store(false);
    return false;
  }
  gAppliedModes = modes;
  gModesApplied.store(true);
  return true;
}

void OnInterrupt(int) {
  int savedErrno = errno;
  if (gInPluginCall.load() && gInterrupts.fetch_add(1) == 0) {
    VPCancelLatchSet();
    errno = savedErrno;
    return;
  }
  RestoreTerminal();
  _exit(130);
}

// The program was stopped (Ctrl-Z) and goes on: the shell has put its own
// modes on the terminal meanwhile, so the ones in force before the stop are
// set again. Async-signal-safe: tcsetattr only.
void OnContinue(int) {
  const int savedErrno = errno;
  const int fd = gTtyFd.load();
  if (fd >= 0 && gModesApplied.load()) tcsetattr(fd, TCSANOW, &gAppliedModes);
  errno = savedErrno;
}

void OnTerminate(int signal) {
  RestoreTerminal();
  // SA_RESETHAND has put back the default action; the signal is blocked
  // while this runs and is delivered again when it returns.
  raise(signal);
}

// Faults: the terminal is restored, then the handling the program had
// before (the default, or a sanitizer's report) takes over.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction gFaultOld[kFaultCount] {};

void OnFault(int signal, siginfo_t *info, void *) {
  RestoreTerminal();
  for (size_t i = 0; i < kFaultCount; ++i)
    if (kFaultSignals[i] == signal) sigaction(signal, &gFaultOld[i], nullptr);
  // A fault the kernel raised happens again when this returns; one sent by
  // a process is sent again.
  if (info->si_code <= 0) raise(signal);
}

// True when text (which begins with ESC '[') reports Ctrl-period: the
// "CSI u" form (46;5u) or xterm's modifyOtherKeys form (27;5;46~).
bool IsControlPeriod(std::string_view sequence) {
  return sequence == "\x1b[46;5u" || sequence == "\x1b[27;5;46~";
}

// The length of the control sequence at the start of text (ESC '[' params
// final), or 0 when it is not complete yet.
size_t CsiLength(std::string_view text) {
  for (size_t i = 2; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
  }
  return 0;
}

} // namespace

// ---- Tty ----

std::unique_ptr<Tty> Tty::Open() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Tty>(new Tty(fd));
}

Tty::~Tty() {
  if (gTtyFd.load() == fd_) {
    RestoreTerminal();
    gTtyFd.store(-1);
  }
  close(fd_);
}

bool Tty::Write(const std::string_view &text) const {
  return WriteAll(fd_, text);
}

void Tty::Size(int *rows, int *columns) const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    *rows = size.ws_row;
    *columns = size.ws_col;
  } else {
    *rows = 24;
    *columns = 80;
  }
}

// ---- Signals ----

void InstallSignalHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
  // Every other signal whose default action ends the program restores the
  // terminal first; one the program was started ignoring stays ignored.
  action.sa_handler = OnTerminate;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  auto terminate = [&](int signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  };
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
    terminate(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    terminate(signal);
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_SIGINFO;
  for (size_t i = 0; i < kFaultCount; ++i)
    sigaction(kFaultSignals[i], &fault, &gFaultOld[i]);
}

// ---- PluginCall ----

namespace {

// The call whose keys are read now, if any (calls do not nest).
PluginCall *gWatchingCall = nullptr;

// The plug-in asks for the keys on entry to every folder, thousands of
// times a second; the terminal is read at most this often.
constexpr auto kKeyReadInterval = std::chrono::milliseconds(10);

} // namespace

PluginCall::PluginCall(const Tty *tty, bool watchKeys) : tty_(tty) {
  gInterrupts.store(0);
  gInPluginCall.store(true);
  if (!tty_ || !watchKeys) return;
  ChangeModes(tty_->fd(), [](termios *modes) {
    modes->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes->c_cc[VMIN] = 1;
    modes->c_cc[VTIME] = 0;
  });
  watching_ = true;
  gWatchingCall = this;
}

PluginCall::~PluginCall() {
  if (watching_) {
    // What was typed during the call was for the calculation: it does not
    // reach the shell or the next question.
    nextRead_ = {};
    CancelKeyTyped();
    gWatchingCall = nullptr;
  }
  if (tty_) RestoreTerminal();
  gInPluginCall.store(false);
}

bool PluginCall::CancelKeyTyped() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRead_) return false;
  nextRead_ = now + kKeyReadInterval;
  for (;;) {
    pollfd p{tty_->fd(), POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[64];
    const ssize_t n = read(tty_->fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_.append(buffer, static_cast<size_t>(n));
    lastKeysAt_ = now;
  }
  return Consume(now);
}

bool PluginCall::Consume(std::chrono::steady_clock::time_point now) {
  bool cancel = false;
  while (!pending_.empty()) {
    if (static_cast<unsigned char>(pending_[0]) != kEscape) {
      pending_.erase(0, 1); // typed ahead: not for us
      continue;
    }
    if (pending_.size() == 1) break; // lone, or the start of a sequence
    if (pending_[1] == '[') {
      size_t length = CsiLength(pending_);
      if (length == 0) break;
      if (IsControlPeriod(std::string_view(pending_).substr(0, length))) cancel = true;
      pending_.erase(0, length);
    } else if (static_cast<unsigned char>(pending_[1]) == kEscape) {
      cancel = true; // Escape pressed twice
      pending_.erase(0, 1);
    } else if (pending_[1] == 'O') {
      if (pending_.size() < 3) break;
      pending_.erase(0, 3);
    } else {
      pending_.erase(0, 2); // Alt and a key
    }
  }
  if (!pending_.empty() && now - lastKeysAt_ >= std::chrono::milliseconds(kEscapeGapMs)) {
    // Nothing more came: a lone Escape cancels; an unfinished sequence is
    // dropped.
    if (pending_.size() == 1) cancel = true;
    pending_.clear();
  }
  return cancel;
}

Boolean TerminalCancelKeys() {
  return gWatchingCall && gWatchingCall->CancelKeyTyped() ? TRUE : FALSE;
}

// ---- RawScreen ----

RawScreen::RawScreen(const Tty &tty) : tty_(tty) {
  ok_ = ChangeModes(tty_.fd(), [](termios *modes) {
    modes->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    modes->c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    modes->c_cc[VMIN] = 1;
    modes->c_cc[VTIME] = 0;
  });
  if (!ok_) return;
  gAltScreen.store(true);
  ok_ = tty_.Write(kEnterAltScreen);
}

RawScreen::~RawScreen() {
  RestoreTerminal();
}

Key RawScreen::ReadKey(int *digit) {
  auto readByte = [&](int timeoutMs, unsigned char *c) -> int {
    for (;;) {
      if (timeoutMs >= 0) {
        pollfd p{tty_.fd(), POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready == 0) return 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
      }
      ssize_t n = read(tty_.fd(), c, 1);
      if (n == 1) return 1;
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  };
  unsigned char c = 0;
  if (readByte(-1, &c) != 1) return Key::kGone;
  switch (c) {
  case '\r':
  case '\n':
    return Key::kEnter;
  case 3:
    return Key::kInterrupt;
  case 4:
  case 'q':
  case 'Q':
    return Key::kCancel;
  case 'k':
    return Key::kUp;
  case 'j':
    return Key::kDown;
  default:
    break;
  }
  if (c >= '0' && c <= '9') {
    *digit = c - '0';
    return Key::kDigit;
  }
  if (c != kEscape) return Key::kOther;

  unsigned char next = 0;
  int got = readByte(kEscapeGapMs, &next);
  if (got < 0) return Key::kGone;
  if (got == 0) return Key::kCancel; // a lone Escape
  if (next != '[' && next != 'O') return Key::kOther;
  std::string sequence;
  for (;;) {
    unsigned char b = 0;
    int r = readByte(kEscapeGapMs, &b);
    if (r < 0) return Key::kGone;
    if (r == 0) return Key::kOther;
    sequence += static_cast<char>(b);
    if (b >= 0x40 && b <= 0x7E) break;
  }
  if (sequence == "A") return Key::kUp;
  if (sequence == "B") return Key::kDown;
  if (sequence == "H" || sequence == "1~" || sequence == "7~") return Key::kHome;
  if (sequence == "F" || sequence == "4~" || sequence == "8~") return Key::kEnd;
  return Key::kOther;
}

} // namespace vantlow::host
