// File references: paths and URLs round-trip byte for byte (names that are
// not UTF-8, names too long to fit a reference, trees deeper than PATH_MAX),
// references stay valid when copied as bytes, malformed references are
// refused, symbolic links are never followed as items, and a folder
// replaced behind a reference is reported gone rather than read instead.
#include "files_test_util.h"
#include "named_rows.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <functional>
#include <sys/resource.h>

namespace {

using namespace files_test;

// Returns the string's file system bytes without the terminator. It asks for the length n first,
// fills n + 1 bytes so the call has room for its NUL, and then trims to n so the result compares
// directly with the std::string paths the tests build.
std::string BytesOf(CFStringRef path) {
  const CFIndex n = VPStringGetFileSystemRepresentationLength(path);
  std::string bytes(static_cast<size_t>(n) + 1, '\0');
  EXPECT_TRUE(CFStringGetFileSystemRepresentation(path, bytes.data(), n + 1));
  // Drops the terminating NUL written by CFStringGetFileSystemRepresentation, leaving exactly n
  // bytes.
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

// ---- Paths and URLs round-trip ----

struct NameCase {
  // Label of the row; bytes is the file name exactly as it is created on disk, which need not be
  // UTF-8.
  const char *name;
  std::string bytes;
  bool spilled; // too long to be held inside the reference
};

// Runs PathAndURLGiveTheSameBytesBack once for each NameCase row in the instantiation below.
class RoundTrip : public FilesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RoundTrip, PathAndURLGiveTheSameBytesBack) {
  const NameCase &c = GetParam();
  const std::string path = P("sub/" + c.bytes);
  dir_.MakeFile("sub/" + c.bytes, "x");
  // The baseline is taken after the unheld names are given back, so the difference below counts
  // only the references this test holds.
  VPFilesForgetUnheldNames(); // counts only what this test keeps
  const long spilledBefore = VPFilesSpilledNameCount();

  const FSRef ref = RefFor(path);
  EXPECT_EQ(PathOf(ref), path);
  EXPECT_EQ(PathOf(RefFor(path)), path); // the same long name is kept once
  // A spilled name adds exactly one entry even though RefFor ran twice on the same path; the
  // 73-byte row adds 1 and the 72-byte row adds 0.
  EXPECT_EQ(VPFilesSpilledNameCount() - spilledBefore, c.spilled ? 1 : 0);

  // Path, then reference, then URL, then POSIX text: BytesOf must give back the original bytes, so
  // invalid UTF-8 such as "\xff\xfe" survives the trip.
  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  ASSERT_NE(url, nullptr);
  CFStringRef text = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(BytesOf(text), path);
  FSRef back;
  // The URL also converts back to a reference that compares equal to the first one.
  EXPECT_TRUE(CFURLGetFSRef(url, &back));
  EXPECT_EQ(FSCompareFSRefs(&ref, &back), noErr);
  CFRelease(text);
  CFRelease(url);
}

// The rows bracket the inline limit: a 72-byte name still fits inside the reference and a 73-byte
// one is the first to spill. They also cover the 255-byte maximum and a long name that is not
// UTF-8.
INSTANTIATE_TEST_SUITE_P(Names, RoundTrip,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"ascii", "plain.txt", false},
                             {"space", "with space", false},
                             {"utf8", "caf\xc3\xa9", false},
                             {"emoji", "smile \xf0\x9f\x98\x80", false},
                             {"invalid_utf8", "bad \xff\xfe bytes", false},
                             {"sidecar_named_directly", "._orphan", false},
                             {"longest_inline", std::string(72, 'a'), false},
                             {"first_spilled", std::string(73, 'b'), true},
                             {"longest_name", std::string(255, 'c'), true},
                             {"long_invalid", std::string(200, '\xe9'), true},
                         }),
                         vantlow_test::RowName());

// FSPathMakeRef resolves ".", "..", doubled and trailing slashes as a kernel lookup would. A
// trailing slash after a file, or a path through a file, gives fnfErr.
TEST_F(FilesTest, PathsResolveAsTheKernelDoes) {
  dir_.MakeFile("a/b/file", "x");
  struct Case {
    const char *name;
    std::string path;
    OSStatus status;
    std::string resolved; // relative to the tree, "" for the tree itself
    bool folder;
  } cases[] = {
      {"plain", P("a/b/file"), noErr, "a/b/file", false},
      {"dot", P("a/./b/file"), noErr, "a/b/file", false},
      {"dotdot", P("a/b/../b/file"), noErr, "a/b/file", false},
      {"double_slash", P("a//b//file"), noErr, "a/b/file", false},
      {"folder_with_slash", P("a/b/"), noErr, "a/b", true},
      {"ends_in_dotdot", P("a/b/.."), noErr, "a", true},
      {"file_with_slash", P("a/b/file/"), fnfErr, "", false},
      {"through_a_file", P("a/b/file/x"), fnfErr, "", false},
      {"missing", P("a/none"), fnfErr, "", false},
      {"missing_folder", P("none/file"), fnfErr, "", false},
      {"empty", "", fnfErr, "", false},
  };
  for (const Case &c : cases) {
    FSRef ref;
    // Set to 2, which is neither false nor true, so the check below fails if FSPathMakeRef leaves
    // the flag unwritten.
    Boolean folder = 2;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(c.path.c_str()), &ref, &folder),
              c.status)
        << c.name;
    // Failing rows check only the status; the reference and the flag are not examined.
    if (c.status != noErr) continue;
    // For example, "a/b/.." resolves to P("a") with folder true, and an empty resolved string
    // means the tree's base itself.
    EXPECT_EQ(PathOf(ref), c.resolved.empty() ? base_ : P(c.resolved)) << c.name;
    EXPECT_EQ(folder, c.folder) << c.name;
  }
}

