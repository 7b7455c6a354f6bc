// The launchers as `cmake --install` puts them under a temporary prefix whose
// name holds a space, quotes and a dollar sign, and vantlow-install-launchers
// from there, run for a user whose home is a temporary folder. Each launcher
// is run the way its file manager runs it (the file's own escapes undone,
// the field code replaced by the selection, the command split as a shell
// does) against a recorder installed as the prefix's vantlow, so what is
// checked is the program and the arguments that would really start. Also:
// that a second run changes nothing, that Thunar's uca.xml keeps the
// system's and the user's own actions (and is left alone when it cannot be
// understood), and that --uninstall takes out exactly what was put in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantlow_test::Child;
using vantlow_test::PrintTo;
using vantlow_test::ReadFile;

constexpr char kTheirAction[] = "<action>\n"
                                "\t<icon>utilities-terminal</icon>\n"
                                "\t<name>Open Terminal Here</name>\n"
                                "\t<unique-id>1234-1</unique-id>\n"
                                "\t<command>exo-open --working-directory %f</command>\n"
                                "\t<patterns>*</patterns>\n"
                                "\t<directories/>\n"
                                "</action>\n";

// A system uca.xml as Debian's Thunar ships it: a document type, an action,
// and no line end after the last tag.
const std::string kSystemUca = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<!DOCTYPE actions [\n"
                                           "  <!ELEMENT actions (action)+>\n"
                                           "]>\n<actions>\n\n") +
                               kTheirAction + "\n</actions>";

