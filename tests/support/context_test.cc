// The context reader over real temporary trees: null and single-item
// contexts, lists whose items no longer resolve or are no aliases at all,
// the iterator made once and rewound, the caller's list read in place or
// copied, and an allocation sweep.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <filesystem>
#include <string>
#include <vector>

#include "context.h"
#include "fs_test_util.h"
#include "named_rows.h"
#include "scoped_desc.h"

namespace {

using support_test::TreeTest;
using vantlow_test::PathOf;
using vantlow_test::PathOfData;

using vantlow_test::Desc;

// Disposes the reader when the holder leaves scope, so a reader is freed even when an ASSERT ends
// the test early, and the dispose must report noErr. A test that disposes by hand sets reader to
// null afterwards, and NullReaderAndNullArguments shows that disposing null is accepted.
struct ReaderHolder {
  ~ReaderHolder() { EXPECT_EQ(MyCMContextDispose(reader), noErr); }
  MyCMContext *reader = nullptr;
};

// AEPutDesc with index 0 appends, so repeated calls keep the paths in the order given. An ASSERT
// here returns only from this helper, so the caller goes on with a shorter list, but the failure
// is still recorded.
void AppendAlias(AEDescList *list, const std::string &path) {
  Desc alias;
  ASSERT_EQ(VPCreateAliasDescForPath(path.c_str(), &alias.desc), noErr) << path;
  ASSERT_EQ(AEPutDesc(list, 0, &alias.desc), noErr);
}

// A list of alias descriptors for the paths.
void MakeAliasList(const std::vector<std::string> &paths, AEDescList *list) {
  // A plain list, not a record, so items are read by position from 1 upwards.
  ASSERT_EQ(AECreateList(nullptr, 0, false, list), noErr);
  for (const std::string &path : paths)
    AppendAlias(list, path);
}

// The paths the iterator yields, in order.
std::vector<std::string> Walk(MyFSDirIter *iter) {
  // Yields only what is left from the iterator's current position; tests that want the whole list
  // rely on MyCMContextGetIterater rewinding.
  std::vector<std::string> paths;
  while (const FSRef *ref = MyFSDirIterNext(iter))
    paths.push_back(PathOf(ref));
  return paths;
}

class ContextTest : public TreeTest {};

// ---- Contexts without items ----

TEST_F(ContextTest, NullContextsGiveANullReader) {
  // The default Desc is the typeNull case, and the loop runs every check on it and on a null
  // pointer. Both must give a reader that exists yet reports itself null, with zero items and no
  // alias.
  Desc typeNullDesc;
  for (const AEDesc *context :
       {static_cast<const AEDesc *>(nullptr), static_cast<const AEDesc *>(&typeNullDesc.desc)}) {
    SCOPED_TRACE(context ? "typeNull descriptor" : "null pointer");
    ReaderHolder h;
    ASSERT_EQ(MyCMContextCreateWithContext(context, false, &h.reader), noErr);
    ASSERT_NE(h.reader, nullptr);
    EXPECT_TRUE(MyCMContextIsNull(h.reader));
    EXPECT_EQ(MyCMContextGetItemCount(h.reader), 0);
    EXPECT_FALSE(MyCMContextContainsAlias(h.reader));
    EXPECT_EQ(MyCMContextExtractAliasAt(h.reader, 1), nullptr);
    // Even a null reader hands out an iterator, an empty one, so callers can walk without testing
    // MyCMContextIsNull first.
    MyFSDirIter *iter = MyCMContextGetIterater(h.reader);
    ASSERT_NE(iter, nullptr);
    EXPECT_TRUE(Walk(iter).empty());
  }
}

// Every query takes a null reader and answers as for an empty context. Only creating without an
// out pointer, or an iterator from a null reader, is refused with paramErr.
TEST_F(ContextTest, NullReaderAndNullArguments) {
  EXPECT_TRUE(MyCMContextIsNull(nullptr));
  EXPECT_EQ(MyCMContextGetItemCount(nullptr), 0);
  EXPECT_FALSE(MyCMContextContainsAlias(nullptr));
  EXPECT_EQ(MyCMContextExtractAliasAt(nullptr, 1), nullptr);
  FSRef ref;
  EXPECT_FALSE(MyCMContextExtractFSRefAt(nullptr, 1, &ref));
  EXPECT_EQ(MyCMContextGetIterater(nullptr), nullptr);
  EXPECT_EQ(MyCMContextDispose(nullptr), noErr);
  EXPECT_EQ(MyCMContextCreateWithContext(nullptr, false, nullptr), paramErr);

  MyFSDirIter *iter = reinterpret_cast<MyFSDirIter *>(this); // must be overwritten
  // The refused call must still clear the out pointer, which was set to a non-null value above.
  EXPECT_EQ(MyFSDirIterCreateWithContext(nullptr, &iter), paramErr);
  EXPECT_EQ(iter, nullptr);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(nullptr, false, &h.reader), noErr);
  EXPECT_EQ(MyFSDirIterCreateWithContext(h.reader, nullptr), paramErr);
  // With no FSRef to write into, the extraction answers false rather than failing on the pointer.
  EXPECT_FALSE(MyCMContextExtractFSRefAt(h.reader, 1, nullptr));
}