TEST_F(FilesTest, RootIsAFolderOfItsOwn) {
  Boolean folder = false;
  // The root resolves to a reference that reports itself as a folder.
  const FSRef root = RefFor("/", &folder);
  EXPECT_TRUE(folder);
  EXPECT_EQ(PathOf(root), "/");
  // ".." above the root stays at the root.
  EXPECT_EQ(PathOf(RefFor("/..")), "/");
  FSRef parent;
  // Asking for the root's parent gives the root back: it is its own parent.
  EXPECT_EQ(FSGetCatalogInfo(&root, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
  EXPECT_EQ(FSCompareFSRefs(&root, &parent), noErr);
}

TEST_F(FilesTest, RelativePathsStartAtTheCurrentFolder) {
  dir_.MakeFile("rel/file", "x");
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(P("rel").c_str()), 0);
  // Both relative paths are resolved against the current folder at the moment of the call, which
  // is "rel" here.
  const FSRef ref = RefFor("file");
  const FSRef up = RefFor("../rel/file");
  // The saved folder is restored before the comparisons, so a failed EXPECT cannot leave the
  // process inside "rel".
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(PathOf(ref), P("rel/file"));
  // "../rel/file" leaves the folder and comes back to it, yet it yields the same reference as
  // "file".
  EXPECT_EQ(FSCompareFSRefs(&ref, &up), noErr);
}

TEST_F(FilesTest, NullArgumentsAreRefused) {
  // A reference to the tree's base folder, used only as a valid argument beside each null.
  FSRef ref = RefFor(P(""));
  UInt8 buffer[16];
  EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>("/"), nullptr, nullptr), paramErr);
  EXPECT_EQ(FSRefMakePath(nullptr, buffer, sizeof buffer), paramErr);
  EXPECT_EQ(FSRefMakePath(&ref, nullptr, 16), paramErr);
  // A zero-sized buffer is refused just as a null one is.
  EXPECT_EQ(FSRefMakePath(&ref, buffer, 0), paramErr);
  EXPECT_EQ(FSCompareFSRefs(&ref, nullptr), paramErr);
  // The Core Foundation calls signal refusal by returning null or false rather than an error code.
  EXPECT_EQ(CFURLCreateFromFSRef(nullptr, nullptr), nullptr);
  EXPECT_FALSE(CFURLGetFSRef(nullptr, &ref));
}

TEST_F(FilesTest, PathThatDoesNotFitTheBufferIsAnError) {
  dir_.MakeFile("file", "x");
  const FSRef ref = RefFor(P("file"));
  const std::string path = P("file");
  // The buffer is filled with 0xEE so the check below can tell whether FSRefMakePath wrote
  // anything. It is one byte longer than the path, leaving room for the terminator.
  std::vector<UInt8> buffer(path.size() + 1, 0xEE);
  // A size equal to the path's length leaves no room for the NUL, so the call must fail rather
  // than return a shortened path.
  EXPECT_EQ(FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(path.size())), paramErr);
  EXPECT_EQ(buffer[0], 0); // an empty string, never a cut path
  EXPECT_EQ(FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(buffer.size())), noErr);
  EXPECT_EQ(reinterpret_cast<const char *>(buffer.data()), path);
}

TEST_F(FilesTest, URLOfAMissingItemGivesNoReference) {
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8 *>(P("none").c_str()),
      static_cast<CFIndex>(P("none").size()), false);
  ASSERT_NE(url, nullptr);
  FSRef ref;
  // The reference is filled with a pattern first; only the false return is checked.
  std::memset(&ref, 0x5A, sizeof ref);
  EXPECT_FALSE(CFURLGetFSRef(url, &ref));
  CFRelease(url);
}

// ---- References as bytes ----

