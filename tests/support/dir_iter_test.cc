// The directory iterator: folders listed whole in the catalog's order, the
// construction errors (not a folder, no access, a listing that fails), the
// questions about the current item and when they are asked, a volume root's
// ".hidden" file on a real mount, and allocation failures survived.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dir_iter_int.h"
#include "fs_test_util.h"
#include "named_rows.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

using support_test::BytesOf;
using support_test::TreeTest;
using vantlow_test::PathOf;
using vantlow_test::RefArray;
using vantlow_test::RefFor;
using vantlow_test::RunInChild;

// A pointer that is not null, to show that a failed call stores null.
MyFSDirIter *NotNull() {
  // A static address, never dereferenced, that differs from null and from any iterator, so a test
  // can see that a failed call overwrote it.
  static char somewhere;
  return reinterpret_cast<MyFSDirIter *>(&somewhere);
}

// Frees the iterator at the end of a test.
struct IterHolder {
  MyFSDirIter *iter = nullptr;
  // Dispose accepts null, so a holder whose iterator was never made is harmless.
  ~IterHolder() { MyFSDirIterDispose(iter); }
};

// The paths of what the iterator still hands out.
std::vector<std::string> Walk(MyFSDirIter *iter) {
  // Continues from the iterator's current position until Next returns null.
  std::vector<std::string> paths;
  while (const FSRef *ref = MyFSDirIterNext(iter))
    paths.push_back(PathOf(ref));
  return paths;
}

// The folder's entries as the catalog's bulk calls hand them out.
std::vector<std::string> BulkOrder(const std::string &folder) {
  // The reference order for the folder: a flat FSIterator read in batches of 10. Entries are
  // appended before the status is tested, so a batch that comes back together with
  // errFSNoMoreItems is still counted; any other status fails the check after the loop.
  std::vector<std::string> paths;
  const FSRef ref = RefFor(folder);
  FSIterator iterator = nullptr;
  EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &iterator), noErr);
  FSRef refs[10];
  OSErr status;
  do {
    ItemCount count = 0;
    status = FSGetCatalogInfoBulk(iterator, 10, &count, nullptr, kFSCatInfoNone, nullptr, refs,
                                  nullptr, nullptr);
    for (ItemCount i = 0; i < count; ++i)
      paths.push_back(PathOf(&refs[i]));
  } while (status == noErr);
  EXPECT_EQ(status, errFSNoMoreItems);
  FSCloseIterator(iterator);
  return paths;
}

// Sums the counts of the system calls that reach the disk, so the difference between two snapshots
// shows whether code in between went to disk.
long FileSystemCalls() {
  long total = 0;
  for (const char *call : {"openat", "fstatat", "statx", "getdents", "faccessat", "readlinkat"})
    total += VPSyscallCount(call);
  return total;
}

using DirIterTest = TreeTest;

