// PATHs given as URIs: which arguments are taken as URIs, and the bytes a
// file URI decodes to or the reason it is refused, as one table.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "file_uri.h"
#include "named_rows.h"

namespace {

using vantlow::host::LooksLikeUri;
using vantlow::host::PathFromFileUri;
using vantlow_test::PrintTo;

struct UriRow {
  const char *name;
  std::string uri;
  std::optional<std::string> path; // nothing: refused
  std::string problem;             // when refused: a part of the reason
};

const UriRow kUriRows[] = {
    {"Plain", "file:///srv/a", "/srv/a", ""},
    {"Root", "file:///", "/", ""},
    {"LocalhostAndSchemeInAnyCase", "FiLe://LocalHost/srv/a", "/srv/a", ""},
    {"LineBreak", "file:///srv/one%0Atwo", "/srv/one\ntwo", ""},
    {"PercentSign", "file:///srv/100%25%2541", "/srv/100%%41", ""},
    {"BytesThatAreNotUtf8", "file:///srv/%ff%C3%28", "/srv/\xff\xc3(", ""},
    {"RawUtf8AndSpacesKept", "file:///srv/caf\xc3\xa9 x", "/srv/caf\xc3\xa9 x", ""},
    {"EscapedSlashIsASlash", "file:///srv%2Fa", "/srv/a", ""},
    {"OtherScheme", "sftp://host/srv/a", std::nullopt, "not a file:// URI"},
    {"OtherHost", "file://example.org/srv/a", std::nullopt, "another machine (example.org)"},
    {"NoPath", "file://localhost", std::nullopt, "no path"},
    {"TruncatedEscape", "file:///srv/a%4", std::nullopt, "two hexadecimal digits"},
    {"NonHexEscape", "file:///srv/a%G1", std::nullopt, "two hexadecimal digits"},
    {"NulByte", "file:///srv/a%00b", std::nullopt, "%00"},
    {"Query", "file:///srv/a?b", std::nullopt, "%3F"},
    {"Fragment", "file:///srv/a#b", std::nullopt, "%23"},
};

class FileUriTest : public testing::TestWithParam<UriRow> {};

TEST_P(FileUriTest, DecodesToTheExactBytesOrSaysWhy) {
  const UriRow &row = GetParam();
  EXPECT_TRUE(LooksLikeUri(row.uri));
  std::string problem;
  EXPECT_EQ(row.path, PathFromFileUri(row.uri, &problem));
  if (!row.path) {
    // One sentence that names the URI as it was given, then says why.
    EXPECT_EQ(0u, problem.rfind("'" + row.uri + "' ", 0)) << problem;
    EXPECT_NE(std::string::npos, problem.find(row.problem)) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileUriTest, testing::ValuesIn(kUriRows), vantlow_test::RowName());

// Only scheme://... is a URI; everything else stays a path.
TEST(LooksLikeUriTest, OnlySchemeColonSlashSlash) {
  for (const char *path :
       {"/srv/a", "a", "./file://x", "file:/srv/a", "file", "1x://y", "://x", "a b://c", ""})
    EXPECT_FALSE(LooksLikeUri(path)) << path;
  for (const char *uri : {"file://", "x+y.z-1://q"})
    EXPECT_TRUE(LooksLikeUri(uri)) << uri;
}

} // namespace
