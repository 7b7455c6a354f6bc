// The Scrap Manager's files: flavors byte for byte under their names, clear,
// replacing one text with another, writes that never leave a partial file,
// the folder's location and privacy, reading back in put order, and the
// failure paths under the allocation sweep.
#include <Carbon/Scrap.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "named_rows.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vantlow_test::ReadFile;
using vantlow_test::ScopedEnv;
using vantlow_test::TempDir;

// A flavor code from its four characters.
constexpr ScrapFlavorType Code(const char (&c)[5]) {
  // Packs the four characters big-endian, first character in the top byte: Code("ab c") is
  // 0x61622063.
  return static_cast<ScrapFlavorType>(static_cast<UInt8>(c[0]) << 24 |
                                      static_cast<UInt8>(c[1]) << 16 |
                                      static_cast<UInt8>(c[2]) << 8 | static_cast<UInt8>(c[3]));
}

constexpr ScrapFlavorType kUtxt = kScrapFlavorTypeUnicode;
constexpr ScrapFlavorType kText = kScrapFlavorTypeText;

// Every name in a folder, sorted; empty when the folder does not exist.
std::vector<std::string> Names(const fs::path &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form gives no entries for a missing folder instead of throwing.
  for (const auto &entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  // Sorted so that comparisons do not depend on the order the directory lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// A failure is recorded as a test failure, but the reference, possibly null, is still returned.
ScrapRef CurrentScrap() {
  ScrapRef scrap = nullptr;
  EXPECT_EQ(noErr, GetCurrentScrap(&scrap));
  return scrap;
}

OSStatus Put(ScrapFlavorType flavor, const std::string &bytes) {
  // Puts with no flags; a flavor already on the scrap is refused with duplicateScrapFlavorErr, as
  // a later test shows.
  return PutScrapFlavor(CurrentScrap(), flavor, kScrapFlavorMaskNone,
                        static_cast<Size>(bytes.size()), bytes.data());
}

// What GetScrapFlavorSize and GetScrapFlavorData report, or nullopt for
// noTypeErr.
std::optional<std::string> Get(ScrapFlavorType flavor) {
  // Starts at -1 so the check below shows that noTypeErr sets the size to zero.
  Size size = -1;
  OSStatus status = GetScrapFlavorSize(CurrentScrap(), flavor, &size);
  if (status == noTypeErr) {
    EXPECT_EQ(0, size);
    return std::nullopt;
  }
  EXPECT_EQ(noErr, status);
  // Asks for exactly the reported size and then checks that the same count came back.
  std::string bytes(static_cast<size_t>(size), '\0');
  Size count = size;
  EXPECT_EQ(noErr, GetScrapFlavorData(CurrentScrap(), flavor, &count, bytes.data()));
  EXPECT_EQ(size, count);
  return bytes;
}

// XDG_RUNTIME_DIR points at a fresh folder; HOME at another, so a fallback
// to ~/.cache shows.
class ScrapTest : public ::testing::Test {
protected:
  // Members are built in declaration order: tmp_ exists before the two folders are made in it, and
  // the environment is set only after both paths are known.
  ScrapTest()
      : runtime_(tmp_.MakeDir("run")), home_(tmp_.MakeDir("home")),
        runtimeEnv_("XDG_RUNTIME_DIR", runtime_), homeEnv_("HOME", home_) {}
  // Clears any syscall failure a test injected.
  void TearDown() override { VPSyscallReset(); }

  // Where the scrap lives while XDG_RUNTIME_DIR is usable.
  fs::path Folder() const { return fs::path(runtime_) / "vantlow" / "scrap"; }

  TempDir tmp_;
  std::string runtime_;
  std::string home_;
  ScopedEnv runtimeEnv_;
  ScopedEnv homeEnv_;
};

TEST_F(ScrapTest, FlavorsAreStoredByteForByte) {
  // Seven units with a zero in the middle, stored as raw UTF-16 bytes: 14 bytes in all.
  const std::u16string text(u"Größe\0€", 7); // includes a zero unit
  const std::string utxt(reinterpret_cast<const char *>(text.data()), text.size() * 2);
  // Ten bytes with a zero, 0xFF and a newline; the explicit length keeps the zero.
  const std::string bytes("\xff\x00\x7f\x80 size\n", 10);
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, utxt));
  ASSERT_EQ(noErr, Put(kText, bytes));

  // One file per flavor, named after its code; TEXT sorts before utxt.
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"TEXT", "utxt"}));
  EXPECT_EQ(utxt, ReadFile(Folder() / "utxt"));
  EXPECT_EQ(bytes, ReadFile(Folder() / "TEXT"));
  EXPECT_EQ(utxt, Get(kUtxt));
  EXPECT_EQ(bytes, Get(kText));
  // Both the scrap folder and the folder above it must be mode 0700.
  for (const fs::path &p : {Folder(), Folder().parent_path()}) {
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777) << p;
  }
}

