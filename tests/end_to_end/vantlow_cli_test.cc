// The `vantlow` command end to end: the built program run on temporary
// trees, with its home, configuration, runtime and data folders in
// temporary folders of the test's own and no desktop display, so that no
// real preferences, scrap or clipboard are touched. Each run starts in a
// session of its own without a terminal; the tests that need a terminal run
// the program on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard.h"
#include "named_rows.h"
#include "test_support.h"
#include "vantlow_command.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace vantlow_test;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest
using Result = ChildResult;

// Long enough for any run here; only a hang reaches it.
constexpr auto kHangGuard = std::chrono::seconds(120);

Result RunProgram(const std::string &exe, const std::vector<std::string> &args,
                  const Environment &env) {
  return RunChild(exe, args, env, kHangGuard);
}

// ---- A program on a pseudo-terminal ----

class PtyRun {
public:
  PtyRun(const std::string &exe, const std::vector<std::string> &args, const Environment &env) {
    ExecArgs exec(exe, args, env);
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(exe.c_str(), exec.argv(), exec.envp());
      _exit(127);
    }
    if (pid_ > 0) slaveName_ = ptsname(master_);
  }
  ~PtyRun() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  const std::string &output() const { return output_; }

  void Send(const std::string &keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until needle has appeared in the output; false at the end of the
  // output or after the guard.
  bool ReadUntil(const std::string &needle) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (output_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(1000)) return false;
    }
    return true;
  }
  // The terminal's modes as the program left them (read on the slave side).
  termios Modes() const {
    termios modes{};
    int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
      tcgetattr(fd, &modes);
      close(fd);
    }
    return modes;
  }
  // Waits until the program has turned line editing off (it does so while
  // a calculation runs).
  bool WaitForNonCanonical(std::chrono::steady_clock::duration limit = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Modes().c_lflag & ICANON) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome(5);
    }
    return true;
  }
  // Stops the program as Ctrl-Z would, and waits until it has stopped. It
  // takes SIGSTOP: the program runs in a session of its own with no shell
  // watching over it, and there the kernel ignores a terminal's SIGTSTP.
  bool Stop() {
    int wait = 0;
    return kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &wait, WUNTRACED) == pid_ && WIFSTOPPED(wait);
  }
  void Continue() { kill(pid_, SIGCONT); }
  // Turns line editing and echo back on, as a shell does for itself while
  // a job of its is stopped.
  void SetShellModes() {
    int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    termios modes{};
    if (tcgetattr(fd, &modes) == 0) {
      modes.c_lflag |= ICANON | ECHO;
      tcsetattr(fd, TCSANOW, &modes);
    }
    close(fd);
  }
  // Reads the rest of the output and returns the exit status.
  int Finish() {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (ReadSome(1000) && std::chrono::steady_clock::now() < deadline) {
    }
    // The terminal closes as the program ends, a moment before it can be
    // waited for.
    int wait = 0;
    while (waitpid(pid_, &wait, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not finish";
        kill(pid_, SIGKILL);
        waitpid(pid_, &wait, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finished_ = true;
    return StatusOf(wait);
  }

private:
  // False at the end of the output (the program is gone).
  bool ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready == 0) return true;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string slaveName_;
  std::string output_;
  bool finished_ = false;
};

// ---- The fixture ----

// A home with its own configuration, runtime and data folders, and a tree
// whose figures are known: three files of 5, 10 (invisible) and 3000 bytes
// in two folders.
class CliTest : public ChildHomeTest {
protected:
  void SetUp() override {
    ChildHomeTest::SetUp();
    treeDir_ = tree_.MakeDir("tree");
    tree_.MakeFile("tree/a.txt", "hello");
    tree_.MakeFile("tree/.hidden", "0123456789");
    tree_.MakeFile("tree/sub/b.bin", std::string(3000, 'b'));
  }

  Environment Env() const {
    Environment env = HomeEnv();
    env["TERM"] = "xterm";
    return env;
  }

  Result Vantlow(const std::vector<std::string> &args) const {
    return RunProgram(kVantlow, args, Env());
  }

  // The text of each item of the opened Sizes submenu, by command ID.
  std::map<int, std::string> LinesByCommand() const {
    return TextsByCommand(SizesSubmenu(ParseJson(Vantlow({"--json", treeDir_}))));
  }

  TempDir tree_;
  std::string treeDir_;
};

const char kCountLine[] = "3 files (1 invisible), 2 folders (0 invisible)";

// ---- The menu ----

TEST_F(CliTest, TextMenuForPeople) {
  Result r = Vantlow({treeDir_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], "Sizes");
  EXPECT_EQ(lines[1], std::string("  ") + kCountLine);
  EXPECT_EQ(lines[2].rfind("  Total: ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("(3,015 bytes)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[4].find("(0 bytes)"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "  ────");
  EXPECT_EQ(lines[6], "  Copy All Sizes");
  EXPECT_EQ(lines[7], "  ────");
  EXPECT_EQ(lines[8], "  Time Limit\u2026");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no escapes when not on a terminal";
}

TEST_F(CliTest, JsonFollowsTheSchemaAndLeavesOutMissingPaths) {
  std::string other = tree_.MakeFile("other.txt", "xy");
  Result r = Vantlow({"--json", treeDir_, tree_.path() + "/missing", other});
  EXPECT_EQ(r.status, 1) << "a PATH was left out, as du says it: " << r.err;
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"vantlow: " + tree_.path() +
                                                   "/missing: No such file or directory"});
  Json root = Json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = root.begin(); it != root.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"selection", "plugins", "menu"}));
  EXPECT_EQ(root["selection"],
            Json({fs::canonical(treeDir_).string(), fs::canonical(other).string()}));
  EXPECT_EQ(root["plugins"],
            Json::parse(R"([{"identifier": ")" + kIdentifier + R"(", "status": 0}])"));
  ASSERT_EQ(root["menu"].size(), 1u);
  EXPECT_EQ(root["menu"][0]["text"], "Sizes");
  EXPECT_FALSE(root["menu"][0].contains("command"));
  const Json &submenu = root["menu"][0]["submenu"];
  const int commands[] = {2000, 2001, 2002, 2003, 0, 2004, 0, 2010};
  ASSERT_EQ(submenu.size(), std::size(commands)) << submenu.dump();
  for (size_t i = 0; i < submenu.size(); ++i) {
    EXPECT_EQ(submenu[i]["command"], commands[i]) << i;
    if (commands[i] == 0) {
      EXPECT_EQ(submenu[i]["attributes"], 64) << i;
    } else {
      EXPECT_FALSE(submenu[i].contains("attributes")) << i;
    }
  }
  EXPECT_EQ(submenu[0]["text"], "4 files (1 invisible), 2 folders (0 invisible)");
}

