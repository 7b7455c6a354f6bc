// Launch Services flags: what kind of item a reference names, which items
// are invisible (a leading dot, or a name in the folder's ".hidden" file,
// read with the volume-root rules and treated as untrusted input), and which
// folders are volume roots (mount points, checked on real mounts when the
// test may mount).
#include "files_test_util.h"
#include "named_rows.h"

#include <algorithm>
#include <cerrno>

namespace {

using namespace files_test;

// Resolves the path with RefFor and asks only for the basic flags. A failing status is recorded as
// a non-fatal failure tagged with the path, and the flags are returned either way.
LSItemInfoFlags FlagsOf(const std::string &path) {
  const FSRef ref = RefFor(path);
  LSItemInfoRecord info;
  EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &info), noErr) << path;
  return info.flags;
}

// True when FlagsOf reports the invisible bit. The reference here comes from a path, so the
// folder's listing has never been seen for it.
bool Invisible(const std::string &path) {
  return FlagsOf(path) & kLSItemInfoIsInvisible;
}

// Each kind of item gets exactly one kind flag. Any name starting with a dot, "._" names included,
// also gets the invisible bit. The pipe gets no flags at all.
TEST_F(FilesTest, FlagsTellTheKindOfItem) {
  dir_.MakeFile("kinds/file", "x");
  dir_.MakeDir("kinds/folder");
  dir_.MakeFile("kinds/.dotfile", "x");
  dir_.MakeDir("kinds/.dotfolder");
  dir_.MakeFile("kinds/._orphan", "x");
  // The link's target "file" is relative and resolves to kinds/file, yet the expected flags are
  // the symlink flag alone: the link itself is described, not what it points to.
  ASSERT_EQ(symlink("file", P("kinds/link").c_str()), 0);
  ASSERT_EQ(mkfifo(P("kinds/pipe").c_str(), 0644), 0);
  struct Case {
    const char *name;
    LSItemInfoFlags flags;
  } cases[] = {
      {"file", kLSItemInfoIsPlainFile},
      {"folder", kLSItemInfoIsContainer},
      {".dotfile", kLSItemInfoIsPlainFile | kLSItemInfoIsInvisible},
      {".dotfolder", kLSItemInfoIsContainer | kLSItemInfoIsInvisible},
      {"._orphan", kLSItemInfoIsPlainFile | kLSItemInfoIsInvisible},
      {"link", kLSItemInfoIsSymlink},
      {"pipe", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FlagsOf(P(std::string("kinds/") + c.name)), c.flags) << c.name;
  // The same through references from a listing, which know the kinds already.
  for (const Entry &e : List(RefFor(P("kinds")), kFSCatInfoNone)) {
    LSItemInfoRecord info;
    // A reference from the listing must give the same flags as a fresh reference made from its
    // path, for every entry, the dot names and the pipe included.
    ASSERT_EQ(LSCopyItemInfoForRef(&e.ref, kLSRequestBasicFlagsOnly, &info), noErr);
    EXPECT_EQ(info.flags, FlagsOf(PathOf(e.ref))) << PathOf(e.ref);
  }
}

// The file system root is both a container and a volume.
TEST_F(FilesTest, RootIsAVolume) {
  EXPECT_EQ(FlagsOf("/"), kLSItemInfoIsContainer | kLSItemInfoIsVolume);
  dir_.MakeDir("plain");
  // The mask keeps only the volume bit, because a plain folder still carries the container bit.
  EXPECT_EQ(FlagsOf(P("plain")) & kLSItemInfoIsVolume, 0u);
}

// Skips, rather than fails, when the tmpfs cannot be mounted over mnt.
TEST_F(FilesTest, MountPointsAreVolumes) {
  const std::string mountPoint = dir_.MakeDir("mnt");
  if (!MountTmpfs(mountPoint, false, [] {})) GTEST_SKIP() << "cannot mount a file system here";
  // Made after mounting, so "inside" is a folder on the mounted file system but not its root.
  dir_.MakeDir("mnt/inside");
  // With the kernel's mount-root attribute, and without it (older kernels):
  // then the device, which differs from the parent's, tells.
  const LSItemInfoFlags withStatx = FlagsOf(mountPoint);
  const LSItemInfoFlags insideWithStatx = FlagsOf(mountPoint + "/inside");
  // The reference is made before statx is set to fail, so resolving the path is not affected by
  // the failure.
  const FSRef ref = RefFor(mountPoint);
  // From here statx fails with ENOSYS, so the mount-root attribute is unavailable for the next
  // flags query.
  ASSERT_TRUE(VPSyscallFail("statx", 1, ENOSYS, true, "mnt"));
  LSItemInfoRecord info;
  EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &info), noErr);
  const LSItemInfoFlags withoutStatx = info.flags;
  // The failure is cleared and the mount removed before any check. The flags were already copied
  // into locals, so the checks still see them.
  VPSyscallReset();
  Unmount(mountPoint);
  EXPECT_EQ(withStatx, kLSItemInfoIsContainer | kLSItemInfoIsVolume);
  EXPECT_EQ(withoutStatx, kLSItemInfoIsContainer | kLSItemInfoIsVolume);
  EXPECT_EQ(insideWithStatx, kLSItemInfoIsContainer);
}