struct NameCase {
  const char *name;
  ScrapFlavorType flavor;
  const char *file;
};

class ScrapNameTest : public ScrapTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ScrapNameTest, FlavorFileIsNamedAfterTheFlavor) {
  const NameCase &c = GetParam();
  ASSERT_EQ(noErr, ClearCurrentScrap());
  // Stores the row's name as its data, so the read-back proves that this file belongs to this
  // flavor.
  ASSERT_EQ(noErr, Put(c.flavor, c.name));
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{c.file});
  EXPECT_EQ(std::string(c.name), Get(c.flavor));
  // Flipping the lowest bit gives a code one character off, e.g. TEXT becomes TEXU, which must
  // read as absent.
  EXPECT_EQ(std::nullopt, Get(c.flavor ^ 1)) << "a neighbouring flavor must not alias it";
}

// In these rows, codes made only of letters, digits, '_' and '-' name their file directly. A code
// with '/', '.', a space, or control or high bytes uses 0x and eight lowercase hex digits, e.g.
// 0x612f622e.
const NameCase kNameCases[] = {
    {"unicode", Code("utxt"), "utxt"},
    {"text", Code("TEXT"), "TEXT"},
    {"digits_and_marks", Code("a_1-"), "a_1-"},
    {"slash", Code("a/b."), "0x612f622e"},
    {"dots", Code("..ab"), "0x2e2e6162"},
    {"space", Code("ab c"), "0x61622063"},
    {"control_bytes", 0x00000001, "0x00000001"},
    {"high_bytes", static_cast<ScrapFlavorType>(0xFF00AA55), "0xff00aa55"},
};

INSTANTIATE_TEST_SUITE_P(Flavors, ScrapNameTest, ::testing::ValuesIn(kNameCases),
                         vantlow_test::RowName());

TEST_F(ScrapTest, ClearRemovesFlavorsAndStaleTemporariesOnly) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "u"));
  ASSERT_EQ(noErr, Put(Code("a/b."), "odd"));
  // A leftover in the temporary-name form and a file the scrap did not write: clear must remove
  // the first and keep the second.
  std::ofstream(Folder() / ".scrap-tmp-99999-1") << "left by a crashed writer";
  std::ofstream(Folder() / "notes.txt") << "not ours";

  ASSERT_EQ(noErr, ClearCurrentScrap());
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(std::nullopt, Get(kUtxt));
  EXPECT_EQ(std::nullopt, Get(Code("a/b.")));
}

// Copying a second text replaces the whole first one: a flavor the second
// copy does not put must not survive from the first.
TEST_F(ScrapTest, NewTextReplacesEveryFlavorOfTheOld) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "first utxt"));
  ASSERT_EQ(noErr, Put(kText, "first TEXT"));
  // The clear between the two copies is what drops the old TEXT.
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "second"));
  EXPECT_EQ(std::string("second"), Get(kUtxt));
  EXPECT_EQ(std::nullopt, Get(kText));
}

