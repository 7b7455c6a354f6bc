// The command line of `vantlow` (see cli_options.h), parsed with
// getopt_long. Messages are our own (opterr is off) so that every usage
// error reads the same way and names the argument as it was typed.
#include "cli_options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "display_text.h"
#include "exit_status.h"
#include "file_uri.h"
#include "words.h"

namespace vantlow::host {
namespace {

// Values of the long options that have no short form.
enum : int {
  // Long-only values start at 256 so they can never equal a short option's character; Spelling
  // relies on this when it treats values from 1 to 255 as short options.
  kOptJson = 256,
  kOptClosed,
  kOptChoose,
  kOptNoClipboard,
  kOptMenu,
  kOptPlugins,
  kOptVersion,
  kOptLimit,
  kOptDeferred,
  kOptImmediate,
  kOptNoProgress
};

// The all-null entry ends the table for getopt_long. The entries for 'i' and 'h' reuse the short
// option characters from ":ih", so each long form and its short form reach the same case.
constexpr option kLongOptions[] = {{"json", no_argument, nullptr, kOptJson},
                                   {"closed", no_argument, nullptr, kOptClosed},
                                   {"choose", required_argument, nullptr, kOptChoose},
                                   {"no-clipboard", no_argument, nullptr, kOptNoClipboard},
                                   {"interactive", no_argument, nullptr, 'i'},
                                   {"menu", no_argument, nullptr, kOptMenu},
                                   {"plugins", required_argument, nullptr, kOptPlugins},
                                   {"limit", required_argument, nullptr, kOptLimit},
                                   {"deferred", no_argument, nullptr, kOptDeferred},
                                   {"immediate", no_argument, nullptr, kOptImmediate},
                                   {"no-progress", no_argument, nullptr, kOptNoProgress},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, kOptVersion},
                                   {nullptr, 0, nullptr, 0}};

// The name of the long option whose value is val, or null.
const char *LongName(int val) {
  // A plain scan that returns the first name with that value. For 0 it finds none, because only
  // the terminator has value 0 and its name is null.
  for (const option &o : kLongOptions)
    if (o.name && o.val == val) return o.name;
  return nullptr;
}

// How the user wrote the option that getopt could not accept: "-x" for a
// short one, otherwise the argument as typed up to any '='.
std::string Spelling(int shortOption, const char *argument) {
  // optopt can name a short-option character even when the user typed the long form. For example,
  // "--interactive=yes" gives 'i', so anything beginning with "--" is spelled as typed instead.
  if (shortOption > 0 && shortOption < 256 && (!argument || std::strncmp(argument, "--", 2) != 0))
    return std::string("-") + static_cast<char>(shortOption);
  // Nothing is known of what was typed, so the message still names something.
  if (!argument) return "?";
  std::string text = argument;
  // Only the option's name is shown. For example, "--jsn=1" is reported as "--jsn".
  if (size_t eq = text.find('='); eq != std::string::npos) text.resize(eq);
  return text;
}

// Returns a CommandLine whose options are all defaults. Callers return it at once, so parsing
// stops at the first usage error.
CommandLine UsageError(std::string message) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(message);
  return line;
}

} // namespace

// "none" gives -1, which the size walk reads as no limit. Any other text must be a whole decimal
// number and nothing more: from_chars stops before "s" in "30s", so stop != end rejects it, and
// isfinite rejects "inf" and "nan".
std::optional<int> LimitTicksFromText(const std::string &text) {
  if (text == "none") return -1;
  double seconds = 0;
  const char *end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || stop != end || text.empty() || !std::isfinite(seconds) || seconds <= 0)
    return std::nullopt;
  // Seconds become ticks of 1/60 s, rounded and at least 1. For example, "0.5" gives 30, and
  // "0.001" gives round(0.06) = 0, which is raised to 1.
  const double ticks = std::max(1.0, std::round(seconds * 60));
  // This keeps the cast within int. For example, 1e9 seconds would be 6e10 ticks and is refused.
  if (ticks > INT_MAX) return std::nullopt;
  return static_cast<int>(ticks);
}

