// The host's plug-in loader against the fixture bundles (the frame with a
// recording fake of the feature, built with the bundle function) and
// against bundles broken in every way the loader must survive, put together
// here from the same pieces. Also: what the bundles export, the search
// path, and an allocation sweep through a bundle built for fault injection.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/platform_testing.h>

#include "loader.h"
#include "named_rows.h"
#include "plugin_identity.h"
#include "status_codes.h"
#include "test_support.h"

namespace fs = std::filesystem;
using vantlow::host::IsInsideFolder;
using vantlow::host::LoadedPlugin;
using vantlow::host::PluginLoader;
using vantlow::host::PluginSearchPath;
using vantlow::host::SearchPathSettings;
using namespace vantlow_test;

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

const fs::path kFixtures = VANTLOW_FIXTURE_PLUGIN_DIR;

// Cuts the last seven characters (the length of ".plugin") off the bundle name without checking
// them, so callers pass names ending in ".plugin". For example, "FixturePlugin.plugin" gives
// kFixtures/FixturePlugin.plugin/Contents/Linux/FixturePlugin.so.
fs::path Executable(const std::string &bundle) {
  std::string name = bundle.substr(0, bundle.size() - std::string(".plugin").size());
  return kFixtures / bundle / "Contents" / "Linux" / (name + ".so");
}

// Runs the command through the shell and returns everything it wrote to standard output. The exit
// status from pclose is not looked at, so a failing command shows up only as missing or odd text.
std::string Output(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "(popen failed)";
  char buf[256];
  // fread returns 0 at end of stream or on a read error, which ends the loop. Each pass appends
  // only the n bytes actually read.
  while (size_t n = fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  pclose(pipe);
  return out;
}

// Installed as the beep handler in SetUp, so a beep during a test does nothing.
void NoBell() {}

// An Info.plist for a bundle put together by a test.
std::string InfoPlist(const std::string &identifier, const std::string &executable,
                      const std::string &typeUUID = "2F6522E9-3E66-11D5-80A7-003065B300BC",
                      const std::string &factoryFunction = "MyCMMFactory",
                      bool declareFactory = true) {
  // "<key>" VANTLOW_FACTORY_UUID "</key><string>" joins into one literal at compile time before
  // the + with factoryFunction. When declareFactory is false this is empty and CFPlugInFactories
  // is left as an empty dictionary, which is what the FactoryNotDeclared row relies on.
  std::string factories =
      declareFactory ? "<key>" VANTLOW_FACTORY_UUID "</key><string>" + factoryFunction + "</string>"
                     : "";
  // typeUUID names the plug-in type whose array lists the factory UUID. The
  // NotAContextualMenuPlugIn row passes a different one and expects "declares no factory for the
  // contextual-menu type", so the default is the type the loader accepts.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier +
         "</string>"
         "<key>CFBundleExecutable</key><string>" +
         executable +
         "</string>"
         "<key>CFPlugInFactories</key><dict>" +
         factories +
         "</dict>"
         "<key>CFPlugInTypes</key><dict><key>" +
         typeUUID + "</key><array><string>" VANTLOW_FACTORY_UUID "</string></array></dict>" +
         "</dict></plist>\n";
}

// Makes <folder>/<name>.plugin with the given Info.plist text (none when
// empty) and, when withExecutable, a copy of the fixture plug-in's
// executable as Contents/Linux/<name>.so.
fs::path MakeBundle(const TempDir &dir, const std::string &folder, const std::string &name,
                    const std::string &plist, bool withExecutable) {
  // Contents/Linux is always made, even with no Info.plist or executable, so the NoInfoPlist and
  // MissingExecutable rows differ from a good bundle in only one way.
  fs::path bundle = fs::path(dir.MakeDir(folder + "/" + name + ".plugin"));
  dir.MakeDir(folder + "/" + name + ".plugin/Contents/Linux");
  // An empty plist means no Info.plist file at all, not an empty one.
  if (!plist.empty()) dir.MakeFile(folder + "/" + name + ".plugin/Contents/Info.plist", plist);
  if (withExecutable) {
    // The copy is named after the bundle, and it must match the executable name given to
    // InfoPlist. The MissingExecutable row shows the loader then looks for Contents/Linux/<that
    // name>.so.
    fs::copy_file(Executable("FixturePlugin.plugin"),
                  bundle / "Contents" / "Linux" / (name + ".so"));
  }
  return bundle;
}

// Tests that load plug-ins use this fixture, directly or through BrokenBundle and
// WritableByOthers. TearDown compares the live instance count for kMyFactoryID with the count
// taken in SetUp, so each test must release every instance it made.
class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    VPSysBeepSetHandler(NoBell);
    // A baseline is taken, not zero assumed, so instances alive before the test do not count
    // against it.
    instances_ = VPPlugInGetInstanceCount(kMyFactoryID);
  }
  void TearDown() override {
    // TearDown runs even when a test stops early at a failed ASSERT, so this step and the beep
    // reset happen on every exit path.
    VPFaultDisarm();
    VPSysBeepSetHandler(nullptr);
    EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_) << "instances left alive";
  }
  // Live instances of kMyFactoryID when SetUp ran, the baseline the tests add to.
  long instances_ = 0;
};

