// The toolbox utilities: the system version and the bundle asked once per
// process, paths to references and FSRef data, the access byte, the text on
// the clipboard byte for byte in both flavors, and the cancel keys.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/platform_testing.h>
#include <vantlow/toolbox_testing.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "fs_test_util.h"
#include "named_rows.h"
#include "test_support.h"
#include "toolbox_utils.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

namespace fs = std::filesystem;
using support_test::PathString;
using support_test::TreeTest;
using vantlow_test::ReadFile;
using vantlow_test::RefFor;
using vantlow_test::RunInChild;
using vantlow_test::ScopedEnv;

// Formats the value as "0x" followed by lowercase hex digits with no padding, so 0x1034 becomes
// "0x1034". The rows' expected answers are written in this form.
std::string Hex(long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// ---- GetOSVersion ----

// Each row runs in a child of its own, so the version cache starts empty.
struct VersionCase {
  const char *name;
  // The system version that Gestalt is set to report in the child process.
  SInt32 version;
  // The error Gestalt is set to return together with that version.
  OSErr result;
  std::string answers; // of two calls, with Gestalt's answer changed between them
};

class OSVersion : public ::testing::TestWithParam<VersionCase> {};

// The first call returns the stored answer. Then Gestalt's answer changes to 0x1099. If the second
// call asked Gestalt again it would see 0x1099, so matching first and second values show the
// answer is cached for the process.
TEST_P(OSVersion, GestaltIsAskedOnce) {
  const VersionCase &c = GetParam();
  const std::string answers = RunInChild([&] {
    VPGestaltSetSystemVersion(c.version, c.result);
    const SInt32 first = GetOSVersion();
    VPGestaltSetSystemVersion(0x1099, noErr); // a second question would see this
    const SInt32 second = GetOSVersion();
    return Hex(first) + " " + Hex(second);
  });
  EXPECT_EQ(answers, c.answers);
}

// The failing row expects 0x1000 from both calls. So a failed Gestalt also gives 0x1000, and that
// value is kept too: the later 0x1099 answer never shows through.
INSTANTIATE_TEST_SUITE_P(Gestalt, OSVersion,
                         ::testing::ValuesIn(std::vector<VersionCase>{
                             {"Answered", 0x1034, noErr, "0x1034 0x1034"},
                             {"FailedReadsAsBefore10_2", 0, gestaltUndefSelectorErr,
                              "0x1000 0x1000"},
                         }),
                         vantlow_test::RowName());

// ---- GetMyBundle ----

TEST_F(TreeTest, BundleIsKeptOnceFoundButAMissIsAskedAgain) {
  // A minimal Info.plist carrying the identifier, so CFBundleCreate can build a bundle that
  // GetMyBundle can find by that identifier.
  dir_.MakeFile("Found.plugin/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>org.vantlow.test.found</string>"
                "</dict></plist>\n");
  const std::string bundlePath = P("Found.plugin");
  // Runs in a child process so that no earlier GetMyBundle call in this process can have cached a
  // bundle.
  const std::string answers = RunInChild([&] {
    // No bundle with this identifier exists yet, so this call yields null. The expected "null"
    // followed by later hits shows that a miss is not remembered.
    std::string text = GetMyBundle(CFSTR("org.vantlow.test.found")) ? "found" : "null";
    CFStringRef path = PathString(bundlePath);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFRelease(path);
    if (!bundle) return std::string("cannot make the bundle");
    text += GetMyBundle(CFSTR("org.vantlow.test.found")) == bundle ? " bundle" : " other";
    // Asking for an identifier no bundle has still returns the bundle found before. Once something
    // is cached, the identifier passed in is no longer consulted.
    text += GetMyBundle(CFSTR("org.vantlow.test.unknown")) == bundle ? " bundle" : " other";
    CFRelease(bundle);
    return text;
  });
  EXPECT_EQ(answers, "null bundle bundle");
}

// ---- Paths, references and FSRef data ----

struct PathCase {
  const char *name;
  const char *relative; // null: a null path
  // When true, the test passes a null out-pointer for the FSRef.
  bool nullRef;
  bool exists; // an item is at the path
};

class RefForPath : public TreeTest, public ::testing::WithParamInterface<PathCase> {};

// Each row checks both calls for the same path: the boolean FSRef lookup and the call that copies
// the FSRef's bytes into CFData.
TEST_P(RefForPath, ResolvesExistingItemsOnly) {
  const PathCase &c = GetParam();
  dir_.MakeFile("file.txt", "x");
  dir_.MakeDir("folder");
  // This name ends in a byte that is not valid UTF-8, so resolving the path must not depend on the
  // name decoding as UTF-8.
  dir_.MakeFile("caf\xe9", "not UTF-8");
  CFStringRef path = c.relative ? PathString(P(c.relative)) : nullptr;
  FSRef ref;
  // The lookup returns true only when the item exists and the out-pointer is non-null. The NullRef
  // row expects false even though its file exists.
  EXPECT_EQ(GetFileRefForPath(path, c.nullRef ? nullptr : &ref), c.exists && !c.nullRef);
  if (c.exists && !c.nullRef) {
    const FSRef expected = RefFor(P(c.relative));
    EXPECT_EQ(FSCompareFSRefs(&ref, &expected), noErr);
  }
  // Unlike the boolean call, this one takes no out-pointer. Its data is non-null exactly when the
  // item exists, including in the NullRef row.
  CFDataRef data = CopyFileRefDataForPath(path);
  EXPECT_EQ(data != nullptr, c.exists);
  if (data) {
    // The data holds exactly one FSRef's bytes, and converting them back must give the same path.
    ASSERT_EQ(CFDataGetLength(data), static_cast<CFIndex>(sizeof(FSRef)));
    EXPECT_EQ(vantlow_test::PathOfData(data), P(c.relative));
    CFRelease(data);
  }
  // The path is null in the NullPath row, so it is released only when it was created.
  if (path) CFRelease(path);
}

INSTANTIATE_TEST_SUITE_P(Paths, RefForPath,
                         ::testing::ValuesIn(std::vector<PathCase>{
                             {"File", "file.txt", false, true},
                             {"Folder", "folder", false, true},
                             {"NameThatIsNotUTF8", "caf\xe9", false, true},
                             {"Missing", "missing", false, false},
                             {"InsideAFile", "file.txt/x", false, false},
                             {"NullPath", nullptr, false, false},
                             {"NullRef", "file.txt", true, true},
                         }),
                         vantlow_test::RowName());

// The copied data must be exactly the FSRef's hidden bytes. A null reference yields null data
// rather than an error code.
TEST_F(TreeTest, FileRefDataHoldsTheReferenceBytes) {
  const FSRef ref = RefFor(dir_.MakeFile("a"));
  CFDataRef data = CopyFileRefDataForRef(&ref);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(CFDataGetLength(data), static_cast<CFIndex>(sizeof ref));
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), ref.hidden, sizeof ref), 0);
  CFRelease(data);
  EXPECT_EQ(CopyFileRefDataForRef(nullptr), nullptr);
}

