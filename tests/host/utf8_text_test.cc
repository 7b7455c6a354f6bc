// The host's UTF-8 (utf8_text.h): bytes checked and made valid, each byte of
// a sequence that is not text replaced on its own, and UTF-16 from a string
// or the scrap turned into UTF-8 with its pairs joined and its lone
// surrogates replaced.
#include <string>

#include <gtest/gtest.h>

#include "named_rows.h"
#include "test_support.h"
#include "utf8_text.h"

namespace {

using namespace vantlow::host;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

const std::string kFFFD = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string name;
  std::string in;
  std::string out; // ValidUtf8(in); in is valid exactly when out == in
};

const Utf8Case kUtf8Cases[] = {
    {"Ascii", "plain", "plain"},
    {"Empty", "", ""},
    {"ValidMultibyte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"Latin1Byte", "caf\xE9", "caf" + kFFFD},
    {"StrayContinuation", "a\x80z", "a" + kFFFD + "z"},
    {"TruncatedAtEnd", "x\xE2\x82", "x" + kFFFD + kFFFD},
    {"OverlongSlash", "\xC0\xAF", kFFFD + kFFFD},
    {"EncodedSurrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
    {"AboveUnicode", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    {"LastCodePointKept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
};

class ValidUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8Test, ReplacesEachByteThatIsNotTextAndTellsValidFromNot) {
  const Utf8Case &c = GetParam();
  EXPECT_EQ(ValidUtf8(c.in), c.out);
  EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, ValidUtf8Test, testing::ValuesIn(kUtf8Cases),
                         vantlow_test::RowName());

using vantlow_test::Utxt;

struct UtxtCase {
  std::string name;
  std::string bytes;
  std::string utf8;
};

const UtxtCase kUtxtCases[] = {
    {"Empty", "", ""},
    {"BasicPlane", Utxt(u"A\u00e9\u20ac"), "A\u00e9\u20ac"},
    {"PairJoined", Utxt(u"\U0001F600"), "\U0001F600"},
    {"LoneHighSurrogate", Utxt(u"a\xD800z"), "a" + kFFFD + "z"},
    {"LoneLowSurrogate", Utxt(u"\xDC80"), kFFFD},
    {"OddLastByte", Utxt(u"a") + "z", "a" + kFFFD},
};

class Utf8FromUtxtTest : public testing::TestWithParam<UtxtCase> {};

TEST_P(Utf8FromUtxtTest, JoinsPairsAndReplacesWhatIsNotText) {
  EXPECT_EQ(Utf8FromUtxt(GetParam().bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8FromUtxtTest, testing::ValuesIn(kUtxtCases),
                         vantlow_test::RowName());

} // namespace