TEST_F(FilesTest, ReferencesSurviveBeingCopiedAsBytes) {
  dir_.MakeFile("copy/one", "1");
  // A 100-byte name is past the 72-byte inline limit, so one of the two references carries a
  // spilled name.
  dir_.MakeFile("copy/" + std::string(100, 'L'), "22");
  std::vector<std::vector<unsigned char>> kept;
  {
    std::vector<Entry> entries = List(RefFor(P("copy")), kFSCatInfoNone);
    ASSERT_EQ(entries.size(), 2u);
    for (Entry &e : entries) {
      // Each reference leaves the listing only as CFData bytes, the way a caller stores references
      // outside the API.
      CFDataRef data = CFDataCreate(nullptr, e.ref.hidden, sizeof e.ref);
      ASSERT_NE(data, nullptr);
      kept.emplace_back(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
      CFRelease(data);
      // The original is wiped, so the later lookups can rely only on the copied bytes.
      std::memset(&e.ref, 0, sizeof e.ref);
    }
  }
  // All folder descriptors are closed, so each lookup must reopen its folder from what the bytes
  // hold.
  VPFilesDropDescriptors();
  for (const auto &bytes : kept) {
    ASSERT_EQ(bytes.size(), sizeof(FSRef));
    // A fresh heap object at a new address, so the reference cannot depend on where it was first
    // stored.
    auto *ref = new FSRef;
    std::memcpy(ref, bytes.data(), sizeof *ref);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), noErr);
    const std::string path = PathOf(*ref);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    // The size reported through the reference matches lstat on the path that the reference
    // resolves to.
    EXPECT_EQ(info.dataLogicalSize, static_cast<UInt64>(st.st_size)) << path;
    delete ref;
  }
}

TEST_F(FilesTest, MalformedReferencesAreRefused) {
  dir_.MakeFile("item", "x");
  // A 90-byte name gives a spilled reference, used by the spill_id row.
  dir_.MakeFile(std::string(90, 's'), "x");
  const FSRef good = RefFor(P("item"));
  const FSRef spilled = RefFor(P(std::string(90, 's')));
  struct Case {
    const char *name;
    FSRef base;
    // A captureless lambda per row damages a copy of its base reference. The row's name says which
    // part is damaged.
    void (*damage)(FSRef &);
  } cases[] = {
      {"all_zero", good, [](FSRef &r) { std::memset(&r, 0, sizeof r); }},
      {"all_ones", good, [](FSRef &r) { std::memset(&r, 0xFF, sizeof r); }},
      {"magic", good, [](FSRef &r) { r.hidden[4] ^= 0x01; }},
      {"node_zero", good, [](FSRef &r) { std::memset(r.hidden, 0, 4); }},
      {"node_unknown", good, [](FSRef &r) { std::memset(r.hidden, 0x7F, 4); }},
      {"form", good, [](FSRef &r) { r.hidden[5] = 9; }},
      {"name_length_zero", good, [](FSRef &r) { r.hidden[7] = 0; }},
      {"name_length_past_end", good, [](FSRef &r) { r.hidden[7] = 200; }},
      {"garbage_after_name", good, [](FSRef &r) { r.hidden[79] = 'z'; }},
      {"slash_in_name", good, [](FSRef &r) { r.hidden[9] = '/'; }},
      {"dotdot", good, [](FSRef &r) { r.hidden[7] = 2, r.hidden[8] = '.', r.hidden[9] = '.'; }},
      {"spill_id", spilled, [](FSRef &r) { std::memset(r.hidden + 8, 0x6B, 4); }},
  };
  // Every entry point must refuse each damaged reference with paramErr or a null result, rather
  // than resolve it to some item.
  for (const Case &c : cases) {
    FSRef ref = c.base;
    c.damage(ref);
    FSCatalogInfo info;
    UInt8 path[PATH_MAX];
    LSItemInfoRecord ls;
    FSIterator iterator = nullptr;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
              paramErr)
        << c.name;
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), paramErr) << c.name;
    EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &ls), paramErr) << c.name;
    EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &iterator), paramErr) << c.name;
    // A refused open leaves the iterator null, not partly made.
    EXPECT_EQ(iterator, nullptr) << c.name;
    EXPECT_EQ(CFURLCreateFromFSRef(nullptr, &ref), nullptr) << c.name;
    // A good reference on the other side does not make the comparison succeed.
    EXPECT_EQ(FSCompareFSRefs(&ref, &good), paramErr) << c.name;
  }
}

TEST_F(FilesTest, ComparingReferences) {
  dir_.MakeFile("cmp/a", "x");
  dir_.MakeFile("cmp/b", "x");
  const std::vector<Entry> listed = List(RefFor(P("cmp")), kFSCatInfoNone);
  ASSERT_EQ(listed.size(), 2u);
  for (const Entry &e : listed) {
    // A reference from a listing and one from a path lookup of the same item compare equal.
    const FSRef fromPath = RefFor(PathOf(e.ref));
    EXPECT_EQ(FSCompareFSRefs(&e.ref, &fromPath), noErr);
  }
  EXPECT_EQ(FSCompareFSRefs(&listed[0].ref, &listed[1].ref), errFSRefsDifferent);
  const FSRef folder = RefFor(P("cmp"));
  FSRef parent;
  // The parent reported for a listed item equals the reference made from the folder's path.
  ASSERT_EQ(FSGetCatalogInfo(&listed[0].ref, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent),
            noErr);
  EXPECT_EQ(FSCompareFSRefs(&folder, &parent), noErr);
}

// ---- Symbolic links ----

