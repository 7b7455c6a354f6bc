// The selection handed to a plug-in (selection.h): the context made from
// paths holds the items that exist, in order, and says why each other path
// was left out; the command list starts empty.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_records.h"
#include "fs_refs.h"
#include "selection.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace vantlow::host;
using namespace vantlow_test;

TEST_F(MenuSide, ContextHoldsTheItemsThatExistInOrder) {
  TempDir dir;
  const std::string file = dir.MakeFile("file.txt", "x");
  const std::string folder = dir.MakeDir("folder");
  const std::string link = dir.path() + "/dangling";
  fs::create_symlink(dir.path() + "/nowhere", link);
  const std::string missing = dir.path() + "/missing";
  const std::string withZero = std::string(file) + '\0' + "tail";

  AEDescHolder context;
  std::vector<LeftOutPath> leftOut;
  ASSERT_EQ(MakeContext({file, missing, folder, withZero, link}, &context, &leftOut), noErr);
  ASSERT_EQ(context.get()->descriptorType, static_cast<DescType>(typeAEList));
  long count = 0;
  ASSERT_EQ(AECountItems(context.get(), &count), noErr);
  ASSERT_EQ(count, 3);
  // Each item is an alias of the item at its path; a link is not followed.
  const std::string expected[] = {file, folder, link};
  for (long i = 1; i <= count; ++i) {
    AEDescHolder ref;
    ASSERT_EQ(AEGetNthDesc(context.get(), i, typeFSRef, nullptr, ref.get()), noErr);
    FSRef bytes;
    ASSERT_EQ(AEGetDescData(ref.get(), &bytes, sizeof bytes), noErr);
    EXPECT_EQ(PathOf(bytes), expected[i - 1]);
  }
  ASSERT_EQ(leftOut.size(), 2u);
  EXPECT_EQ(leftOut[0].path, missing);
  EXPECT_EQ(leftOut[0].error, fnfErr);
  EXPECT_EQ(leftOut[1].path, withZero);
  EXPECT_EQ(leftOut[1].error, bdNamErr);
}

TEST_F(MenuSide, CommandListStartsEmpty) {
  AEDescHolder list;
  ASSERT_EQ(MakeCommandList(&list), noErr);
  long count = -1;
  EXPECT_EQ(AECountItems(list.get(), &count), noErr);
  EXPECT_EQ(count, 0);
}

} // namespace
