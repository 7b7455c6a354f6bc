// Preferences: where the file lives, what reads as a valid Boolean or
// integer, the atomic save and what survives a failed one, unreadable files
// kept aside, other processes, and failing allocations.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include "cf_objects.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using cf_test::Owned;

// Every test here saves under this application ID; with Folder() it gives the file path
// org.vantlow.test.plist.
CFStringRef App() {
  return CFSTR("org.vantlow.test");
}

// Wraps body in the XML prologue and the plist element, so Doc("<dict/>") is a whole property-list
// file holding an empty dictionary.
std::string Doc(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

// Reads the bytes unchanged; a path that cannot be opened yields an empty string, since the failed
// stream gives no characters.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The dictionary a file holds, or null when it holds none.
Owned<CFTypeRef> ParseFile(const std::string &path) {
  // The bytes are parsed as the library would parse them, so a file the library refuses also
  // yields null here.
  std::string bytes = Slurp(path);
  Owned<CFTypeRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                     static_cast<CFIndex>(bytes.size())));
  Owned<CFTypeRef> plist(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()),
                                                      kCFPropertyListImmutable, nullptr, nullptr));
  // Something that parses but is not a dictionary, such as Doc("<array/>"), is treated like
  // garbage: null.
  if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return nullptr;
  return plist;
}

// The integer a file holds under key, if any.
std::optional<SInt64> IntegerIn(const std::string &path, const char *key) {
  // No dictionary, a missing key, a value that is not a number, or a number with no SInt64 value
  // all give nullopt, so a test can tell "absent" from 0.
  Owned<CFTypeRef> dict = ParseFile(path);
  if (!dict) return std::nullopt;
  Owned<CFStringRef> k(cf_test::Str(key));
  const void *v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict.get()), k.get());
  SInt64 out = 0;
  if (!v || CFGetTypeID(v) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out))
    return std::nullopt;
  return out;
}

// Always stores a 64-bit CFNumber, so reads through GetInteger go through the library's integer
// conversion.
void SetInteger(const char *key, SInt64 value) {
  Owned<CFStringRef> k(cf_test::Str(key));
  Owned<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
  CFPreferencesSetAppValue(k.get(), v.get(), App());
}

// valid is passed through as given and may be null, as the flag tests check.
CFIndex GetInteger(const char *key, Boolean *valid) {
  Owned<CFStringRef> k(cf_test::Str(key));
  return CFPreferencesGetAppIntegerValue(k.get(), App(), valid);
}

// Each test gets its own XDG_CONFIG_HOME and HOME in a temporary folder and
// starts and ends with nothing in memory; nothing may outlive it.
class Preferences : public ::testing::Test {
protected:
  // Cached preferences and syscall counters and faults are cleared first, and the live object
  // count is taken afterwards, so TearDown measures only what the test itself created.
  void SetUp() override {
    VPPreferencesResetForTesting();
    VPSyscallReset();
    objects_ = VPLiveObjectCount();
  }

  // Injected faults are cleared before the cache is dropped, and both happen before counting, so
  // objects still held by the preference cache are not mistaken for leaks.
  void TearDown() override {
    VPSyscallReset();
    VPPreferencesResetForTesting();
    EXPECT_EQ(VPLiveObjectCount(), objects_) << "objects outlived the test";
  }

  std::string Folder() const { return dir_.path() + "/config/vantlow"; }
  std::string File() const { return Folder() + "/org.vantlow.test.plist"; }
  // Where a save moves a file it found unreadable; Leftovers() ignores this name.
  std::string Aside() const { return File() + ".corrupt"; }

  // Creates the folder tree when needed and truncates, so a test can replace the file's contents
  // at any time.
  void Write(const std::string &contents) const {
    fs::create_directories(Folder());
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << contents;
  }

  // Names in the folder other than the preference files: temporary files
  // left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload makes a folder that does not exist yet give an empty list instead of
    // throwing.
    for (const auto &e : fs::directory_iterator(Folder(), ec)) {
      std::string name = e.path().filename().string();
      if (name != "org.vantlow.test.plist" && name != "org.vantlow.test.plist.corrupt")
        out.push_back(name);
    }
    return out;
  }

  vantlow_test::TempDir dir_;