TEST_F(FilesTest, LinksAreItemsOfTheirOwn) {
  dir_.MakeFile("real/inner", "contents");
  // The targets are relative, so they resolve from the link's own folder: "real/inner" from the
  // base reaches the file.
  ASSERT_EQ(symlink("real/inner", P("to_file").c_str()), 0);
  ASSERT_EQ(symlink("real", P("to_folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", P("dangling").c_str()), 0);

  // Each link, whether to a file, to a folder or dangling, is an item of its own. It is never a
  // folder, its path is its own, and it reports the link's own size from lstat, not its target's.
  for (const char *name : {"to_file", "to_folder", "dangling"}) {
    Boolean folder = true;
    const FSRef ref = RefFor(P(name), &folder);
    EXPECT_FALSE(folder) << name;
    EXPECT_EQ(PathOf(ref), P(name)) << name;
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoDataSizes, &info, nullptr,
                               nullptr, nullptr),
              noErr)
        << name;
    struct stat st;
    ASSERT_EQ(lstat(P(name).c_str(), &st), 0);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0) << name;
    EXPECT_EQ(info.dataLogicalSize, static_cast<UInt64>(st.st_size)) << name;
    LSItemInfoRecord ls;
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &ls), noErr);
    // Launch Services marks it as a symlink and never as a container, even when the target is a
    // folder.
    EXPECT_EQ(ls.flags & (kLSItemInfoIsSymlink | kLSItemInfoIsContainer), kLSItemInfoIsSymlink)
        << name;
  }
  FSRef link = RefFor(P("to_folder"));
  FSIterator iterator = nullptr;
  // A link to a folder cannot be listed as one; opening an iterator on it gives fnfErr and no
  // iterator.
  EXPECT_EQ(FSOpenIterator(&link, kFSIterateFlat, &iterator), fnfErr);
  EXPECT_EQ(iterator, nullptr);

  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8 *>(P("dangling").c_str()),
      static_cast<CFIndex>(P("dangling").size()), false);
  FSRef dangling;
  EXPECT_TRUE(CFURLGetFSRef(url, &dangling)); // the link exists, though its target does not
  CFRelease(url);
}

TEST_F(FilesTest, LinkedFoldersOnTheWayAreFollowedToTheRealFolder) {
  dir_.MakeFile("real/inner", "x");
  dir_.MakeDir("a");
  ASSERT_EQ(symlink(P("real").c_str(), P("absolute").c_str()), 0);
  ASSERT_EQ(symlink("../real", P("a/relative").c_str()), 0);
  // A link that points to itself; resolving through it gives fnfErr rather than looping.
  ASSERT_EQ(symlink("loop", P("loop").c_str()), 0);
  // Links met earlier in the path are followed, so the reference names the real file under "real",
  // whether the link target is absolute or relative.
  EXPECT_EQ(PathOf(RefFor(P("absolute/inner"))), P("real/inner"));
  EXPECT_EQ(PathOf(RefFor(P("a/relative/inner"))), P("real/inner"));
  // A trailing slash after a link to a folder resolves to the folder itself.
  EXPECT_EQ(PathOf(RefFor(P("a/relative/"))), P("real"));
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(P("loop/x").c_str()), &ref, nullptr),
            fnfErr);
}

// ---- Folders behind references ----

TEST_F(FilesTest, ReplacedFolderIsReportedGoneNotReadInstead) {
  struct Case {
    const char *name;
    bool dropDescriptors; // the folder must be opened again by name
    bool keepOld;         // the old folder is moved away rather than removed
  } cases[] = {{"renamed_then_reopened", true, true},
               {"removed_then_reopened", true, false},
               {"removed_while_cached", false, false}};
  for (const Case &c : cases) {
    const std::string folder = std::string("swap_") + c.name;
    dir_.MakeFile(folder + "/f", "old");
    const FSRef ref = RefFor(P(folder + "/f"));
    FSCatalogInfo info;
    // This first read opens the folder; with dropDescriptors unset, its descriptor stays cached
    // during the swap.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), noErr);
    if (c.dropDescriptors) VPFilesDropDescriptors();
    if (c.keepOld) {
      ASSERT_EQ(rename(P(folder).c_str(), P(folder + ".old").c_str()), 0);
    } else {
      ASSERT_EQ(unlink(P(folder + "/f").c_str()), 0);
      ASSERT_EQ(rmdir(P(folder).c_str()), 0);
    }
    // A new folder of the same name now holds a different file, 26 bytes long.
    dir_.MakeFile(folder + "/f", "a new file in a new folder");
    // The old reference must report fnfErr, never read the new folder's file. This holds when the
    // folder was renamed, removed and reopened, or removed while its descriptor was still cached.
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), fnfErr)
        << c.name;
    // The new folder is found by its path.
    const FSRef fresh = RefFor(P(folder + "/f"));
    ASSERT_EQ(FSGetCatalogInfo(&fresh, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    // 26 is the length of "a new file in a new folder", so the fresh reference reached the new
    // file.
    EXPECT_EQ(info.dataLogicalSize, 26u) << c.name;
  }
}