// ---- What the items are ----

TEST_F(ContextTest, SingleDescriptorIsReadAsAListOfOne) {
  const std::string file = dir_.MakeFile("one.txt", "1");
  Desc alias;
  ASSERT_EQ(VPCreateAliasDescForPath(file.c_str(), &alias.desc), noErr);
  ReaderHolder h;
  // A single descriptor that is not a list is read as a list of one item.
  ASSERT_EQ(MyCMContextCreateWithContext(&alias.desc, false, &h.reader), noErr);
  EXPECT_FALSE(MyCMContextIsNull(h.reader));
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 1);
  EXPECT_TRUE(MyCMContextContainsAlias(h.reader));
  EXPECT_EQ(Walk(MyCMContextGetIterater(h.reader)), std::vector<std::string>{file});
}

TEST_F(ContextTest, ItemsThatNoLongerResolveAreLeftOutInOrder) {
  const std::string a = dir_.MakeFile("a.txt"), b = dir_.MakeDir("b"), c = dir_.MakeDir("c");
  Desc list;
  MakeAliasList({a, b, c}, &list.desc);
  // b is removed after its alias was made, so only the second item no longer resolves.
  std::filesystem::remove(b);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  // The count is of items in the list, not of items that resolve, so it stays 3. Index 2 fails
  // while index 3 still finds c, so a gap does not shift later items.
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 3);
  EXPECT_TRUE(MyCMContextContainsAlias(h.reader));
  FSRef ref;
  EXPECT_FALSE(MyCMContextExtractFSRefAt(h.reader, 2, &ref));
  ASSERT_TRUE(MyCMContextExtractFSRefAt(h.reader, 3, &ref));
  EXPECT_EQ(PathOf(&ref), c);
  MyFSDirIter *iter = MyCMContextGetIterater(h.reader);
  EXPECT_EQ(Walk(iter), (std::vector<std::string>{a, c}));
  // The list is FSRef data, 80 bytes each.
  CFArrayRef refs = MyFSDirIterGetContentRefs(iter);
  // Only the two items that resolved are in the array, in list order, with a first.
  ASSERT_EQ(CFArrayGetCount(refs), 2);
  EXPECT_EQ(PathOfData(CFArrayGetValueAtIndex(refs, 0)), a);
}

TEST_F(ContextTest, NoItemResolves) {
  const std::string gone = dir_.MakeFile("gone");
  Desc list;
  MakeAliasList({gone}, &list.desc);
  std::filesystem::remove(gone);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 1);
  // With one item that no longer resolves the count is 1, yet ContainsAlias is false, so it
  // reports whether any item resolves rather than how many items there are.
  EXPECT_FALSE(MyCMContextContainsAlias(h.reader));
  MyFSDirIter *iter = MyCMContextGetIterater(h.reader);
  ASSERT_NE(iter, nullptr);
  EXPECT_TRUE(Walk(iter).empty());
}

// Items of other kinds: what can be made an alias that resolves is read,
// anything else is skipped without error.
struct ItemCase {
  // name selects the branch of MakeItem that builds the first item, and resolves is whether item 1
  // must give an FSRef.
  const char *name;
  bool resolves;
};