private:
  // The preferences folders in dir_ while the test runs.
  vantlow_test::ScopedEnv configHome_{"XDG_CONFIG_HOME", dir_.path() + "/config"};
  // HOME is redirected as well, so the fallback to HOME/.config in IgnoredConfigHome also lands
  // inside dir_.
  vantlow_test::ScopedEnv home_{"HOME", dir_.path() + "/home"};
  long objects_ = 0;
};

TEST_F(Preferences, SavedValuesReachAPrivateFileAndAFreshRead) {
  SetInteger("FileSize-LimitTicks", 30);
  CFPreferencesSetAppValue(CFSTR("FileSize-LazyCalc"), kCFBooleanTrue, App());
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));

  struct stat st;
  // lstat rather than stat, so a symlink left at the path would fail S_ISREG.
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(IntegerIn(File(), "FileSize-LimitTicks"), 30);

  // Dropping the cache makes the following reads come from the file on disk, as in a new process.
  VPPreferencesResetForTesting();
  Boolean valid = false;
  EXPECT_EQ(GetInteger("FileSize-LimitTicks", &valid), 30);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("FileSize-LazyCalc"), App(), &valid));
  EXPECT_TRUE(valid);
}

// ---- What reads as a Boolean or an integer ----

struct FlagCase {
  const char *name;
  // With a null value the file still exists and holds "other", so a missing key is tested apart
  // from a missing file.
  const char *stored; // the value element, or null for no key
  // What the Boolean read must set its flag to and return.
  Boolean boolValid, boolValue;
  // What the integer read must set its flag to; intValue is what it must return.
  Boolean intValid;
  CFIndex intValue;
};

class PreferenceFlags : public Preferences, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PreferenceFlags, TellWhetherTheKeyHoldsAValidValue) {
  const FlagCase &c = GetParam();
  // For "<true/>" the dictionary becomes <key>other</key><true/><key>k</key><true/>.
  std::string body = c.stored ? std::string("<key>k</key>") + c.stored : "";
  Write(Doc("<dict><key>other</key><true/>" + body + "</dict>"));
  // Both flags start at 2, neither true nor false, so every row checks that the call really wrote
  // them.
  Boolean boolValid = 2, intValid = 2;
  EXPECT_EQ(CFPreferencesGetAppBooleanValue(CFSTR("k"), App(), &boolValid), c.boolValue);
  EXPECT_EQ(boolValid, c.boolValid);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("k"), App(), &intValid), c.intValue);
  EXPECT_EQ(intValid, c.intValid);
  // The flag is optional.
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("k"), App(), nullptr), c.intValue);
}

// Booleans are valid only for true, false and the integers 0 and 1; integers are valid for
// integers and for reals with a whole value that fits, e.g. 60.0 reads as 60, while 60.5, 2^63,
// 1e300 and nan are invalid and read as 0.
INSTANTIATE_TEST_SUITE_P(
    Values, PreferenceFlags,
    ::testing::ValuesIn(std::vector<FlagCase>{
        {"MissingKey", nullptr, false, false, false, 0},
        {"True", "<true/>", true, true, false, 0},
        {"False", "<false/>", true, false, false, 0},
        {"IntegerOne", "<integer>1</integer>", true, true, true, 1},
        {"IntegerZero", "<integer>0</integer>", true, false, true, 0},
        {"IntegerTwo", "<integer>2</integer>", false, false, true, 2},
        {"MinusOne", "<integer>-1</integer>", false, false, true, -1},
        {"SmallestInteger", "<integer>-9223372036854775808</integer>", false, false, true,
         LONG_MIN},
        {"WholeReal", "<real>60.0</real>", false, false, true, 60},
        {"RealOne", "<real>1</real>", false, false, true, 1},
        {"FractionalReal", "<real>60.5</real>", false, false, false, 0},
        {"RealPastTheRange", "<real>9223372036854775808.0</real>", false, false, false, 0},
        {"HugeReal", "<real>1e300</real>", false, false, false, 0},
        {"NotANumber", "<real>nan</real>", false, false, false, 0},
        {"String", "<string>60</string>", false, false, false, 0},
        {"Array", "<array><integer>1</integer></array>", false, false, false, 0},
    }),
    vantlow_test::RowName());

// ---- Setting ----

TEST_F(Preferences, SettingNullRemovesTheKey) {
  // Two keys, so the check that "b" survives shows that removing "a" removes only that key.
  Write(Doc("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer></dict>"));
  CFPreferencesSetAppValue(CFSTR("a"), nullptr, App());
  Owned<CFTypeRef> gone(CFPreferencesCopyAppValue(CFSTR("a"), App()));
  // The removal is visible in memory before any save.
  EXPECT_FALSE(gone);
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(IntegerIn(File(), "a"), std::nullopt);
  EXPECT_EQ(IntegerIn(File(), "b"), 2);
}

