// Command lists read back and turned into menus (command_list.h): every
// name type, submenus and attributes, 'itxt' in Mac Roman, and malformed
// records reported with where they sit.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <string>
#include <vector>

#include "command_list.h"
#include "command_records.h"
#include "menu_items.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using namespace vantlow::host;
using namespace vantlow_test;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

// Builds three levels. The top list holds the "Sizes" submenu and "Other plug-in". "Sizes" holds
// six items, one of them the submenu "inner", which holds "deep".
TEST_F(MenuSide, RecordsBecomeItemsAndMenus) {
  Record deep;
  deep.Name(typeUnicodeText, Utxt(u"deep")).Number(keyContextualMenuCommandID, 3);
  AEDescHolder deepList = List({deep.desc.get()});
  Record inner;
  // A submenu is given as a list descriptor under keyContextualMenuSubmenu.
  inner.Name(typeUnicodeText, Utxt(u"inner")).Param(keyContextualMenuSubmenu, *deepList.get());
  Record unicode, intl, text, separator, header;
  // U+1D11E lies outside the BMP, so the 'utxt' name needs a surrogate pair; the expected text
  // shows the pair decoded as one character.
  unicode.Name(typeUnicodeText, Utxt(u"Gr\u00f6\u00dfe \U0001D11E"))
      .Number(keyContextualMenuCommandID, 2000);
  // An 'itxt' name in smUnicodeScript here carries UTF-8 bytes, and it is expected back as "café".
  intl.Name(typeIntlText, IntlText(smUnicodeScript, langUnspecified, "caf\xc3\xa9"))
      .Number(keyContextualMenuCommandID, 2001);
  text.Name(typeChar, "plain").Number(keyContextualMenuCommandID, 2002);
  separator.Name(typeUnicodeText, Utxt(u"-"))
      .Number(keyContextualMenuCommandID, 0)
      .Number(keyContextualMenuAttributes, kMenuItemAttrSeparator);
  // A lone high surrogate cannot be decoded; the expected header text shows it becomes U+FFFD
  // while the item is kept.
  header.Name(typeUnicodeText, Utxt(u"not \xD800 text"))
      .Number(keyContextualMenuCommandID, 0)
      .Number(keyContextualMenuAttributes, kMenuItemAttrSectionHeader);
  AEDescHolder subList = List({unicode.desc.get(), intl.desc.get(), text.desc.get(),
                               separator.desc.get(), inner.desc.get(), header.desc.get()});
  Record top;
  top.Name(typeUnicodeText, Utxt(u"Sizes")).Param(keyContextualMenuSubmenu, *subList.get());
  Record other;
  other.Name(typeChar, "Other plug-in").Number(keyContextualMenuCommandID, 1);
  AEDescHolder commands = List({top.desc.get(), other.desc.get()});

  const std::vector<MenuItem> expected = {
      Submenu("Sizes", {Item("Gr\u00f6\u00dfe \U0001D11E", 2000), Item("caf\u00e9", 2001),
                        Item("plain", 2002), Item("-", 0, kMenuItemAttrSeparator),
                        Submenu("inner", {Item("deep", 3)}),
                        Item("not \uFFFD text", 0, kMenuItemAttrSectionHeader)}),
      Item("Other plug-in", 1)};

  std::vector<MenuItem> read;
  std::string problem;
  // Any message ReadCommandList gives is streamed, so a failure says which record went wrong.
  ASSERT_EQ(ReadCommandList(*commands.get(), &read, &problem), noErr) << problem;
  // Describe is compared first so that a mismatch prints readable menus before the plain equality
  // check.
  EXPECT_EQ(Describe(read), Describe(expected));
  EXPECT_EQ(read, expected);

  MenuHolder menu;
  // Building the real menu from the same list and reading it back must give the same items, so
  // reading and building agree.
  ASSERT_EQ(BuildMenu(*commands.get(), &menu, &problem), noErr) << problem;
  ASSERT_NE(menu.get(), nullptr);
  std::vector<MenuItem> shown;
  ASSERT_EQ(ReadMenu(menu.get(), &shown), noErr);
  EXPECT_EQ(Describe(shown), Describe(expected));
  EXPECT_EQ(shown, expected);
}

// smRoman bytes are read as Mac Roman even under the UTF-8 locale MenuSide sets, so byte 0x8E is
// expected to come back as "é".
TEST_F(MenuSide, RomanIntlTextIsMacRomanUnderAUnicodeSystem) {
  Record roman;
  roman.Name(typeIntlText, IntlText(smRoman, langEnglish, "caf\x8e"))
      .Number(keyContextualMenuCommandID, 1);
  AEDescHolder commands = List({roman.desc.get()});
  std::vector<MenuItem> read;
  // A null problem pointer is accepted on success.
  ASSERT_EQ(ReadCommandList(*commands.get(), &read, nullptr), noErr);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, "caf\u00e9");
}

struct MalformedCase {
  const char *name;
  // Builds the command list.
  AEDescHolder (*make)();
  const char *problem; // the whole report
};