class ContextItemKinds : public ContextTest, public ::testing::WithParamInterface<ItemCase> {
protected:
  // The item of this row, for the file at path.
  void MakeItem(const std::string &row, const std::string &path, AEDesc *item) {
    if (row == "Alias") {
      ASSERT_EQ(VPCreateAliasDescForPath(path.c_str(), item), noErr);
    } else if (row == "FSRef") {
      // Raw FSRef bytes under typeFSRef, not an alias.
      const FSRef ref = vantlow_test::RefFor(path);
      ASSERT_EQ(AECreateDesc(typeFSRef, &ref, sizeof ref, item), noErr);
    } else if (row == "PathText") {
      // The path bytes without a terminating NUL, sized by path.size().
      ASSERT_EQ(AECreateDesc(typeChar, path.data(), static_cast<Size>(path.size()), item), noErr);
    } else if (row == "Number") {
      const SInt32 n = 7;
      ASSERT_EQ(AECreateDesc(typeSInt32, &n, sizeof n, item), noErr);
    } else if (row == "MalformedAlias") {
      // Bytes under typeAlias that are not an alias record.
      const char junk[] = "VPal but not really an alias record";
      ASSERT_EQ(AECreateDesc(typeAlias, junk, sizeof junk, item), noErr);
    } else if (row == "EmptyAlias") {
      // A typeAlias descriptor with no data at all.
      ASSERT_EQ(AECreateDesc(typeAlias, nullptr, 0, item), noErr);
    }
  }
};

// Each row puts its own item first and a real alias second, so the test shows that a bad item
// neither stops the reading nor hides the good item after it. The count is 2 in every row.
TEST_P(ContextItemKinds, ResolvesOrIsSkipped) {
  const ItemCase &c = GetParam();
  const std::string file = dir_.MakeFile("item.txt", "x");
  const std::string other = dir_.MakeFile("other.txt", "y");
  Desc list, item;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list.desc), noErr);
  MakeItem(c.name, file, &item.desc);
  ASSERT_EQ(AEPutDesc(&list.desc, 0, &item.desc), noErr);
  AppendAlias(&list.desc, other);

  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 2);
  // The caller owns any handle returned for item 1, so it is disposed below when not null.
  AliasHandle alias = MyCMContextExtractAliasAt(h.reader, 1);
  FSRef ref;
  EXPECT_EQ(MyCMContextExtractFSRefAt(h.reader, 1, &ref), c.resolves);
  if (alias) DisposeHandle(reinterpret_cast<Handle>(alias));
  // Items that resolve come first and keep their place; a skipped item leaves only other.
  const std::vector<std::string> expected =
      c.resolves ? std::vector<std::string>{file, other} : std::vector<std::string>{other};
  EXPECT_EQ(Walk(MyCMContextGetIterater(h.reader)), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContextItemKinds,
                         ::testing::ValuesIn(std::vector<ItemCase>{
                             {"Alias", true},
                             {"FSRef", true},
                             {"PathText", true},
                             {"Number", false},
                             {"MalformedAlias", false},
                             {"EmptyAlias", false},
                         }),
                         vantlow_test::RowName());

// Positions count from 1 to the item count. Here, with two items, -1, 0 and 3 must give a null
// alias and false from both extractors, and 1 and 2 must find their items.
TEST_F(ContextTest, IndexesCountFromOne) {
  const std::string a = dir_.MakeFile("a"), b = dir_.MakeFile("b");
  Desc list;
  MakeAliasList({a, b}, &list.desc);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  struct Row {
    long index;
    bool found;
  } rows[] = {{-1, false}, {0, false}, {1, true}, {2, true}, {3, false}};
  for (const Row &row : rows) {
    AliasHandle alias = MyCMContextExtractAliasAt(h.reader, row.index);
    EXPECT_EQ(alias != nullptr, row.found) << row.index;
    if (alias) DisposeHandle(reinterpret_cast<Handle>(alias));
    FSRef ref;
    EXPECT_EQ(MyCMContextExtractFSRefAt(h.reader, row.index, &ref), row.found) << row.index;
  }
}

// ---- The iterator ----

TEST_F(ContextTest, IteratorIsMadeOnceAndRewoundOnEveryCall) {
  const std::string a = dir_.MakeFile("a"), b = dir_.MakeFile("b");
  Desc list;
  MakeAliasList({a, b}, &list.desc);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  // The two Next calls use up both items, so the iterator stands at its end.
  MyFSDirIter *first = MyCMContextGetIterater(h.reader);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(MyFSDirIterNext(first), nullptr);
  ASSERT_NE(MyFSDirIterNext(first), nullptr);
  // The second call returns the same object, rewound, since Walk sees both items again.
  MyFSDirIter *second = MyCMContextGetIterater(h.reader);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Walk(second), (std::vector<std::string>{a, b}));
}