// ---- What a bundle exports ----

TEST(BundleExports, ExactlyTheFactory) {
  // The export checks below apply to each of these three builds.
  for (const char *bundle : {"FixturePlugin.plugin", "Refusing.plugin", "NullFactory.plugin"}) {
    fs::path so = Executable(bundle);
    ASSERT_TRUE(fs::exists(so)) << so;
    // awk keeps the last field of each nm line, the symbol name. The expected text is then exactly
    // one line: a single defined dynamic symbol.
    std::string symbols = Output("nm -D --defined-only '" + so.string() + "' | awk '{print $NF}'");
    EXPECT_EQ(symbols, "MyCMMFactory\n") << bundle;
  }
  // The fault-injection build adds its block counter, nothing else.
  std::string symbols =
      Output("nm -D --defined-only '" + Executable("FixtureWrapped.plugin").string() +
             "' | awk '{print $NF}' | sort");
  // The names are sorted, so the order nm prints them in does not matter. The text must hold
  // exactly these two lines.
  EXPECT_EQ(symbols, "MyCMMFactory\nVPAllocWrapLiveBlocks\n");
}

TEST(BundleLayout, InfoPlistAndResources) {
  fs::path bundle = kFixtures / "FixturePlugin.plugin";
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Info.plist"));
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Linux/FixturePlugin.so"));
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Resources/English.lproj/Localizable.strings"));
  std::ifstream in(bundle / "Contents/Info.plist");
  std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The executable name in the plist must match Contents/Linux/FixturePlugin.so, checked above.
  EXPECT_NE(plist.find("<string>FixturePlugin</string>"), std::string::npos);
  EXPECT_EQ(plist.find('@'), std::string::npos) << "a template variable was left unfilled";
}

// ---- The search path ----