// Puts the bad record second in a submenu that is itself the second top item, so its place reads
// "item 2 > item 2" with positions counted from 1.
AEDescHolder InSubmenu(Record &bad) {
  Record good;
  good.Name(typeUnicodeText, Utxt(u"good")).Number(keyContextualMenuCommandID, 1);
  AEDescHolder subList = List({good.desc.get(), bad.desc.get()});
  Record top;
  top.Name(typeUnicodeText, Utxt(u"top")).Param(keyContextualMenuSubmenu, *subList.get());
  return List({good.desc.get(), top.desc.get()});
}

// Wraps one leaf in 33 submenu levels. The expected place lists 33 "item 1" steps, so the report
// stops at the 33rd level down, before the leaf is reached.
AEDescHolder NestedTooDeep() {
  Record leaf;
  leaf.Name(typeUnicodeText, Utxt(u"leaf"));
  AEDescHolder list = List({leaf.desc.get()});
  for (int depth = 0; depth < 33; ++depth) {
    Record level;
    level.Name(typeUnicodeText, Utxt(u"level")).Param(keyContextualMenuSubmenu, *list.get());
    list = List({level.desc.get()});
  }
  return list;
}

class MalformedRecords : public MenuSide, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRecords, AreReportedWithTheirPlace) {
  const MalformedCase &c = GetParam();
  // Each run builds its own list from the row's function.
  AEDescHolder commands = c.make();
  std::vector<MenuItem> read;
  std::string problem;
  EXPECT_NE(ReadCommandList(*commands.get(), &read, &problem), noErr);
  EXPECT_EQ(problem, c.problem);
  MenuHolder menu;
  // Cleared so the second check sees only BuildMenu's own report, not what ReadCommandList left
  // behind.
  problem.clear();
  EXPECT_NE(BuildMenu(*commands.get(), &menu, &problem), noErr);
  EXPECT_EQ(problem, c.problem);
  // On failure no menu is handed back.
  EXPECT_EQ(menu.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedRecords,
    ::testing::ValuesIn(std::vector<MalformedCase>{
        {"ItemIsNotARecord",
         [] {
           AEDescHolder number;
           const SInt32 n = 5;
           // A bare number put straight into the list, where a record is required.
           EXPECT_EQ(AECreateDesc(typeSInt32, &n, sizeof n, number.get()), noErr);
           return List({number.get()});
         },
         "item 1: not an item record"},
        {"NoName",
         [] {
           Record r;
           r.Number(keyContextualMenuCommandID, 1);
           return InSubmenu(r);
         },
         "item 2 > item 2: no name ('pnam')"},
        {"NameIsNotText",
         [] {
           Record r;
           const SInt32 n = 5;
           AEDescHolder number;
           EXPECT_EQ(AECreateDesc(typeSInt32, &n, sizeof n, number.get()), noErr);
           r.Param(keyAEName, *number.get());
           return InSubmenu(r);
         },
         "item 2 > item 2: its name is of type 'long', which is not text"},
        {"OddUnicodeName",
         [] {
           Record r;
           // Three bytes cannot be 'utxt', which needs two bytes per UTF-16 unit.
           r.Name(typeUnicodeText, "abc");
           return InSubmenu(r);
         },
         "item 2 > item 2: its 'utxt' name has an odd number of bytes"},
        {"IntlNameWithoutHeader",
         [] {
           Record r;
           // Two bytes, less than the four bytes of script and language codes that IntlText writes
           // first.
           r.Name(typeIntlText, "ab");
           return InSubmenu(r);
         },
         "item 2 > item 2: its 'itxt' name is shorter than its script and language codes"},
        {"IntlNameInAnUnknownScript",
         [] {
           Record r;
           r.Name(typeIntlText, IntlText(1, 11, "x")); // Japanese
           return InSubmenu(r);
         },
         "item 2 > item 2: its 'itxt' name is in script 1, which is not supported"},
        {"CommandIsNotANumber",
         [] {
           Record r;
           r.Name(typeUnicodeText, Utxt(u"x"));
           // Two bytes of text under the command ID key, where a number is required.
           EXPECT_EQ(
               AEPutParamPtr(r.desc.get(), keyContextualMenuCommandID, typeUnicodeText, "1\0", 2),
               noErr);
           return InSubmenu(r);
         },
         "item 2 > item 2: its command ID or attributes are not numbers"},
        {"SubmenuHoldsNoRecords",
         [] {
           Record r;
           const SInt32 n = 5;
           AEDescHolder number;
           EXPECT_EQ(AECreateDesc(typeSInt32, &n, sizeof n, number.get()), noErr);
           // The submenu parameter holds a number instead of a list.
           r.Name(typeUnicodeText, Utxt(u"x")).Param(keyContextualMenuSubmenu, *number.get());
           return List({r.desc.get()});
         },
         "item 1 > item 1: not an item record"},
        {"NestedTooDeep", NestedTooDeep,
         "item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 "
         "> item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item "
         "1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > item 1 > "
         "item 1 > item 1 > item 1 > item 1: submenus nested more than 32 deep"},
        {"CommandListIsNotAList",
         [] {
           Record r;
           r.Name(typeUnicodeText, Utxt(u"x"));
           // The record itself, not a list, is handed back as the whole command list.
           return std::move(r.desc);
         },
         "command list: not a list of item records"},
    }),
    RowName());

} // namespace