TEST_F(ContextTest, IteratorThatCouldNotBeMadeIsTriedAgain) {
  const std::string a = dir_.MakeFile("a");
  Desc list;
  MakeAliasList({a}, &list.desc);
  ReaderHolder h;
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  // With the fault injector armed the call fails and returns null. The failure must not be kept:
  // once disarmed, the next call builds the iterator and yields a.
  VPFaultArm(1, true);
  MyFSDirIter *failed = MyCMContextGetIterater(h.reader);
  VPFaultDisarm();
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(Walk(MyCMContextGetIterater(h.reader)), std::vector<std::string>{a});
}

// ---- The caller's list ----

TEST_F(ContextTest, ListIsReadInPlaceAndLeftIntact) {
  const std::string a = dir_.MakeFile("a"), b = dir_.MakeFile("b");
  Desc list;
  MakeAliasList({a}, &list.desc);
  ReaderHolder h;
  // false: the reader works on the caller's list instead of a copy.
  ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &h.reader), noErr);
  // Read in place: an item the caller adds later is seen.
  AppendAlias(&list.desc, b);
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 2);
  // The reader is disposed by hand so the list can be checked afterwards. Setting the holder's
  // pointer to null keeps the destructor from disposing it a second time.
  EXPECT_EQ(MyCMContextDispose(h.reader), noErr);
  h.reader = nullptr;
  long count = 0;
  EXPECT_EQ(AECountItems(&list.desc, &count), noErr);
  EXPECT_EQ(count, 2) << "the reader disposed the caller's list";
}

TEST_F(ContextTest, DuplicatedListOutlivesTheCallersOne) {
  const std::string a = dir_.MakeFile("a");
  ReaderHolder h;
  {
    Desc list;
    MakeAliasList({a}, &list.desc);
    // true: the reader makes its own copy, so it goes on working after the caller's Desc leaves
    // scope at the closing brace.
    ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, true, &h.reader), noErr);
  }
  EXPECT_EQ(MyCMContextGetItemCount(h.reader), 1);
  EXPECT_EQ(Walk(MyCMContextGetIterater(h.reader)), std::vector<std::string>{a});
}

TEST_F(ContextTest, ContextThatCannotBeMadeAListGivesNoReader) {
  // Every descriptor can be made a list here, unless memory runs out: the
  // record is the first allocation, the coercion comes after it.
  const std::string a = dir_.MakeFile("a");
  Desc alias;
  ASSERT_EQ(VPCreateAliasDescForPath(a.c_str(), &alias.desc), noErr);
  MyCMContext *reader = reinterpret_cast<MyCMContext *>(this); // must be overwritten
  // The live count taken before the call must be the same after the failure, so the record made
  // first is freed on the failing path.
  const long wrapped = vantlow_test::WrappedLiveCount();
  VPFaultArm(2, true);
  const OSStatus err = MyCMContextCreateWithContext(&alias.desc, false, &reader);
  VPFaultDisarm();
  // The failure comes back as memFullErr with the out pointer cleared.
  EXPECT_EQ(err, memFullErr);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(vantlow_test::WrappedLiveCount(), wrapped) << "the record was not freed";
}

// ---- Allocation failures ----

TEST_F(ContextTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  const std::string a = dir_.MakeFile("a"), b = dir_.MakeDir("b");
  Desc list, single;
  MakeAliasList({a, b}, &list.desc);
  ASSERT_EQ(VPCreateAliasDescForPath(a.c_str(), &single.desc), noErr);
  // Both a two-item list and a single descriptor are swept, so the list path and the one-item path
  // each meet every allocation failure.
  for (const AEDesc *context : {&list.desc, &single.desc}) {
    vantlow_test::SweepAllocationFailures(
        [&](long n) {
          MyCMContext *reader = nullptr;
          // true, so the copy of the descriptor is also under the injector.
          const OSStatus err = MyCMContextCreateWithContext(context, true, &reader);
          // Creation may fail only with memFullErr and must then leave no reader.
          if (err != noErr) {
            EXPECT_EQ(err, memFullErr) << n;
            EXPECT_EQ(reader, nullptr);
            return;
          }
          // A question stays a question under memory pressure; the
          // iterator is either missing or whole, never short of an item.
          (void)MyCMContextContainsAlias(reader);
          MyFSDirIter *iter = MyCMContextGetIterater(reader);
          if (iter) {
            // 2 for the list, 1 for the single descriptor.
            EXPECT_EQ(Walk(iter).size(), context == &list.desc ? 2u : 1u) << n;
          }
          // Dispose must succeed whatever allocation failed before it.
          EXPECT_EQ(MyCMContextDispose(reader), noErr);
        },
        false);
  }
}

} // namespace