TEST_F(CliTest, NameThatIsNotUtf8ShowsAsReplacementCharacter) {
  std::string name = tree_.MakeFile("caf\xE9", "x");
  Result r = Vantlow({"--json", name});
  EXPECT_EQ(r.status, 0) << r.err;
  Json root = Json::parse(r.out); // throws on invalid UTF-8
  EXPECT_EQ(root["selection"][0], fs::canonical(tree_.path()).string() + "/caf" + kFFFD);
}

// File managers hand over file:// URIs: each names exactly one file, its
// bytes percent-decoded (a line break, a '%', a byte that is not UTF-8).
TEST_F(CliTest, FileUrisNameTheExactFiles) {
  const std::string folder = tree_.MakeDir("uris");
  tree_.MakeFile("uris/one\ntwo", "12345");
  tree_.MakeFile("uris/100%", "1234567");
  tree_.MakeFile("uris/caf\xE9", "123");
  tree_.MakeFile("uris/one", "left out if the line break split the name");
  std::string encoded;
  for (unsigned char c : folder) {
    static const char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.')
      encoded += static_cast<char>(c);
    else
      encoded += std::string("%") + kHex[c >> 4] + kHex[c & 15];
  }
  const std::string base = "file://" + encoded;
  std::map<int, std::string> lines = TextsByCommand(
      SizesSubmenu(ParseJson(Vantlow({"--json", base + "/one%0Atwo", base + "/100%25",
                                      "FILE://localhost" + encoded + "/caf%e9"}))));
  EXPECT_EQ(lines[2000], "3 files (0 invisible), 0 folders (0 invisible)");
  EXPECT_NE(lines[2001].find("(15 bytes)"), std::string::npos) << lines[2001];

  Result malformed = Vantlow({base + "/100%"});
  EXPECT_EQ(malformed.status, 2);
  EXPECT_NE(malformed.err.find("two hexadecimal digits"), std::string::npos) << malformed.err;
}

TEST_F(CliTest, DeferredModeFillsTheSubmenuWhenItOpens) {
  WritePreferences("<key>FileSize-LazyCalc</key><true/>");
  Json closed = SizesSubmenu(ParseJson(Vantlow({"--json", "--closed", treeDir_})));
  ASSERT_EQ(closed.size(), 9u) << closed.dump();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(closed[i]["text"], "Dummy") << i;
  // The item by which the plug-in recognises its submenu when it opens.
  EXPECT_EQ(closed[8]["command"], 0);
  EXPECT_FALSE(closed[8].contains("attributes"));

  Json opened = SizesSubmenu(ParseJson(Vantlow({"--json", treeDir_})));
  ASSERT_EQ(opened.size(), 8u) << opened.dump();
  EXPECT_EQ(opened[0]["text"], kCountLine);
  EXPECT_EQ(opened[7]["text"], "Time Limit\u2026");

  // A choice copies the figures measured when the submenu opened.
  Result chosen = Vantlow({"--no-clipboard", "--choose", "count", treeDir_});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out, std::string(kCountLine) + "\n");
}