TEST(SearchPath, Order) {
  // The settings give, in order: folders searched first, the colon-separated list, the XDG data
  // home, the home folder, a fixed folder and the build folder, as the rows show. An absolute XDG
  // data home replaces the home folder ("everything" has no /home/u entry). Empty or relative
  // values are dropped. A folder is kept only where it first appears, with a trailing slash not
  // making it different: in the last row, "/usr/lib/vantlow/plugins/" comes first and later
  // "/usr/lib/vantlow/plugins" entries are dropped.
  struct Case {
    const char *name;
    SearchPathSettings settings;
    std::vector<fs::path> expected;
  } cases[] = {
      {"everything",
       {{"/first"}, "/a:/b", "/xdg", "/home/u", "/usr/lib/vantlow/plugins", "/build/plugins"},
       {"/first", "/a", "/b", "/xdg/vantlow/plugins", "/usr/lib/vantlow/plugins",
        "/build/plugins"}},
      {"empty entries of the list are skipped",
       {{}, ":/a::/b:", "", "/home/u", "/usr/lib/vantlow/plugins", ""},
       {"/a", "/b", "/home/u/.local/share/vantlow/plugins", "/usr/lib/vantlow/plugins"}},
      {"a relative XDG_DATA_HOME is ignored",
       {{}, "", "relative/data", "/home/u", "/usr/lib/vantlow/plugins", ""},
       {"/home/u/.local/share/vantlow/plugins", "/usr/lib/vantlow/plugins"}},
      // Relative folders from the environment would load code from the
      // folder the command runs in.
      {"relative entries of the list are never searched",
       {{}, "plugins:./p:/a:../up", "", "/home/u", "/usr/lib/vantlow/plugins", ""},
       {"/a", "/home/u/.local/share/vantlow/plugins", "/usr/lib/vantlow/plugins"}},
      {"a relative HOME is ignored",
       {{}, "", "", ".", "/usr/lib/vantlow/plugins", ""},
       {"/usr/lib/vantlow/plugins"}},
      {"relative XDG_DATA_HOME and HOME",
       {{}, "", "data", "home", "/usr/lib/vantlow/plugins", ""},
       {"/usr/lib/vantlow/plugins"}},
      {"no HOME and no XDG_DATA_HOME",
       {{}, "", "", "", "/usr/lib/vantlow/plugins", ""},
       {"/usr/lib/vantlow/plugins"}},
      {"a folder is searched once, where it first appears",
       {{"/usr/lib/vantlow/plugins/"},
        "/a:/usr/lib/vantlow/plugins:/a",
        "",
        "",
        "/usr/lib/vantlow/plugins",
        ""},
       {"/usr/lib/vantlow/plugins/", "/a"}},
  };
  // The row name goes with each failure, so a failing row can be told apart from the others.
  for (const Case &c : cases)
    EXPECT_EQ(PluginSearchPath(c.settings), c.expected) << c.name;
}

