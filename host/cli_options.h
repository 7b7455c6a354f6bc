// The command line of `vantlow`: what the options and PATHs ask for, parsed
// with getopt_long (GNU rules: options and PATHs may be mixed, short flags
// combine as in -ih, long options may be abbreviated while the abbreviation
// is unambiguous, and `--` ends the options so that a PATH may begin with
// '-'). Parsing only reads the arguments; deciding what to do with them is
// the program's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantlow::host {

struct Options {
  bool json = false;                                // --json
  bool closed = false;                              // --closed
  bool interactive = false;                         // -i, --interactive
  bool desktopMenu = false;                         // --menu
  bool noClipboard = false;                         // --no-clipboard
  std::optional<std::string> choose;                // --choose ITEM
  std::vector<std::filesystem::path> pluginFolders; // --plugins DIR, in the order given
  std::vector<std::string> paths; // the PATHs, as given; a file:// URI as the path it names
  // This run's settings, through the preferences' argument domain: the
  // time limit in ticks of 1/60 s (-1 for none) and deferred measuring.
  std::optional<int> limitTicks; // --limit SECONDS | none
  std::optional<bool> deferred;  // --deferred, --immediate
  bool noProgress = false;       // --no-progress
};

// The ticks of a --limit argument: a positive number of seconds (a point
// before any decimals, an exponent allowed), rounded to the nearest tick
// and at least one, or "none" (-1); nullopt for anything else, and for
// more seconds than a limit can hold.
std::optional<int> LimitTicksFromText(const std::string &text);

struct CommandLine {
  enum class Action {
    kRun,     // do the work the options describe
    kHelp,    // -h, --help: print HelpText() and succeed
    kVersion, // --version: print VersionText() and succeed
    kUsageError
  };
  Action action = Action::kRun;
  Options options;
  // For kUsageError: what is wrong, one line without the program name or a
  // line end, e.g. "unknown option '--frob'".
  std::string error;
};

// Parses argv[1..argc-1] (argv itself is not changed). --help or --version
// anywhere wins over everything else but a usage error earlier on the line.
CommandLine ParseCommandLine(int argc, const char *const argv[]);

// The text printed for --help, ending with a line end.
std::string HelpText();
// "vantlow <version>" and a line end.
std::string VersionText();

} // namespace vantlow::host