// --deferred and --immediate hold for one run: they win over the stored
// setting, and the preferences file is left exactly as it was.
struct RunSettingCase {
  const char *name;
  bool storedDeferred;
  const char *flag; // or null
  const char *firstLine;
};

class RunSettingTest : public CliTest, public testing::WithParamInterface<RunSettingCase> {};

TEST_P(RunSettingTest, WinsOverTheStoredSettingAndIsNeverSaved) {
  const RunSettingCase &c = GetParam();
  WritePreferences(std::string("<key>FileSize-LazyCalc</key>") +
                   (c.storedDeferred ? "<true/>" : "<false/>"));
  const std::string stored = ReadFile(PreferencesPath());
  std::vector<std::string> args = {"--json", "--closed", treeDir_};
  if (c.flag) args.insert(args.begin(), c.flag);
  Json closed = SizesSubmenu(ParseJson(Vantlow(args)));
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed[0]["text"], c.firstLine);
  EXPECT_EQ(ReadFile(PreferencesPath()), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunSettingTest,
    testing::Values(RunSettingCase{"StoredDeferred", true, nullptr, "Dummy"},
                    RunSettingCase{"ImmediateOverStoredDeferred", true, "--immediate", kCountLine},
                    RunSettingCase{"DeferredOverStoredImmediate", false, "--deferred", "Dummy"}),
    RowName());

// The host's own words in German: usage errors, --help, the selection, the
// clipboard, file URIs, and plug-ins and folders that are refused. In the
// arguments and the expected text, TREE stands for the fixture's tree,
// <PLUGINS> for a plug-in folder holding a file named Plain.plugin, and
// <OPEN> for a plug-in folder that every user can write.
struct GermanCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string outStart;
  std::string errEnd; // what standard error ends with
};

class GermanWordsTest : public CliTest, public testing::WithParamInterface<GermanCase> {};

TEST_P(GermanWordsTest, FollowTheLanguageOfTheMenu) {
  const GermanCase &c = GetParam();
  tree_.MakeFile("plugins/Plain.plugin", "not a bundle");
  const std::string open = tree_.MakeDir("open");
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  auto placed = [&](std::string text) {
    for (const auto &[name, folder] : {std::pair<std::string, std::string>{"TREE", treeDir_},
                                       {"<PLUGINS>", tree_.path() + "/plugins"},
                                       {"<OPEN>", open}})
      for (size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + folder.size()))
        text.replace(at, name.size(), folder);
    return text;
  };
  std::vector<std::string> args = c.args;
  for (std::string &arg : args)
    arg = placed(arg);
  const std::string errEnd = placed(c.errEnd);
  Environment env = Env();
  env["LANG"] = "de_DE.UTF-8"; // installed as a locale or not
  Result r = RunProgram(kVantlow, args, env);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
  ASSERT_GE(r.err.size(), errEnd.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - errEnd.size()), errEnd) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GermanWordsTest,
    testing::Values(
        GermanCase{"Help", {"--help"}, 0, "Aufruf: vantlow [OPTIONEN] [PFAD...]\n", ""},
        GermanCase{"UnknownOption",
                   {"--frob"},
                   2,
                   "",
                   "vantlow: unbekannte oder mehrdeutige Option \u201e--frob\u201c\n"
                   "\u201evantlow --help\u201c gibt weitere Auskunft.\n"},
        GermanCase{"NoPathLeft", {"/nonexistent"}, 2, "", "vantlow: kein PFAD mehr \u00fcbrig\n"},
        GermanCase{"MenuAndClipboard",
                   {"--choose", "total", "TREE"},
                   0,
                   "Gesamt: ",
                   "vantlow: nicht in die Zwischenablage kopiert: keine Wayland- oder "
                   "X11-Anzeige und kein Terminal\n"},
        GermanCase{"FileUriWithQuery",
                   {"file:///srv/a?b"},
                   2,
                   "",
                   "vantlow: \u201efile:///srv/a?b\u201c hat eine Abfrage (\u201e?\u201c), die "
                   "keine Datei nennt; ein \u201e?\u201c im Dateinamen wird %3F geschrieben\n"
                   "\u201evantlow --help\u201c gibt weitere Auskunft.\n"},
        GermanCase{"FileUriOfAnotherMachine",
                   {"file://example.org/srv/a"},
                   2,
                   "",
                   "vantlow: \u201efile://example.org/srv/a\u201c nennt eine Datei auf einem "
                   "anderen Rechner (example.org)\n"
                   "\u201evantlow --help\u201c gibt weitere Auskunft.\n"},
        GermanCase{"PluginThatIsNoBundle",
                   {"--plugins", "<PLUGINS>", "TREE"},
                   0,
                   "",
                   "vantlow: Plug-in <PLUGINS>/Plain.plugin wird \u00fcbersprungen: kein "
                   "Bundle-Ordner\n"},
        GermanCase{"PluginFolderThatEveryoneCanWrite",
                   {"--plugins", "<OPEN>", "TREE"},
                   0,
                   "",
                   "vantlow: Plug-in-Ordner <OPEN> wird abgelehnt: <OPEN> kann von jedem "
                   "Benutzer geschrieben werden (VANTLOW_ALLOW_WRITABLE_PLUGINS=1 l\u00e4dt "
                   "ihn trotzdem)\n"}),
    RowName());