TEST_F(ScrapTest, SecondPutOfAFlavorIsRefusedAndKeepsTheFirst) {
  // The refused second put keeps both the first data and the single file.
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "first"));
  EXPECT_EQ(duplicateScrapFlavorErr, Put(kUtxt, "second"));
  EXPECT_EQ(std::string("first"), Get(kUtxt));
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"utxt"});
}

TEST_F(ScrapTest, EmptyFlavorDiffersFromAMissingOne) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  // A zero-size put with null data is allowed and reads back as an empty string. A flavor never
  // put reads as nullopt.
  ASSERT_EQ(noErr, PutScrapFlavor(CurrentScrap(), kText, kScrapFlavorMaskNone, 0, nullptr));
  EXPECT_EQ(std::string(), Get(kText));
  EXPECT_EQ(std::nullopt, Get(kUtxt));
}

// foreignScrap passes a pointer that is not a scrap reference; nullData passes null instead of the
// four data bytes.
struct BadPutCase {
  const char *name;
  bool foreignScrap;
  ScrapFlavorType flavor;
  ScrapFlavorFlags flags;
  Size size;
  bool nullData;
  OSStatus status;
};

class ScrapBadPutTest : public ScrapTest, public ::testing::WithParamInterface<BadPutCase> {};

TEST_P(ScrapBadPutTest, IsRefusedWithoutTouchingTheScrap) {
  const BadPutCase &c = GetParam();
  ASSERT_EQ(noErr, ClearCurrentScrap());
  int foreign = 0;
  // For a foreign row, the address of a local int goes in as the scrap reference, which the put
  // must reject with badScrapRefErr.
  ScrapRef scrap = c.foreignScrap ? reinterpret_cast<ScrapRef>(&foreign) : CurrentScrap();
  const char data[4] = {'d', 'a', 't', 'a'};
  // Taken after the clear, so only the bad put could move the count.
  const UInt32 changes = VPScrapChangeCount();
  EXPECT_EQ(c.status,
            PutScrapFlavor(scrap, c.flavor, c.flags, c.size, c.nullData ? nullptr : data));
  // The clear left the folder empty, so any file here means the refused put wrote something.
  EXPECT_TRUE(Names(Folder()).empty());
  EXPECT_EQ(VPScrapChangeCount(), changes);
}

const BadPutCase kBadPutCases[] = {
    {"negative_size", false, kText, 0, -1, false, paramErr},
    {"null_data_with_size", false, kText, 0, 4, true, paramErr},
    {"flavor_zero", false, 0, 0, 4, false, paramErr},
    {"unknown_flags", false, kText, 0x100, 4, false, paramErr},
    {"foreign_scrap_ref", true, kText, 0, 4, false, badScrapRefErr},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ScrapBadPutTest, ::testing::ValuesIn(kBadPutCases),
                         vantlow_test::RowName());

// What a host compares around a plug-in's call: the count moves with every
// clear and every flavor put, and with nothing else.
TEST_F(ScrapTest, TheChangeCountMovesOnlyWhenTheScrapChanges) {
  // moved reports whether the count differs from the last reading and keeps the new value, so each
  // check covers only the step just before it.
  UInt32 changes = VPScrapChangeCount();
  auto moved = [&] {
    const UInt32 now = VPScrapChangeCount();
    const bool differs = now != changes;
    changes = now;
    return differs;
  };
  ASSERT_EQ(noErr, ClearCurrentScrap());
  EXPECT_TRUE(moved()) << "clear";
  ASSERT_EQ(noErr, Put(kText, "same"));
  EXPECT_TRUE(moved()) << "put";
  EXPECT_EQ(std::string("same"), Get(kText));
  EXPECT_FALSE(moved()) << "reading";
  EXPECT_EQ(duplicateScrapFlavorErr, Put(kText, "again"));
  EXPECT_FALSE(moved()) << "a refused put";
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kText, "same"));
  EXPECT_TRUE(moved()) << "the same text put again is a change";
}