// ---- GetUserAccessPerm ----

struct AccessCase {
  const char *name;
  const char *relative;
  const char *failCall; // a system call made to fail with failErrno, or null
  int failErrno;
  // When true, the item is deleted after its FSRef is made, so the reference points at something
  // that is gone.
  bool removeFirst;
  // When true, a null pointer is passed for the access byte.
  bool nullByte;
  OSStatus status;
  int access; // -1: the byte keeps its old value
};

class AccessPerm : public TreeTest, public ::testing::WithParamInterface<AccessCase> {};

// The byte starts at the marker 0xEE, so the test can tell whether the call wrote it.
TEST_P(AccessPerm, ReportsTheCatalogsAnswer) {
  const AccessCase &c = GetParam();
  const std::string folder = dir_.MakeDir("folder");
  const std::string file = dir_.MakeFile("file", "x");
  // 0644 leaves the file with no execute bit, which is why the file row expects 6 and the folder
  // row expects 7.
  chmod(file.c_str(), 0644);
  const FSRef ref = RefFor(P(c.relative));
  if (c.removeFirst) std::filesystem::remove(P(c.relative));
  if (c.failCall) {
    // Makes the named system call fail with the row's errno, so the error mapping can be checked
    // (EIO is expected to become ioErr).
    ASSERT_TRUE(VPSyscallFail(c.failCall, 1, c.failErrno, true, nullptr));
  }
  UInt8 access = 0xEE;
  EXPECT_EQ(GetUserAccessPerm(&ref, c.nullByte ? nullptr : &access), c.status);
  // Rows with access -1 require the marker to be untouched, both on error and when a null byte
  // pointer is passed.
  EXPECT_EQ(access, c.access < 0 ? 0xEE : c.access);
}