TEST_F(Preferences, AValueThatIsNotAPropertyListIsRefused) {
  // A constant UUID comes back unowned from the library and is never released here; it is not a
  // property-list type, so the set is dropped.
  CFUUIDRef uuid = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                  13, 14, 15, 16);
  CFPreferencesSetAppValue(CFSTR("id"), uuid, App());
  Owned<CFTypeRef> stored(CFPreferencesCopyAppValue(CFSTR("id"), App()));
  EXPECT_FALSE(stored);
  // Synchronizing after a refused set succeeds and, with nothing changed, creates no file.
  EXPECT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_FALSE(fs::exists(File())) << "nothing changed, so nothing is written";
}

struct UnchangedCase {
  const char *name;
  // Runs after the file is written and before the counted synchronize.
  std::function<void()> act;
};

class SynchronizeUnchanged : public Preferences,
                             public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(SynchronizeUnchanged, WritesNothingAndSucceeds) {
  std::string old = Doc("<dict><key>n</key><integer>5</integer></dict>");
  Write(old);
  GetParam().act();
  std::string before = Slurp(File());
  // Counting write and renameat calls catches a save that rewrote identical bytes, which comparing
  // contents alone would miss.
  long writes = VPSyscallCount("write"), renames = VPSyscallCount("renameat");
  EXPECT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(VPSyscallCount("write"), writes);
  EXPECT_EQ(VPSyscallCount("renameat"), renames);
  EXPECT_EQ(Slurp(File()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SynchronizeUnchanged,
                         ::testing::ValuesIn(std::vector<UnchangedCase>{
                             {"NeverRead", [] {}},
                             {"OnlyRead", [] { GetInteger("n", nullptr); }},
                             {"SetToAnEqualValue", [] { SetInteger("n", 5); }},
                             {"RemovedAMissingKey",
                              [] { CFPreferencesSetAppValue(CFSTR("absent"), nullptr, App()); }},
                             {"SavedAlready",
                              [] {
                                // Saving 6 and then 5 leaves the file back at the original value;
                                // the third, counted save then has nothing left to write.
                                SetInteger("n", 6);
                                CFPreferencesAppSynchronize(App());
                                SetInteger("n", 5);
                                CFPreferencesAppSynchronize(App());
                              }},
                         }),
                         vantlow_test::RowName());

// A file that could not be read when the values were first read (the file
// or its folder refused to open then) is read again by the save: it is
// whole now, so the save keeps its other keys and sets nothing aside.
TEST_F(Preferences, AFileUnreadableOnlyAtFirstIsReadAgainBySave) {
  // First the open of the file itself is refused, then the open of its folder (paths ending
  // "/vantlow").
  for (const char *refused : {"test.plist", "/vantlow"}) {
    SCOPED_TRACE(refused);
    // Each pass must start uncached, or the second pass would reuse the first pass's values.
    VPPreferencesResetForTesting();
    Write(Doc("<dict><key>k</key><integer>9</integer><key>other</key><integer>7</integer></dict>"));
    ASSERT_TRUE(VPSyscallFail("openat", 1, EACCES, false, refused));
    Boolean valid = true;
    // A refused read looks like a missing key: 0, with the flag cleared.
    EXPECT_EQ(GetInteger("k", &valid), 0);
    EXPECT_FALSE(valid);
    VPSyscallReset();
    SetInteger("k", 5);
    ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
    // Keeping "other" at 7 shows the save read the now-readable file again instead of writing only
    // its own key.
    EXPECT_EQ(IntegerIn(File(), "k"), 5);
    EXPECT_EQ(IntegerIn(File(), "other"), 7);
    // The file was whole, so it must not have been treated as corrupt.
    EXPECT_FALSE(fs::exists(Aside()));
  }
}

TEST_F(Preferences, TheFileIsReadOnceAndKeptInMemory) {
  Write(Doc("<dict><key>n</key><integer>1</integer></dict>"));
  // The first read loads and caches the file; the rewrite at 635 goes unnoticed.
  EXPECT_EQ(GetInteger("n", nullptr), 1);
  Write(Doc("<dict><key>n</key><integer>2</integer></dict>"));
  long opens = VPSyscallCount("openat");
  EXPECT_EQ(GetInteger("n", nullptr), 1);
  // No openat at all for the second read: the answer comes from memory.
  EXPECT_EQ(VPSyscallCount("openat"), opens);
  VPPreferencesResetForTesting();
  // Only after the cache is dropped does the new value 2 appear.
  EXPECT_EQ(GetInteger("n", nullptr), 2);
}

// ---- Files that cannot be read ----

struct UnreadableCase {
  // Names the row in test output.
  const char *name;
  // Puts the unreadable thing at the path (its folder exists).
  std::function<void(const std::string &file)> plant;
  // What must be found at <name>.corrupt after the save.
  std::function<void(const std::string &aside)> checkAside;
};

class UnreadableFile : public Preferences, public ::testing::WithParamInterface<UnreadableCase> {};

// Uses lstat, so a symlink set aside is checked as a symlink, not as /dev/zero.
void ExpectKind(const std::string &path, mode_t kind) {
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & S_IFMT, kind);
}

std::vector<UnreadableCase> UnreadableCases() {
  // A valid empty dictionary whose XML comment takes it past one MiB, so it can only be refused
  // for its size.
  std::string big = Doc("<dict><!--" + std::string(1100000, 'x') + "--></dict>");
  std::string valid = Doc("<dict><key>k</key><integer>9</integer></dict>");
  // Returns a plant function that writes contents, copied into the closure, to the file.
  auto write = [](std::string contents) {
    return
        [contents](const std::string &file) { std::ofstream(file, std::ios::binary) << contents; };
  };
  // Returns a check that the set-aside file is a regular file with the planted bytes unchanged.
  auto holding = [](std::string contents) {
    return [contents](const std::string &aside) {
      ExpectKind(aside, S_IFREG);
      EXPECT_EQ(Slurp(aside), contents);
    };
  };
  // Each unreadable kind must reach .corrupt as that kind: the symlink stays a symlink, the FIFO a
  // FIFO, the folder a folder.
  return {
      {"NotAPropertyList", write("garbage\n"), holding("garbage\n")},
      {"ArrayAtTheTop", write(Doc("<array/>")), holding(Doc("<array/>"))},
      {"Truncated", write(valid.substr(0, 30)), holding(valid.substr(0, 30))},
      {"LargerThanOneMiB", write(big), holding(big)},
      {"SymlinkToDevZero",
       [](const std::string &file) { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); },
       [](const std::string &aside) { ExpectKind(aside, S_IFLNK); }},
      {"Fifo", [](const std::string &file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       [](const std::string &aside) { ExpectKind(aside, S_IFIFO); }},
      {"Folder", [](const std::string &file) { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); },
       [](const std::string &aside) { ExpectKind(aside, S_IFDIR); }},
  };
}

