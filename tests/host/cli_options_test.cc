// The command line of `vantlow`: what each form of argument asks for, and
// the message for each kind of usage error. One table, parsed in turn in one
// process, which also shows that parsing starts afresh every time.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_options.h"
#include "named_rows.h"

namespace {

using vantlow::host::CommandLine;
using vantlow::host::Options;
using vantlow::host::ParseCommandLine;
using namespace vantlow_test;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest
using Action = CommandLine::Action;

// One row of the table. Only one of expected and error is checked, chosen by action; the other is
// left default.
struct Case {
  const char *name;
  std::vector<std::string> args; // after the program name
  Action action;
  Options expected;  // compared when action is kRun
  std::string error; // compared when action is kUsageError
};

// Starts from a default Options and lets the setter change only the fields a row cares about. The
// table's lambdas capture nothing, so each converts to this plain function pointer.
Options With(void (*set)(Options *)) {
  Options options;
  set(&options);
  return options;
}

// Rows whose order of arguments matters come in pairs. HelpWinsOverLaterErrors and
// ErrorBeforeHelpWins give the same two arguments the other way round, and whichever comes first
// decides the action.
const Case kCases[] = {
    {"NothingGiven", {}, Action::kRun, {}, ""},
    {"PathsAndOptionsMixed",
     {"a", "--json", "b", "--closed"},
     Action::kRun,
     With([](Options *o) {
       // Options and paths may interleave; the paths keep their relative order ("a" before "b")
       // whatever options sit between them.
       o->json = o->closed = true;
       o->paths = {"a", "b"};
     }),
     ""},
    {"DoubleDashEndsOptions",
     {"--no-clipboard", "--", "-i", "--json"},
     Action::kRun,
     With([](Options *o) {
       // After "--" the parser stops taking options, so "-i" and "--json" land in paths while
       // interactive and json stay false.
       o->noClipboard = true;
       o->paths = {"-i", "--json"};
     }),
     ""},
    {"ChooseTakesTheNextArgument",
     {"--choose", "total", "dir"},
     Action::kRun,
     With([](Options *o) {
       // The spaced form consumes the next argument as its value, so only "dir" is left as a path.
       o->choose = "total";
       o->paths = {"dir"};
     }),
     ""},
    {"ChooseWithEqualsKeepsSpaces",
     {"--choose=Copy All Sizes"},
     Action::kRun,
     With([](Options *o) { o->choose = "Copy All Sizes"; }),
     ""},
    {"UnambiguousAbbreviation",
     {"--clo", "--inter"},
     Action::kRun,
     With([](Options *o) { o->closed = o->interactive = true; }),
     ""},
    {"PluginFoldersInOrder",
     {"--plugins", "first", "--plugins=second"},
     Action::kRun,
     With([](Options *o) {
       // Each --plugins adds a folder in the order given, whether the value is spaced or follows
       // '='.
       o->pluginFolders = {"first", "second"};
     }),
     ""},
    {"DesktopMenuIsParsed",
     {"--menu"},
     Action::kRun,
     With([](Options *o) { o->desktopMenu = true; }),
     ""},
    {"FileUrisBecomeTheirPaths",
     {"--menu", "--", "file:///tmp/a%20b%0Ac", "FILE://localhost/100%25/%FFx", "plain"},
     Action::kRun,
     With([](Options *o) {
       // URIs are decoded even after "--". Here "%20" becomes a space and "%0A" a line break, and
       // the upper-case "FILE" scheme and host "localhost" are accepted.
       o->desktopMenu = true;
       // "%25" gives a literal '%' and "%FF" the raw byte 0xFF, which need not be UTF-8; "plain"
       // is not a URI and passes through unchanged.
       o->paths = {"/tmp/a b\nc", "/100%/\xFFx", "plain"};
     }),
     ""},
    {"MalformedUriIsAUsageError",
     {"file:///tmp/50%"},
     Action::kUsageError,
     {},
     "'file:///tmp/50%' has a '%' that is not followed by two hexadecimal digits"},
    {"CombinedShortFlags", {"-ih"}, Action::kHelp, {}, ""},
    {"HelpWinsOverLaterErrors", {"--help", "--frob"}, Action::kHelp, {}, ""},
    {"Version", {"x", "--version"}, Action::kVersion, {}, ""},
    {"UnknownLongOption",
     {"dir", "--frob=1"},
     Action::kUsageError,
     {},
     "unknown or ambiguous option '--frob'"},
    {"AmbiguousAbbreviation",
     {"--c"},
     Action::kUsageError,
     {},
     "unknown or ambiguous option '--c'"},
    {"UnknownShortOption", {"-x"}, Action::kUsageError, {}, "unknown option '-x'"},
    {"UnknownShortOptionInACluster", {"-ix"}, Action::kUsageError, {}, "unknown option '-x'"},
    {"ErrorBeforeHelpWins",
     {"--frob", "--help"},
     Action::kUsageError,
     {},
     "unknown or ambiguous option '--frob'"},
    {"MissingArgument",
     {"dir", "--choose"},
     Action::kUsageError,
     {},
     "option '--choose' needs an argument"},
    {"ArgumentToAFlag",
     {"--json=yes"},
     Action::kUsageError,
     {},
     "option '--json' takes no argument"},
    {"EmptyChoice",
     {"--choose="},
     Action::kUsageError,
     {},
     "--choose needs an item (count, total, data, rsrc, all, setup, a command ID or an item's "
     "text)"},
    {"TwoChoices",
     {"--choose", "a", "--choose", "b"},
     Action::kUsageError,
     {},
     "--choose may be given only once"},
    {"EmptyPluginFolder", {"--plugins", ""}, Action::kUsageError, {}, "--plugins needs a folder"},
    {"ChooseAndInteractive",
     {"-i", "--choose", "total"},
     Action::kUsageError,
     {},
     "--choose and --interactive cannot be used together"},
};

// Runs every row in the same process; nothing is reset between rows.
class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Parses) {
  const Case &c = GetParam();
  // argv[0] is the program name, as a real command line has. The c_str pointers stay valid because
  // the strings belong to the table row, which outlives the call.
  std::vector<const char *> argv = {"vantlow"};
  for (const std::string &arg : c.args)
    argv.push_back(arg.c_str());
  CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());

  // ASSERT stops the row on a wrong action, and streaming line.error shows the parser's message
  // when a run was expected.
  ASSERT_EQ(line.action, c.action) << line.error;
  if (c.action == Action::kUsageError) {
    EXPECT_EQ(line.error, c.error);
  }
  // Help, version and usage errors carry no options worth comparing.
  if (c.action != Action::kRun) return;
  const Options &o = line.options;
  const Options &e = c.expected;
  // Fields are compared one by one so that a failure names the field that differs.
  EXPECT_EQ(o.json, e.json);
  EXPECT_EQ(o.closed, e.closed);
  EXPECT_EQ(o.interactive, e.interactive);
  EXPECT_EQ(o.desktopMenu, e.desktopMenu);
  EXPECT_EQ(o.noClipboard, e.noClipboard);
  EXPECT_EQ(o.choose, e.choose);
  EXPECT_EQ(o.pluginFolders, e.pluginFolders);
  EXPECT_EQ(o.paths, e.paths);
}

// RowName() supplies the generator for each row's test name.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, testing::ValuesIn(kCases), RowName());

} // namespace