// A deleted item reports fnfErr, and faccessat failing with EIO reports ioErr. A null byte pointer
// still returns the status, including an error status.
INSTANTIATE_TEST_SUITE_P(Items, AccessPerm,
                         ::testing::ValuesIn(std::vector<AccessCase>{
                             {"Folder", "folder", nullptr, 0, false, false, noErr, 7},
                             // Search on a file needs an execute bit, for root too.
                             {"PlainFile", "file", nullptr, 0, false, false, noErr, 6},
                             {"NullByteStillAsks", "folder", nullptr, 0, false, true, noErr, -1},
                             {"Gone", "file", nullptr, 0, true, false, fnfErr, -1},
                             {"IOError", "folder", "faccessat", EIO, false, false, ioErr, -1},
                             {"NullByteReportsTheError", "file", nullptr, 0, true, true, fnfErr,
                              -1},
                         }),
                         vantlow_test::RowName());

// A null reference is refused with paramErr before anything is written to the byte.
TEST(AccessPermArguments, NullReferenceIsRefused) {
  UInt8 access = 0xEE;
  EXPECT_EQ(GetUserAccessPerm(nullptr, &access), paramErr);
  EXPECT_EQ(access, 0xEE);
}

// ---- SetTextToScrap ----

// Switches the process's locale until destroyed; ok() is false when the
// machine lacks it.
class ScopedLocale {
public:
  // ok_ records whether setlocale accepted the name. The destructor resets to "C" in every case,
  // even when the switch failed.
  explicit ScopedLocale(const char *name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

private:
  bool ok_;
};

// Gives the UTF-16 units' raw bytes in native order, two per unit, so u"ab" becomes four bytes.
// This is what the 'utxt' file is expected to hold.
std::string Bytes(const std::u16string &units) {
  return std::string(reinterpret_cast<const char *>(units.data()), units.size() * sizeof(char16_t));
}

// Builds the string from UTF-16 units directly, so a lone surrogate such as the one in the
// FileNameByte row survives into the CFString.
CFStringRef MakeText(const std::u16string &units) {
  return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(units.data()),
                                      static_cast<CFIndex>(units.size()));
}

// The scrap lives in a fresh runtime folder per test.
class ScrapTest : public TreeTest {
protected:
  // runtime_ is declared before env_, so it is initialised first and env_ can point
  // XDG_RUNTIME_DIR at the new folder.
  ScrapTest() : runtime_(dir_.MakeDir("run")), env_("XDG_RUNTIME_DIR", runtime_) {}

  // The scrap's files are expected here, one file per flavor, each named by its four-character
  // code.
  fs::path Folder() const { return fs::path(runtime_) / "vantlow" / "scrap"; }

  // The flavors in the order they were put, with their files' bytes.
  std::vector<std::pair<std::string, std::string>> Flavors() const {
    std::vector<std::pair<std::string, std::string>> flavors;
    ScrapRef scrap = nullptr;
    EXPECT_EQ(GetCurrentScrap(&scrap), noErr);
    std::vector<std::string> names;
    VPScrapVisitFlavors(
        scrap,
        [](ScrapFlavorType type, const void *, Size, void *context) -> Boolean {
          // Unpacks the four-character code with the high byte first, so kScrapFlavorTypeText
          // yields "TEXT".
          std::string name;
          for (int shift = 24; shift >= 0; shift -= 8)
            name.push_back(static_cast<char>(type >> shift));
          static_cast<std::vector<std::string> *>(context)->push_back(name);
          return true;
        },
        &names);
    for (const std::string &name : names) {
      // Reads each flavor's bytes from its file, keeping the order the visitor reported.
      flavors.emplace_back(name, ReadFile(Folder() / name));
    }
    return flavors;
  }