CommandLine ParseCommandLine(int argc, const char *const argv[]) {
  // getopt_long permutes the array it is given: work on a copy.
  std::vector<std::string> storage(argv, argv + argc);
  // args points into the strings of storage, which is never resized afterwards. The pointers
  // therefore stay valid, and getopt can reorder args while argv stays as the caller gave it.
  std::vector<char *> args;
  for (std::string &s : storage)
    args.push_back(s.data());
  // getopt_long expects the array to end in a null pointer, as argv does.
  args.push_back(nullptr);

  CommandLine line;
  Options &options = line.options;
  // With getopt's own messages off, and ':' leading the option string, a missing argument comes
  // back as ':' and any other error as '?'. Both are handled below.
  opterr = 0;
  optind = 0; // 0 makes glibc start afresh, also after an earlier parse
  for (;;) {
    int c = getopt_long(argc, args.data(), ":ih", kLongOptions, nullptr);
    if (c == -1) break;
    // The element getopt just read: a long option, or a cluster of short
    // ones (for which optopt names the character).
    const char *typed = optind > 0 && optind - 1 < argc ? args[optind - 1] : nullptr;
    switch (c) {
    // Help ends the parse at once: options after it are not checked. An error met before it is
    // still reported.
    case 'h':
      line.action = CommandLine::Action::kHelp;
      return line;
    case kOptVersion:
      line.action = CommandLine::Action::kVersion;
      return line;
    case 'i':
      options.interactive = true;
      break;
    case kOptJson:
      options.json = true;
      break;
    case kOptClosed:
      options.closed = true;
      break;
    case kOptNoClipboard:
      options.noClipboard = true;
      break;
    case kOptMenu:
      options.desktopMenu = true;
      break;
    case kOptChoose:
      // Both a repeated --choose and an empty item are refused, because only one item can be
      // chosen per run.
      if (options.choose) return UsageError(Tr("--choose may be given only once"));
      if (!*optarg)
        return UsageError(Tr("--choose needs an item (count, total, data, rsrc, all, "
                             "setup, a command ID or an item's text)"));
      options.choose = optarg;
      break;
    case kOptPlugins:
      if (!*optarg) return UsageError(Tr("--plugins needs a folder"));
      // The option may be repeated; the folders are kept in the order they were given.
      options.pluginFolders.emplace_back(optarg);
      break;
    case kOptLimit:
      // A later valid --limit replaces an earlier one, while an invalid one ends the parse.
      options.limitTicks = LimitTicksFromText(optarg);
      if (!options.limitTicks)
        return UsageError(Format(Tr("--limit takes a positive number of seconds (such as 0.5 "
                                    "or 30) or 'none', not '%s'"),
                                 PrintableText(optarg).c_str()));
      break;
    case kOptDeferred:
    case kOptImmediate:
      // options.deferred stays unset unless one of the two is given. Repeating the same option is
      // accepted, but giving both is a usage error.
      if (options.deferred && *options.deferred != (c == kOptDeferred))
        return UsageError(Tr("--deferred and --immediate cannot be used together"));
      options.deferred = c == kOptDeferred;
      break;
    case kOptNoProgress:
      options.noProgress = true;
      break;
    case ':': {
      // No short option takes an argument here, so a known long option's name is the usual result.
      // The spelling of what was typed is the fallback.
      const char *name = LongName(optopt);
      if (name) return UsageError(Format(Tr("option '--%s' needs an argument"), name));
      return UsageError(
          Format(Tr("option '%s' needs an argument"), Spelling(optopt, typed).c_str()));
    }
    default: { // '?'
      // optopt is the option's value when a known option was misused
      // (--json=x), the character for an unknown short option, and 0 for
      // an unknown or ambiguous long one.
      const char *name = LongName(optopt);
      // The test on "--" tells "--interactive=1" (optopt 'i', a known long name) apart from a
      // short -i misused inside a cluster.
      if (name && typed && std::strncmp(typed, "--", 2) == 0)
        return UsageError(Format(Tr("option '--%s' takes no argument"), name));
      // For example, "--jsn" reaches this point and is reported as "unknown or ambiguous option
      // '--jsn'".
      if (optopt == 0 && typed && std::strncmp(typed, "--", 2) == 0)
        return UsageError(
            Format(Tr("unknown or ambiguous option '%s'"), Spelling(0, typed).c_str()));
      return UsageError(Format(Tr("unknown option '%s'"), Spelling(optopt, typed).c_str()));
    }
    }
  }
  // After getopt_long's reordering, every operand stands from optind on. A path is kept as typed
  // unless it looks like a URI, which must convert to a path or end the parse with the converter's
  // message.
  for (int i = optind; i < argc; ++i) {
    if (!LooksLikeUri(args[i])) {
      options.paths.emplace_back(args[i]);
      continue;
    }
    std::string problem;
    std::optional<std::string> path = PathFromFileUri(args[i], &problem);
    if (!path) return UsageError(problem);
    options.paths.push_back(std::move(*path));
  }

  // This is checked after the loop so that the order in which the two options appear does not
  // matter.
  if (options.interactive && options.choose)
    return UsageError(Tr("--choose and --interactive cannot be used together"));
  return line;
}