// A key file's string as GLib and KDE read it: \\ \s \n \t \r undone.
std::string KeyFileString(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

// A field-code line with %F (or %P) replaced by words and %% by %.
std::string WithFieldCodes(const std::string &command, const std::string &words) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      out += command[i];
    } else if (command[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (command[i + 1] == 'F' || command[i + 1] == 'P') {
      out += words;
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

std::string XmlText(const std::string &text) {
  std::string out = text;
  for (const auto &[entity, character] :
       {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
    for (size_t at = out.find(entity); at != std::string::npos;
         at = out.find(entity, at + std::string(character).size()))
      out.replace(at, std::string(entity).size(), character);
  }
  return out;
}

// The value of the first line of text that begins with key (e.g. "Exec=").
std::string LineValue(const std::string &text, const std::string &key) {
  const size_t at = text.find("\n" + key);
  if (at == std::string::npos) return "";
  const size_t start = at + 1 + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

bool Executable(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

class LaunchersTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefix_ = root_.path() + "/pre fix's \"$HOME\" 50%";
    Child install({VANTLOW_CMAKE_COMMAND, "--install", VANTLOW_BINARY_DIR, "--component",
                   "launchers", "--prefix", prefix_},
                  {"PATH=/usr/bin:/bin", "HOME=" + home_.path()}, root_.path() + "/install-out",
                  root_.path() + "/install-err");
    ASSERT_EQ(std::optional<int>(0), install.Wait(60s)) << ReadFile(root_.path() + "/install-err");
    // The program the launchers start: records how it was called and its
    // arguments, one a line.
    const std::string recorder = prefix_ + "/bin/vantlow";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\" >\"" << home_.path()
                            << "/recorded\"\n";
    chmod(recorder.c_str(), 0755);
    systemConfig_ = root_.MakeDir("xdg");
  }

  // Runs the installed vantlow-install-launchers with args; its exit status.
  int Install(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/bin/sh", prefix_ + "/bin/vantlow-install-launchers"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv,
                {"PATH=/usr/bin:/bin", "HOME=" + home_.path(),
                 "XDG_CONFIG_DIRS=relative:" + root_.path() + "/empty:" + systemConfig_},
                home_.path() + "/out", home_.path() + "/err");
    return child.Wait(30s).value_or(-1000);
  }

  // Runs command as a shell would split it, with the environment given;
  // what the program it starts received, one [argument] a line.
  std::string RunAsShell(const std::string &command, std::vector<std::string> environment = {}) {
    fs::remove(home_.path() + "/recorded");
    const std::string script = home_.MakeFile("command.sh", command + "\n");
    environment.push_back("PATH=/usr/bin:/bin");
    Child child({"/bin/sh", script}, environment, home_.path() + "/run-out",
                home_.path() + "/run-err");
    EXPECT_EQ(std::optional<int>(0), child.Wait(10s)) << command << "\n"
                                                      << ReadFile(home_.path() + "/run-err");
    return ReadFile(home_.path() + "/recorded");
  }

  std::string Path(const std::string &relative) const { return home_.path() + "/" + relative; }
  // The recorder's first line: how the installed program was called.
  std::string Program() const { return "[" + prefix_ + "/bin/vantlow]\n"; }
  std::string Uca() const { return ReadFile(Path(".config/Thunar/uca.xml")); }
  void WriteSystemUca() const {
    fs::create_directories(systemConfig_ + "/Thunar");
    std::ofstream(systemConfig_ + "/Thunar/uca.xml") << kSystemUca;
  }

  vantlow_test::TempDir root_;
  vantlow_test::TempDir home_;
  std::string prefix_;
  std::string systemConfig_; // the last folder of XDG_CONFIG_DIRS
};

// How a file manager turns a launcher into a command line.
enum class Reading {
  kKeyFile, // Nemo: key-file string, field codes, then shell words
  kDesktop, // Dolphin: key-file string, field codes, then the Desktop Entry quoting
  kUca,     // Thunar: XML text, field codes, then shell words
};

struct LauncherRow {
  const char *name;
  const char *file; // under the home, or "PREFIX/..." under the prefix
  bool all;         // installed by --all only
  Reading reading;
  bool folder; // the open folder (%P) instead of the selection (%F)
};

class LauncherExecTest : public LaunchersTest, public ::testing::WithParamInterface<LauncherRow> {};

// The program named by every launcher is the installed vantlow, however odd
// the prefix, and it gets --menu, --, then the selection, each path whole.
TEST_P(LauncherExecTest, StartsTheInstalledProgramWithTheSelection) {
  const LauncherRow &row = GetParam();
  if (row.reading == Reading::kUca) WriteSystemUca();
  const std::string relative = row.file;
  const bool system = relative.rfind("PREFIX/", 0) == 0;
  if (!system) {
    ASSERT_EQ(0, Install(row.all ? std::vector<std::string>{"--all"} : std::vector<std::string>{}))
        << ReadFile(Path("err"));
  }
  const std::string file = system ? prefix_ + "/" + relative.substr(7) : Path(relative);
  const std::string text = ReadFile(file);
  std::string command;
  switch (row.reading) {
  case Reading::kKeyFile:
  case Reading::kDesktop:
    command = KeyFileString(LineValue(text, "Exec="));
    break;
  case Reading::kUca: {
    const size_t ours = text.find("<unique-id>vantlow-sizes</unique-id>");
    ASSERT_NE(std::string::npos, ours) << text;
    const size_t start = text.find("<command>", ours) + 9;
    command = XmlText(text.substr(start, text.find("</command>", start) - start));
    break;
  }
  }
  ASSERT_FALSE(command.empty()) << text;
  const std::string selection = row.folder ? "/srv/a folder" : "'/srv/a b.txt' '/srv/c'";
  EXPECT_EQ(Program() + "[--menu]\n[--]\n" +
                (row.folder ? "[/srv/a folder]\n" : "[/srv/a b.txt]\n[/srv/c]\n"),
            RunAsShell("exec " + WithFieldCodes(command, selection)))
      << command;
  if (row.reading == Reading::kDesktop) {
    EXPECT_TRUE(Executable(file)); // Dolphin ignores a service menu without it
  }
}

const LauncherRow kLauncherRows[] = {
    {"NemoSystem", "PREFIX/share/nemo/actions/vantlow.nemo_action", false, Reading::kKeyFile,
     false},
    {"NemoSystemFolder", "PREFIX/share/nemo/actions/vantlow-folder.nemo_action", false,
     Reading::kKeyFile, true},
    {"DolphinSystem", "PREFIX/share/kio/servicemenus/vantlow.desktop", false, Reading::kDesktop,
     false},
    {"NemoUser", ".local/share/nemo/actions/vantlow.nemo_action", true, Reading::kKeyFile, false},
    {"NemoUserFolder", ".local/share/nemo/actions/vantlow-folder.nemo_action", true,
     Reading::kKeyFile, true},
    {"DolphinUser", ".local/share/kio/servicemenus/vantlow.desktop", true, Reading::kDesktop,
     false},
    {"Thunar", ".config/Thunar/uca.xml", false, Reading::kUca, false},
};
INSTANTIATE_TEST_SUITE_P(Launchers, LauncherExecTest, ::testing::ValuesIn(kLauncherRows),
                         vantlow_test::RowName());

// Nautilus hands over URIs, one a line: every URI reaches vantlow as one
// argument, a percent-encoded line break included; with nothing selected,
// the open folder's URI.
TEST_F(LaunchersTest, NautilusScriptPassesEachSelectedUriWhole) {
  ASSERT_EQ(0, Install({})) << ReadFile(Path("err"));
  const std::string script = Path(".local/share/nautilus/scripts/Vantlow Sizes");
  EXPECT_TRUE(Executable(script));
  const std::string uris = "file:///tmp/a%20b/one%0Atwo.txt\nfile:///tmp/*\nfile:///tmp/%25\n";
  EXPECT_EQ(Program() + "[--menu]\n[--]\n[file:///tmp/a%20b/one%0Atwo.txt]\n[file:///tmp/*]\n"
                        "[file:///tmp/%25]\n",
            RunAsShell("exec '" + script + "'", {"NAUTILUS_SCRIPT_SELECTED_URIS=" + uris}));
  EXPECT_EQ(Program() + "[--menu]\n[--]\n[file:///srv/open%20folder]\n",
            RunAsShell("exec '" + script + "'",
                       {"NAUTILUS_SCRIPT_CURRENT_URI=file:///srv/open%20folder"}));
}

// Without a uca.xml of the user's, the system's actions come first (Thunar
// would otherwise stop showing them); a second run changes nothing; and
// --uninstall leaves nothing of the user's behind, so Thunar reads the
// system's file again.
TEST_F(LaunchersTest, ThunarSeedKeepsTheSystemsActionsOnce) {
  WriteSystemUca();
  ASSERT_EQ(0, Install({})) << ReadFile(Path("err"));
  const std::string first = Uca();
  EXPECT_EQ(0u, first.find(kSystemUca.substr(0, kSystemUca.find("<actions>")))) << first;
  EXPECT_EQ(1u, Count(first, kTheirAction)) << first;
  EXPECT_EQ(1u, Count(first, "<unique-id>vantlow-sizes</unique-id>")) << first;
  EXPECT_EQ(1u, Count(first, "</actions>")) << first;

  ASSERT_EQ(0, Install({})) << ReadFile(Path("err"));
  EXPECT_EQ(first, Uca());

  ASSERT_EQ(0, Install({"--uninstall"})) << ReadFile(Path("err"));
  EXPECT_FALSE(fs::exists(Path(".config/Thunar/uca.xml"))) << Uca();
}

// A user's own uca.xml is kept as it is, the system's is not mixed in, and
// --uninstall gives the file back byte for byte.
TEST_F(LaunchersTest, ThunarKeepsTheUsersActionsAndUninstallRestoresTheFile) {
  WriteSystemUca();
  fs::create_directories(Path(".config/Thunar"));
  const std::string original =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n") +
      "<action><name>Mine</name><unique-id>9-9</unique-id></action>\n</actions>\n";
  std::ofstream(Path(".config/Thunar/uca.xml")) << original;

  ASSERT_EQ(0, Install({})) << ReadFile(Path("err"));
  const std::string installed = Uca();
  EXPECT_NE(std::string::npos, installed.find("<unique-id>9-9</unique-id>")) << installed;
  EXPECT_EQ(0u, Count(installed, "Open Terminal Here")) << installed;
  EXPECT_EQ(1u, Count(installed, "<unique-id>vantlow-sizes</unique-id>")) << installed;

  ASSERT_EQ(0, Install({"--uninstall"})) << ReadFile(Path("err"));
  EXPECT_EQ(original, Uca());
  EXPECT_FALSE(fs::exists(Path(".local/share/nautilus/scripts/Vantlow Sizes")));
}

// Without any uca.xml on the system either, the file holds our action only.
TEST_F(LaunchersTest, ThunarWithoutSystemFileGetsOurActionAlone) {
  ASSERT_EQ(0, Install({})) << ReadFile(Path("err"));
  EXPECT_EQ(1u, Count(Uca(), "<action>")) << Uca();
  EXPECT_EQ(1u, Count(Uca(), "<unique-id>vantlow-sizes</unique-id>")) << Uca();
}

TEST_F(LaunchersTest, UcaFileItCannotUnderstandIsLeftUnchanged) {
  fs::create_directories(Path(".config/Thunar"));
  const std::string broken = std::string("<actions>\n") + kTheirAction; // cut short
  std::ofstream(Path(".config/Thunar/uca.xml")) << broken;
  EXPECT_NE(0, Install({}));
  EXPECT_EQ(broken, Uca());
  EXPECT_NE(std::string::npos, ReadFile(Path("err")).find("uca.xml")) << ReadFile(Path("err"));
}

TEST_F(LaunchersTest, AllAddsNemoAndDolphinAndUninstallTakesEverythingOut) {
  ASSERT_EQ(0, Install({"--all"})) << ReadFile(Path("err"));
  const std::vector<std::string> files = {
      Path(".local/share/nemo/actions/vantlow.nemo_action"),
      Path(".local/share/nemo/actions/vantlow-folder.nemo_action"),
      Path(".local/share/kio/servicemenus/vantlow.desktop")};
  for (const std::string &file : files)
    EXPECT_TRUE(fs::exists(file)) << file;
  ASSERT_EQ(0, Install({"--uninstall"})) << ReadFile(Path("err"));
  for (const std::string &file : files)
    EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(0u, Count(Uca(), "vantlow-sizes"));
}

TEST_F(LaunchersTest, UsageErrorsChangeNothing) {
  EXPECT_EQ(2, Install({"--frob"}));
  EXPECT_EQ(2, Install({"--system"}));
  EXPECT_EQ(2, Install({"--system", "relative/share"}));
  EXPECT_FALSE(fs::exists(Path(".local/share/nautilus")));
  EXPECT_FALSE(fs::exists(Path("relative")));
}

// `cmake --install` tells the installing user what is left to do.
TEST_F(LaunchersTest, InstallSaysThePerUserStepAndTheRestarts) {
  const std::string said = ReadFile(root_.path() + "/install-err"); // message(NOTICE)
  EXPECT_NE(std::string::npos, said.find(prefix_ + "/bin/vantlow-install-launchers")) << said;
  for (const char *restart : {"nautilus -q", "thunar -q", "nemo -q", "XDG_DATA_DIRS"})
    EXPECT_NE(std::string::npos, said.find(restart)) << restart << "\n" << said;
}

} // namespace