TEST_P(UnreadableFile, ReadsAsEmptyAndIsKeptAsideOnSave) {
  fs::create_directories(Folder());
  GetParam().plant(File());
  // Whatever is planted, the read finds no value for k.
  Owned<CFTypeRef> value(CFPreferencesCopyAppValue(CFSTR("k"), App()));
  EXPECT_FALSE(value);
  // Clears counters and any faults so the save below runs normally.
  VPSyscallReset();

  SetInteger("k", 5);
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  // Whatever was there, the name now holds a regular file with the new value.
  ExpectKind(File(), S_IFREG);
  EXPECT_EQ(IntegerIn(File(), "k"), 5);
  GetParam().checkAside(Aside());
  EXPECT_TRUE(Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFile, ::testing::ValuesIn(UnreadableCases()),
                         vantlow_test::RowName());

// ---- Failed saves ----

struct FailedSaveCase {
  const char *name;
  // The system call to fail, as the syscall counters name it.
  const char *call;
  // Which call of that kind fails; together with suffix this selects the step of the save that
  // fails.
  long nth;
  // The errno the failing call reports, also expected in the message.
  int err;
  // Only calls on a path ending in this suffix fail; null places no path condition.
  const char *suffix;
};

class FailedSave : public Preferences, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSave, LeavesTheOldFileWholeAndIsTriedAgainLater) {
  const FailedSaveCase &c = GetParam();
  std::string old = Doc("<dict><key>n</key><integer>1</integer></dict>");
  Write(old);
  SetInteger("n", 2);
  ASSERT_TRUE(VPSyscallFail(c.call, c.nth, c.err, false, c.suffix));
  vantlow_test::StdoutCapture stderrText(2);
  EXPECT_FALSE(CFPreferencesAppSynchronize(App()));
  // One line says which file and why.
  EXPECT_EQ(stderrText.Take(),
            "vantlow: cannot save preferences " + File() + ": " + std::strerror(c.err) + "\n");
  // The old file is byte for byte intact: the failure happened before, or in, the rename over it.
  EXPECT_EQ(Slurp(File()), old);
  // A failed save removes its temporary file.
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().size() << " files left";