TEST_F(ScrapTest, ReadingWithANullScrapRefIsRefused) {
  Size size = 5;
  // A null scrap reference gives badScrapRefErr; a null size pointer or a null out-reference gives
  // paramErr.
  EXPECT_EQ(badScrapRefErr, GetScrapFlavorSize(nullptr, kText, &size));
  EXPECT_EQ(paramErr, GetScrapFlavorSize(CurrentScrap(), kText, nullptr));
  EXPECT_EQ(paramErr, GetCurrentScrap(nullptr));
}

TEST_F(ScrapTest, ShortBufferReceivesAPrefix) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kText, "0123456789"));
  char buffer[4] = {};
  Size count = sizeof buffer;
  // Given room for 4 bytes of a 10-byte flavor, the call succeeds, copies the first four and sets
  // count to 4.
  EXPECT_EQ(noErr, GetScrapFlavorData(CurrentScrap(), kText, &count, buffer));
  EXPECT_EQ(4, count);
  EXPECT_EQ("0123", std::string(buffer, 4));
}

// A write that fails at any step leaves neither the flavor nor a temporary
// file: readers never see part of a flavor.
struct FailedWriteCase {
  // call names the syscall made to fail, err the error number it fails with, and status the
  // OSStatus the put must return.
  const char *name;
  const char *call;
  int err;
  OSStatus status;
};

class ScrapFailedWriteTest : public ScrapTest,
                             public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(ScrapFailedWriteTest, LeavesNothingBehind) {
  const FailedWriteCase &c = GetParam();
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "kept"));
  // The named syscall is set to fail with c.err during the put that follows.
  ASSERT_TRUE(VPSyscallFail(c.call, 1, c.err, FALSE, nullptr));
  const UInt32 changes = VPScrapChangeCount();
  EXPECT_EQ(c.status, Put(kText, std::string(100000, 'x')));
  EXPECT_EQ(VPScrapChangeCount(), changes) << "a failed put changed nothing";
  // Reset before the checks so that the reads and the last put run without the injected failure.
  VPSyscallReset();
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"utxt"});
  EXPECT_EQ(std::string("kept"), Get(kUtxt));
  EXPECT_EQ(noErr, Put(kText, "later")) << "a failed put must not block the next one";
}

// A failed write, futimens or fsync gives ioErr; a refused renameat gives afpAccessDenied.
const FailedWriteCase kFailedWriteCases[] = {
    {"write_no_space", "write", ENOSPC, ioErr},
    {"write_io", "write", EIO, ioErr},
    {"stamp", "futimens", EIO, ioErr},
    {"fsync", "fsync", EIO, ioErr},
    {"rename", "renameat", EACCES, afpAccessDenied},
};

INSTANTIATE_TEST_SUITE_P(Steps, ScrapFailedWriteTest, ::testing::ValuesIn(kFailedWriteCases),
                         vantlow_test::RowName());

// Where the scrap lives when XDG_RUNTIME_DIR cannot be used.
struct FallbackCase {
  const char *name;
  // nullopt is the row in which the variable is left unset.
  std::optional<std::string> runtime;
};

class ScrapFallbackTest : public ScrapTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ScrapFallbackTest, UsesTheCacheFolderInHome) {
  const FallbackCase &c = GetParam();
  // Replaces the fixture's value of XDG_RUNTIME_DIR with the row's value, for this test only.
  ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
  const std::string cwd = fs::current_path();
  fs::current_path(tmp_.path()); // a relative value must not land here
  ASSERT_EQ(noErr, ClearCurrentScrap());
  OSStatus status = Put(kText, "fallback");
  fs::current_path(cwd);
  ASSERT_EQ(noErr, status);
  EXPECT_EQ("fallback", ReadFile(fs::path(home_) / ".cache/vantlow/scrap/TEXT"));
  EXPECT_FALSE(fs::exists(fs::path(tmp_.path()) / "relative"));
  // The fixture's runtime folder must stay untouched, so the put went only to the home cache.
  EXPECT_FALSE(fs::exists(Folder()));
}