// The exit codes are formatted in from the constants, so the help always shows the values the
// program really returns.
std::string HelpText() {
  // TRANSLATORS: keep the options and the words count, total, data, rsrc,
  // all, setup and none as they are, and the lines within 80 columns.
  return Format(
      Tr("Usage: vantlow [OPTIONS] [PATH...]\n"
         "Show the contextual menu that the installed plug-ins offer for the files and\n"
         "folders PATH (the current folder when none is given), with every submenu\n"
         "opened as a user would open it.\n"
         "\n"
         "Options:\n"
         "      --json           print the menu as JSON\n"
         "      --closed         show the menu as the plug-ins built it, without opening\n"
         "                       its submenus\n"
         "      --choose ITEM    choose an item: count, total, data, rsrc, all, setup,\n"
         "                       a command ID, or an item's exact text; print the text it\n"
         "                       copied and put that text on the desktop clipboard\n"
         "      --no-clipboard   leave the desktop clipboard alone\n"
         "  -i, --interactive    pick an item from the menu with the keyboard\n"
         "      --menu           show the menu as a desktop popup at the pointer (GTK)\n"
         "      --limit SECONDS  let a calculation run this long in this run (any\n"
         "                       positive number, or none for no limit); nothing is saved\n"
         "      --deferred       measure only when the submenu opens, in this run\n"
         "      --immediate      measure as the menu is built, in this run\n"
         "      --no-progress    show no progress line while a calculation runs\n"
         "      --plugins DIR    search DIR for plug-ins first (may be repeated)\n"
         "  -h, --help           show this help and exit\n"
         "      --version        show the version and exit\n"
         "\n"
         "While the sizes are being calculated in a terminal, a line on standard error\n"
         "counts the items seen so far; Escape or Ctrl-C stops the calculation and the\n"
         "figures show what was counted so far; a second Ctrl-C ends the program.\n"
         "\n"
         "Exit status:\n"
         "  %d   success\n"
         "  %d   a plug-in call failed, no plug-in added anything, or a PATH was left\n"
         "      out while the others were measured\n"
         "  %d   a usage error, no PATH left, no plug-in found, or the choice needs a\n"
         "      terminal (or a display) and there is none\n"
         "  %d a second Ctrl-C during a calculation, or Ctrl-C in the interactive menu\n"
         "\n"
         "Plug-ins that a user other than you and root can change are refused;\n"
         "VANTLOW_ALLOW_WRITABLE_PLUGINS=1 loads them all the same.\n"
         "\n"
         "See vantlow(1) for the environment and the files it uses.\n"),
      kExitSuccess, kExitFailed, kExitUsage, kExitInterrupted);
}

// One line, ended by a newline; the caller prints it and exits with success.
std::string VersionText() {
  return std::string("vantlow ") + VANTLOW_VERSION + "\n";
}

} // namespace vantlow::host