  // The change stayed pending after the failure, so the retry writes 2.
  VPSyscallReset();
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(IntegerIn(File(), "n"), 2);
}

// One row per step of the atomic save: create the .tmp file, set its mode, write, flush it, and
// rename it over the old name.
INSTANTIATE_TEST_SUITE_P(Calls, FailedSave,
                         ::testing::ValuesIn(std::vector<FailedSaveCase>{
                             {"CreatingTheTemporaryFile", "openat", 1, EACCES, ".tmp"},
                             {"SettingItsMode", "fchmod", 1, EPERM, nullptr},
                             {"WritingIt", "write", 1, ENOSPC, nullptr},
                             {"FlushingIt", "fsync", 1, EIO, nullptr},
                             {"RenamingItOverTheOldFile", "renameat", 1, EIO, nullptr},
                         }),
                         vantlow_test::RowName());

TEST_F(Preferences, ACorruptFileIsPutBackWhenItsReplacementFails) {
  Write("garbage");
  // Reading first makes the save know the file is corrupt and must be set aside.
  Owned<CFTypeRef> none(CFPreferencesCopyAppValue(CFSTR("n"), App()));
  SetInteger("n", 2);
  // The second rename, the new file over the old name, fails.
  ASSERT_TRUE(VPSyscallFail("renameat", 1, EIO, false, "test.plist"));
  EXPECT_FALSE(CFPreferencesAppSynchronize(App()));
  // The garbage is back under its own name and no .corrupt file remains, so nothing was lost.
  EXPECT_EQ(Slurp(File()), "garbage");
  EXPECT_FALSE(fs::exists(Aside()));
  EXPECT_TRUE(Leftovers().empty());

  VPSyscallReset();
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(IntegerIn(File(), "n"), 2);
  // The retry both saves and sets the garbage aside.
  EXPECT_EQ(Slurp(Aside()), "garbage");
}

TEST_F(Preferences, AFailedFlushOfTheFolderIsReportedAndTriedAgain) {
  Write(Doc("<dict><key>n</key><integer>1</integer></dict>"));
  SetInteger("n", 2);
  // The second fsync, the folder's flush, fails after the rename already succeeded.
  ASSERT_TRUE(VPSyscallFail("fsync", 2, EIO, false, nullptr));
  EXPECT_FALSE(CFPreferencesAppSynchronize(App()));
  // The new file is in place; only its durability is unknown.
  EXPECT_EQ(IntegerIn(File(), "n"), 2);
  VPSyscallReset();
  long writes = VPSyscallCount("write");
  EXPECT_TRUE(CFPreferencesAppSynchronize(App()));
  // The retried save writes again even though the file already holds 2, because the earlier save
  // was never confirmed.
  EXPECT_GT(VPSyscallCount("write"), writes);
  EXPECT_FALSE(fs::exists(Aside())) << "our own file is never taken for a corrupt one";
}

// ---- Where the file lives ----

struct LocationCase {
  const char *name;
  const char *configHome; // null: unset
};

class IgnoredConfigHome : public Preferences, public ::testing::WithParamInterface<LocationCase> {};

