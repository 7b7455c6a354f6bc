// Start-up of a one-file menu: what a file manager's click costs before the
// calculation itself. Runs each program given as `PROGRAM FILE` (standard
// output to /dev/null) and `du -s FILE` as the yardstick, in alternating
// rounds (the order turned every round), and prints per program the median
// wall time, CPU time (user + system) and peak RSS of the child, and the
// median of the per-round ratios to du, with the load average beside them.
//
//   startup_bench [--rounds N] [--file PATH] PROGRAM...
//
// Timed from fork to the end of wait4, the child's own resource usage
// taken from wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
  double wallMs;
  double cpuMs;
  double rssMiB;
};

bool RunOnce(const std::vector<std::string> &argv, Sample *sample) {
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup_bench: %s failed (status %d)\n", argv[0].c_str(), status);
    return false;
  }
  auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  sample->wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  sample->cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  sample->rssMiB = usage.ru_maxrss / 1024.0;
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = 41;
  std::string file = "/etc/hostname";
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--file" && i + 1 < argc) {
      file = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: startup_bench [--rounds N] [--file PATH] PROGRAM...\n");
      return 2;
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) {
    std::fprintf(stderr, "usage: startup_bench [--rounds N] [--file PATH] PROGRAM...\n");
    return 2;
  }

  // Column 0 is du; then each program.
  std::vector<std::vector<std::string>> commands = {{"du", "-s", file}};
  for (const std::string &program : programs)
    commands.push_back({program, file});
  std::vector<std::vector<Sample>> samples(commands.size());
  std::vector<std::vector<double>> wallRatio(commands.size()), cpuRatio(commands.size());
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("start-up of a one-file menu (%s), %d rounds; load average before %.2f %.2f %.2f\n",
              file.c_str(), rounds, load[0], load[1], load[2]);

  for (int round = 0; round < rounds; ++round) {
    std::vector<Sample> got(commands.size());
    for (size_t k = 0; k < commands.size(); ++k) {
      // Turn the order every round, so no command always runs first.
      const size_t i = round % 2 ? commands.size() - 1 - k : k;
      if (!RunOnce(commands[i], &got[i])) return 1;
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      samples[i].push_back(got[i]);
      wallRatio[i].push_back(got[i].wallMs / got[0].wallMs);
      cpuRatio[i].push_back(got[i].cpuMs / std::max(got[0].cpuMs, 0.001));
    }
  }

  getloadavg(load, 3);
  std::printf("%-40s %9s %9s %9s %10s %10s\n", "command", "wall ms", "CPU ms", "RSS MiB", "wall/du",
              "CPU/du");
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<double> wall, cpu, rss;
    for (const Sample &s : samples[i]) {
      wall.push_back(s.wallMs);
      cpu.push_back(s.cpuMs);
      rss.push_back(s.rssMiB);
    }
    std::string name = commands[i][0];
    if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
    std::printf("%-40s %9.2f %9.2f %9.2f %10.2f %10.2f\n", name.c_str(), Median(wall), Median(cpu),
                Median(rss), Median(wallRatio[i]), Median(cpuRatio[i]));
  }
  std::printf("medians over the rounds; load average after %.2f %.2f %.2f\n", load[0], load[1],
              load[2]);
  return 0;
}
