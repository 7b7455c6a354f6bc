// The Debian package as `cpack -G DEB` makes it from this build: its control
// fields, the files it installs (all under /usr, nothing from the build
// tree), and the programs in it, extracted with dpkg-deb into a scratch
// root and run there on a small tree. The package is made once, into a
// temporary folder, for the whole suite; lintian is run by
// scripts/check-package.sh, not here.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_rows.h"
#include "test_support.h"
#include "vantlow_command.h"

namespace {

namespace fs = std::filesystem;
using namespace vantlow_test;
using vantlow_test::PrintTo;

constexpr auto kGuard = std::chrono::minutes(5);

ChildResult RunTool(const std::string &exe, const std::vector<std::string> &args) {
  return RunChild(exe, args, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, kGuard);
}

class PackageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir();
    if (access("/usr/bin/dpkg-deb", X_OK) != 0 || access("/usr/bin/dpkg-shlibdeps", X_OK) != 0) {
      skip_ = "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
      return;
    }
    made_ = RunTool(VANTLOW_CPACK_COMMAND, {"-G", "DEB", "--config",
                                            std::string(VANTLOW_BINARY_DIR) + "/CPackConfig.cmake",
                                            "-B", scratch_->path() + "/out"});
    for (const auto &entry : fs::directory_iterator(scratch_->path() + "/out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    if (deb_.empty()) return;
    root_ = scratch_->MakeDir("root");
    extracted_ = RunTool("/usr/bin/dpkg-deb", {"-x", deb_, root_});
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(deb_.empty()) << "no package was made\n" << made_.out << made_.err;
    ASSERT_EQ(extracted_.status, 0) << extracted_.err;
  }
  static std::string Field(const std::string &name) {
    std::string value = RunTool("/usr/bin/dpkg-deb", {"-f", deb_, name}).out;
    while (!value.empty() && value.back() == '\n')
      value.pop_back();
    return value;
  }

  static TempDir *scratch_;
  static std::string skip_, deb_, root_;
  static ChildResult made_, extracted_;
};
TempDir *PackageTest::scratch_ = nullptr;
std::string PackageTest::skip_, PackageTest::deb_, PackageTest::root_;
ChildResult PackageTest::made_, PackageTest::extracted_;

TEST_F(PackageTest, DeclaresItselfAndWhatItNeeds) {
  EXPECT_EQ(Field("Package"), "vantlow");
  EXPECT_EQ(Field("Version"), VANTLOW_VERSION);
  EXPECT_EQ(Field("Architecture"), "amd64");
  const std::string depends = Field("Depends");
  // Worked out from the programs' libraries by dpkg-shlibdeps.
  for (const char *library : {"libc6", "libstdc++6", "libplist3"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  EXPECT_EQ(depends.find("vantlow"), std::string::npos) << "its own library is private";
  EXPECT_FALSE(Field("Description").empty());
}

struct FileRow {
  const char *name;
  const char *path; // under the extracted root
  bool executable;
};

class PackageFileTest : public PackageTest, public ::testing::WithParamInterface<FileRow> {};

TEST_P(PackageFileTest, IsInstalled) {
  const FileRow &row = GetParam();
  const fs::path path = fs::path(root_) / row.path;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
  EXPECT_EQ((st.st_mode & S_IXUSR) != 0, row.executable) << path;
}

const FileRow kFiles[] = {
    {"Command", "usr/bin/vantlow", true},
    {"LauncherInstaller", "usr/bin/vantlow-install-launchers", true},
    {"PlatformLibrary", "usr/lib/vantlow/libvantlow-platform.so.1", false},
    {"PlugIn", "usr/lib/vantlow/plugins/Vantlow.plugin/Contents/Linux/Vantlow.so", false},
    {"PlugInProperties", "usr/lib/vantlow/plugins/Vantlow.plugin/Contents/Info.plist", false},
    {"PlugInStrings",
     "usr/lib/vantlow/plugins/Vantlow.plugin/Contents/Resources/English.lproj/"
     "Localizable.strings",
     false},
    {"NemoAction", "usr/share/nemo/actions/vantlow.nemo_action", false},
    {"NemoFolderAction", "usr/share/nemo/actions/vantlow-folder.nemo_action", false},
    {"DolphinServiceMenu", "usr/share/kio/servicemenus/vantlow.desktop", true},
    {"ManualPage", "usr/share/man/man1/vantlow.1.gz", false},
    {"InstallerManualPage", "usr/share/man/man1/vantlow-install-launchers.1.gz", false},
    {"Copyright", "usr/share/doc/vantlow/copyright", false},
    {"Changelog", "usr/share/doc/vantlow/changelog.gz", false},
};
INSTANTIATE_TEST_SUITE_P(Files, PackageFileTest, ::testing::ValuesIn(kFiles), RowName());

// Everything lies under /usr, no search path of a program or library and no
// launcher names the build tree (the programs know where it is, but look
// there only when they run from inside it), and no development link is
// shipped.
TEST_F(PackageTest, HoldsNothingOfTheBuildTree) {
  std::vector<std::string> top;
  for (const auto &entry : fs::directory_iterator(root_))
    top.push_back(entry.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"usr"});
  for (const auto &entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_NE(entry.path().filename(), "libvantlow-platform.so");
    const std::string bytes = ReadFile(entry.path().string());
    if (bytes.rfind("\x7f"
                    "ELF",
                    0) == 0) {
      const ChildResult dynamic = RunTool("/usr/bin/readelf", {"-d", entry.path().string()});
      EXPECT_EQ(dynamic.out.find(VANTLOW_BINARY_DIR), std::string::npos) << entry.path() << "\n"
                                                                         << dynamic.out;
    } else {
      EXPECT_EQ(bytes.find(VANTLOW_BINARY_DIR), std::string::npos) << entry.path();
    }
  }
  const std::string nemo = ReadFile(root_ + "/usr/share/nemo/actions/vantlow.nemo_action");
  EXPECT_NE(nemo.find("Exec='/usr/bin/vantlow' --menu"), std::string::npos) << nemo;
}

// The extracted command finds its library and plug-in where the package put
// them, and measures a small tree.
TEST_F(PackageTest, ExtractedCommandMeasuresATree) {
  TempDir tree;
  tree.MakeFile("a.txt", "hello");
  tree.MakeFile("sub/b.bin", std::string(3000, 'b'));
  TempDir home;
  ChildResult r =
      RunChild(root_ + "/usr/bin/vantlow", {"--json", tree.path()},
               {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path()}, {"LANG", "C.UTF-8"}}, kGuard);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<int, std::string> lines = TextsByCommand(SizesSubmenu(ParseJson(r)));
  EXPECT_EQ(lines.at(2000), "2 files (0 invisible), 2 folders (0 invisible)");
  EXPECT_NE(lines.at(2001).find("(3,005 bytes)"), std::string::npos) << lines.at(2001);
}

} // namespace