// Sets real process variables, so FromEnvironment reads them from the environment, not from
// arguments.
TEST(SearchPath, FromEnvironment) {
  setenv("VANTLOW_PLUGIN_PATH", "/p1:/p2", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("HOME", "/home/someone", 1);
  SearchPathSettings s = SearchPathSettings::FromEnvironment("/install", "");
  EXPECT_EQ(s.pluginPathVariable, "/p1:/p2");
  EXPECT_EQ(s.xdgDataHome, "/data");
  EXPECT_EQ(s.home, "/home/someone");
  unsetenv("VANTLOW_PLUGIN_PATH");
  unsetenv("XDG_DATA_HOME");
  // An unset variable becomes an empty string, the same as an empty value in the Order rows.
  EXPECT_EQ(SearchPathSettings::FromEnvironment("/install", "").pluginPathVariable, "");
  // This test runs from the build tree, so its bundle folder is searched.
  EXPECT_EQ(SearchPathSettings::Defaults().buildPluginFolder,
            fs::path(VANTLOW_BINARY_DIR) / "plugins");
}

// Paths are compared by whole components and not resolved. "/a/bc" is not inside "/a/b", a
// trailing slash on the folder changes nothing, a folder contains itself, "/" contains everything,
// and "/a/b/../c" counts as outside because ".." is not followed.
TEST(SearchPath, IsInsideFolder) {
  struct Case {
    const char *path;
    const char *folder;
    bool inside;
  } cases[] = {{"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b/", true},
               {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},  {"/a/b/../c", "/a/b", false},
               {"/x/y", "/", true}};
  for (const Case &c : cases)
    EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// ---- Loading ----

TEST_F(Loader, LoadsGoodBundlesAndSkipsBrokenOnes) {
  // StdoutCapture takes what the plug-ins print, so it can be compared at the end instead of
  // reaching the test log.
  std::ostringstream diagnostics;
  StdoutCapture pluginLog;
  {
    // The vector lives only inside this block, so the check after the block sees whether
    // destroying it released both instances.
    std::vector<LoadedPlugin> plugins = PluginLoader(diagnostics).LoadAll({kFixtures});
    // Of the four fixture bundles, FixturePlugin and FixtureWrapped load, while NullFactory and
    // Refusing are skipped. Both the kept plug-ins and the skip lines come in the order of the
    // bundle names.
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].identifier(), "org.vantlow.test.fixture");
    EXPECT_EQ(plugins[0].bundlePath(), kFixtures / "FixturePlugin.plugin");
    EXPECT_EQ(plugins[1].identifier(), "org.vantlow.test.fixture-wrapped");
    // Exactly the two kept instances live: the refused one was released.
    EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_ + 2);
    // A kept plug-in's executable stays loaded and its bundle can be found again by identifier.
    EXPECT_TRUE(CFBundleIsExecutableLoaded(plugins[0].bundle()));
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.vantlow.test.fixture")),
              plugins[0].bundle());
  }
  // Destroying the vector released both kept instances.
  EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_);
  EXPECT_EQ(Lines(diagnostics.str()),
            (std::vector<std::string>{
                "vantlow: skipping plug-in " + (kFixtures / "NullFactory.plugin").string() +
                    ": factory MyCMMFactory made no instance",
                "vantlow: skipping plug-in " + (kFixtures / "Refusing.plugin").string() +
                    ": its instance does not offer the contextual-menu interface",
            }));
  // The refusing plug-in's own report of its failed query.
  EXPECT_EQ(pluginLog.Take(), "Vantlow: execution fail: error=-50, phase is 'Query'\n");
}

// Load fills reason only when it returns no plug-in, so reason is printed only when the ASSERT
// fails.
TEST_F(Loader, CallsReachThePlugIn) {
  std::ostringstream diagnostics;
  std::string reason;
  std::optional<LoadedPlugin> plugin =
      PluginLoader(diagnostics).Load(kFixtures / "FixturePlugin.plugin", &reason);
  ASSERT_TRUE(plugin) << reason;
  AEDescList context, commands;
  // The context stays an empty list built by AECreateList. AEInitializeDesc only makes it a null
  // descriptor first.
  AEInitializeDesc(&context);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &context), noErr);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &commands), noErr);
  VPCancelLatchSet(); // left over from before: the call must not see it
  EXPECT_EQ(plugin->ExamineContext(&context, &commands), noErr);
  // Whatever was set before the call, the latch must be clear once ExamineContext returns.
  EXPECT_FALSE(VPCancelLatchIsSet());
  long count = 0;
  EXPECT_EQ(AECountItems(&commands, &count), noErr);
  EXPECT_EQ(count, 1) << "the fixture's ExamineContext appends one item";
  // Selects command 1 after examining the context, then cleans up, the order a menu would use.
  EXPECT_EQ(plugin->HandleSelection(&context, 1), noErr);
  plugin->PostMenuCleanup();
  AEDisposeDesc(&commands);
  AEDisposeDesc(&context);
  // A plug-in that loads and answers every call writes no diagnostic.
  EXPECT_EQ(diagnostics.str(), "");
}

// The count stays one above baseline across the move and push_back, then drops on clear. So
// exactly one LoadedPlugin owns the instance at a time, and a moved-from object releases nothing.
TEST_F(Loader, MovingKeepsOneReference) {
  std::ostringstream diagnostics;
  std::string reason;
  std::optional<LoadedPlugin> plugin =
      PluginLoader(diagnostics).Load(kFixtures / "FixturePlugin.plugin", &reason);
  ASSERT_TRUE(plugin) << reason;
  LoadedPlugin moved = std::move(*plugin);
  // Destroying the moved-from object must leave the instance alive in moved.
  plugin.reset();
  EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_ + 1);
  std::vector<LoadedPlugin> held;
  held.push_back(std::move(moved));
  EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_ + 1);
  held.clear();
  EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_);
}