TEST_F(FilesTest, DescriptorCacheStaysBoundedAndReopensEvictedFolders) {
  // Shrinks the cache to 4 and keeps the previous capacity to restore at the end.
  const long oldCapacity = VPFilesSetDescriptorCapacity(4);
  std::vector<FSRef> refs;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "cache/f" + std::to_string(i) + "/file";
    // File i holds i bytes, so the size read back shows which file was reached: f7/file reports 7.
    dir_.MakeFile(name, std::string(static_cast<size_t>(i), 'x'));
    refs.push_back(RefFor(P(name)));
  }
  // With 30 folders and room for 4, every folder has been evicted before the second round, so each
  // lookup reopens it by name.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < refs.size(); ++i) {
      FSCatalogInfo info;
      ASSERT_EQ(FSGetCatalogInfo(&refs[i], kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
                noErr);
      EXPECT_EQ(info.dataLogicalSize, i);
      // The cache never holds more than its capacity at any step.
      EXPECT_LE(VPFilesOpenDescriptorCount(), 4);
    }
  }
  VPFilesSetDescriptorCapacity(oldCapacity);
}

// ---- The descriptor budget ----

struct LimitCase {
  const char *name;
  // It is lowered for the test and restored before the expectation runs.
  rlim_t soft;   // RLIMIT_NOFILE's soft limit
  long capacity; // the folder cache's share of the budget it gives
};

class DescriptorLimit : public FilesTest, public ::testing::WithParamInterface<LimitCase> {};

// The cache is sized from the descriptor limit, leaving half of it to the
// host: a container's limit of 32 gives 16, and a generous limit no more
// than 256.
TEST_P(DescriptorLimit, SizesTheFolderCache) {
  const LimitCase &c = GetParam();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit cannot be raised past the hard limit, so rows that need more are skipped.
  if (saved.rlim_max != RLIM_INFINITY && c.soft > saved.rlim_max)
    GTEST_SKIP() << "the hard limit is " << saved.rlim_max;
  rlimit lowered = saved;
  lowered.rlim_cur = c.soft;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The budget is recomputed from the lowered limit and read back.
  VPFilesDescriptorBudgetFromLimit();
  const long capacity = VPFilesDescriptorCapacity();
  // The limit and the budget are restored before the comparison, so a failed row leaves the
  // process as it found it.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  VPFilesDescriptorBudgetFromLimit();
  EXPECT_EQ(capacity, c.capacity);
}

// The rows pin the capacity for each soft limit: 3 gives 2, 32 gives 16, and 1024 is held to 256.
INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit,
                         ::testing::ValuesIn(std::vector<LimitCase>{
                             {"Tiny", 3, 2},
                             {"Container", 32, 16},
                             {"Usual", 1024, 256},
                         }),
                         vantlow_test::RowName());

// A process out of descriptors (EMFILE) closes cached folder descriptors
// and tries again, so the open that met the limit succeeds and the cache
// keeps within what was left; with nothing left to close, the failure is
// reported at once rather than tried forever.
TEST_F(FilesTest, RunningOutOfDescriptorsEvictsCachedFoldersAndRetries) {
  // The test starts from an empty cache, so the count below reflects only these eight folders.
  VPFilesDropDescriptors();
  for (int i = 0; i < 8; ++i)
    dir_.MakeFile("fd/f" + std::to_string(i) + "/x", "x");
  // Reading one file in each of eight folders leaves at least eight folder descriptors cached.
  for (int i = 0; i < 8; ++i) {
    FSCatalogInfo info;
    const FSRef file = RefFor(P("fd/f" + std::to_string(i) + "/x"));
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
              noErr);
  }
  const FSRef folder = RefFor(P("fd/f0"));
  const long cached = VPFilesOpenDescriptorCount();
  ASSERT_GE(cached, 8);

  VPSyscallReset();
  // Only the next openat fails with EMFILE; the retry meets no injected error.
  ASSERT_TRUE(VPSyscallFail("openat", 1, EMFILE, false, nullptr));
  FSIterator iterator = nullptr;
  EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
  // Exactly one retry follows the eviction: two openat calls in all.
  EXPECT_EQ(VPSyscallCount("openat"), 2) << "tried again once";
  if (iterator) {
    EXPECT_EQ(FSCloseIterator(iterator), noErr);
  }
  // The eviction closes at least half of what was cached; with 8 cached, at most 4 remain.
  EXPECT_LE(VPFilesOpenDescriptorCount(), cached - cached / 2);

  VPSyscallReset();
  // Now every openat fails, so even after the cache gives its descriptors back the open cannot
  // succeed.
  ASSERT_TRUE(VPSyscallFail("openat", 1, EMFILE, true, nullptr));
  iterator = nullptr;
  // The failure comes back as ioErr after one round of eviction, and no iterator is made.
  EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), ioErr);
  EXPECT_EQ(iterator, nullptr);
  EXPECT_LE(VPFilesOpenDescriptorCount(), 1) << "only the folder it opens from stays";
}

// ---- Long names: kept while something reaches them ----