TEST_F(DirIterTest, EmptyFolderYieldsNothing) {
  IterHolder h;
  const FSRef folder = RefFor(dir_.MakeDir("empty"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  EXPECT_EQ(MyFSDirIterNext(h.iter), nullptr);
  EXPECT_EQ(MyFSDirIterNext(h.iter), nullptr);
}

TEST_F(DirIterTest, FolderIsListedWholeInBulkOrderWithoutAskingTheDiskPerMove) {
  std::set<std::string> folders;
  // i * 37 % 100 gives 25 distinct, unsorted names for i from 0 to 24. Every eighth one is a
  // folder: i 0, 8, 16 and 24 give e0, e96, e92 and e88.
  for (int i = 0; i < 25; ++i) {
    const std::string name = "many/e" + std::to_string(i * 37 % 100);
    if (i % 8 == 0)
      folders.insert(dir_.MakeDir(name));
    else
      dir_.MakeFile(name, "x");
  }
  const std::vector<std::string> expected = BulkOrder(P("many"));
  ASSERT_EQ(expected.size(), 25u);

  IterHolder h;
  const FSRef folder = RefFor(P("many"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  // The snapshot is taken after creation. Moving and asking IsContainer afterwards must add no
  // calls, so the folder flag comes from the listing itself.
  const long before = FileSystemCalls();
  std::vector<std::string> seen;
  std::set<std::string> seenFolders;
  while (const FSRef *ref = MyFSDirIterNext(h.iter)) {
    seen.push_back(PathOf(ref));
    if (MyFSDirIterIsContainer(h.iter)) seenFolders.insert(seen.back());
  }
  // The expected order is the bulk listing's order, not sorted names.
  EXPECT_EQ(FileSystemCalls(), before) << "moving must read only what the listing told";
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seenFolders, folders);
}

// ---- Construction errors ----

struct CreateErrorCase {
  const char *name;
  const char *target;   // relative path handed to MyFSDirIterCreate
  bool removeFirst;     // the folder goes after its reference was made
  const char *failCall; // a system call made to fail, or null
  int failErrno;
  const char *failSuffix;
  OSStatus status;
};

class CreateError : public TreeTest, public ::testing::WithParamInterface<CreateErrorCase> {};

TEST_P(CreateError, ReportsItAndLeavesNothing) {
  const CreateErrorCase &c = GetParam();
  dir_.MakeFile("folder/a", "x");
  dir_.MakeFile("file", "x");
  // The reference is made before any removal, so the Gone row holds a reference to a folder that
  // is no longer there.
  const FSRef ref = RefFor(P(c.target));
  if (c.removeFirst) std::filesystem::remove_all(P(c.target));
  // Live counts are taken after setup, so anything the failed create leaves allocated shows up as
  // a difference.
  const long objects = VPLiveObjectCount();
  const long blocks = vantlow_test::WrappedLiveCount();
  if (c.failCall) {
    ASSERT_TRUE(VPSyscallFail(c.failCall, 1, c.failErrno, true, c.failSuffix));
  }
  MyFSDirIter *iter = NotNull(); // the call must store null
  EXPECT_EQ(MyFSDirIterCreate(&ref, &iter), c.status);
  EXPECT_EQ(iter, nullptr);
  // The injected failure is cleared before the counts are compared.
  VPSyscallReset();
  EXPECT_EQ(VPLiveObjectCount(), objects);
  EXPECT_EQ(vantlow_test::WrappedLiveCount(), blocks);
}

// Error mapping as rows show it: a file or a vanished folder gives paramErr, EACCES from the
// rights check or from opening the folder gives afpAccessDenied, and EIO from the rights check or
// the listing gives ioErr.
INSTANTIATE_TEST_SUITE_P(
    Folders, CreateError,
    ::testing::ValuesIn(std::vector<CreateErrorCase>{
        {"File", "file", false, nullptr, 0, nullptr, paramErr},
        {"Gone", "folder", true, nullptr, 0, nullptr, paramErr},
        {"NoRights", "folder", false, "faccessat", EACCES, nullptr, afpAccessDenied},
        {"RightsUnreadable", "folder", false, "faccessat", EIO, nullptr, ioErr},
        {"ListingRefused", "folder", false, "openat", EACCES, "folder", afpAccessDenied},
        {"ListingFails", "folder", false, "getdents", EIO, nullptr, ioErr},
    }),
    vantlow_test::RowName());

TEST_F(DirIterTest, NullArgumentsAndNullIterator) {
  const FSRef folder = RefFor(dir_.MakeDir("f"));
  MyFSDirIter *iter = NotNull();
  // A null reference must still clear the out pointer.
  EXPECT_EQ(MyFSDirIterCreate(nullptr, &iter), paramErr);
  EXPECT_EQ(iter, nullptr);
  EXPECT_EQ(MyFSDirIterCreate(&folder, nullptr), paramErr);
  iter = NotNull();
  EXPECT_EQ(MyFSDirIterCreateWithFSRefArray(nullptr, &iter), paramErr);
  EXPECT_EQ(iter, nullptr);

  EXPECT_EQ(MyFSDirIterNext(nullptr), nullptr);
  EXPECT_EQ(MyFSDirIterGetContentRefs(nullptr), nullptr);
  EXPECT_EQ(MyFSDirIterDispose(nullptr), noErr);
}

// The array may hold only CFData of FSRef size. A 3-byte datum, a string, or an object that is not
// an array at all is each refused with paramErr.
TEST_F(DirIterTest, ArrayOfAnythingButFSRefDataIsRefused) {
  CFMutableArrayRef refs = RefArray({dir_.MakeFile("a")});
  CFDataRef shortData = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>("abc"), 3);
  CFArrayAppendValue(refs, shortData);
  MyFSDirIter *iter = NotNull();
  EXPECT_EQ(MyFSDirIterCreateWithFSRefArray(refs, &iter), paramErr);
  EXPECT_EQ(iter, nullptr);
  CFArrayRemoveValueAtIndex(refs, 1);
  CFArrayAppendValue(refs, CFSTR("/not/data"));
  EXPECT_EQ(MyFSDirIterCreateWithFSRefArray(refs, &iter), paramErr);
  EXPECT_EQ(MyFSDirIterCreateWithFSRefArray(reinterpret_cast<CFArrayRef>(shortData), &iter),
            paramErr);
  CFRelease(shortData);
  CFRelease(refs);
}

// The items come out in the caller's order, b, a, c, unsorted, and with a folder among files.
TEST_F(DirIterTest, ArrayIteratorHandsOutTheCallersItemsInOrder) {
  const std::vector<std::string> paths = {dir_.MakeFile("b"), dir_.MakeDir("a"),
                                          dir_.MakeFile("c")};
  CFMutableArrayRef refs = RefArray(paths);
  IterHolder h;
  ASSERT_EQ(MyFSDirIterCreateWithFSRefArray(refs, &h.iter), noErr);
  EXPECT_NE(MyFSDirIterGetContentRefs(h.iter), refs) << "the iterator keeps a copy of its own";
  EXPECT_EQ(Walk(h.iter), paths);
  CFRelease(refs);

  IterHolder empty;
  // An empty array is accepted and gives an iterator that is at its end at once.
  CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  ASSERT_EQ(MyFSDirIterCreateWithFSRefArray(none, &empty.iter), noErr);
  EXPECT_EQ(MyFSDirIterNext(empty.iter), nullptr);
  CFRelease(none);
}

// ---- Access rights as another user ----

struct RightsCase {
  const char *name;
  mode_t mode;
  bool ownedByNobody;
  OSStatus status;
};

class Rights : public TreeTest, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(Rights, ReadAndSearchAreBothNeeded) {
  // Only root can switch to another user here.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const RightsCase &c = GetParam();
  constexpr uid_t kNobody = 65534;
  dir_.MakeFile("f/inside", "x");
  // The tree's top folder is opened to everyone so that the child can reach f; f's own mode is the
  // row's.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(P("f").c_str(), c.ownedByNobody ? kNobody : 0, c.ownedByNobody ? kNobody : 0), 0);
  ASSERT_EQ(chmod(P("f").c_str(), c.mode), 0);
  const std::string folder = P("f");
  // The answer is the status, followed by the number of entries walked when an iterator was made;
  // f holds the single file "inside".
  const std::string answer = RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
      return std::string("cannot become nobody");
    const FSRef ref = RefFor(folder);
    MyFSDirIter *iter = nullptr;
    const OSStatus status = MyFSDirIterCreate(&ref, &iter);
    std::string text = std::to_string(status);
    if (iter) text += " " + std::to_string(Walk(iter).size());
    MyFSDirIterDispose(iter);
    return text;
  });
  const std::string expected = std::to_string(c.status) + (c.status == noErr ? " 1" : "");
  EXPECT_EQ(answer, expected);
}