struct BrokenCase {
  const char *name;
  std::string plist;   // Contents/Info.plist; empty: none
  bool withExecutable; // a copy of the fixture plug-in's executable
  const char *reason;  // a text the skip line must hold
};

// Runs one test per BrokenCase row, with Loader's instance check in teardown.
class BrokenBundle : public Loader, public ::testing::WithParamInterface<BrokenCase> {};

// Each row puts its broken bundle beside a good ZGood bundle in one folder. The result must be one
// loaded plug-in and exactly one skip line naming the broken bundle.
TEST_P(BrokenBundle, IsSkippedWithOneLineAndOthersStillLoad) {
  const BrokenCase &c = GetParam();
  TempDir dir;
  fs::path broken = MakeBundle(dir, "plugins", c.name, c.plist, c.withExecutable);
  // The row name goes into the good bundle's identifier, so no two rows load the same identifier.
  MakeBundle(dir, "plugins", "ZGood",
             InfoPlist(std::string("org.vantlow.test.good-beside-") + c.name, "ZGood"), true);
  std::ostringstream diagnostics;
  std::vector<LoadedPlugin> plugins = PluginLoader(diagnostics).LoadAll({dir.path() + "/plugins"});
  ASSERT_EQ(plugins.size(), 1u) << diagnostics.str();
  EXPECT_EQ(plugins[0].identifier(), std::string("org.vantlow.test.good-beside-") + c.name);
  std::vector<std::string> lines = Lines(diagnostics.str());
  ASSERT_EQ(lines.size(), 1u) << diagnostics.str();
  const std::string prefix = "vantlow: skipping plug-in " + broken.string() + ": ";
  // rfind with position 0 tests whether the line starts with the prefix.
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
}

// The identifier for a broken row, made from its name.
std::string Id(const char *name) {
  return std::string("org.vantlow.test.broken.") + name;
}

// Each row breaks one step of loading. NoExecutableKey writes its plist by hand because InfoPlist
// always emits CFBundleExecutable. FactoryNotDeclared passes declareFactory false,
// MissingFactorySymbol names a function the executable does not export, and MissingExecutable
// leaves out the .so file.
INSTANTIATE_TEST_SUITE_P(
    Rows, BrokenBundle,
    ::testing::ValuesIn(std::vector<BrokenCase>{
        {"NoInfoPlist", "", true, "Info.plist is missing"},
        {"MalformedInfoPlist", "<plist version=\"1.0\"><dict><key>oops", true,
         "not a valid property list"},
        {"InfoPlistNotADictionary", "<plist version=\"1.0\"><array/></plist>", true,
         "does not hold a dictionary"},
        {"NoIdentifier", "<plist version=\"1.0\"><dict/></plist>", true, "CFBundleIdentifier"},
        {"MissingExecutable", InfoPlist(Id("MissingExecutable"), "MissingExecutable"), false,
         "MissingExecutable.so"},
        {"NoExecutableKey",
         "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
             Id("NoExecutableKey") +
             "</string><key>CFPlugInFactories</key><dict><key>" VANTLOW_FACTORY_UUID
             "</key><string>MyCMMFactory</string></dict><key>CFPlugInTypes</key><dict><key>"
             "2F6522E9-3E66-11D5-80A7-003065B300BC</key><array><string>" VANTLOW_FACTORY_UUID
             "</string></array></dict></dict></plist>",
         true, "CFBundleExecutable"},
        {"MissingFactorySymbol",
         InfoPlist(Id("MissingFactorySymbol"), "MissingFactorySymbol",
                   "2F6522E9-3E66-11D5-80A7-003065B300BC", "NoSuchFactory"),
         true, "no factory function NoSuchFactory"},
        {"NotAContextualMenuPlugIn",
         InfoPlist(Id("NotAContextualMenuPlugIn"), "NotAContextualMenuPlugIn",
                   "00000000-1111-2222-3333-444444444444"),
         true, "declares no factory for the contextual-menu type"},
        {"FactoryNotDeclared",
         InfoPlist(Id("FactoryNotDeclared"), "FactoryNotDeclared",
                   "2F6522E9-3E66-11D5-80A7-003065B300BC", "MyCMMFactory", false),
         true, "has no function name in CFPlugInFactories"},
    }),
    RowName());