  void PutEarlierContents() {
    ScrapRef scrap = nullptr;
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    // Puts a TEXT flavor and an unrelated 'XYZZ' flavor, so the tests can see whether earlier
    // contents are cleared.
    ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeText, 0, 3, "old"), noErr);
    ASSERT_EQ(PutScrapFlavor(scrap, 0x58595A5A /* 'XYZZ' */, 0, 1, "x"), noErr);
  }

  std::string runtime_;
  ScopedEnv env_;
};

struct ScrapCase {
  const char *name;
  const char *locale;
  std::u16string text;
  // The bytes the TEXT flavor's file must hold under the row's locale.
  std::string textFlavor;
};

class ScrapText : public ScrapTest, public ::testing::WithParamInterface<ScrapCase> {};

TEST_P(ScrapText, BothFlavorsReplaceTheClipboardByteForByte) {
  const ScrapCase &c = GetParam();
  ScopedLocale locale(c.locale);
  // The row is skipped rather than failed when the machine lacks the locale.
  if (!locale.ok()) GTEST_SKIP() << "locale " << c.locale << " is missing";
  PutEarlierContents();
  CFStringRef text = MakeText(c.text);
  EXPECT_EQ(SetTextToScrap(text, 0), noErr);
  CFRelease(text);
  // Exactly two flavors must remain, 'utxt' first, so the earlier "old" and 'XYZZ' flavors must be
  // gone.
  const std::vector<std::pair<std::string, std::string>> expected = {{"utxt", Bytes(c.text)},
                                                                     {"TEXT", c.textFlavor}};
  EXPECT_EQ(Flavors(), expected);
}

// Under "C", each non-ASCII character becomes '?', and a surrogate pair counts as one character,
// giving "a?b". Under UTF-8 the text is encoded. In the PairUnderUtf8 literal the string is split
// after \x80 so the hex escape does not swallow the 'b'.
INSTANTIATE_TEST_SUITE_P(Texts, ScrapText,
                         ::testing::ValuesIn(std::vector<ScrapCase>{
                             {"Ascii", "C", u"12 files", "12 files"},
                             {"AccentUnderAscii", "C", u"caf\u00e9", "caf?"},
                             {"AccentUnderUtf8", "C.UTF-8", u"caf\u00e9", "caf\xc3\xa9"},
                             {"PairIsOneCharacter", "C", u"a\U0001F600b", "a?b"},
                             {"PairUnderUtf8", "C.UTF-8", u"a\U0001F600b",
                              "a\xf0\x9f\x98\x80"
                              "b"},
                             // A file-name byte that is not text stays in 'utxt' only.
                             {"FileNameByteUnderUtf8", "C.UTF-8", u"x\xdce9y", "x?y"},
                         }),
                         vantlow_test::RowName());

// Both the empty string and null return paramErr, and the earlier flavors must still be there
// afterwards.
TEST_F(ScrapTest, NullOrEmptyTextLeavesTheClipboardAlone) {
  PutEarlierContents();
  const auto before = Flavors();
  EXPECT_EQ(SetTextToScrap(CFSTR(""), 0), paramErr);
  EXPECT_EQ(SetTextToScrap(nullptr, 0), paramErr);
  EXPECT_EQ(Flavors(), before);
}

TEST_F(ScrapTest, ClearingErrorIsReturned) {
  // With the runtime folder missing, clearing fails, and that fnfErr is returned as it is.
  ScopedEnv missing("XDG_RUNTIME_DIR", P("no-such-folder"));
  EXPECT_EQ(SetTextToScrap(CFSTR("x"), 0), fnfErr);
}