// A relative, empty or unset XDG_CONFIG_HOME is ignored in favour of HOME/.config.
TEST_P(IgnoredConfigHome, FallsBackToTheHomeFolder) {
  if (GetParam().configHome)
    setenv("XDG_CONFIG_HOME", GetParam().configHome, 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  SetInteger("n", 3);
  bool saved = CFPreferencesAppSynchronize(App());
  // The old working folder is restored before any check, so a failing expectation cannot leave it
  // changed.
  fs::current_path(cwd);
  EXPECT_TRUE(saved);
  EXPECT_EQ(IntegerIn(dir_.path() + "/home/.config/vantlow/org.vantlow.test.plist", "n"), 3);
  EXPECT_FALSE(fs::exists(dir_.path() + "/relative"));
}

INSTANTIATE_TEST_SUITE_P(Values, IgnoredConfigHome,
                         ::testing::ValuesIn(std::vector<LocationCase>{
                             {"Relative", "relative/config"},
                             {"Empty", ""},
                             {"Unset", nullptr},
                         }),
                         vantlow_test::RowName());

struct BadIDCase {
  const char *name;
  // UTF-16 units make it possible to build IDs holding a NUL or an unpaired surrogate.
  std::u16string id;
};

class UnusableApplicationID : public Preferences,
                              public ::testing::WithParamInterface<BadIDCase> {};

TEST_P(UnusableApplicationID, StoresNothingAnywhere) {
  const std::u16string &units = GetParam().id;
  Owned<CFStringRef> id(
      CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(units.data()),
                                   static_cast<CFIndex>(units.size())));
  ASSERT_TRUE(id);
  CFPreferencesSetAppValue(CFSTR("k"), kCFBooleanTrue, id.get());
  Owned<CFTypeRef> value(CFPreferencesCopyAppValue(CFSTR("k"), id.get()));
  // The set was ignored, so nothing can be read back.
  EXPECT_FALSE(value);
  // Only synchronize reports the refusal; set and copy do so silently.
  EXPECT_FALSE(CFPreferencesAppSynchronize(id.get()));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(dir_.path() + "/config", ec)) << "nothing is made for it";
  // "../../escape" taken relative to Folder() would name dir_/escape.plist, and this checks it was
  // never made.
  EXPECT_FALSE(fs::exists(dir_.path() + "/escape.plist", ec));
}

INSTANTIATE_TEST_SUITE_P(IDs, UnusableApplicationID,
                         ::testing::ValuesIn(std::vector<BadIDCase>{
                             {"Empty", u""},
                             {"Dot", u"."},
                             {"DotDot", u".."},
                             {"Slash", u"org/vantlow"},
                             {"ClimbsOut", u"../../escape"},
                             {"Nul", std::u16string(u"a\0b", 3)},
                             {"UnpairedSurrogate", u"a\xD800"},
                             {"TooLong", std::u16string(242, u'x')},
                         }),
                         vantlow_test::RowName());

// 241 units is the longest ID accepted; 242, in the table above, is refused.
TEST_F(Preferences, AnIDOfTheLongestLengthWorks) {
  Owned<CFStringRef> id(cf_test::Str(std::string(241, 'x').c_str()));
  CFPreferencesSetAppValue(CFSTR("k"), kCFBooleanTrue, id.get());
  EXPECT_TRUE(CFPreferencesAppSynchronize(id.get()));
  EXPECT_TRUE(fs::exists(Folder() + "/" + std::string(241, 'x') + ".plist"));
}

// ---- Other processes ----