// Unset, empty and relative values all send the scrap to $HOME/.cache/vantlow/scrap.
const FallbackCase kFallbackCases[] = {
    {"unset", std::nullopt},
    {"empty", std::string()},
    {"relative", std::string("relative/run")},
};

INSTANTIATE_TEST_SUITE_P(Runtime, ScrapFallbackTest, ::testing::ValuesIn(kFallbackCases),
                         vantlow_test::RowName());

// A runtime folder that is set but missing is an error, not a reason to
// write somewhere else; reading finds an empty scrap.
TEST_F(ScrapTest, MissingRuntimeFolderIsReported) {
  // The variable names a folder that does not exist: clear and put give fnfErr, and nothing is
  // written under HOME.
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_ + "/gone");
  EXPECT_EQ(fnfErr, ClearCurrentScrap());
  EXPECT_EQ(fnfErr, Put(kText, "x"));
  EXPECT_EQ(std::nullopt, Get(kText));
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".cache"));
}

TEST_F(ScrapTest, OpenFolderIsMadePrivate) {
  // The folder exists beforehand with mode 0755. Clear must tighten it to 0700 rather than refuse
  // it.
  fs::create_directories(Folder());
  fs::permissions(Folder(), fs::perms(0755));
  ASSERT_EQ(noErr, ClearCurrentScrap());
  EXPECT_EQ(fs::perms(0700), fs::status(Folder()).permissions() & fs::perms::all);
}

// Someone else's folder, or a link to one, in the scrap folder's place is
// refused: the text must not go where another user can read it.
TEST_F(ScrapTest, ForeignOrLinkedFolderIsRefused) {
  const fs::path elsewhere = tmp_.MakeDir("elsewhere");
  fs::create_directories(Folder().parent_path());
  // The scrap folder's place holds a link to a folder the test owns. The put must fail and write
  // nothing through the link.
  fs::create_directory_symlink(elsewhere, Folder());
  EXPECT_NE(noErr, Put(kText, "secret"));
  EXPECT_TRUE(Names(elsewhere).empty());

  // Giving the folder to another user id needs root, so runs without root stop here.
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::remove(Folder());
  fs::create_directory(Folder());
  // Once the folder belongs to another user id, both put and clear give afpAccessDenied and write
  // nothing.
  ASSERT_EQ(0, chown(Folder().c_str(), 65534, 65534));
  EXPECT_EQ(afpAccessDenied, Put(kText, "secret"));
  EXPECT_EQ(afpAccessDenied, ClearCurrentScrap());
  EXPECT_TRUE(Names(Folder()).empty());
}

// Host read-back: every flavor once, in the order it was put, whatever the
// names' order and however quickly the puts follow each other.
TEST_F(ScrapTest, VisitGivesFlavorsInPutOrder) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  // The put order differs from the sorted file names and includes a hex-named flavor and an empty
  // one.
  const std::vector<std::pair<ScrapFlavorType, std::string>> put = {
      {kUtxt, "u"}, {kText, "t"}, {Code("zzzz"), "z"}, {Code("a/b."), "odd"}, {Code("AAAA"), ""}};
  for (const auto &[flavor, bytes] : put)
    ASSERT_EQ(noErr, Put(flavor, bytes));
  // Not a flavor file, so the visit must skip it.
  std::ofstream(Folder() / "notes.txt") << "not a flavor";

  std::vector<std::pair<ScrapFlavorType, std::string>> seen;
  // Appends each flavor and its bytes to seen, reached through context, and returns TRUE to keep
  // going.
  auto visit = [](ScrapFlavorType flavor, const void *data, Size size, void *context) -> Boolean {
    static_cast<decltype(seen) *>(context)->emplace_back(
        flavor, std::string(static_cast<const char *>(data), static_cast<size_t>(size)));
    return TRUE;
  };
  ASSERT_EQ(noErr, VPScrapVisitFlavors(CurrentScrap(), visit, &seen));
  // Equal only if every flavor came once, in put order, with the same bytes.
  EXPECT_EQ(put, seen);
}

