// What `vantlow` prints: the menu as text in each style, the JSON object
// read back against its schema, and the text made fit to show (bytes that
// are not UTF-8, control characters, Mac line ends).
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_list.h"
#include "display_text.h"
#include "menu_items.h"
#include "named_rows.h"
#include "output.h"

namespace {

using vantlow::host::ChosenReport;
using vantlow::host::CopiedText;
using vantlow::host::MenuItem;
using vantlow::host::MenuText;
using vantlow::host::PrintableText;
using vantlow::host::ReportJson;
using vantlow::host::RunReport;
using vantlow::host::TextStyle;
using vantlow::host::UnixLineEnds;
using namespace vantlow_test;

// U+FFFD in UTF-8, the replacement character expected wherever the input is not valid UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

// A menu with one of everything: a submenu holding items, a separator, a
// hidden item, a disabled item, a section header and a nested submenu, and
// an item after it at the top.
std::vector<MenuItem> SampleMenu() {
  // The hidden "secret" item is left out of every text style, but JSON keeps it.
  return {Submenu("Sizes", {Item("3 files", 2000), Item("-", 0, kMenuItemAttrSeparator),
                            Item("Copy All Sizes", 2004), Item("secret", 7, kMenuItemAttrHidden),
                            Item("greyed", 8, kMenuItemAttrDisabled),
                            Item("cannot scan 1 folder(s)", 0, kMenuItemAttrSectionHeader),
                            Submenu("Deeper", {Item("inner", 9)})}),
          Item("Top", 1)};
}

// ---- The menu as text ----

struct TextCase {
  // In the rows, the style's first value turns on terminal escapes and the second chooses ─
  // box-drawing characters over ASCII '-'.
  const char *name;
  TextStyle style;
  std::string expected;
};

// Each level of submenu indents two spaces. In terminal style, submenu titles and section headers
// are bold (1m) and separators and disabled items dim (2m), while the plain styles frame the
// header with dashes.
const TextCase kTextCases[] = {
    {"PlainUnicode",
     {false, true},
     "Sizes\n"
     "  3 files\n"
     "  ────\n"
     "  Copy All Sizes\n"
     "  greyed\n"
     "  ── cannot scan 1 folder(s) ──\n"
     "  Deeper\n"
     "    inner\n"
     "Top\n"},
    {"PlainAscii",
     {false, false},
     "Sizes\n"
     "  3 files\n"
     "  ----\n"
     "  Copy All Sizes\n"
     "  greyed\n"
     "  -- cannot scan 1 folder(s) --\n"
     "  Deeper\n"
     "    inner\n"
     "Top\n"},
    {"Terminal",
     {true, true},
     "\x1b[1mSizes\x1b[0m\n"
     "  3 files\n"
     "  \x1b[2m────\x1b[0m\n"
     "  Copy All Sizes\n"
     "  \x1b[2mgreyed\x1b[0m\n"
     "  \x1b[1mcannot scan 1 folder(s)\x1b[0m\n"
     "  \x1b[1mDeeper\x1b[0m\n"
     "    inner\n"
     "Top\n"},
};

class MenuTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(MenuTextTest, ShowsEveryKindOfItem) {
  EXPECT_EQ(MenuText(SampleMenu(), GetParam().style), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Styles, MenuTextTest, testing::ValuesIn(kTextCases), RowName());

TEST(MenuTextTest, TextCannotDriveTheTerminal) {
  // A title escape (OSC), a bare CSI in its C1 form, and a line break: a
  // menu line stays one line of plain characters.
  std::vector<MenuItem> menu = {Item("evil\x1b]0;owned\x07 name\xC2\x9B"
                                     "2J\nnext",
                                     1)};
  // ESC, BEL, the C1 CSI (bytes C2 9B) and the line break each become one space, so "owned" plus
  // BEL plus " name" gives two spaces and the item stays one line.
  EXPECT_EQ(MenuText(menu, {false, true}), "evil ]0;owned  name 2J next\n");
}

// ---- Text conversions ----

TEST(CopiedTextTest, MacLineEndsBecomeLineEndsAndTheLastLineIsEnded) {
  // A lone \r and \r\n each become \n, so the trailing "\n\r" gives two line ends.
  EXPECT_EQ(UnixLineEnds("a\rb\r\nc\n\r"), "a\nb\nc\n\n");
  EXPECT_EQ(CopiedText("one\rtwo\r"), "one\ntwo\n");
  // CopiedText also ends an unended last line, leaves empty text empty, keeps tabs, and turns ESC
  // into a space.
  EXPECT_EQ(CopiedText("Total: 3 KB"), "Total: 3 KB\n");
  EXPECT_EQ(CopiedText(""), "");
  EXPECT_EQ(CopiedText("tab\there\x1b[2J"), "tab\there [2J\n");
}

// ---- JSON ----

using Json = nlohmann::ordered_json;

// ordered_json keeps keys in the order they were parsed, so Keys shows the order ReportJson wrote
// them.
std::vector<std::string> Keys(const Json &object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it)
    keys.push_back(it.key());
  return keys;
}

RunReport SampleReport() {
  RunReport report;
  // "\xE9" alone is not valid UTF-8, which is why the JSON below expects U+FFFD in its place.
  report.selection = {"/tmp/caf\xE9", "/tmp/plain"};
  report.plugins = {{"org.example.first", 0}, {"org.vantlow.filesize", -43}};
  report.menu = SampleMenu();
  return report;
}

TEST(ReportJsonTest, FollowsTheSchema) {
  Json root = Json::parse(ReportJson(SampleReport()));
  // With chosen unset, the report has no "chosen" key at all.
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"selection", "plugins", "menu"}));
  EXPECT_EQ(root["selection"], Json({"/tmp/caf" + kFFFD, "/tmp/plain"}));
  EXPECT_EQ(root["plugins"], Json::parse(R"([{"identifier": "org.example.first", "status": 0},
                                              {"identifier": "org.vantlow.filesize", "status": -43}])"));

  const Json &sizes = root["menu"][0];
  EXPECT_EQ(Keys(sizes), (std::vector<std::string>{"text", "submenu"}));
  EXPECT_EQ(sizes["submenu"][0], Json::parse(R"({"text": "3 files", "command": 2000})"));
  // The attributes key is written only for non-zero attributes; the separator's shows as 64.
  EXPECT_EQ(sizes["submenu"][1], Json::parse(R"({"text": "-", "command": 0, "attributes": 64})"));
  EXPECT_EQ(sizes["submenu"][3]["attributes"], kMenuItemAttrHidden);
  EXPECT_EQ(sizes["submenu"][5]["attributes"], kMenuItemAttrSectionHeader);
  EXPECT_EQ(sizes["submenu"][6], Json::parse(R"({"text": "Deeper", "submenu": [
                                                  {"text": "inner", "command": 9}]})"));
  EXPECT_EQ(root["menu"][1], Json::parse(R"({"text": "Top", "command": 1})"));
}