class LongNames : public FilesTest {
protected:
  // A folder of count files whose names (200 bytes) do not fit a reference.
  void MakeFolder(const std::string &folder, int count) {
    dir_.MakeDir(folder);
    for (int i = 0; i < count; ++i) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%06d", i);
      // The name is a six-digit prefix followed by 194 'n' characters, 200 bytes in all, well past
      // the 72-byte inline limit.
      const int fd = ::open(P(folder + "/" + prefix + std::string(194, 'n')).c_str(),
                            O_WRONLY | O_CREAT, 0644);
      // An ASSERT in a void helper ends only this helper; the calling test goes on.
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  // The folder's references as FSRef data, made while the iterator is
  // open, as the plug-in lists a folder.
  CFMutableArrayRef ListAsData(const std::string &folder) {
    // The array retains each CFData it is given, so the FSRef bytes outlive the iterator.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const FSRef ref = RefFor(P(folder));
    FSIterator iterator = nullptr;
    EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &iterator), noErr);
    OSErr status = noErr;
    // Batches of 10 are read until the status leaves noErr; a null iterator from a failed open
    // skips the loop.
    while (iterator && status == noErr) {
      FSRef refs[10];
      ItemCount count = 0;
      status = FSGetCatalogInfoBulk(iterator, 10, &count, nullptr, kFSCatInfoNone, nullptr, refs,
                                    nullptr, nullptr);
      for (ItemCount i = 0; i < count; ++i) {
        CFDataRef data = CFDataCreate(nullptr, refs[i].hidden, sizeof refs[i].hidden);
        CFArrayAppendValue(array, data);
        CFRelease(data);
      }
    }
    // The loop must end with errFSNoMoreItems, not an error.
    EXPECT_EQ(status, errFSNoMoreItems);
    // The iterator is closed before returning, so only the data in the array can keep the long
    // names alive.
    if (iterator) FSCloseIterator(iterator);
    return array;
  }
};

// 3,000 long names live while the FSRef data of a listing holds them; once
// that goes, at most the grace period's 1,024 stay, and a second listing
// of other names does not add to them.
TEST_F(LongNames, AreGivenBackWhenNoDataHoldsThem) {
  MakeFolder("a", 3000);
  MakeFolder("b", 3000);
  // Names held by nothing are given back first, so the baseline counts only names that something
  // still reaches.
  VPFilesForgetUnheldNames();
  const long before = VPFilesSpilledNameCount();
  CFMutableArrayRef a = ListAsData("a");
  EXPECT_EQ(CFArrayGetCount(a), 3000);
  // While the array holds the data, every one of the 3000 names is kept.
  EXPECT_EQ(VPFilesSpilledNameCount() - before, 3000);
  CFRelease(a);
  // Once the data is released, no more than 1024 of those names remain.
  EXPECT_LE(VPFilesSpilledNameCount() - before, 1024);
  // A second listing of 3000 other names, released at once, keeps the total within the same 1024.
  CFRelease(ListAsData("b"));
  EXPECT_LE(VPFilesSpilledNameCount() - before, 1024);
  // With nothing holding any of them, the count returns exactly to the baseline.
  VPFilesForgetUnheldNames();
  EXPECT_EQ(VPFilesSpilledNameCount(), before) << "names nothing reaches were kept";
}