// The character set follows the locale asked for, installed or not: a
// UTF-8 one draws the menu's rules with box-drawing lines (and lets the
// dialog show its words as they are), anything else with ASCII.
struct CharacterSetCase {
  const char *name;
  const char *lang;
  const char *rule;
};

class CharacterSetTest : public CliTest, public testing::WithParamInterface<CharacterSetCase> {};

TEST_P(CharacterSetTest, FollowsTheLocaleAskedFor) {
  const CharacterSetCase &c = GetParam();
  Environment env = Env();
  env["LANG"] = c.lang;
  Result r = RunProgram(kVantlow, {treeDir_}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[5], std::string("  ") + c.rule);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CharacterSetTest,
    testing::Values(CharacterSetCase{"InstalledUtf8", "C.UTF-8", "\u2500\u2500\u2500\u2500"},
                    CharacterSetCase{"Utf8NotInstalled", "xx_XX.UTF-8", "\u2500\u2500\u2500\u2500"},
                    CharacterSetCase{"Utf8WrittenOtherwise", "xx_XX.utf8@euro",
                                     "\u2500\u2500\u2500\u2500"},
                    CharacterSetCase{"Ascii", "C", "----"},
                    CharacterSetCase{"Latin1NotInstalled", "xx_XX.ISO-8859-1", "----"}),
    RowName());

// ---- Choosing ----

struct ChooseCase {
  const char *name;
  std::string item;
  int command;
};

class ChooseTest : public CliTest, public testing::WithParamInterface<ChooseCase> {};