// A folder that does not exist is passed over with no line, a path that is a file gives one
// "cannot read" line with the strerror text, and a .plugin entry that is a file is skipped as not
// a bundle folder. The plain file named not-a-folder inside dir is not a .plugin entry, so it
// gives no line of its own.
TEST_F(Loader, FolderProblems) {
  TempDir dir;
  dir.MakeFile("Plain.plugin", "not a folder");
  dir.MakeFile("not-a-folder", "");
  std::ostringstream diagnostics;
  std::vector<LoadedPlugin> plugins =
      PluginLoader(diagnostics)
          .LoadAll({dir.path() + "/does-not-exist", dir.path() + "/not-a-folder", dir.path()});
  EXPECT_TRUE(plugins.empty());
  EXPECT_EQ(
      Lines(diagnostics.str()),
      (std::vector<std::string>{
          "vantlow: cannot read plug-in folder " + dir.path() + "/not-a-folder: Not a directory",
          "vantlow: skipping plug-in " + dir.path() + "/Plain.plugin: not a bundle folder",
      }));
}

// ---- Plug-ins that others can change ----

struct WritableCase {
  // The row name, also used in the bundle's identifier.
  const char *name;
  // Makes the bundle at plugins/Open.plugin unsafe (or not) to load.
  std::function<void(const fs::path &plugins, const fs::path &bundle)> arrange;
  bool allowWritable;   // VANTLOW_ALLOW_WRITABLE_PLUGINS=1
  bool loads;           // the bundle is loaded
  const char *linePart; // what the one line holds ("" for no line)
};

// Runs one test per WritableCase row, with Loader's instance check in teardown.
class WritableByOthers : public Loader, public ::testing::WithParamInterface<WritableCase> {};

// A plug-in folder or bundle that a user other than this one and root can
// change is refused with one line, as ssh refuses keys in such places,
// unless the variable says otherwise. Folders where others may only change
// their own entries (sticky, as /tmp) are no reason.
TEST_P(WritableByOthers, IsRefusedWithOneLine) {
  const WritableCase &c = GetParam();
  TempDir dir;
  const fs::path bundle =
      MakeBundle(dir, "plugins", "Open",
                 InfoPlist(std::string("org.vantlow.test.open.") + c.name, "Open"), true);
  // plugins is the folder handed to LoadAll, the one the folder-level rows change.
  const fs::path plugins = bundle.parent_path();
  // Permissions and owners are changed after the bundle is complete and before the loader looks at
  // it.
  c.arrange(plugins, bundle);
  // When allowWritable is false, the variable is passed as absent rather than as some other value.
  ScopedEnv allow("VANTLOW_ALLOW_WRITABLE_PLUGINS",
                  c.allowWritable ? std::optional<std::string>("1") : std::nullopt);
  std::ostringstream diagnostics;
  std::vector<LoadedPlugin> loaded = PluginLoader(diagnostics).LoadAll({plugins});
  EXPECT_EQ(loaded.size(), c.loads ? 1u : 0u) << diagnostics.str();
  const std::vector<std::string> lines = Lines(diagnostics.str());
  // An empty linePart means the row expects no diagnostic line at all.
  if (*c.linePart) {
    ASSERT_EQ(lines.size(), 1u) << diagnostics.str();
    EXPECT_NE(lines[0].find(c.linePart), std::string::npos) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty()) << diagnostics.str();
  }
}