// FSRef data kept while thousands of other long names come and go still
// names its item; a plain copy of a reference whose name was given back
// reads as an item that cannot be found, never as another item.
TEST_F(LongNames, KeptDataStaysValidAndStaleCopiesNameNothing) {
  MakeFolder("kept", 2);
  MakeFolder("churn", 3000);
  CFMutableArrayRef kept = ListAsData("kept");
  ASSERT_EQ(CFArrayGetCount(kept), 2);
  // held is read from the data kept in the array; copied is a plain struct copy that nothing else
  // will hold.
  FSRef held, copied;
  std::memcpy(&held, CFDataGetBytePtr(static_cast<CFDataRef>(CFArrayGetValueAtIndex(kept, 0))),
              sizeof held);
  std::memcpy(&copied, CFDataGetBytePtr(static_cast<CFDataRef>(CFArrayGetValueAtIndex(kept, 1))),
              sizeof copied);
  const std::string heldPath = PathOf(held);
  const std::string copiedPath = PathOf(copied);
  // Removing the second CFData leaves copied as the only thing that refers to that name.
  CFArrayRemoveValueAtIndex(kept, 1); // only the plain copy reaches it now

  // Two listings of 3000 long names each churn through 6000 names while the first datum is kept.
  for (int round = 0; round < 2; ++round)
    CFRelease(ListAsData("churn"));

  // The reference is read straight from the CFData bytes, as a caller that stored them would read
  // it.
  const FSRef *fromData = reinterpret_cast<const FSRef *>(
      CFDataGetBytePtr(static_cast<CFDataRef>(CFArrayGetValueAtIndex(kept, 0))));
  EXPECT_EQ(PathOf(*fromData), heldPath);
  FSCatalogInfo info;
  // The plain copy's name has been given back, so it reports fnfErr rather than resolving to a
  // different item.
  EXPECT_EQ(FSGetCatalogInfo(&copied, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
            fnfErr);
  UInt8 path[4096];
  EXPECT_EQ(FSRefMakePath(&copied, path, sizeof path), fnfErr);
  // The item is still there: a new reference to it is made as usual.
  EXPECT_EQ(PathOf(RefFor(copiedPath)), copiedPath);
  CFRelease(kept);
}

// References an iterator hands out as plain bytes stay good until it is
// closed, however many names other listings give up meanwhile.
TEST_F(LongNames, AnOpenIteratorHoldsWhatItHandedOut) {
  MakeFolder("listed", 1500);
  MakeFolder("churn", 3000);
  const FSRef folder = RefFor(P("listed"));
  FSIterator iterator = nullptr;
  ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
  std::vector<FSRef> refs(1500);
  ItemCount count = 0;
  // One call with room for all 1500 references returns them all and reports the end together with
  // them.
  EXPECT_EQ(FSGetCatalogInfoBulk(iterator, refs.size(), &count, nullptr, kFSCatInfoNone, nullptr,
                                 refs.data(), nullptr, nullptr),
            errFSNoMoreItems);
  ASSERT_EQ(count, 1500u);
  // The churn runs while the iterator is still open.
  CFRelease(ListAsData("churn"));
  for (const FSRef &ref : refs) {
    FSCatalogInfo info;
    // Each of the 1500 references still resolves, because the open iterator holds every name it
    // handed out.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
  }
  EXPECT_EQ(FSCloseIterator(iterator), noErr);
}

TEST_F(FilesTest, FoldersAreInternedFilesAreNot) {
  for (int i = 0; i < 200; ++i)
    dir_.MakeFile("many/file" + std::to_string(i), "x");
  // The first lookup interns the folders on the path, so the baseline already includes them.
  RefFor(P("many/file0")); // interns the folders on the way
  const long nodes = VPFilesNodeCount();
  for (int i = 0; i < 200; ++i)
    RefFor(P("many/file" + std::to_string(i)));
  List(RefFor(P("many")), kFSCatInfoDataSizes);
  // Neither 200 file lookups nor a listing with sizes adds nodes: files are not interned.
  EXPECT_EQ(VPFilesNodeCount(), nodes);
}

// The folder table grows while folders are interned. An allocation that
// fails as it grows fails that one lookup and nothing else: every folder
// interned before is still found, so the same folder resolves to the same
// node, never to a second one.
TEST_F(FilesTest, FailedGrowthOfTheFolderTableKeepsEveryFolder) {
  // Adding twice the folders there are (and some) crosses a growth of the
  // table whatever its size now.
  const long count = 2 * VPFilesNodeCount() + 64;
  std::vector<FSRef> refs;
  for (long i = 0; i < count; ++i) {
    // MakeFile returns the full path of the file it created.
    const std::string path = dir_.MakeFile("grow/d" + std::to_string(i) + "/x");
    FSRef ref;
    // Each allocation of the lookup fails in turn, then none.
    for (long n = 1;; ++n) {
      // Arms failure of allocation number n within the lookup that follows.
      VPFaultArm(n, false);
      const OSStatus status =
          FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
      // If no allocation failed, n has passed the lookup's last allocation, so the lookup must
      // have succeeded and the loop ends.
      const long failed = VPFaultFailedCount();
      VPFaultDisarm();
      if (failed == 0) {
        ASSERT_EQ(status, noErr);
        break;
      }
      // Any run that met a failed allocation must report memFullErr.
      ASSERT_EQ(status, memFullErr) << path << ", allocation " << n;
    }
    refs.push_back(ref);
  }
  const long nodes = VPFilesNodeCount();
  for (long i = 0; i < count; ++i) {
    // Each folder resolves again to the same reference it got when it was first interned under
    // injected failures.
    const FSRef again = RefFor(P("grow/d" + std::to_string(i) + "/x"));
    EXPECT_EQ(FSCompareFSRefs(&refs[static_cast<size_t>(i)], &again), noErr) << "d" << i;
  }
  // A node count that has not changed shows that no folder was added a second time.
  EXPECT_EQ(VPFilesNodeCount(), nodes) << "folders were interned a second time";
}

TEST_F(FilesTest, AllocationFailuresAreReportedAndLeakNothing) {
  const std::string name = "caf\xc3\xa9 \xff.txt"; // decoding it allocates
  dir_.MakeFile("sweep/" + name, "data");
  const std::string path = P("sweep/" + name);
  const FSRef ref = RefFor(path);
  struct Case {
    const char *name;
    std::function<void()> op; // checks: success, or the documented failure
  } cases[] = {
      {"path_to_ref",
       [&] {
         FSRef out;
         const OSStatus status =
             FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &out, nullptr);
         // Under an injected allocation failure, only success or memFullErr is acceptable.
         EXPECT_TRUE(status == noErr || status == memFullErr) << status;
       }},
      {"ref_to_path",
       [&] {
         UInt8 buffer[PATH_MAX];
         const OSStatus status = FSRefMakePath(&ref, buffer, sizeof buffer);
         EXPECT_TRUE(status == noErr || status == memFullErr) << status;
       }},
      {"name",
       [&] {
         HFSUniStr255 out;
         const OSErr status =
             FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &out, nullptr, nullptr);
         EXPECT_TRUE(status == noErr || status == memFullErr) << status;
       }},
      {"url_round_trip",
       [&] {
         CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
         // The URL may fail to be created under an injected failure; then there is nothing to
         // check.
         if (!url) return;
         FSRef back;
         // When the conversion back succeeds, the reference must be the same one.
         if (CFURLGetFSRef(url, &back)) {
           EXPECT_EQ(FSCompareFSRefs(&ref, &back), noErr);
         }
         CFRelease(url);
       }},
      {"launch_services_extension",
       [&] {
         LSItemInfoRecord info;
         const OSStatus status = LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info);
         if (status == noErr) {
           // On success the extension is a new object owned by the caller and must be released.
           EXPECT_NE(info.extension, nullptr);
           CFRelease(info.extension);
         } else {
           EXPECT_EQ(status, memFullErr);
           // On failure no extension is handed out, so nothing is left to release.
           EXPECT_EQ(info.extension, nullptr);
         }
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each operation is swept both with repeat off and with repeat on.
    for (bool repeat : {false, true})
      vantlow_test::SweepAllocationFailures([&](long) { c.op(); }, repeat);
  }
}