// Runs body in a child process that starts with nothing in memory, as a new
// process would; returns its exit status (body's answer, 0 for success).
int InChild(const std::function<int()> &body) {
  // The child starts with nothing cached, so it reads only what is on disk.
  pid_t pid = fork();
  if (pid == 0) {
    VPPreferencesResetForTesting();
    // _exit ends the child without running the parent's exit handlers.
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A fork or wait failure gives -1; a child ended by a signal gives 128 plus its number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Preferences, AnotherProcessReadsWhatWasSaved) {
  SetInteger("n", 42);
  CFPreferencesSetAppValue(CFSTR("lazy"), kCFBooleanTrue, App());
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(InChild([] {
              Boolean intValid = false, boolValid = false;
              CFIndex n = GetInteger("n", &intValid);
              Boolean lazy = CFPreferencesGetAppBooleanValue(CFSTR("lazy"), App(), &boolValid);
              // 0 only when both values were valid and equal to what the parent saved.
              return intValid && n == 42 && boolValid && lazy ? 0 : 1;
            }),
            0);
}

// ---- Two windows at once ----

// In a child process that starts as a new one would: reads the
// preferences, sets key to value (removes it for a negative value), saves.
// 0 when the save succeeded.
int SaveInChild(const char *key, SInt64 value) {
  return InChild([=] {
    VPPreferencesResetForTesting();
    Boolean valid = false;
    // Reading first mirrors a window that loaded the file before it saved.
    GetInteger(key, &valid);
    // A negative value means removing the key.
    if (value < 0) {
      Owned<CFStringRef> k(cf_test::Str(key));
      CFPreferencesSetAppValue(k.get(), nullptr, App());
    } else {
      SetInteger(key, value);
    }
    return CFPreferencesAppSynchronize(App()) ? 0 : 1;
  });
}

// Two "Setup Period..." windows open at once: this process read the file
// when its window opened; another saved its own changes meanwhile. This
// save changes only the key this process set, so the other's saved change
// and removal stay, and what this process reads afterwards is the file's.
TEST_F(Preferences, ASaveKeepsAnotherProcessesSavedChanges) {
  Write(Doc("<dict><key>A</key><integer>1</integer><key>B</key><integer>1</integer>"
            "<key>C</key><integer>1</integer></dict>"));
  Boolean valid = false;
  // This process caches A, B and C as 1 before the children save.
  EXPECT_EQ(GetInteger("A", &valid), 1);
  EXPECT_EQ(SaveInChild("B", 2), 0);
  // Meanwhile B becomes 2 on disk and C is removed.
  EXPECT_EQ(SaveInChild("C", -1), 0);
  SetInteger("A", 3);
  // The save writes only A, so B and C keep what the children saved.
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(IntegerIn(File(), "A"), 3);
  EXPECT_EQ(IntegerIn(File(), "B"), 2);
  EXPECT_EQ(IntegerIn(File(), "C"), std::nullopt);
  // After saving, this process reads the file's values rather than its stale B of 1.
  EXPECT_EQ(GetInteger("B", &valid), 2);
  // The same key set by both: the later save wins.
  EXPECT_EQ(SaveInChild("A", 4), 0);
  // This process saves last, so its 5 replaces the child's 4.
  SetInteger("A", 5);
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  EXPECT_EQ(IntegerIn(File(), "A"), 5);
}

// A save killed before its rename leaves its temporary file behind; the
// next save sweeps it away (every save holds the folder's lock, so no
// temporary file it finds belongs to a save under way).
TEST_F(Preferences, ASaveKilledBeforeItsRenameLeavesNothingForLong) {
  Write(Doc("<dict><key>n</key><integer>1</integer></dict>"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    VPPreferencesResetForTesting();
    SetInteger("n", 2);
    // The child stalls in fsync for 30 seconds, after writing its temporary file and before
    // renaming it.
    VPSyscallDelay("fsync", 30 * 1000 * 1000); // killed while it waits
    CFPreferencesAppSynchronize(App());
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for up to 20 seconds until the temporary file appears, then kills the stalled save.
  while (Leftovers().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Exactly one file besides the preferences: the killed save's temporary file.
  ASSERT_EQ(Leftovers().size(), 1u) << "the killed save left no temporary file";

  SetInteger("n", 3);
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  // The next save removes the stale temporary file.
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  EXPECT_EQ(IntegerIn(File(), "n"), 3);
}

TEST_F(Preferences, ConcurrentSavesAlwaysLeaveOneWritersCompleteValues) {
  constexpr int kRounds = 40;
  // Each writer stores its number, the round and a long text of its own
  // letter: a file mixing writers, or cut short, would show.
  auto writer = [](int id) {
    return [id] {
      // 4000 copies of this writer's letter, e.g. 'b' for writer 1.
      std::string payload(4000, static_cast<char>('a' + id));
      for (int round = 0; round < kRounds; ++round) {
        SetInteger("writer", id);
        SetInteger("round", round);
        Owned<CFStringRef> text(cf_test::Str(payload.c_str()));
        CFPreferencesSetAppValue(CFSTR("payload"), text.get(), App());
        // A failed save ends the child with 1.
        if (!CFPreferencesAppSynchronize(App())) return 1;
      }
      return 0;
    };
  };
  // One read of the file: whole, and all of one writer.
  auto consistent = [&](const std::string &path) {
    // Fails on a file that does not parse as a dictionary, and on one cut or mixed.
    Owned<CFTypeRef> dict = ParseFile(path);
    if (!dict) return false;
    auto d = static_cast<CFDictionaryRef>(dict.get());
    auto id = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("writer")));
    auto payload = static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("payload")));
    SInt64 who = -1;
    if (!id || !CFNumberGetValue(id, kCFNumberSInt64Type, &who) || !payload ||
        CFStringGetLength(payload) != 4000)
      return false;
    // The first and last characters must both be this writer's letter, so a payload from the other
    // writer, or a mix, is caught.
    return CFStringGetCharacterAtIndex(payload, 0) == 'a' + who &&
           CFStringGetCharacterAtIndex(payload, 3999) == 'a' + who;
  };

  pid_t children[2];
  for (int id = 0; id < 2; ++id) {
    children[id] = fork();
    if (children[id] == 0) {
      VPPreferencesResetForTesting();
      // Each child exits with its writer's result: 0 when every save succeeded.
      _exit(writer(id)());
    }
    ASSERT_GT(children[id], 0);
  }
  // While they run, every read of the file shows one writer's complete
  // values.
  int reads = 0, bad = 0, running = 2;
  int status[2] = {0, 0};
  bool done[2] = {false, false};
  while (running > 0) {
    for (int id = 0; id < 2; ++id) {
      if (!done[id] && waitpid(children[id], &status[id], WNOHANG) == children[id]) {
        done[id] = true;
        --running;
      }
    }
    // Before the first save there is no file, and nothing is counted.
    if (!fs::exists(File())) continue;
    ++reads;
    if (!consistent(File())) ++bad;
  }
  for (int s : status)
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0);
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  EXPECT_TRUE(consistent(File()));
  // Both writers end on round 39, so whichever saved last leaves 39 in the file.
  EXPECT_EQ(IntegerIn(File(), "round"), kRounds - 1);
  EXPECT_TRUE(Leftovers().empty());
}