// Fails the test when chmod fails, naming the path.
void Chmod(const fs::path &path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}
// Giving a file to another owner needs root, so without an effective uid of 0 the row is skipped.
// lchown changes the entry itself without following a symbolic link.
void Chown(const fs::path &path, uid_t uid, gid_t gid) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}
// The uid and gid given away in the rows below. The expected lines quote it as "uid 65534" and
// "group 65534".
constexpr uid_t kNobody = 65534;

// A folder any user can write is refused, but with the sticky bit (01777) it loads with no line. A
// bundle whose Info.plist anyone can write is skipped with a "skipping plug-in" line rather than a
// folder refusal. The variable lets a 0777 folder load silently.
INSTANTIATE_TEST_SUITE_P(
    Rows, WritableByOthers,
    ::testing::ValuesIn(std::vector<WritableCase>{
        {"SafeBundle", [](const fs::path &, const fs::path &) {}, false, true, ""},
        {"FolderWritableByEveryone",
         [](const fs::path &plugins, const fs::path &) { Chmod(plugins, 0777); }, false, false,
         "vantlow: refusing plug-in folder "},
        {"FolderOfAnotherUser",
         [](const fs::path &plugins, const fs::path &) { Chown(plugins, kNobody, getegid()); },
         false, false, "belongs to another user (uid 65534)"},
        {"ExecutableWritableByAnotherGroup",
         [](const fs::path &, const fs::path &bundle) {
           // The owner stays this user, but the group becomes kNobody, and 0775 then gives that
           // group write access.
           const fs::path executable = bundle / "Contents/Linux/Open.so";
           Chown(executable, geteuid(), kNobody);
           Chmod(executable, 0775);
         },
         false, false, "Open.so can be written by group 65534"},
        {"InfoPlistWritableByEveryone",
         [](const fs::path &, const fs::path &bundle) {
           Chmod(bundle / "Contents/Info.plist", 0666);
         },
         false, false, "skipping plug-in"},
        {"ContentsFolderOfAnotherUser",
         [](const fs::path &, const fs::path &bundle) {
           // Only the Contents/Linux folder inside the bundle changes owner. The folder and the
           // files keep theirs.
           Chown(bundle / "Contents/Linux", kNobody, getegid());
         },
         false, false, "Contents/Linux belongs to another user"},
        {"StickyFolderWritableByEveryone",
         [](const fs::path &plugins, const fs::path &) { Chmod(plugins, 01777); }, false, true, ""},
        {"AllowedByTheVariable",
         [](const fs::path &plugins, const fs::path &) { Chmod(plugins, 0777); }, true, true, ""},
    }),
    RowName());

// user and system hold bundles with the same identifier, and link reaches the user bundle a second
// time. Only the first is kept. The system copy gets one line naming where the identifier was
// loaded from, and the link's copy gets no line, so a bundle reached again through a symbolic link
// is passed over silently.
TEST_F(Loader, EachIdentifierAndEachBundleOnce) {
  TempDir dir;
  fs::path first =
      MakeBundle(dir, "user", "Same", InfoPlist("org.vantlow.test.same", "Same"), true);
  fs::path second =
      MakeBundle(dir, "system", "Same", InfoPlist("org.vantlow.test.same", "Same"), true);
  fs::create_directory_symlink(dir.path() + "/user", dir.path() + "/link");
  std::ostringstream diagnostics;
  std::vector<LoadedPlugin> plugins =
      PluginLoader(diagnostics)
          .LoadAll({dir.path() + "/user", dir.path() + "/link", dir.path() + "/system"});
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].bundlePath(), first);
  EXPECT_EQ(Lines(diagnostics.str()),
            std::vector<std::string>{"vantlow: skipping plug-in " + second.string() +
                                     ": identifier org.vantlow.test.same is already loaded from " +
                                     first.string()});
  // The skipped copy leaves no live instance behind.
  EXPECT_EQ(VPPlugInGetInstanceCount(kMyFactoryID), instances_ + 1);
}

