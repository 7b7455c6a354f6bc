// The Menu Manager: items appended, inserted and deleted in place, their
// text, command IDs and attributes, submenus held by their items, and clean
// failure for bad indexes and under allocation faults.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <string>
#include <vector>

#include "cf_text.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using vantlow_test::TextOf;

// The texts of a menu's items, in order.
std::vector<std::string> Texts(MenuRef menu) {
  std::vector<std::string> out;
  // Item indexes are 1-based, so the loop runs from 1 through the count; the count is read again
  // on each pass.
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    CFStringRef text = nullptr;
    // EXPECT_EQ is used here rather than ASSERT_EQ because ASSERT_* returns void and cannot appear
    // in a function that returns a vector.
    EXPECT_EQ(CopyMenuItemTextAsCFString(menu, i, &text), noErr);
    out.push_back(TextOf(text));
    // The copy belongs to the caller and is released here. The guard covers a failed copy that
    // leaves text null.
    if (text) CFRelease(text);
  }
  return out;
}

// A fresh menu holding "a", "b", "c" (commands 1, 2, 3), disposed at the end
// with a check that nothing stays allocated.
class MenusTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both baselines are taken before the menu exists, so TearDown counts everything the menu and
    // its strings allocate during the test.
    blocks_ = VPLiveAllocationCount();
    objects_ = VPLiveObjectCount();
    ASSERT_EQ(CreateNewMenu(128, 0, &menu_), noErr);
    const char *texts[] = {"a", "b", "c"};
    for (UInt32 i = 0; i < 3; ++i) {
      MenuItemIndex index = 0;
      CFStringRef text = CFStringCreateWithCString(nullptr, texts[i], kCFStringEncodingUTF8);
      // The commands are i + 1, so "a", "b" and "c" get 1, 2 and 3. The attributes are 0.
      ASSERT_EQ(AppendMenuItemTextWithCFString(menu_, text, 0, i + 1, &index), noErr);
      // The string is released right after the append, so the menu must hold its own copy for
      // Texts to read "a", "b" and "c" later.
      CFRelease(text);
      // Appended items receive consecutive 1-based indexes: the item from texts[0] lands at 1.
      EXPECT_EQ(index, i + 1);
    }
  }
  void TearDown() override {
    // menu_ stays null if CreateNewMenu failed in SetUp, and ReleaseMenu(nullptr) answers
    // paramErr.
    if (menu_) {
      EXPECT_EQ(ReleaseMenu(menu_), noErr);
    }
    // Any block or string that is still live beyond the SetUp baselines fails the test, even when
    // every call returned noErr.
    EXPECT_EQ(VPLiveAllocationCount(), blocks_) << "menu storage leaked";
    EXPECT_EQ(VPLiveObjectCount(), objects_) << "strings leaked";
  }

  MenuRef menu_ = nullptr;

private:
  long blocks_ = 0;
  long objects_ = 0;
};

struct InsertCase {
  const char *name;
  // after is the index the new item follows: 0 puts it first, and any value past the last item
  // appends it.
  MenuItemIndex after;
  // texts is the whole expected menu after the insert, in order.
  std::vector<std::string> texts;
};

class MenuInsertTest : public MenusTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(MenuInsertTest, InsertsAfterTheGivenItem) {
  const InsertCase &c = GetParam();
  // The new item is inserted disabled with command 9, so its command can be told apart from the
  // fixture's 1, 2 and 3.
  ASSERT_EQ(InsertMenuItemTextWithCFString(menu_, CFSTR("new"), c.after, kMenuItemAttrDisabled, 9),
            noErr);
  EXPECT_EQ(Texts(menu_), c.texts);
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu_); ++i) {
    MenuCommand command = 0;
    ASSERT_EQ(GetMenuItemCommandID(menu_, i, &command), noErr);
    // The vector is 0-based and the menu is 1-based, hence i - 1. Only the inserted item's command
    // is checked.
    if (c.texts[i - 1] == "new") {
      EXPECT_EQ(command, 9u);
    }
  }
}

// Take "past_the_end": the menu holds 3 items and 99 is beyond them, so "new" lands fourth, the
// same as "after_last".
INSTANTIATE_TEST_SUITE_P(Cases, MenuInsertTest,
                         ::testing::ValuesIn(std::vector<InsertCase>{
                             {"first", 0, {"new", "a", "b", "c"}},
                             {"middle", 2, {"a", "b", "new", "c"}},
                             {"after_last", 3, {"a", "b", "c", "new"}},
                             {"past_the_end", 99, {"a", "b", "c", "new"}},
                         }),
                         vantlow_test::RowName());