// Read without search and search without read are both denied; 0500 is the least that works.
// SomeoneElses keeps f owned by root, so its 0700 grants nothing to the child.
INSTANTIATE_TEST_SUITE_P(Modes, Rights,
                         ::testing::ValuesIn(std::vector<RightsCase>{
                             {"ReadOnly", 0400, true, afpAccessDenied},
                             {"SearchOnly", 0100, true, afpAccessDenied},
                             {"ReadAndSearch", 0500, true, noErr},
                             {"All", 0700, true, noErr},
                             {"SomeoneElses", 0700, false, afpAccessDenied},
                         }),
                         vantlow_test::RowName());

// ---- Questions about the current item ----

TEST_F(DirIterTest, WithoutACurrentItemQuestionsAnswerNothing) {
  // The only entry is a folder whose name starts with a dot, so while it is current it is both a
  // container and invisible.
  dir_.MakeDir("f/.hidden-folder");
  IterHolder h;
  const FSRef folder = RefFor(P("f"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  auto expectNothing = [&](const char *when) {
    EXPECT_FALSE(MyFSDirIterIsContainer(h.iter)) << when;
    EXPECT_FALSE(MyFSDirIterIsInvisible(h.iter)) << when;
    EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 0) << when;
    EXPECT_EQ(MyFSDirIterCopyPath(h.iter), nullptr) << when;
    EXPECT_EQ(MyFSDirIterCopyName(h.iter), nullptr) << when;
  };
  // Before the first Next and after the last, every question answers false, 0 or null.
  expectNothing("before the first item");
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  EXPECT_TRUE(MyFSDirIterIsContainer(h.iter));
  EXPECT_TRUE(MyFSDirIterIsInvisible(h.iter));
  ASSERT_EQ(MyFSDirIterNext(h.iter), nullptr);
  expectNothing("after the last item");
}

TEST_F(DirIterTest, ExhaustedStaysExhaustedUntilReset) {
  dir_.MakeFile("f/one", "x");
  dir_.MakeFile("f/two", "x");
  IterHolder h;
  const FSRef folder = RefFor(P("f"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  const std::vector<std::string> first = Walk(h.iter);
  ASSERT_EQ(first.size(), 2u);
  // Once exhausted, Next keeps returning null; only Reset makes the same entries come out again,
  // in the same order.
  EXPECT_EQ(MyFSDirIterNext(h.iter), nullptr);
  MyFSDirIterReset(h.iter);
  EXPECT_EQ(Walk(h.iter), first);
}

// Each answer is fetched on first asking and kept for the current item: a second question makes no
// further calls. After Reset and Next onto the same item, both are fetched afresh.
TEST_F(DirIterTest, AnswersAreFetchedOncePerVisitAndAfreshAfterReset) {
  dir_.MakeDir("f/sub");
  IterHolder h;
  const FSRef folder = RefFor(P("f"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);

  long access = VPSyscallCount("faccessat");
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 7);
  EXPECT_GT(VPSyscallCount("faccessat"), access);
  access = VPSyscallCount("faccessat");
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 7);
  EXPECT_EQ(VPSyscallCount("faccessat"), access) << "the access byte is kept for the item";

  long volume = VPSyscallCount("statx") + VPSyscallCount("fstatat");
  EXPECT_FALSE(MyFSDirIterIsInvisible(h.iter));
  EXPECT_GT(VPSyscallCount("statx") + VPSyscallCount("fstatat"), volume);
  volume = VPSyscallCount("statx") + VPSyscallCount("fstatat");
  EXPECT_FALSE(MyFSDirIterIsInvisible(h.iter));
  EXPECT_EQ(VPSyscallCount("statx") + VPSyscallCount("fstatat"), volume)
      << "Launch Services is asked once per item";

  MyFSDirIterReset(h.iter);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  access = VPSyscallCount("faccessat");
  volume = VPSyscallCount("statx") + VPSyscallCount("fstatat");
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 7);
  EXPECT_FALSE(MyFSDirIterIsInvisible(h.iter));
  EXPECT_GT(VPSyscallCount("faccessat"), access);
  EXPECT_GT(VPSyscallCount("statx") + VPSyscallCount("fstatat"), volume);
}

// ---- Entering the current item ----

struct EnterCase {
  const char *name;
  const char *item;   // the parent's item to stand on: the folder "sub" or "file"
  bool parentAsked;   // the parent fetched the item's flags and access byte first
  bool denyAfterward; // from then on, asking the item's access fails with EACCES
  OSStatus status;
  bool asksAccess; // the constructor asked for the access byte itself
};

class EnterCurrent : public TreeTest, public ::testing::WithParamInterface<EnterCase> {};

// The parent walks to the row's item and may ask its flags and access first. Rows show that
// creation uses what the parent fetched (no faccessat, so a later denial cannot stop it), asks the
// access itself when nothing was fetched, and refuses a file with paramErr without asking.
TEST_P(EnterCurrent, UsesWhatTheParentFetchedAndAsksTheRest) {
  const EnterCase &c = GetParam();
  dir_.MakeFile("top/sub/a", "x");
  dir_.MakeFile("top/sub/b", "y");
  dir_.MakeFile("top/file", "z");
  IterHolder parent;
  const FSRef top = RefFor(P("top"));
  ASSERT_EQ(MyFSDirIterCreate(&top, &parent.iter), noErr);
  const FSRef *item = nullptr;
  // The empty loop body walks until the item's path matches or the listing ends.
  while ((item = MyFSDirIterNext(parent.iter)) && PathOf(item) != P(std::string("top/") + c.item)) {
  }
  ASSERT_NE(item, nullptr);
  if (c.parentAsked) {
    EXPECT_FALSE(MyFSDirIterIsInvisible(parent.iter));
    EXPECT_NE(MyFSDirIterGetUserAccessPerm(parent.iter), 0);
  }
  if (c.denyAfterward) {
    ASSERT_TRUE(VPSyscallFail("faccessat", 1, EACCES, true, c.item));
  }
  const long access = VPSyscallCount("faccessat");
  MyFSDirIter *made = NotNull();
  EXPECT_EQ(MyFSDirIterCreateForCurrentItem(parent.iter, &made), c.status);
  EXPECT_EQ(VPSyscallCount("faccessat") > access, c.asksAccess);
  VPSyscallReset();
  // The holder takes the result even when it is null.
  IterHolder child{made};
  if (c.status != noErr) {
    EXPECT_EQ(made, nullptr);
    return;
  }
  // The child's listing must match a fresh MyFSDirIterCreate on the same reference, two entries.
  IterHolder plain;
  ASSERT_EQ(MyFSDirIterCreate(item, &plain.iter), noErr);
  const std::vector<std::string> listed = Walk(child.iter);
  EXPECT_EQ(listed, Walk(plain.iter));
  EXPECT_EQ(listed.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Items, EnterCurrent,
                         ::testing::ValuesIn(std::vector<EnterCase>{
                             {"FolderWithTheParentsAnswers", "sub", true, true, noErr, false},
                             {"FolderWithoutThem", "sub", false, false, noErr, true},
                             {"FolderDeniedWhenItAsksItself", "sub", false, true, afpAccessDenied,
                              true},
                             {"FileIsNoFolder", "file", true, false, paramErr, false},
                             {"UnaskedFileIsNoFolder", "file", false, false, paramErr, false},
                         }),
                         vantlow_test::RowName());

TEST_F(DirIterTest, EnteringWithoutACurrentItemIsRefused) {
  dir_.MakeDir("top/sub");
  IterHolder parent;
  const FSRef top = RefFor(P("top"));
  ASSERT_EQ(MyFSDirIterCreate(&top, &parent.iter), noErr);
  MyFSDirIter *made = NotNull();
  // Without a current item, before the first Next or once the walk has ended, creation is refused
  // and the out pointer cleared.
  EXPECT_EQ(MyFSDirIterCreateForCurrentItem(parent.iter, &made), paramErr) << "before the first";
  EXPECT_EQ(made, nullptr);
  while (MyFSDirIterNext(parent.iter)) {
  }
  made = NotNull();
  EXPECT_EQ(MyFSDirIterCreateForCurrentItem(parent.iter, &made), paramErr) << "exhausted";
  EXPECT_EQ(made, nullptr);
  // A null parent or a null out pointer is likewise refused.
  EXPECT_EQ(MyFSDirIterCreateForCurrentItem(nullptr, &made), paramErr);
  EXPECT_EQ(MyFSDirIterCreateForCurrentItem(parent.iter, nullptr), paramErr);
}

TEST_F(DirIterTest, FailedAccessReadIsTriedAgain) {
  dir_.MakeFile("f/vanishing", "x");
  IterHolder h;
  const FSRef folder = RefFor(P("f"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  // The entry seems gone between the listing and the question, once.
  ASSERT_TRUE(VPSyscallFail("faccessat", 1, ENOENT, false, "vanishing"));
  // The failed question answers 0, and that answer is not kept: the second question asks again and
  // gets the file's real access.
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 0);
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 6);
}

TEST_F(DirIterTest, ItemWhoseFlagsCannotBeReadPassesForAFile) {
  // Eighty bytes that no File Manager call recognises.
  CFMutableArrayRef refs = RefArray({dir_.MakeDir("folder")});
  // The zero-filled entry is placed first so its failures are met before the real folder.
  const UInt8 zeros[sizeof(FSRef)] = {};
  CFDataRef bogus = CFDataCreate(nullptr, zeros, sizeof zeros);
  CFArrayInsertValueAtIndex(refs, 0, bogus);
  CFRelease(bogus);
  IterHolder h;
  ASSERT_EQ(MyFSDirIterCreateWithFSRefArray(refs, &h.iter), noErr);
  CFRelease(refs);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  // An entry whose flags cannot be read answers as a visible file with no access, path or name,
  // and the walk still moves on to the folder after it.
  EXPECT_FALSE(MyFSDirIterIsContainer(h.iter));
  EXPECT_FALSE(MyFSDirIterIsInvisible(h.iter));
  EXPECT_EQ(MyFSDirIterGetUserAccessPerm(h.iter), 0);
  EXPECT_EQ(MyFSDirIterCopyPath(h.iter), nullptr);
  EXPECT_EQ(MyFSDirIterCopyName(h.iter), nullptr);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  EXPECT_TRUE(MyFSDirIterIsContainer(h.iter));
}

TEST_F(DirIterTest, PathAndNameKeepEveryByte) {
  // A name mixing a lone high byte with UTF-8 sequences; path and name must come back byte for
  // byte through BytesOf.
  const std::string name = "caf\xe9 \xc3\xa9t\xc3\xa9";
  dir_.MakeFile("f/" + name, "x");
  IterHolder h;
  const FSRef folder = RefFor(P("f"));
  ASSERT_EQ(MyFSDirIterCreate(&folder, &h.iter), noErr);
  ASSERT_NE(MyFSDirIterNext(h.iter), nullptr);
  CFStringRef path = MyFSDirIterCopyPath(h.iter);
  CFStringRef copied = MyFSDirIterCopyName(h.iter);
  EXPECT_EQ(BytesOf(path), P("f/" + name));
  EXPECT_EQ(BytesOf(copied), name);
  if (path) CFRelease(path);
  if (copied) CFRelease(copied);
}

// ---- A volume root's ".hidden" file ----

// A tmpfs mounted at a folder for the life of the test; skipped where
// mounting is refused.
class VolumeTest : public TreeTest {
protected:
  // Mounts at `relative` (made first); false when refused.
  bool MountAt(const std::string &relative) {
    // The mount point is made first; mounted_ records success so TearDown unmounts only what was
    // mounted.
    mountPoint_ = dir_.MakeDir(relative);
    mounted_ = mount("none", mountPoint_.c_str(), "tmpfs", 0, "size=1m") == 0;
    return mounted_;
  }
  void TearDown() override {
    TreeTest::TearDown();
    // MNT_DETACH unmounts at once and leaves the rest until nothing uses the mount.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  // A path inside the mounted volume.
  std::string V(const std::string &relative) const { return mountPoint_ + "/" + relative; }
  // Launch Services reads every folder's ".hidden" on its own; refusing it
  // that file leaves the iterator's reading of the root's file as the only
  // way an item listed there becomes invisible.
  static void KeepLaunchServicesFromHiddenFiles() {
    ASSERT_TRUE(VPSyscallFail("openat", 1, EACCES, true, ".hidden"));
  }

  // Absolute path of the mount point.
  std::string mountPoint_;
  bool mounted_ = false;
};

// Reads the iterator's own hiddenNames set and copies each string's UTF-16 units as they are, so
// rows can require exact units. A null set gives an empty result.
std::set<std::u16string> HiddenNames(const MyFSDirIter *iter) {
  std::set<std::u16string> names;
  if (!iter->hiddenNames) return names;
  std::vector<const void *> values(static_cast<size_t>(CFSetGetCount(iter->hiddenNames)));
  CFSetGetValues(iter->hiddenNames, values.data());
  for (const void *value : values) {
    CFStringRef name = static_cast<CFStringRef>(value);
    std::u16string units(static_cast<size_t>(CFStringGetLength(name)), u'\0');
    CFStringGetCharacters(name, CFRangeMake(0, CFStringGetLength(name)),
                          reinterpret_cast<UniChar *>(units.data()));
    names.insert(units);
  }
  return names;
}

// Whether the item named `name` is invisible in the iterator's folder.
std::optional<bool> InvisibleIn(MyFSDirIter *iter, const std::string &name) {
  MyFSDirIterReset(iter);
  while (MyFSDirIterNext(iter)) {
    CFStringRef itemName = MyFSDirIterCopyName(iter);
    const bool match = BytesOf(itemName) == name;
    if (itemName) CFRelease(itemName);
    if (match) return MyFSDirIterIsInvisible(iter);
  }
  return std::nullopt;
}

enum class HiddenKind { kNone, kFile, kFifo, kSymlink };

struct HiddenCase {
  const char *name;
  HiddenKind kind;
  std::string contents;
  // The exact set of names the iterator must read from the file.
  std::set<std::u16string> names;
  std::vector<std::string> hidden;  // root items that become invisible
  std::vector<std::string> visible; // root items that stay visible
};

class HiddenFile : public VolumeTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenFile, NamesRootItemsInvisible) {
  const HiddenCase &c = GetParam();
  if (!MountAt("vol")) GTEST_SKIP() << "cannot mount a tmpfs here";
  switch (c.kind) {
  case HiddenKind::kNone:
    break;
  case HiddenKind::kFile:
    dir_.MakeFile("vol/.hidden", c.contents);
    break;
  case HiddenKind::kFifo:
    ASSERT_EQ(mkfifo(V(".hidden").c_str(), 0644), 0);
    break;
  case HiddenKind::kSymlink:
    dir_.MakeFile("vol/list", c.contents);
    ASSERT_EQ(symlink("list", V(".hidden").c_str()), 0);
    break;
  }
  for (const std::string &item : c.hidden)
    dir_.MakeFile("vol/" + item, "x");
  for (const std::string &item : c.visible)
    dir_.MakeFile("vol/" + item, "x");
  // Armed after the files are made, so only later opens of ".hidden" are refused.
  KeepLaunchServicesFromHiddenFiles();

  IterHolder h;
  const FSRef root = RefFor(mountPoint_);
  ASSERT_EQ(MyFSDirIterCreate(&root, &h.iter), noErr);
  EXPECT_EQ(HiddenNames(h.iter), c.names);
  EXPECT_EQ(h.iter->hiddenNames == nullptr, c.names.empty()) << "an empty list is no list";
  for (const std::string &item : c.hidden)
    EXPECT_EQ(InvisibleIn(h.iter, item), true) << item;
  for (const std::string &item : c.visible)
    EXPECT_EQ(InvisibleIn(h.iter, item), false) << item;
}

// A line of exactly 255 bytes, used to show what the line feed after a full-length piece gives.
const std::string k255(255, 'b');

// Rows show the rules: names are split on line feeds, an empty line gives an empty name, a CR
// stays in the name, and a line longer than 255 bytes is cut into pieces (300 gives 255 and 45). A
// NUL ends the name and drops the rest of its line, and a byte that is not UTF-8 is kept as one
// unit, 0xE9 becoming 0xDCE9. Matching is case-sensitive. A FIFO is not read and a symbolic link
// is not followed.
INSTANTIATE_TEST_SUITE_P(
    Contents, HiddenFile,
    ::testing::ValuesIn(std::vector<HiddenCase>{
        {"NoFile", HiddenKind::kNone, "", {}, {}, {"alpha"}},
        {"EmptyFile", HiddenKind::kFile, "", {}, {}, {"alpha"}},
        {"AlphaLfLfBeta",
         HiddenKind::kFile,
         "alpha\n\nbeta",
         {u"alpha", u"", u"beta"},
         {"alpha", "beta"},
         {"Alpha", "gamma"}},
        {"CrStaysInTheName", HiddenKind::kFile, "alpha\r\n", {u"alpha\r"}, {}, {"alpha"}},
        {"LongLineGivesOneNamePerPiece",
         HiddenKind::kFile,
         std::string(300, 'a') + "\n",
         {std::u16string(255, u'a'), std::u16string(45, u'a')},
         {std::string(255, 'a')},
         {}},
        {"LineOf255AndItsLineFeed",
         HiddenKind::kFile,
         k255 + "\n",
         {std::u16string(255, u'b'), u""},
         {k255},
         {}},
        {"NulEndsTheName",
         HiddenKind::kFile,
         std::string("al\0pha\nbeta\n", 12),
         {u"al", u"beta"},
         {"al", "beta"},
         {"alpha"}},
        {"Utf8Name", HiddenKind::kFile, "caf\xc3\xa9\n", {u"caf\u00e9"}, {"caf\xc3\xa9"}, {"cafe"}},
        {"NameThatIsNotUtf8",
         HiddenKind::kFile,
         "caf\xe9\n",
         {u"caf\xdce9"},
         {"caf\xe9"},
         {"caf\xc3\xa9"}},
        {"FifoIsNotRead", HiddenKind::kFifo, "", {}, {}, {"alpha"}},
        {"SymbolicLinkIsNotFollowed", HiddenKind::kSymlink, "alpha\n", {}, {}, {"alpha"}},
    }),
    vantlow_test::RowName());

// Only an iterator on the root reads the file; one on a subfolder has no set, so a same-named item
// there stays visible.
TEST_F(VolumeTest, HiddenNamesBelongToTheRootAlone) {
  if (!MountAt("vol")) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir_.MakeFile("vol/.hidden", "alpha\n");
  dir_.MakeFile("vol/sub/alpha", "x");
  KeepLaunchServicesFromHiddenFiles();
  IterHolder h;
  const FSRef sub = RefFor(V("sub"));
  ASSERT_EQ(MyFSDirIterCreate(&sub, &h.iter), noErr);
  EXPECT_EQ(h.iter->hiddenNames, nullptr);
  EXPECT_EQ(InvisibleIn(h.iter, "alpha"), false);
}

// A root at a path of exactly `length` bytes: the 2048-byte path buffer
// holds "<root>/.hidden" up to a root of 2039 bytes.
struct DeepRootCase {
  const char *name;
  size_t length;
  bool namesRead;
};

class DeepRoot : public VolumeTest, public ::testing::WithParamInterface<DeepRootCase> {};

// Builds a path of exactly c.length bytes: 150-byte components, 151 with the slash, are added
// while more than 201 bytes remain, then one last component fills the rest. If P("deep") were 40
// bytes, 2039 would take 12 components to reach 1852 and a last component of 186 bytes.
TEST_P(DeepRoot, NeverOverflowsThePathBuffer) {
  const DeepRootCase &c = GetParam();
  std::string relative = "deep";
  size_t length = P(relative).size();
  ASSERT_LT(length + 60, c.length);
  while (c.length - length > 201) {
    relative += "/" + std::string(150, 'd');
    length += 151;
  }
  relative += "/" + std::string(c.length - length - 1, 'r');
  ASSERT_EQ(P(relative).size(), c.length);
  if (!MountAt(relative)) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir_.MakeFile(relative + "/.hidden", "alpha\n");
  dir_.MakeFile(relative + "/alpha", "x");
  IterHolder h;
  const FSRef root = RefFor(mountPoint_);
  ASSERT_EQ(MyFSDirIterCreate(&root, &h.iter), noErr);
  // Names are read only while the path fits; beyond that creation still succeeds and lists both
  // entries, ".hidden" and alpha.
  EXPECT_EQ(h.iter->hiddenNames != nullptr, c.namesRead);
  EXPECT_EQ(Walk(h.iter).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeepRoot,
                         ::testing::ValuesIn(std::vector<DeepRootCase>{
                             {"JustFits", 2039, true},
                             {"OneByteShort", 2040, false},
                             {"RootFillsTheBuffer", 2047, false},
                             {"RootLongerThanTheBuffer", 2100, false},
                         }),
                         vantlow_test::RowName());

// ---- Allocation failures ----

void SweepCreate(const std::string &folder, size_t entries) {
  const FSRef ref = RefFor(folder);
  // The warm-up iterator is created before the sweep starts counting allocations.
  IterHolder warm; // fills the File Manager's caches before counting
  ASSERT_EQ(MyFSDirIterCreate(&ref, &warm.iter), noErr);
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        MyFSDirIter *iter = nullptr;
        const OSStatus status = MyFSDirIterCreate(&ref, &iter);
        // Disarmed right after creation, so the walk and dispose run without injected failures.
        VPFaultDisarm();
        if (status == noErr) {
          EXPECT_EQ(Walk(iter).size(), entries) << "allocation " << n;
        } else {
          // Creation may fail only with memFullErr and must leave the out pointer null.
          EXPECT_EQ(status, memFullErr) << "allocation " << n;
          EXPECT_EQ(iter, nullptr);
        }
        MyFSDirIterDispose(iter);
      },
      false);
}

TEST_F(DirIterTest, CreateSurvivesAllocationFailures) {
  for (int i = 0; i < 12; ++i)
    dir_.MakeFile("f/e" + std::to_string(i), "x");
  // All 12 files must come out whenever creation succeeds.
  SweepCreate(P("f"), 12);
}

TEST_F(VolumeTest, VolumeRootSurvivesAllocationFailures) {
  if (!MountAt("vol")) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir_.MakeFile("vol/.hidden", "alpha\nbeta\n");
  dir_.MakeFile("vol/alpha", "x");
  // The sweep also covers reading the root's ".hidden". Named items still appear in the walk, so
  // two entries are expected: ".hidden" and alpha.
  SweepCreate(mountPoint_, 2);
}

TEST_F(DirIterTest, ArrayCreateSurvivesAllocationFailures) {
  CFMutableArrayRef refs = RefArray({dir_.MakeFile("a"), dir_.MakeFile("b")});
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        MyFSDirIter *iter = nullptr;
        // The caller's array is reused for every allocation number, so each round also shows it is
        // left usable.
        const OSStatus status = MyFSDirIterCreateWithFSRefArray(refs, &iter);
        VPFaultDisarm();
        if (status == noErr) {
          EXPECT_EQ(Walk(iter).size(), 2u) << "allocation " << n;
        } else {
          EXPECT_EQ(status, memFullErr) << "allocation " << n;
        }
        MyFSDirIterDispose(iter);
      },
      false);
  CFRelease(refs);
}

} // namespace