// ---- Allocation sweep through a loaded bundle ----
// The bundle built with WRAP_ALLOC sends its own malloc family through the
// injector too, and counts its live blocks.
TEST_F(Loader, SweepThroughTheBundle) {
  const fs::path bundlePath = kFixtures / "FixtureWrapped.plugin";
  std::ostringstream warmUp;
  // Filled from the exported counter checked in BundleExports, then called before and after each
  // sweep run.
  long (*bundleBlocks)() = nullptr;
  {
    // Registered and loaded once for the process, outside the sweep.
    std::string reason;
    std::optional<LoadedPlugin> plugin = PluginLoader(warmUp).Load(bundlePath, &reason);
    ASSERT_TRUE(plugin) << reason;
    // The counter is looked up by name in the loaded bundle. A null pointer stops the test before
    // the sweep.
    bundleBlocks = reinterpret_cast<long (*)()>(
        CFBundleGetFunctionPointerForName(plugin->bundle(), CFSTR("VPAllocWrapLiveBlocks")));
    ASSERT_NE(bundleBlocks, nullptr);
    // The warm-up call ignores the results. context is left a null descriptor, and the list is
    // disposed before the block ends.
    AEDescList context, commands;
    AEInitializeDesc(&context);
    AECreateList(nullptr, 0, false, &commands);
    StdoutCapture quiet;
    plugin->ExamineContext(&context, &commands);
    plugin->PostMenuCleanup();
    AEDisposeDesc(&commands);
  }
  // Each call of the lambda gets n, which the failure messages call the allocation number. It
  // returns how many runs were made.
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long n) {
        // Read before loading, and compared after the plug-in's scope ends, so every block the
        // bundle allocated during the run must be freed by then.
        long blocks = bundleBlocks();
        std::string reason;
        bool loaded = false;
        // Start as noErr, so a run where loading or list creation failed still passes the status
        // checks below.
        OSStatus examined = noErr, selected = noErr;
        {
          // The plug-in's own log lines stay out of the test's output; the
          // checks come after, so that their reports are seen.
          StdoutCapture quiet;
          std::ostringstream diagnostics;
          std::optional<LoadedPlugin> plugin = PluginLoader(diagnostics).Load(bundlePath, &reason);
          loaded = plugin.has_value();
          if (plugin) {
            AEDescList context, commands;
            AEInitializeDesc(&context);
            // Initialised so AEDisposeDesc below is fine even when AECreateList fails.
            AEInitializeDesc(&commands);
            // The plug-in is called only when the command list could be made. Otherwise the run
            // checks just the load and the block count.
            if (AECreateList(nullptr, 0, false, &commands) == noErr) {
              examined = plugin->ExamineContext(&context, &commands);
              selected = plugin->HandleSelection(&context, 1);
              plugin->PostMenuCleanup();
            }
            AEDisposeDesc(&commands);
          }
        }
        // A failed load must give a reason, and a successful one must leave reason empty.
        EXPECT_EQ(loaded, reason.empty()) << n << ": " << reason;
        // Under an injected failure, ExamineContext may answer with any of these statuses, but
        // nothing else.
        EXPECT_TRUE(examined == noErr || examined == memFullErr || examined == kMyNilPointerErr ||
                    examined == paramErr)
            << n << ": " << examined;
        EXPECT_TRUE(selected == noErr || selected == kMyNilPointerErr) << n << ": " << selected;
        // A mismatch here means the bundle did not free what it allocated on this run's path.
        EXPECT_EQ(bundleBlocks(), blocks) << "blocks leaked inside the bundle, allocation " << n;
      },
      false);
  // Fails when the sweep ends after only a few runs.
  EXPECT_GT(runs, 5);
}

} // namespace