TEST_F(ScrapTest, FailedTextFlavorLeavesUnicodeAlone) {
  // Only the TEXT flavor's rename fails, so the call returns ioErr while the 'utxt' flavor written
  // before it stays.
  ASSERT_TRUE(VPSyscallFail("renameat", 1, EIO, true, "TEXT"));
  EXPECT_EQ(SetTextToScrap(CFSTR("ab"), 0), ioErr);
  const std::vector<std::pair<std::string, std::string>> expected = {{"utxt", Bytes(u"ab")}};
  EXPECT_EQ(Flavors(), expected);
}

TEST_F(ScrapTest, FailedUnicodeFlavorLeavesTheClipboardEmpty) {
  PutEarlierContents();
  // The earlier contents were already cleared, and failing on 'utxt' means TEXT is never written,
  // so nothing is left.
  ASSERT_TRUE(VPSyscallFail("renameat", 1, EIO, true, "utxt"));
  EXPECT_EQ(SetTextToScrap(CFSTR("ab"), 0), ioErr);
  EXPECT_TRUE(Flavors().empty());
}

// Each allocation n is made to fail in turn. A call must either succeed with both flavors, or
// return memFullErr leaving nothing or only the complete 'utxt' flavor.
TEST_F(ScrapTest, AllocationSweepNeverReportsACopyThatDidNotHappen) {
  const std::vector<std::pair<std::string, std::string>> full = {{"utxt", Bytes(u"3 files")},
                                                                 {"TEXT", "3 files"}};
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        const OSStatus status = SetTextToScrap(CFSTR("3 files"), 0);
        // Fault injection is turned off before Flavors(), so reading back the clipboard cannot
        // itself hit the failure.
        VPFaultDisarm();
        if (status == noErr) {
          EXPECT_EQ(Flavors(), full) << "allocation " << n;
        } else {
          EXPECT_EQ(status, memFullErr) << "allocation " << n;
          const auto flavors = Flavors();
          EXPECT_TRUE(flavors.empty() || (flavors.size() == 1 && flavors[0] == full[0]))
              << "allocation " << n;
        }
      },
      false);
}

// ---- UserCanceled ----

struct KeyCase {
  const char *name;
  std::vector<UInt16> keys;
  // When true, the cancel latch is set before asking, with no keys needed.
  bool latch;
  OSStatus status;
};

class CancelKeys : public ::testing::TestWithParam<KeyCase> {
protected:
  // Restores the real key map and clears the latch, so later tests do not see this row's state.
  void TearDown() override {
    VPTestSetKeyMap(nullptr);
    VPCancelLatchClear();
  }
};

TEST_P(CancelKeys, CommandPeriodOrEscapeCancels) {
  const KeyCase &c = GetParam();
  KeyMapByteArray map = {};
  for (UInt16 key : c.keys)
    map[key / 8] = static_cast<UInt8>(map[key / 8] | (1u << (key % 8)));
  VPTestSetKeyMap(map);
  if (c.latch) VPCancelLatchSet();
  EXPECT_EQ(UserCanceled(), c.status);
}

constexpr UInt16 kCommand = 55, kPeriod = 47, kEscape = 53, kShift = 56, kOption = 58, kA = 0;

// Command-period cancels even with Option held, Escape cancels with or without Shift, and the
// latch alone cancels. Command or period alone, and Command-A, do not cancel.
INSTANTIATE_TEST_SUITE_P(
    Keys, CancelKeys,
    ::testing::ValuesIn(std::vector<KeyCase>{
        {"Nothing", {}, false, noErr},
        {"CommandAlone", {kCommand}, false, noErr},
        {"PeriodAlone", {kPeriod}, false, noErr},
        {"CommandA", {kCommand, kA}, false, noErr},
        {"CommandPeriod", {kCommand, kPeriod}, false, userCanceledErr},
        {"CommandOptionPeriod", {kCommand, kOption, kPeriod}, false, userCanceledErr},
        {"Escape", {kEscape}, false, userCanceledErr},
        {"ShiftEscape", {kShift, kEscape}, false, userCanceledErr},
        {"CancelLatch", {}, true, userCanceledErr},
    }),
    vantlow_test::RowName());

} // namespace