TEST(ReportJsonTest, ChosenCarriesTheCopiedTextOrNull) {
  RunReport report = SampleReport();
  // The copied text keeps its \r line ends in the JSON, unlike CopiedText's conversion.
  report.chosen = ChosenReport{2004, 0, std::string("a\rb\r")};
  Json root = Json::parse(ReportJson(report));
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"selection", "plugins", "menu", "chosen"}));
  EXPECT_EQ(root["chosen"], Json::parse(R"({"command": 2004, "status": 0, "copied": "a\rb\r"})"));

  // An empty optional is written as JSON null, not left out.
  report.chosen = ChosenReport{2010, -128, std::nullopt};
  root = Json::parse(ReportJson(report));
  EXPECT_EQ(root["chosen"], Json::parse(R"({"command": 2010, "status": -128, "copied": null})"));
}

TEST(ReportJsonTest, TextThatIsNotUtf8StillGivesValidJson) {
  RunReport report;
  // "\xFF" and "\xFE" each become one U+FFFD; the lone lead byte "\xC3" in the copied text becomes
  // one as well.
  report.menu = {Item("name \xFF\xFE end", 1)};
  report.chosen = ChosenReport{1, 0, std::string("\xC3")};
  std::string text = ReportJson(report);
  // The whole output is checked for valid UTF-8 before it is parsed.
  EXPECT_TRUE(vantlow::host::IsValidUtf8(text));
  Json root = Json::parse(text);
  EXPECT_EQ(root["menu"][0]["text"], "name " + kFFFD + kFFFD + " end");
  EXPECT_EQ(root["chosen"]["copied"], kFFFD);
}

} // namespace