// A bind mount of a folder from the same file system has the same device as its parent, so a
// device comparison alone would not see a volume here. Needs root, and skips otherwise.
TEST_F(FilesTest, BindMountOnTheSameDeviceIsAVolume) {
  dir_.MakeDir("source");
  const std::string target = dir_.MakeDir("bound");
  if (geteuid() != 0 || mount(P("source").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  // The flags are read while the bind mount is still in place and checked after it is removed.
  const LSItemInfoFlags flags = FlagsOf(target);
  Unmount(target);
  EXPECT_EQ(flags, kLSItemInfoIsContainer | kLSItemInfoIsVolume);
}

// ---- ".hidden" files ----

struct HiddenCase {
  const char *name;
  std::string contents;
  // Each of these names is created as an empty file and must come out invisible.
  std::vector<std::string> hidden;  // items the file hides
  // Each of these names is created too and must stay visible, which shows where a name ends.
  std::vector<std::string> visible; // items it does not
};

const std::vector<HiddenCase> &HiddenCases() {
  // Static, so these strings outlive every row that copies them. A 300-byte line is expected to
  // hide a 255-byte name and a 45-byte name, and not the one-byte name "x".
  static const std::string x255(255, 'x'), y45(45, 'y');
  // Built once. ValuesIn reads the rows from the reference returned below. A blank line adds no
  // name. Matching is case-sensitive. CR, spaces and tabs stay in the name. A NUL ends the name
  // and drops the rest of its line. The empty file hides nothing.
  static const std::vector<HiddenCase> cases = {
      {"lines", "alpha\n\nbeta", {"alpha", "beta"}, {"Alpha", "gamma"}},
      {"cr_stays_part_of_the_name", "alpha\r\n", {"alpha\r"}, {"alpha"}},
      {"spaces_are_not_trimmed", " alpha\t\n", {" alpha\t"}, {"alpha"}},
      {"long_line_in_pieces", x255 + y45 + "\n", {x255, y45}, {"x"}},
      {"nul_ends_a_name", std::string("gam\0ma\n", 7), {"gam"}, {"gamma", "ma"}},
      {"not_utf8", "\xe9t\xe9\ncaf\xc3\xa9\n", {"\xe9t\xe9", "caf\xc3\xa9"}, {"ete"}},
      {"binary_garbage", std::string("\xff\xfe\x00\x01/\x80\x81", 7), {"\xff\xfe"}, {"a", "\xff"}},
      {"empty", "", {}, {"a"}},
  };
  return cases;
}

// Each instance gets the FilesTest temporary folder plus one HiddenCase row.
class HiddenFile : public FilesTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenFile, HidesExactlyTheNamesItLists) {
  const HiddenCase &c = GetParam();
  dir_.MakeDir("h");
  for (const std::string &name : c.hidden)
    dir_.MakeFile("h/" + name, "");
  for (const std::string &name : c.visible)
    dir_.MakeFile("h/" + name, "");
  // The ".hidden" file is written after every named item already exists.
  WriteBytes(P("h/.hidden"), c.contents);
  // Through a listing, which saw the file, and through paths, which did not.
  for (const Entry &e : List(RefFor(P("h")), kFSCatInfoNone)) {
    const std::string path = PathOf(e.ref);
    // The item's name is its path with the "h/" prefix of the test folder cut off.
    const std::string name = path.substr(P("h/").size());
    // The ".hidden" file is left out of the check. Its leading dot makes it invisible whatever it
    // lists.
    if (name == ".hidden") continue;
    const bool expected = std::find(c.hidden.begin(), c.hidden.end(), name) != c.hidden.end();
    LSItemInfoRecord info;
    ASSERT_EQ(LSCopyItemInfoForRef(&e.ref, kLSRequestBasicFlagsOnly, &info), noErr);
    EXPECT_EQ((info.flags & kLSItemInfoIsInvisible) != 0, expected) << name;
    // The same answer must come from a fresh path reference, which never saw the listing.
    EXPECT_EQ(Invisible(path), expected) << name;
  }
  // The reader on bytes in memory (the one fuzzed) finds exactly these names.
  CFSetRef names = VPHiddenNamesCreateFromDataForTesting(
      reinterpret_cast<const UInt8 *>(c.contents.data()), static_cast<CFIndex>(c.contents.size()));
  // Even empty input gives a set, not null.
  ASSERT_NE(names, nullptr);
  // The count must equal the hidden list, so no extra name, such as an empty one from a blank
  // line, may be added.
  EXPECT_EQ(CFSetGetCount(names), static_cast<CFIndex>(c.hidden.size()));
  for (const std::string &name : c.hidden) {
    // Each expected name is built with the same file-system byte conversion the reader uses, so
    // bytes that are not valid UTF-8 still compare equal.
    CFStringRef text = VPStringCreateWithFileSystemBytes(
        nullptr, reinterpret_cast<const UInt8 *>(name.data()), static_cast<CFIndex>(name.size()));
    EXPECT_TRUE(CFSetContainsValue(names, text)) << name;
    CFRelease(text);
  }
  CFRelease(names);
}

INSTANTIATE_TEST_SUITE_P(Rules, HiddenFile, ::testing::ValuesIn(HiddenCases()),
                         vantlow_test::RowName());

TEST_F(FilesTest, OnlyTheFirstMebibyteOfAHiddenFileCounts) {
  std::string contents = "early\n";
  // The loop stops at 6 + 87381 × 12 = 1048578 bytes. The last filler line therefore straddles the
  // 1048576-byte mark, and both later lines start past it.
  while (contents.size() < (1u << 20) - 3)
    contents += "filler-line\n";
  contents += "cut-by-the-limit\nlate\n";
  dir_.MakeFile("big/early", "");
  dir_.MakeFile("big/late", "");
  dir_.MakeFile("big/cut", "");
  WriteBytes(P("big/.hidden"), contents);
  EXPECT_TRUE(Invisible(P("big/early")));
  EXPECT_FALSE(Invisible(P("big/late")));
  EXPECT_FALSE(Invisible(P("big/cut")));
}

TEST_F(FilesTest, HiddenFilesThatAreNotRegularFilesHideNothing) {
  dir_.MakeFile("elsewhere", "alpha\n");
  dir_.MakeFile("linked/alpha", "");
  // The link's target does list "alpha", so only refusing to follow a symlinked ".hidden" keeps
  // alpha visible.
  ASSERT_EQ(symlink(P("elsewhere").c_str(), P("linked/.hidden").c_str()), 0);
  dir_.MakeFile("folder/alpha", "");
  // A folder named ".hidden" is not a regular file and hides nothing.
  dir_.MakeDir("folder/.hidden");
  EXPECT_FALSE(Invisible(P("linked/alpha")));
  EXPECT_FALSE(Invisible(P("folder/alpha")));
}

TEST_F(FilesTest, HiddenFileIsReadOnceAndOnlyWhereThereIsOne) {
  dir_.MakeFile("once/alpha", "");
  dir_.MakeFile("once/beta", "");
  dir_.MakeFile("none/alpha", "");
  WriteBytes(P("once/.hidden"), "alpha\n");
  // This first query reads "once/.hidden".
  EXPECT_TRUE(Invisible(P("once/alpha")));
  VPSyscallReset();
  EXPECT_FALSE(Invisible(P("once/beta")));
  // After the reset, a sibling in the same folder must be answered from the names already read,
  // with no read call.
  EXPECT_EQ(VPSyscallCount("read"), 0); // the names are kept with the folder
  // A folder whose listing showed no ".hidden" costs no call at all.
  const std::vector<Entry> entries = List(RefFor(P("none")), kFSCatInfoNone);
  // The listing found only "alpha", so the folder has no ".hidden".
  ASSERT_EQ(entries.size(), 1u);
  // Counting starts after the listing, so only the flags query below is measured.
  VPSyscallReset();
  LSItemInfoRecord info;
  ASSERT_EQ(LSCopyItemInfoForRef(&entries[0].ref, kLSRequestBasicFlagsOnly, &info), noErr);
  EXPECT_EQ(info.flags, kLSItemInfoIsPlainFile);
  for (const char *call : {"openat", "fstatat", "statx", "read", "faccessat"})
    EXPECT_EQ(VPSyscallCount(call), 0) << call;
}

// ---- Other requests ----

TEST_F(FilesTest, ExtensionIsCopiedWhenAsked) {
  struct Case {
    const char *name;
    // An extension is the text after the last dot only. A leading or trailing dot gives none, and
    // extension bytes that are not UTF-8 are still returned.
    const char *expected; // null: no extension
  } cases[] = {{"report.txt", "txt"}, {"archive.tar.gz", "gz"}, {".profile", nullptr},
               {"noext", nullptr},    {"trailing.", nullptr},   {"caf\xc3\xa9.\xff", "\xff"}};
  for (const Case &c : cases) {
    dir_.MakeFile(std::string("ext/") + c.name, "");
    const FSRef ref = RefFor(P(std::string("ext/") + c.name));
    LSItemInfoRecord info;
    // The full request is made here, rather than the basic flags, so that the extension is filled
    // in.
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info), noErr) << c.name;
    // Every case reports an unknown file type.
    EXPECT_EQ(info.filetype, kLSUnknownType);
    if (!c.expected) {
      EXPECT_EQ(info.extension, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(info.extension, nullptr) << c.name;
    // Sixteen bytes hold every expected extension with its terminating NUL.
    char bytes[16];
    ASSERT_TRUE(CFStringGetFileSystemRepresentation(info.extension, bytes, sizeof bytes));
    EXPECT_STREQ(bytes, c.expected) << c.name;
    // The caller owns the copied extension and releases it only when one was returned.
    CFRelease(info.extension);
  }
}

TEST_F(FilesTest, LaunchServicesRefusesNullArguments) {
  dir_.MakeFile("f", "");
  const FSRef ref = RefFor(P("f"));
  LSItemInfoRecord info;
  // Filling the record with a nonzero pattern shows that the zero flags and null extension checked
  // below were written by the failing call itself.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(LSCopyItemInfoForRef(nullptr, kLSRequestBasicFlagsOnly, &info), paramErr);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.extension, nullptr);
  // A null record is refused with the same paramErr.
  EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, nullptr), paramErr);
}

} // namespace