TEST_F(ScrapTest, VisitStopsWhenAskedAndFindsNothingWithoutAFolder) {
  int calls = 0;
  // Returns FALSE, asking the visit to stop after the first flavor.
  auto count = [](ScrapFlavorType, const void *, Size, void *context) -> Boolean {
    ++*static_cast<int *>(context);
    return FALSE;
  };
  // No clear has run yet, so there is no scrap folder: the visit returns noErr without any calls.
  EXPECT_EQ(noErr, VPScrapVisitFlavors(CurrentScrap(), count, &calls));
  EXPECT_EQ(0, calls);
  EXPECT_FALSE(fs::exists(Folder())) << "reading must not make the folder";
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "u"));
  ASSERT_EQ(noErr, Put(kText, "t"));
  EXPECT_EQ(noErr, VPScrapVisitFlavors(CurrentScrap(), count, &calls));
  // Two flavors exist, but stopping after the first leaves the count at 1.
  EXPECT_EQ(1, calls);
  // A null callback gives paramErr.
  EXPECT_EQ(paramErr, VPScrapVisitFlavors(CurrentScrap(), nullptr, nullptr));
}

// The copy sequence under allocation failures: every step either works or
// says memFullErr, and what is on the scrap afterwards matches what the steps
// reported.
TEST_F(ScrapTest, CopySequenceUnderAllocationFailures) {
  // The sweep runs twice, with its last argument false and then true.
  for (bool repeat : {false, true}) {
    vantlow_test::SweepAllocationFailures(
        [&](long) {
          OSStatus cleared = ClearCurrentScrap();
          ScrapRef scrap = nullptr;
          OSStatus got = GetCurrentScrap(&scrap);
          // The put runs only with a scrap that was obtained; otherwise it carries got's failure.
          OSStatus put = got == noErr ? PutScrapFlavor(scrap, kUtxt, 0, 3, "abc") : got;
          // Called before the checks, because the reads and the final clear below are expected to
          // succeed.
          VPFaultDisarm();
          for (OSStatus s : {cleared, got, put})
            EXPECT_TRUE(s == noErr || s == memFullErr) << s;
          if (got != noErr) {
            EXPECT_EQ(nullptr, scrap);
          }
          // If the put worked, its data is there; if it failed but the clear worked, the scrap is
          // empty; if both failed, the old state may remain, so nothing is checked.
          if (put == noErr) {
            EXPECT_EQ(std::string("abc"), Get(kUtxt));
          } else if (cleared == noErr) {
            EXPECT_EQ(std::nullopt, Get(kUtxt));
          }
          // Clearing at the end starts each run empty and reports any file that was left behind,
          // such as a temporary.
          EXPECT_EQ(noErr, ClearCurrentScrap());
          for (const std::string &name : Names(Folder()))
            ADD_FAILURE() << "left behind: " << name;
        },
        repeat);
  }
}

TEST_F(ScrapTest, VisitUnderAllocationFailures) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  ASSERT_EQ(noErr, Put(kUtxt, "u"));
  ASSERT_EQ(noErr, Put(kText, "t"));
  // The flavors are put before the sweep, so only the visit itself meets allocation failures: it
  // either visits both or gives memFullErr.
  const ScrapRef scrap = CurrentScrap();
  vantlow_test::SweepAllocationFailures(
      [&](long) {
        int calls = 0;
        auto count = [](ScrapFlavorType, const void *, Size, void *context) -> Boolean {
          ++*static_cast<int *>(context);
          return TRUE;
        };
        OSStatus status = VPScrapVisitFlavors(scrap, count, &calls);
        if (status == noErr)
          EXPECT_EQ(2, calls);
        else
          EXPECT_EQ(memFullErr, status);
      },
      false);
}

} // namespace
