// Handing text to the desktop clipboard (see clipboard.h): a clipboard tool
// started with posix_spawnp and fed through a pipe, or OSC 52 written to the
// terminal.
#include "clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "words.h"
#include "write_all.h"

// The spawned clipboard tool is given this process's environment through environ, so it sees the
// same WAYLAND_DISPLAY or DISPLAY that chose it.
extern char **environ;

namespace vantlow::host {
namespace {

using Clock = std::chrono::steady_clock;

// ClipboardResult::method when the text went to the terminal.
constexpr const char *kTerminalMethod = "the terminal (OSC 52)";

// A file descriptor, closed when the holder goes.
class Fd {
public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const noexcept { return fd_; }
  // reset closes only a held descriptor and then marks it empty with -1, so an early reset
  // followed by destruction closes it just once.
  void reset() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// While it lives, SIGPIPE is blocked on this thread; one that a write
// raised meanwhile is taken off the pending set before it is unblocked, so
// a tool that stops reading early cannot end the program.
class SigpipeBlock {
public:
  // Whether SIGPIPE was already pending is noted before blocking, so the destructor removes only a
  // SIGPIPE raised while the block was in place.
  SigpipeBlock() noexcept {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      // A zero timeout makes sigtimedwait take the pending SIGPIPE off at once without waiting, so
      // restoring the old mask next delivers nothing.
      sigtimedwait(&pipeSet_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool wasPending_ = false;
};

enum class ToolOutcome { kCopied, kNotFound, kFailed };

struct ToolRun {
  ToolOutcome outcome;
  std::string problem; // for kFailed: "exit status 1", ...
};

// This is the poll timeout. It is clamped to 0 once the deadline has passed because a negative
// timeout would make poll wait without limit.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes all of text to fd (non-blocking) before the deadline; an error
// text, or empty on success.
std::string WriteBefore(int fd, const std::string &text, Clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text. When the pipe is full, write fails with EAGAIN and
    // poll waits for room until the deadline. An EINTR from write or poll just loops again.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN)
      return Format(Tr("could not take the text (%s)"), std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, RemainingMs(deadline));
    // A poll result of 0 means the whole remaining time passed while the tool read nothing more.
    if (ready == 0) return Tr("did not read the text in time");
    if (ready < 0 && errno != EINTR) return std::string("poll: ") + std::strerror(errno);
  }
  return {};
}

// Waits for the child until the deadline, then kills it; how it ended, or
// empty when it exited with status 0.
std::string WaitFor(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // Polling with WNOHANG every 5 ms lets the deadline be checked, which a blocking waitpid could
    // not do.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // After SIGKILL, a blocking wait reaps the child so that no zombie is left; EINTR is
      // retried.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Tr("did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Format(Tr("exit status %d"), WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return Format(Tr("ended by signal %d"), WTERMSIG(status));
  return Tr("ended abnormally");
}

// The text goes to the tool through a pipe: the tool's stdin is the read end, and its stdout and
// stderr go to /dev/null. The text is written without blocking, then the write end is closed and
// the tool is awaited. Writing and waiting share one deadline. ENOENT is reported as kNotFound,
// which the caller does not count as a failure.
ToolRun RunTool(const std::vector<std::string> &command, const std::string &text,
                std::chrono::milliseconds timeout) {
  int fds[2];
  // O_CLOEXEC keeps the tool from inheriting the write end, which would stop it from ever seeing
  // end-of-file. The dup2 onto fd 0 gives the tool a copy without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return {ToolOutcome::kFailed, std::string("pipe: ") + std::strerror(errno)};
  Fd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The tool must not inherit our signal mask or ignored signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  // posix_spawnp takes non-const char pointers, so the command is copied into storage, which must
  // outlive the call.
  std::vector<std::string> storage(command);
  for (std::string &arg : storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err == ENOENT) return {ToolOutcome::kNotFound, {}};
  if (err != 0)
    return {ToolOutcome::kFailed, Format(Tr("could not start: %s"), std::strerror(err))};
  // Our read end is closed so that once the tool exits, writes fail with EPIPE instead of waiting
  // for a reader that can no longer come.
  readEnd.reset();

  const Clock::time_point deadline = Clock::now() + timeout;
  std::string problem;
  {
    SigpipeBlock block;
    // Non-blocking writes let WriteBefore keep to the deadline instead of hanging in write on a
    // full pipe.
    fcntl(writeEnd.get(), F_SETFL, fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
    problem = WriteBefore(writeEnd.get(), text, deadline);
    // Closing the write end gives the tool end-of-file, which it usually needs before it exits.
    // This is why the close comes before WaitFor.
    writeEnd.reset();
  }
  std::string ended = WaitFor(pid, deadline);
  // How the tool ended, for example a timeout or a non-zero status, replaces any write error in
  // the report.
  if (!ended.empty()) problem = ended;
  if (!problem.empty()) return {ToolOutcome::kFailed, problem};
  return {ToolOutcome::kCopied, {}};
}

// This uses the standard alphabet with '=' padding. For example, "ab" (0x61 0x62) gives v =
// 0x616200, whose 6-bit groups 24, 22 and 8 give "YWI=". A single "a" gives "YQ==".
std::string Base64(const std::string &bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes takes 4 characters, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

} // namespace

// An unset variable becomes an empty string, which CopyToClipboard reads as no display. stderr is
// preferred as the terminal for OSC 52, and outputFd is used only when it is a terminal.
ClipboardSettings ClipboardSettings::FromEnvironment(int outputFd) {
  ClipboardSettings settings;
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  const char *x11 = std::getenv("DISPLAY");
  settings.waylandDisplay = wayland ? wayland : "";
  settings.display = x11 ? x11 : "";
  if (isatty(2) == 1)
    settings.terminalFd = 2;
  else if (outputFd >= 0 && isatty(outputFd) == 1)
    settings.terminalFd = outputFd;
  return settings;
}

// Earlier failures are joined with "; " and are shown even when a later method copied the text.
std::string ClipboardResult::Describe() const {
  std::string failed;
  for (const std::string &f : failures)
    failed += (failed.empty() ? "" : "; ") + f;
  if (copied) {
    // The terminal is only asked: whether it (or tmux, or screen) hands the
    // text on to the clipboard cannot be seen from here.
    if (method == kTerminalMethod)
      return failed.empty() ? std::string(Tr("sent to the terminal as a copy request (OSC 52)"))
                            : Format(Tr("sent to the terminal as a copy request (OSC 52) (%s)"),
                                     failed.c_str());
    // TRANSLATORS: %s is the program that copied (wl-copy, xclip or xsel).
    return failed.empty()
               ? Format(Tr("copied to the clipboard with %s"), method.c_str())
               // TRANSLATORS: the second %s says which tools failed first.
               : Format(Tr("copied to the clipboard with %s (%s)"), method.c_str(), failed.c_str());
  }
  if (!failed.empty()) return Format(Tr("not copied to the clipboard: %s"), failed.c_str());
  return Tr("not copied to the clipboard: no Wayland or X11 display and no terminal");
}

std::string Osc52Sequence(const std::string &utf8) {
  // ESC ] 52 ; c ; base64 BEL asks the terminal to put the decoded text into its clipboard
  // selection 'c'.
  return "\x1b]52;c;" + Base64(utf8) + "\x07";
}

ClipboardResult CopyToClipboard(const std::string &utf8, const ClipboardSettings &settings) {
  struct Tool {
    const char *name;
    std::vector<std::string> command;
    bool wayland;
  };
  const Tool tools[] = {
      {"wl-copy", {"wl-copy"}, true},
      {"xclip", {"xclip", "-selection", "clipboard", "-in"}, false},
      {"xsel", {"xsel", "--clipboard", "--input"}, false},
  };
  ClipboardResult result;
  // wl-copy is tried only when a Wayland display is set, and xclip then xsel only when an X11
  // display is set. The first tool that copies ends the search. A tool that is not installed is
  // skipped without a failure entry.
  for (const Tool &tool : tools) {
    const std::string &display = tool.wayland ? settings.waylandDisplay : settings.display;
    if (display.empty()) continue;
    ToolRun run = RunTool(tool.command, utf8, settings.toolTimeout);
    if (run.outcome == ToolOutcome::kCopied) {
      result.copied = true;
      result.method = tool.name;
      return result;
    }
    if (run.outcome == ToolOutcome::kFailed)
      result.failures.push_back(Format(Tr("%s failed (%s)"), tool.name, run.problem.c_str()));
  }
  // Writing OSC 52 to the terminal is the last resort. It counts as copied once the write
  // succeeds.
  if (settings.terminalFd >= 0) {
    if (WriteAll(settings.terminalFd, Osc52Sequence(utf8))) {
      result.copied = true;
      result.method = kTerminalMethod;
      return result;
    }
    result.failures.push_back(
        Format(Tr("the terminal could not be written to (%s)"), std::strerror(errno)));
  }
  // No failure recorded while a display was set means every tool tried was missing. Only wl-copy
  // is named when Wayland is the only display.
  if (result.failures.empty() && (!settings.waylandDisplay.empty() || !settings.display.empty()))
    result.failures.push_back(!settings.waylandDisplay.empty() && settings.display.empty()
                                  ? Tr("wl-copy is not installed")
                                  : Tr("no clipboard tool (wl-copy, xclip, xsel) is installed"));
  return result;
}

} // namespace vantlow::host