TEST_P(ChooseTest, PrintsWhatReachedTheScrap) {
  const ChooseCase &c = GetParam();
  std::map<int, std::string> lines = LinesByCommand();
  std::string expected = c.command == 2004 ? lines[2000] + "\n" + lines[2001] + "\n" + lines[2002] +
                                                 "\n" + lines[2003] + "\n"
                                           : lines[c.command] + "\n";
  Result r = Vantlow({"--choose", c.item, treeDir_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "vantlow: not copied to the clipboard: no Wayland or X11 display and no "
                   "terminal\n");
  // The scrap holds the plug-in's own text: UTF-16, lines ended by CR.
  std::string utxt = ReadFile(runtime_ + "/vantlow/scrap/utxt");
  EXPECT_EQ(utxt.size(), 2 * (expected.size() - (c.command == 2004 ? 0 : 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Items, ChooseTest,
    testing::Values(ChooseCase{"Count", "count", 2000}, ChooseCase{"Total", "total", 2001},
                    ChooseCase{"Data", "data", 2002}, ChooseCase{"Rsrc", "rsrc", 2003},
                    ChooseCase{"All", "all", 2004}, ChooseCase{"CommandID", "2001", 2001},
                    ChooseCase{"ItemText", "Copy All Sizes", 2004},
                    ChooseCase{"CountLineText", kCountLine, 2000}),
    RowName());

TEST_F(CliTest, ChosenInJsonCarriesTheScrapTextExactly) {
  std::map<int, std::string> lines = LinesByCommand();
  Result r = Vantlow({"--json", "--choose", "all", treeDir_});
  EXPECT_EQ(r.status, 0) << r.err;
  Json root = Json::parse(r.out);
  EXPECT_EQ(root["chosen"]["command"], 2004);
  EXPECT_EQ(root["chosen"]["status"], 0);
  EXPECT_EQ(root["chosen"]["copied"],
            lines[2000] + "\r" + lines[2001] + "\r" + lines[2002] + "\r" + lines[2003] + "\r");
}

// Refused by the host before the plug-in hears of it: no log line of the
// plug-in's, nothing copied, no menu printed.
TEST_F(CliTest, SetupWithoutATerminalIsAUsageError) {
  Result r = Vantlow({"--json", "--choose", "setup", treeDir_});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vantlow: 'Time Limit\u2026' opens a window and needs a terminal, and there is "
                   "none\n");
  EXPECT_EQ(r.out, "");
}

// A fake wl-copy on PATH stands for the desktop clipboard.
struct ClipboardCase {
  const char *name;
  bool noClipboard;
};

class ClipboardCliTest : public CliTest, public testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardCliTest, NoClipboardRunsNoTool) {
  std::string bin = home_.MakeDir("bin");
  std::string received = home_.path() + "/received";
  std::string tool = home_.MakeFile("bin/wl-copy", "#!/bin/sh\n/bin/cat > '" + received + "'\n");
  chmod(tool.c_str(), 0755);
  Environment env = Env();
  env["PATH"] = bin + ":/usr/bin:/bin";
  env["WAYLAND_DISPLAY"] = "wayland-test";
  std::vector<std::string> args = {"--choose", "total", treeDir_};
  if (GetParam().noClipboard) args.insert(args.begin(), "--no-clipboard");

  Result r = RunProgram(kVantlow, args, env);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 1u);
  if (GetParam().noClipboard) {
    EXPECT_FALSE(fs::exists(received));
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(ReadFile(received), Lines(r.out)[0]);
    EXPECT_EQ(r.err, "vantlow: copied to the clipboard with wl-copy\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ClipboardCliTest,
                         testing::Values(ClipboardCase{"Copied", false},
                                         ClipboardCase{"LeftAlone", true}),
                         RowName());

// ---- Plug-ins ----

TEST_F(CliTest, EveryPluginTakesPartAndChoicesGoToTheirOwner) {
  // The fixture plug-in, searched first, adds "Fixture" (command 1).
  TempDir plugins;
  fs::copy(fs::path(VANTLOW_FIXTURE_PLUGIN_DIR) / "FixturePlugin.plugin",
           fs::path(plugins.path()) / "FixturePlugin.plugin", fs::copy_options::recursive);
  Environment env = Env();
  env["VANTLOW_PLUGIN_PATH"] = plugins.path();
  Result r = RunProgram(kVantlow, {"--json", "--choose", "total", treeDir_}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  Json root = Json::parse(r.out);
  EXPECT_EQ(root["plugins"],
            Json::parse(R"([{"identifier": "org.vantlow.test.fixture", "status": 0},
                                              {"identifier": ")" +
                        kIdentifier + R"(", "status": 0}])"));
  ASSERT_EQ(root["menu"].size(), 2u);
  EXPECT_EQ(root["menu"][0], Json::parse(R"({"text": "Fixture", "command": 1})"));
  EXPECT_EQ(root["menu"][1]["text"], "Sizes");
  // Handed to the plug-in that made the item, not the first one asked.
  EXPECT_EQ(root["chosen"]["copied"], root["menu"][1]["submenu"][1]["text"]);
}

TEST_F(CliTest, BrokenBundleIsReportedOnceAndTheOthersWork) {
  TempDir plugins;
  plugins.MakeFile("Broken.plugin/Contents/Info.plist", "this is not a property list");
  Environment env = Env();
  env["VANTLOW_PLUGIN_PATH"] = plugins.path();
  Result r = RunProgram(kVantlow, {treeDir_}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("Broken.plugin"), std::string::npos) << err[0];
  EXPECT_EQ(Lines(r.out).at(0), "Sizes");
}

TEST_F(CliTest, NoPluginFound) {
  // A copy outside the build tree does not search the build's bundles, and
  // finds no installed ones beside it (only the library, where an installed
  // tree keeps it).
  std::string copy = home_.MakeDir("prefix/bin") + "/vantlow";
  fs::copy_file(kVantlow, copy);
  const std::string library = "libvantlow-platform.so.1";
  fs::create_symlink(fs::canonical(fs::path(kVantlow).parent_path() / "../lib/vantlow" / library),
                     home_.MakeDir("prefix/lib/vantlow") + "/" + library);
  Result r = RunProgram(copy, {treeDir_}, Env());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vantlow: no plug-in found (searched: ", 0), 0u) << r.err;
}

TEST_F(CliTest, FailedPluginCallLogsOnStandardErrorOnly) {
  // Looking at one file of the tree fails: the calculation, and so
  // ExamineContext, fails.
  Environment env = Env();
  env["VANTLOW_TEST_SYSCALL_FAIL"] = "fstatat=1,b.bin";
  Result r = RunProgram(kVantlowWithFaults, {"--json", treeDir_}, env);
  EXPECT_EQ(r.status, 1);
  Json root = Json::parse(r.out); // the log line did not end up in here
  ASSERT_EQ(root["plugins"].size(), 1u);
  EXPECT_NE(root["plugins"][0]["status"], 0);
  EXPECT_NE(r.err.find("Vantlow: "), std::string::npos) << r.err;
}

// ---- Usage ----

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string outStart; // what standard output begins with
  std::string errStart; // what standard error begins with
};

class UsageTest : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitsWithItsStatus) {
  const UsageCase &c = GetParam();
  std::vector<std::string> args = c.args;
  for (std::string &arg : args)
    if (arg == "TREE") arg = treeDir_;
  Result r = Vantlow(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
  EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageTest,
    testing::Values(
        UsageCase{"Help", {"--help"}, 0, "Usage: vantlow [OPTIONS] [PATH...]\n", ""},
        UsageCase{"Version", {"--version"}, 0, "vantlow ", ""},
        UsageCase{"UnknownOption",
                  {"--frob", "TREE"},
                  2,
                  "",
                  "vantlow: unknown or ambiguous option '--frob'\nTry 'vantlow --help'"},
        UsageCase{"OnlyMissingPaths",
                  {"/nonexistent/a", "/nonexistent/b"},
                  2,
                  "",
                  "vantlow: /nonexistent/a: No such file or directory\n"
                  "vantlow: /nonexistent/b: No such file or directory\n"
                  "vantlow: no PATH left to look at\n"},
        // Without a display, or without a desktop menu in this build.
        UsageCase{"DesktopMenuWithoutDisplay", {"--menu", "TREE"}, 2, "", "vantlow: "},
        UsageCase{"InteractiveWithoutTerminal",
                  {"-i", "TREE"},
                  2,
                  "",
                  "vantlow: --interactive needs a terminal, and there is none\n"},
        UsageCase{"MissingPluginFolder",
                  {"--plugins", "/nonexistent", "TREE"},
                  2,
                  "",
                  "vantlow: --plugins /nonexistent: "},
        UsageCase{"MissingPathAmongOthers",
                  {"TREE", "/nonexistent"},
                  1,
                  "Sizes\n",
                  "vantlow: /nonexistent: No such file or directory\n"},
        UsageCase{"LimitOfZero",
                  {"--limit", "0", "TREE"},
                  2,
                  "",
                  "vantlow: --limit takes a positive number of seconds (such as 0.5 "
                  "or 30) or 'none', not '0'\n"},
        UsageCase{"LimitNotANumber", {"--limit", "1s", "TREE"}, 2, "", "vantlow: --limit "},
        UsageCase{"LimitBeyondItsRange", {"--limit", "1e300", "TREE"}, 2, "", "vantlow: --limit "},
        UsageCase{"DeferredAndImmediate",
                  {"--deferred", "--immediate", "TREE"},
                  2,
                  "",
                  "vantlow: --deferred and --immediate cannot be used together\n"},
        UsageCase{"ItemNotInTheMenu",
                  {"--choose", "Nothing Like It", "TREE"},
                  2,
                  "",
                  "vantlow: no item of the menu reads 'Nothing Like It'\n"}),
    RowName());

// ---- On a terminal ----

TEST_F(CliTest, InteractiveMenuPicksWithDigitsAndArrows) {
  std::map<int, std::string> lines = LinesByCommand();
  PtyRun run(kVantlow, {"-i", treeDir_}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.ReadUntil("Choose an item")) << run.output();
  ASSERT_TRUE(run.ReadUntil("Time Limit\u2026")) << run.output();
  run.Send("3");      // the data line
  run.Send("\x1b[A"); // up: the total line
  run.Send("\r");
  EXPECT_EQ(run.Finish(), 0) << run.output();
  const std::string &out = run.output();
  // The menu numbered what can be chosen.
  EXPECT_NE(out.find(" 6    Time Limit\u2026"), std::string::npos) << out;
  // After the menu: the copied line, and the same text sent to the
  // terminal's clipboard.
  size_t after = out.rfind("\x1b[?1049l");
  ASSERT_NE(after, std::string::npos);
  std::string rest = out.substr(after);
  EXPECT_NE(rest.find(lines[2001] + "\r\n"), std::string::npos) << rest;
  EXPECT_NE(rest.find(vantlow::host::Osc52Sequence(lines[2001])), std::string::npos) << rest;
  EXPECT_NE(rest.find("vantlow: sent to the terminal as a copy request (OSC 52)"),
            std::string::npos)
      << rest;
  termios modes = run.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

// A choice that copies nothing (the time limit's window, closed with
// Escape) leaves the scrap and the desktop clipboard as they were.
TEST_F(CliTest, AChoiceThatCopiesNothingLeavesTheScrapAndClipboardAlone) {
  const std::string scrapFile = runtime_ + "/vantlow/scrap/utxt";
  fs::create_directories(runtime_ + "/vantlow/scrap");
  const std::string kept("k\0e\0p\0t\0", 8); // "kept" as 'utxt'
  std::ofstream(scrapFile, std::ios::binary) << kept;
  home_.MakeDir("bin");
  const std::string received = home_.path() + "/received";
  const std::string tool =
      home_.MakeFile("bin/wl-copy", "#!/bin/sh\n/bin/cat > '" + received + "'\n");
  chmod(tool.c_str(), 0755);
  Environment env = Env();
  env["PATH"] = home_.path() + "/bin:/usr/bin:/bin";
  env["WAYLAND_DISPLAY"] = "wayland-test";

  PtyRun run(kVantlow, {"-i", treeDir_}, env);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.ReadUntil("Time Limit\u2026")) << run.output();
  run.Send("6\r");
  ASSERT_TRUE(run.ReadUntil("Time limit:")) << run.output();
  run.Send("\x1b");
  EXPECT_EQ(run.Finish(), 0) << run.output();
  EXPECT_EQ(ReadFile(scrapFile), kept);
  EXPECT_FALSE(fs::exists(received)) << "the clipboard tool was run";
  EXPECT_EQ(run.output().find("copied"), std::string::npos) << run.output();
}

// A tree that takes long to measure: many folders, every fstatat slowed
// down, no time limit. The cancel keys are looked at on entry to a folder.
class SlowCliTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    WritePreferences("<key>FileSize-LimitTicks</key><integer>-1</integer>");
    slowDir_ = tree_.MakeDir("slow");
    for (int folder = 0; folder < 60; ++folder)
      for (int file = 0; file < 5; ++file)
        tree_.MakeFile("slow/d" + std::to_string(folder) + "/f" + std::to_string(file), "x");
  }
  Environment SlowEnv() const {
    Environment env = Env();
    env["VANTLOW_TEST_SYSCALL_DELAY"] = "fstatat=20000";
    return env;
  }
  std::string slowDir_;
};

TEST_F(SlowCliTest, EscapeCancelsTheCalculation) {
  PtyRun run(kVantlowWithFaults, {"--no-clipboard", "--choose", "count", slowDir_}, SlowEnv());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForNonCanonical()) << run.output();
  run.Send("\x1b");
  EXPECT_EQ(run.Finish(), 0) << run.output();
  // The figures read as a lower bound.
  EXPECT_NE(run.output().find("more than "), std::string::npos) << run.output();
  EXPECT_TRUE(run.Modes().c_lflag & ICANON);
}

// What is typed while the calculation runs is for it: a key that would
// leave the menu does not reach the menu that follows.
TEST_F(SlowCliTest, KeysTypedDuringTheCalculationDoNotReachTheMenu) {
  PtyRun run(kVantlowWithFaults, {"--no-clipboard", "--limit", "1", "-i", slowDir_}, SlowEnv());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForNonCanonical()) << run.output();
  run.Send("q");
  ASSERT_TRUE(run.ReadUntil("Time Limit\u2026")) << run.output();
  run.Send("1\r"); // the count line
  EXPECT_EQ(run.Finish(), 0) << run.output();
  const size_t after = run.output().rfind("\x1b[?1049l");
  ASSERT_NE(after, std::string::npos) << run.output();
  EXPECT_NE(run.output().find(" files", after), std::string::npos) << run.output();
}

