// Child processes in the tests, in the three ways the tests need them: a
// program run to its end with both outputs collected (and a guard against
// hangs), a program left running in the background with its output in
// files (a server, a popup the test drives), and a piece of the test run in
// a forked child (fresh process-wide caches, another user) that reports by
// text. Also argv and envp for the exec functions and a wait status read as
// an exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantlow_test {

// A child's environment, by variable name.
using Environment = std::map<std::string, std::string>;

// argv and envp as the exec functions want them, kept alive by the owner.
// Made before a fork, so that the child allocates nothing.
class ExecArgs {
public:
  ExecArgs(const std::string &exe, const std::vector<std::string> &args, const Environment &env);
  // The whole argv (the program's path first) and the environment as
  // "NAME=value" entries, in their order.
  ExecArgs(const std::vector<std::string> &argv, const std::vector<std::string> &envEntries);
  char **argv() { return argv_.data(); }
  char **envp() { return envp_.data(); }

private:
  std::vector<std::string> args_, env_;
  std::vector<char *> argv_, envp_;
};

// The exit status of a wait status; 128 + n after signal n, -1 otherwise.
int StatusOf(int wait);

// ---- A program run to its end ----

// What a child run left.
struct ChildResult {
  int status = -1; // the exit status; 128 + n after signal n
  std::string out;
  std::string err;
  double seconds = 0; // from the start to the child reaped
};

// Runs exe in a new session (no controlling terminal), standard input from
// /dev/null and only env as its environment, and collects both outputs; a
// run longer than hangGuard is killed and reported as a failure.
ChildResult RunChild(const std::string &exe, const std::vector<std::string> &args,
                     const Environment &env, std::chrono::steady_clock::duration hangGuard);

// ---- A program left running ----

// A child process with its environment ("NAME=value" entries), standard
// input from /dev/null and its outputs to files. It dies with the test
// process, and is killed (SIGKILL) when the object goes while it still runs.
class Child {
public:
  // argv[0] is the program's path.
  Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
        const std::string &outputPath, const std::string &errorPath);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  bool started() const { return pid_ > 0; }
  // The exit status, or -signal when a signal ended it; empty when it did
  // not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
  pid_t pid_ = -1;
};

// ---- A piece of the test in a child ----

// Runs body in a forked child and returns what it returned, so that a test
// can start from empty process-wide caches or act as another user. The
// child leaves with _exit: nothing of the test framework runs there, so the
// body reports by its text and the parent checks it. A child that dies
// reports "<child died>".
std::string RunInChild(const std::function<std::string()> &body);

} // namespace vantlow_test