// ---- Trees deeper than PATH_MAX ----

// Removes name (a tree) below dirfd without ever building a long path.
void RemoveTree(int parent, const char *name) {
  // O_NOFOLLOW keeps a link from being entered; anything that does not open as a folder is removed
  // as a file.
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  DIR *dir = fdopendir(fd);
  std::vector<std::string> children;
  // All names are collected before any removal, so readdir never sees its folder change under it.
  while (dirent *e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      children.push_back(e->d_name);
  for (const std::string &child : children)
    RemoveTree(dirfd(dir), child.c_str());
  // closedir also closes fd, which fdopendir took over.
  closedir(dir);
  // The folder is removed only once it is empty.
  unlinkat(parent, name, AT_REMOVEDIR);
}

class DeepTree : public FilesTest {
protected:
  // Twenty-four levels of 200-byte names give 24 × 201 = 4824 bytes of path below the base, more
  // than PATH_MAX as SetUp checks.
  static constexpr int kLevels = 24;
  void SetUp() override {
    level_ = std::string(200, 'd');
    // Descends one level at a time with mkdirat and openat, so no call ever needs the long path.
    int fd = open(base_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_EQ(mkdirat(fd, level_.c_str(), 0755), 0);
      const int next = openat(fd, level_.c_str(), O_RDONLY | O_DIRECTORY);
      // The parent is closed once the child is open, so only one descriptor is held at any time.
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    const int file = openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "abc", 3), 3);
    close(file);
    close(fd);
    expected_ = base_;
    for (int i = 0; i < kLevels; ++i)
      expected_ += "/" + level_;
    expected_ += "/leaf";
    ASSERT_GT(expected_.size(), static_cast<size_t>(PATH_MAX));
  }
  void TearDown() override {
    const int fd = open(base_.c_str(), O_RDONLY | O_DIRECTORY);
    // The tree is removed from the base's descriptor before FilesTest's own TearDown runs.
    RemoveTree(fd, level_.c_str());
    close(fd);
    FilesTest::TearDown();
  }
  std::string level_, expected_;
};

TEST_F(DeepTree, WalkReachesItemsBeyondPathMax) {
  // A cache of only 4 descriptors forces eviction while descending 24 levels.
  const long oldCapacity = VPFilesSetDescriptorCapacity(4);
  FSRef folder = RefFor(P(level_));
  // Each step lists the current folder and moves into its only entry, a folder, using the listed
  // reference rather than a path.
  for (int i = 1; i < kLevels; ++i) {
    const std::vector<Entry> entries = List(folder, kFSCatInfoNodeFlags);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].info.nodeFlags & kFSNodeIsDirectoryMask);
    folder = entries[0].ref;
    // Halfway down, every descriptor is dropped, so the next listing must reopen its folder
    // through the chain of parents.
    if (i == kLevels / 2) VPFilesDropDescriptors(); // reopened through the chain of parents
  }
  const std::vector<Entry> bottom = List(folder, kFSCatInfoDataSizes);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0].info.dataLogicalSize, 3u);
  // The full path of the leaf comes back even though it is longer than PATH_MAX.
  EXPECT_EQ(PathOf(bottom[0].ref), expected_);

  UInt8 small[2048];
  // A 2048-byte buffer cannot hold that path, so the call reports paramErr.
  EXPECT_EQ(FSRefMakePath(&bottom[0].ref, small, sizeof small), paramErr);

  VPFilesDropDescriptors();
  // The long path is accepted with the cache emptied first, and it yields a reference equal to the
  // one reached by listing.
  const FSRef byPath = RefFor(expected_);
  EXPECT_EQ(FSCompareFSRefs(&byPath, &bottom[0].ref), noErr);
  FSCatalogInfo info;
  EXPECT_EQ(FSGetCatalogInfo(&byPath, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
            noErr);
  EXPECT_EQ(info.dataLogicalSize, 3u);
  // The capacity changed at the start of this test is restored.
  VPFilesSetDescriptorCapacity(oldCapacity);
}

} // namespace
