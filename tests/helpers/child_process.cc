// Child processes for the tests (see child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace vantlow_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes until they close (or the deadline passes: the child is
// killed and a failure reported), closes them, reaps pid and returns its wait
// status.
int CollectChildOutput(pid_t pid, int outFd, int errFd, Clock::time_point deadline,
                       const std::string &name, std::string *out, std::string *err) {
  // Both pipes are polled together, so a child that fills one pipe while the test waits on the
  // other cannot stall the run; sinks[i] collects the bytes read from fds[i].
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string *sinks[2] = {out, err};
  // Counts the pipes still open. The loop ends once both have reached end of file or a read error.
  int open = 2;
  while (open > 0) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << name << " did not finish";
      kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one cut short by a signal, is simply retried. The one-second timeout
    // means the deadline is checked about once a second even when the child is silent.
    if (poll(fds, 2, 1000) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A retired pipe is marked with fd -1, which poll skips. A hung-up pipe also sets revents,
      // so it is read once more, and that read returning 0 retires it.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // Here n is 0 at end of file or negative on a read error; either way this pipe is
        // finished.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Only the deadline break leaves pipes open here. The blocking waitpid then reaps the child,
  // which SIGKILL has already ended.
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int wait = 0;
  waitpid(pid, &wait, 0);
  return wait;
}

} // namespace

// argv_ and envp_ point into the strings owned by args_ and env_, which are not resized after
// this. A final null ends each array, as exec requires.
ExecArgs::ExecArgs(const std::vector<std::string> &argv, const std::vector<std::string> &envEntries)
    : args_(argv), env_(envEntries) {
  for (std::string &a : args_)
    argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string &e : env_)
    envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

// The environment comes from the map in sorted name order; for example
// {{"LANG","C"},{"HOME","/h"}} gives "HOME=/h" then "LANG=C".
ExecArgs::ExecArgs(const std::string &exe, const std::vector<std::string> &args,
                   const Environment &env)
    : ExecArgs(
          [&] {
            std::vector<std::string> argv{exe};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          [&] {
            std::vector<std::string> entries;
            for (const auto &[name, value] : env)
              entries.push_back(name + "=" + value);
            return entries;
          }()) {}

// exit(3) gives 3, SIGKILL (9) gives 137, and a stopped or continued status gives -1.
int StatusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return -1;
}

// ---- A program run to its end ----

ChildResult RunChild(const std::string &exe, const std::vector<std::string> &args,
                     const Environment &env, Clock::duration hangGuard) {
  ChildResult result;
  const auto start = Clock::now();
  int out[2], err[2];
  // With O_CLOEXEC, no other spawned child inherits these pipes. The dup2 actions give this child
  // copies on 1 and 2 without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << strerror(errno);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // exec must outlive posix_spawn, because argv and envp point into it.
  ExecArgs exec(exe, args, env);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attributes, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent drops its write ends; otherwise the pipes never reach end of file, and collection
  // would last until the deadline.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    // posix_spawn returns an error number instead of setting errno.
    ADD_FAILURE() << "cannot start " << exe << ": " << strerror(spawned);
    close(out[0]);
    close(err[0]);
    return result;
  }
  // The deadline counts from start, so pipe and spawn setup fall inside hangGuard.
  result.status = StatusOf(
      CollectChildOutput(pid, out[0], err[0], start + hangGuard, exe, &result.out, &result.err));
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// ---- A program left running ----

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
             const std::string &outputPath, const std::string &errorPath) {
  // With no argv, pid_ stays -1, so started() is false and Wait and the destructor do nothing.
  if (argv.empty()) return;
  ExecArgs exec(argv, environment);
  // A failed fork returns -1, which goes back like the parent's path and leaves started() false.
  pid_ = fork();
  if (pid_ != 0) return;
  // Ends with the test, even when the test dies without cleaning up.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // 126 means a redirection failed and 127 means execve failed; Wait reports either one as an exit
  // status.
  int in = open("/dev/null", O_RDONLY);
  int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  // argv[0] is used as a path, without any PATH search.
  execve(exec.argv()[0], exec.argv(), exec.envp());
  _exit(127);
}

Child::~Child() {
  // A child already reaped by Wait has pid_ -1 and is skipped.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polls without blocking every 50 ms. Once the child is reaped, pid_ becomes -1, so later
    // calls return empty.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // For example, SIGTERM gives -15.
      return -WTERMSIG(status);
    }
    // The check comes after waitpid, so a timeout of 0 still looks once.
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- A piece of the test in a child ----

std::string RunInChild(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  // Flushing means the child's copy of the stdio buffer starts empty, so the parent's pending
  // output is not printed twice.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "<no fork>";
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string text = body();
    size_t done = 0;
    // Writes in a loop because a write may be partial. On an error the parent receives a shorter
    // text.
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips atexit handlers, static destructors and GoogleTest's teardown in the child.
    _exit(0);
  }
  // With its write end closed, the parent's read sees end of file once the child exits.
  close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  // Reads before waitpid, so a child with a long result is not blocked on a full pipe. A body that
  // throws ends the child through std::terminate, which reads as "<child died>".
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child died>";
  return text;
}

} // namespace vantlow_test