TEST_F(MenusTest, DeleteRemovesOneItemAndLaterItemsMoveUp) {
  ASSERT_EQ(DeleteMenuItem(menu_, 2), noErr);
  EXPECT_EQ(Texts(menu_), (std::vector<std::string>{"a", "c"}));
  MenuCommand command = 0;
  // Deleting "b" moves "c" up from index 3 to index 2, and it keeps its command 3.
  EXPECT_EQ(GetMenuItemCommandID(menu_, 2, &command), noErr);
  EXPECT_EQ(command, 3u);
  // With two items left this deletes index 2, which is "c".
  ASSERT_EQ(DeleteMenuItem(menu_, CountMenuItems(menu_)), noErr); // the last, as the frame does
  EXPECT_EQ(Texts(menu_), std::vector<std::string>{"a"});
}

TEST_F(MenusTest, IndexesOutsideTheMenuAreRefusedAndChangeNothing) {
  // 0 is below the first index, 4 is one past the three items, and 0xFFFF is the largest index
  // value.
  for (MenuItemIndex bad : {MenuItemIndex{0}, MenuItemIndex{4}, MenuItemIndex{0xFFFF}}) {
    // The outputs are seeded with non-null or non-zero values to show what a refused call writes.
    // Text and submenu must come back null, and command and attributes must stay 7.
    CFStringRef text = reinterpret_cast<CFStringRef>(1);
    MenuCommand command = 7;
    MenuItemAttributes attributes = 7;
    MenuRef sub = reinterpret_cast<MenuRef>(1);
    EXPECT_EQ(DeleteMenuItem(menu_, bad), menuItemNotFoundErr) << bad;
    EXPECT_EQ(CopyMenuItemTextAsCFString(menu_, bad, &text), menuItemNotFoundErr) << bad;
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(SetMenuItemTextWithCFString(menu_, bad, CFSTR("x")), menuItemNotFoundErr) << bad;
    EXPECT_EQ(GetMenuItemCommandID(menu_, bad, &command), menuItemNotFoundErr) << bad;
    EXPECT_EQ(SetMenuItemCommandID(menu_, bad, 1), menuItemNotFoundErr) << bad;
    EXPECT_EQ(GetMenuItemAttributes(menu_, bad, &attributes), menuItemNotFoundErr) << bad;
    EXPECT_EQ(ChangeMenuItemAttributes(menu_, bad, 1, 0), menuItemNotFoundErr) << bad;
    EXPECT_EQ(SetMenuItemHierarchicalMenu(menu_, bad, nullptr), menuItemNotFoundErr) << bad;
    EXPECT_EQ(GetMenuItemHierarchicalMenu(menu_, bad, &sub), menuItemNotFoundErr) << bad;
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(command, 7u);
    EXPECT_EQ(attributes, 7u);
  }
  // No refused call changed the items.
  EXPECT_EQ(Texts(menu_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MenusTest, NullArgumentsAreParamErr) {
  CFStringRef text = nullptr;
  MenuRef menu = nullptr;
  EXPECT_EQ(CreateNewMenu(1, 0, nullptr), paramErr);
  EXPECT_EQ(AppendMenuItemTextWithCFString(nullptr, CFSTR("x"), 0, 0, nullptr), paramErr);
  EXPECT_EQ(AppendMenuItemTextWithCFString(menu_, nullptr, 0, 0, nullptr), paramErr);
  EXPECT_EQ(InsertMenuItemTextWithCFString(menu_, nullptr, 0, 0, 0), paramErr);
  EXPECT_EQ(SetMenuItemTextWithCFString(menu_, 1, nullptr), paramErr);
  EXPECT_EQ(CopyMenuItemTextAsCFString(nullptr, 1, &text), paramErr);
  EXPECT_EQ(CopyMenuItemTextAsCFString(menu_, 1, nullptr), paramErr);
  EXPECT_EQ(GetMenuItemHierarchicalMenu(menu_, 1, nullptr), paramErr);
  EXPECT_EQ(DeleteMenuItem(nullptr, 1), paramErr);
  EXPECT_EQ(RetainMenu(nullptr), paramErr);
  EXPECT_EQ(ReleaseMenu(nullptr), paramErr);
  // CountMenuItems returns a count rather than a status, so a null menu reads as 0.
  EXPECT_EQ(CountMenuItems(nullptr), 0);
  DisposeMenu(nullptr);
  (void)menu;
  // None of the refused calls touched the fixture's menu.
  EXPECT_EQ(CountMenuItems(menu_), 3);
}

TEST_F(MenusTest, TextIsCopiedInAndOut) {
  CFMutableStringRef source = CFStringCreateMutable(nullptr, 0);
  CFStringAppendCString(source, "Copy All Sizes", kCFStringEncodingUTF8);
  // The source is mutable and is appended to afterwards. The item keeps "Copy All Sizes", so the
  // set stored the text as it was at the time of the call.
  ASSERT_EQ(SetMenuItemTextWithCFString(menu_, 2, source), noErr);
  CFStringAppendCString(source, " (changed)", kCFStringEncodingUTF8);
  CFRelease(source);
  EXPECT_EQ(Texts(menu_), (std::vector<std::string>{"a", "Copy All Sizes", "c"}));

  CFStringRef first = nullptr, second = nullptr;
  ASSERT_EQ(CopyMenuItemTextAsCFString(menu_, 1, &first), noErr);
  ASSERT_EQ(CopyMenuItemTextAsCFString(menu_, 1, &second), noErr);
  EXPECT_TRUE(CFEqual(first, second));
  // A retain count of 1 means the menu keeps no reference to the string it hands out.
  EXPECT_EQ(CFGetRetainCount(first), 1) << "the caller owns each copy";
  CFRelease(first);
  CFRelease(second);
}

TEST_F(MenusTest, AttributesAreSetAndCleared) {
  struct Case {
    const char *name;
    MenuItemAttributes set, clear, expected;
  } cases[] = {{"separator", kMenuItemAttrSeparator, 0, 64},
               {"plus_header", kMenuItemAttrSectionHeader, 0, 64 | 128},
               {"clear_separator", 0, kMenuItemAttrSeparator, 128},
               {"clear_wins", kMenuItemAttrDisabled, kMenuItemAttrDisabled, 128}};
  // Every row changes item 1 on top of the row before it. "plus_header" keeps 64 and adds 128, and
  // "clear_separator" then drops 64. In "clear_wins" the disabled flag is both set and cleared and
  // does not appear, so clearing takes effect after setting.
  for (const Case &c : cases) {
    ASSERT_EQ(ChangeMenuItemAttributes(menu_, 1, c.set, c.clear), noErr) << c.name;
    MenuItemAttributes got = 0;
    ASSERT_EQ(GetMenuItemAttributes(menu_, 1, &got), noErr) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
  MenuItemIndex index = 0;
  // The third argument is the attribute set, so the separator flag is given at creation.
  ASSERT_EQ(AppendMenuItemTextWithCFString(menu_, CFSTR("-"), kMenuItemAttrSeparator, 0, &index),
            noErr);
  MenuItemAttributes got = 0;
  EXPECT_EQ(GetMenuItemAttributes(menu_, index, &got), noErr);
  // The new item reads 64, the same value item 1 read after its separator flag was set.
  EXPECT_EQ(got, 64u);
}

TEST_F(MenusTest, AnItemHoldsItsSubmenuUntilItLetsGo) {
  MenuRef sub = nullptr, other = nullptr;
  ASSERT_EQ(CreateNewMenu(2, 0, &sub), noErr);
  ASSERT_EQ(CreateNewMenu(3, 0, &other), noErr);
  ASSERT_EQ(AppendMenuItemTextWithCFString(sub, CFSTR("3 files"), 0, 2000, nullptr), noErr);

  ASSERT_EQ(SetMenuItemHierarchicalMenu(menu_, 1, sub), noErr);
  // The count was 1 from creation, and the item's reference makes it 2.
  EXPECT_EQ(GetMenuRetainCount(sub), 2u);
  ReleaseMenu(sub); // the item's reference keeps it
  MenuRef got = nullptr;
  ASSERT_EQ(GetMenuItemHierarchicalMenu(menu_, 1, &got), noErr);
  EXPECT_EQ(got, sub);
  EXPECT_EQ(Texts(got), std::vector<std::string>{"3 files"});

  ASSERT_EQ(SetMenuItemHierarchicalMenu(menu_, 2, other), noErr);
  EXPECT_EQ(GetMenuRetainCount(other), 2u);
  // Detaching with null drops the item's reference.
  ASSERT_EQ(SetMenuItemHierarchicalMenu(menu_, 2, nullptr), noErr); // detach
  EXPECT_EQ(GetMenuRetainCount(other), 1u);
  ASSERT_EQ(SetMenuItemHierarchicalMenu(menu_, 2, other), noErr);
  // This re-attaches other and then deletes the item holding it, which must release its reference.
  ASSERT_EQ(DeleteMenuItem(menu_, 2), noErr); // the deleted item lets go
  EXPECT_EQ(GetMenuRetainCount(other), 1u);
  // This drops the last reference, so other must be freed before the leak check in TearDown.
  ReleaseMenu(other);
  // sub goes with menu_ in TearDown; the leak check there proves it.
}

TEST_F(MenusTest, AMenuCannotBecomeItsOwnSubmenu) {
  MenuRef child = nullptr, grandchild = nullptr;
  ASSERT_EQ(CreateNewMenu(2, 0, &child), noErr);
  ASSERT_EQ(CreateNewMenu(3, 0, &grandchild), noErr);
  ASSERT_EQ(AppendMenuItemTextWithCFString(child, CFSTR("x"), 0, 0, nullptr), noErr);
  ASSERT_EQ(SetMenuItemHierarchicalMenu(menu_, 1, child), noErr);
  ASSERT_EQ(SetMenuItemHierarchicalMenu(child, 1, grandchild), noErr);

  // The three refusals cover a menu in itself, a two-level loop (menu_ → child → menu_) and a
  // three-level loop through grandchild.
  EXPECT_EQ(SetMenuItemHierarchicalMenu(menu_, 2, menu_), paramErr);
  EXPECT_EQ(SetMenuItemHierarchicalMenu(child, 1, menu_), paramErr);
  // grandchild starts empty and needs an item 1; otherwise the call below would answer
  // menuItemNotFoundErr instead of paramErr.
  AppendMenuItemTextWithCFString(grandchild, CFSTR("y"), 0, 0, nullptr);
  EXPECT_EQ(SetMenuItemHierarchicalMenu(grandchild, 1, menu_), paramErr);
  MenuRef got = nullptr;
  EXPECT_EQ(GetMenuItemHierarchicalMenu(child, 1, &got), noErr);
  EXPECT_EQ(got, grandchild) << "a refused change keeps the old submenu";
  // menu_ still holds child, and child holds grandchild. Dropping the test's references leaves
  // both to go with menu_ in TearDown.
  ReleaseMenu(child);
  ReleaseMenu(grandchild);
}

TEST_F(MenusTest, CommandIDsAreReadAndChanged) {
  ASSERT_EQ(SetMenuItemCommandID(menu_, 3, 2010), noErr);
  MenuCommand command = 0;
  EXPECT_EQ(GetMenuItemCommandID(menu_, 3, &command), noErr);
  EXPECT_EQ(command, 2010u);
  // The menu ID is the 128 given to CreateNewMenu in SetUp.
  EXPECT_EQ(GetMenuID(menu_), 128);
}

// The host's and the populate handler's work with every allocation failing
// in turn: each call succeeds or answers memFullErr with the menu unchanged.
TEST(MenusSweep, BuildingAndChangingAMenuFailsCleanlyAtEveryAllocation) {
  // The shared text is created before the sweep and released after it, so its own allocation
  // happens outside the swept calls.
  CFStringRef line = CFStringCreateWithCString(nullptr, "12 KB", kCFStringEncodingUTF8);
  vantlow_test::SweepAllocationFailures(
      [&](long) {
        MenuRef menu = nullptr, sub = nullptr;
        // Each later step runs only while err is noErr. The first failure ends the chain and is
        // carried to the check at the end.
        OSStatus err = CreateNewMenu(1, 0, &menu);
        if (err != noErr) {
          EXPECT_EQ(menu, nullptr);
        }
        if (err == noErr) err = CreateNewMenu(2, 0, &sub);
        if (err == noErr) err = AppendMenuItemTextWithCFString(menu, line, 0, 1, nullptr);
        if (err == noErr) {
          err = AppendMenuItemTextWithCFString(sub, CFSTR("Dummy"), 0, 2000, nullptr);
          if (err != noErr) {
            // A failed append must leave sub empty, with no half-added item.
            EXPECT_EQ(CountMenuItems(sub), 0);
          }
        }
        if (err == noErr) err = SetMenuItemHierarchicalMenu(menu, 1, sub);
        if (err == noErr) {
          err = SetMenuItemTextWithCFString(sub, 1, line);
          if (err != noErr) {
            // A failed text change must keep the old text "Dummy".
            EXPECT_EQ(Texts(sub), std::vector<std::string>{"Dummy"});
          }
        }
        if (err == noErr) {
          // Inserting after 0 puts the separator first and moves the "12 KB" item to index 2,
          // which is the item read below.
          err = InsertMenuItemTextWithCFString(sub, CFSTR("-"), 0, kMenuItemAttrSeparator, 0);
          if (err != noErr) {
            EXPECT_EQ(CountMenuItems(sub), 1);
          }
        }
        if (err == noErr) {
          CFStringRef text = nullptr;
          err = CopyMenuItemTextAsCFString(sub, 2, &text);
          if (err != noErr) {
            EXPECT_EQ(text, nullptr);
          }
          if (text) CFRelease(text);
        }
        EXPECT_TRUE(err == noErr || err == memFullErr) << err;
        // Only the menus that were created are released. If the submenu was attached, menu's item
        // still holds sub until menu is released.
        if (sub) ReleaseMenu(sub);
        if (menu) ReleaseMenu(menu);
      },
      false);
  CFRelease(line);
}

} // namespace