// ---- Failing allocations ----

TEST_F(Preferences, SetAndSynchronizeEndInTheOldOrTheNewFileUnderFailingAllocations) {
  // The second key shows whether any failed save loses values it did not set.
  const std::string old = Doc("<dict><key>n</key><integer>1</integer><key>other</key>"
                              "<string>a value that must never be lost</string></dict>");
  CFStringRef key = CFSTR("n");
  CFStringRef other = CFSTR("other");
  Owned<CFNumberRef> two(cf_test::Int64(2));
  // Calls the body with n under failing allocations and returns how many runs it made.
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long n) {
        // Each run starts from the same file and an empty cache.
        Write(old);
        VPPreferencesResetForTesting();
        CFPreferencesSetAppValue(key, two.get(), App());
        Boolean saved = CFPreferencesAppSynchronize(App());
        VPPreferencesResetForTesting();
        VPFaultDisarm(); // the checks below must not fail themselves

        Owned<CFTypeRef> dict = ParseFile(File());
        // Whatever failed, the file must still parse.
        ASSERT_TRUE(dict) << "the file is whole, allocation " << n;
        auto d = static_cast<CFDictionaryRef>(dict.get());
        EXPECT_TRUE(CFDictionaryContainsKey(d, other)) << "a value was lost, allocation " << n;
        std::optional<SInt64> now = IntegerIn(File(), "n");
        // A successful save must show 2; a failed one may fail after its rename, so 1 or 2.
        if (saved) {
          EXPECT_EQ(now, 2) << n;
        } else {
          EXPECT_TRUE(now == 1 || now == 2) << n;
        }
        EXPECT_FALSE(fs::exists(Aside())) << "a lack of memory made the file look corrupt, " << n;
        EXPECT_TRUE(Leftovers().empty()) << n;
      },
      false);
  EXPECT_GT(runs, 10);
}

// The garbage file reaches .corrupt only when the save replaces it.
TEST_F(Preferences, ReplacingACorruptFileUnderFailingAllocationsKeepsIt) {
  CFStringRef key = CFSTR("n");
  Owned<CFNumberRef> two(cf_test::Int64(2));
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long n) {
        Write("garbage");
        // Removes the previous run's set-aside file, so each run starts with only the garbage.
        fs::remove(Aside());
        VPPreferencesResetForTesting();
        CFPreferencesSetAppValue(key, two.get(), App());
        Boolean saved = CFPreferencesAppSynchronize(App());
        VPPreferencesResetForTesting();
        VPFaultDisarm();

        EXPECT_TRUE(Leftovers().empty()) << n;
        // Once the garbage has been set aside, the new file must be in place; otherwise the
        // garbage is still under its own name.
        if (saved || fs::exists(Aside())) {
          EXPECT_EQ(IntegerIn(File(), "n"), 2) << n;
          EXPECT_EQ(Slurp(Aside()), "garbage") << n;
        } else {
          EXPECT_EQ(Slurp(File()), "garbage") << n;
        }
      },
      false);
  // Fails the test when the sweep made too few runs to cover the save.
  EXPECT_GT(runs, 5);
}

} // namespace