TEST_F(SlowCliTest, GoingOnAfterAStopSetsTheCalculationsModesAgain) {
  PtyRun run(kVantlowWithFaults, {"--no-clipboard", "--choose", "count", slowDir_}, SlowEnv());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForNonCanonical()) << run.output();
  ASSERT_TRUE(run.Stop());
  run.SetShellModes();
  run.Continue();
  // Escape reaches the calculation only while the terminal hands keys over
  // one by one, unechoed.
  ASSERT_TRUE(run.WaitForNonCanonical(std::chrono::seconds(10))) << run.output();
  EXPECT_FALSE(run.Modes().c_lflag & ECHO);
  run.Send("\x1b");
  EXPECT_EQ(run.Finish(), 0) << run.output();
  EXPECT_NE(run.output().find("more than "), std::string::npos) << run.output();
  termios modes = run.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

// --limit for one run: a stored "no limit" gives way, the lower bound
// shows, and the file stays as it was. Standard error is a pipe here, so no
// progress line is written, however long the calculation runs.
TEST_F(SlowCliTest, LimitForOneRunLeavesTheStoredOneAndPipesGetNoProgress) {
  const std::string stored = ReadFile(PreferencesPath());
  Result r =
      RunProgram(kVantlowWithFaults,
                 {"--no-clipboard", "--choose", "count", "--limit", "0.5", slowDir_}, SlowEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("more than ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(PreferencesPath()), stored);
}

// On a terminal a long calculation shows one status line on standard
// error, rewritten in place and erased before the result is printed; off
// with --no-progress.
struct ProgressCase {
  const char *name;
  bool noProgress;
};

class SlowProgressTest : public SlowCliTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(SlowProgressTest, ShowsOnATerminalUntilTheResult) {
  std::vector<std::string> args = {"--no-clipboard", "--choose", "count", "--limit", "1", slowDir_};
  if (GetParam().noProgress) args.insert(args.begin(), "--no-progress");
  PtyRun run(kVantlowWithFaults, args, SlowEnv());
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Finish(), 0) << run.output();
  const std::string &out = run.output();
  const size_t result = out.find("more than ");
  ASSERT_NE(result, std::string::npos) << out;
  const size_t status = out.find(" items so far, ");
  if (GetParam().noProgress) {
    EXPECT_EQ(status, std::string::npos) << out;
    return;
  }
  ASSERT_NE(status, std::string::npos) << out;
  EXPECT_EQ(out.rfind("\r\x1b[Kvantlow: ", status), out.rfind("\r\x1b[K", status))
      << "each update starts on a cleared line";
  const size_t erased = out.rfind("\r\x1b[K", result);
  EXPECT_GT(erased, out.rfind(" items so far, ", result)) << "the line is erased before the result";
  EXPECT_EQ(out.find("vantlow: ", erased + 4), std::string::npos) << "nothing shown after it";
}

INSTANTIATE_TEST_SUITE_P(Modes, SlowProgressTest,
                         testing::Values(ProgressCase{"Shown", false},
                                         ProgressCase{"TurnedOff", true}),
                         RowName());

TEST_F(SlowCliTest, SecondInterruptEndsTheProgramAndRestoresTheTerminal) {
  // Many PATHs and every statx slowed down: reading the selection takes
  // the plug-in long, and it does not look at the cancel keys meanwhile, so
  // the second Ctrl-C arrives within the same call.
  std::vector<std::string> args;
  for (int file = 0; file < 40; ++file)
    args.push_back(tree_.MakeFile("many/f" + std::to_string(file), "x"));
  Environment env = Env();
  env["VANTLOW_TEST_SYSCALL_DELAY"] = "statx=20000";
  PtyRun run(kVantlowWithFaults, args, env);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForNonCanonical()) << run.output();
  run.Send("\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.Send("\x03");
  EXPECT_EQ(run.Finish(), 130) << run.output();
  termios modes = run.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

// ---- Installation ----

TEST_F(CliTest, InstalledTreeWorksWhereverItIsPut) {
  TempDir prefix;
  std::string install = std::string(VANTLOW_CMAKE_COMMAND) + " --install '" + VANTLOW_BINARY_DIR +
                        "' --prefix '" + prefix.path() + "' > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path root = prefix.path();
  EXPECT_TRUE(fs::exists(root / "share/man/man1/vantlow.1.gz"));
  EXPECT_TRUE(fs::exists(root / "lib/vantlow/plugins/Vantlow.plugin/Contents/Info.plist"));
  bool soname = false;
  for (const auto &entry : fs::recursive_directory_iterator(root / "lib"))
    soname =
        soname || (entry.path().filename() == "libvantlow-platform.so.1" && entry.is_symlink());
  EXPECT_TRUE(soname);
  EXPECT_NE(ReadFile((root / "bin/vantlow").string()).find("$ORIGIN/../lib"), std::string::npos);

  Result r = RunProgram((root / "bin/vantlow").string(), {"--json", treeDir_}, Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json root_json = Json::parse(r.out);
  EXPECT_EQ(root_json["plugins"][0]["identifier"], kIdentifier);
  EXPECT_EQ(root_json["menu"][0]["submenu"][0]["text"], kCountLine);

  // The desktop popup's program, where GTK is built: `vantlow --menu`
  // reaches it (it is the one that looks for a display), and it finds the
  // plug-ins and the library from where it is installed.
  const fs::path menu = root / "libexec/vantlow-menu";
  if (!fs::exists(menu)) return;
  Environment noDisplay = Env();
  noDisplay.erase("DISPLAY");
  noDisplay.erase("WAYLAND_DISPLAY");
  Result desktop = RunProgram((root / "bin/vantlow").string(), {"--menu", treeDir_}, noDisplay);
  EXPECT_EQ(desktop.status, 2);
  EXPECT_NE(desktop.err.find("needs a desktop display"), std::string::npos) << desktop.err;
  Result direct = RunProgram(menu.string(), {"--json", treeDir_}, Env());
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(Json::parse(direct.out)["menu"][0]["submenu"][0]["text"], kCountLine);
}

// The built programs find their library through a search path without an
// empty entry: the loader reads an empty entry as the current folder, so a
// program run from the build tree in someone else's folder would load that
// folder's libraries.
TEST_F(CliTest, ProgramsSearchNoLibrariesInTheCurrentFolder) {
  const fs::path exe(kVantlow);
  for (const fs::path &program : {exe, exe.parent_path() / "vantlow-menu"}) {
    if (!fs::exists(program)) continue;
    Result r = RunProgram("/usr/bin/readelf", {"-d", program.string()}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t open = r.out.find("path: [");
    ASSERT_NE(open, std::string::npos) << program << "\n" << r.out;
    const size_t start = open + 7;
    const std::string path = r.out.substr(start, r.out.find(']', start) - start);
    EXPECT_FALSE(path.empty() || path.front() == ':' || path.back() == ':' ||
                 path.find("::") != std::string::npos)
        << program << ": " << path;
  }
}

// A menu in a terminal, the path every file-manager click and script takes
// first, loads no toolkit: only the desktop popup's own program does.
TEST_F(CliTest, TerminalProgramLoadsNoToolkit) {
  Environment env = Env();
  env["LD_TRACE_LOADED_OBJECTS"] = "1"; // the dynamic loader lists, runs nothing
  Result r = RunProgram(kVantlow, {treeDir_}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("libvantlow-platform"), std::string::npos) << r.out;
  for (const char *library : {"libgtk", "libgdk", "libX11", "libglib", "libcairo", "libpango"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << "\n" << r.out;
}

} // namespace
