// The diagnostics log: the exact lines, the phase names and the UTF-8
// conversion behind the file-item line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include "autorelease_pool.h"
#include "log.h"
#include "named_rows.h"
#include "status_codes.h"
#include "test_support.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

using vantlow_test::StdoutCapture;

// The prefix "Vantlow: " goes before each message and a line feed is always added after it, so a
// message that already ends in a line feed is followed by an empty line.
TEST(Log, MessageLine) {
  StdoutCapture out;
  MyLogMessage("plain");
  MyLogMessage("ends with its own line feed\n");
  EXPECT_EQ(out.Take(), "Vantlow: plain\nVantlow: ends with its own line feed\n\n");
}

// One row of the table below: name labels the instance through RowName, err and phase go to
// MyLogError, and line is the whole expected output, empty when nothing should be printed.
struct ErrorCase {
  const char *name;
  OSStatus err;
  UInt32 phase;
  std::string line;
};

class LogError : public ::testing::TestWithParam<ErrorCase> {};

// The whole capture is compared, so a missing line or an extra line fails the row as much as a
// wrong one.
TEST_P(LogError, PrintsExactLine) {
  const ErrorCase &c = GetParam();
  StdoutCapture out;
  MyLogError(c.err, c.phase);
  EXPECT_EQ(out.Take(), c.line);
}

// Zero and kMyNoBeepErr print nothing. A negative status prints as signed decimal, including
// INT32_MIN. A positive status prints as four quoted characters that stop at the first zero byte:
// 1 has a zero top byte, so its text is empty, and 0x41004243 keeps only the character before its
// second byte, which is zero. Phase 7 has no name of its own and shows 'Undefined'.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogError,
    ::testing::ValuesIn(std::vector<ErrorCase>{
        {"NoError", 0, 3, ""},
        {"NoBeep", kMyNoBeepErr, 3, ""},
        {"Negative", -50, 3, "Vantlow: execution fail: error=-50, phase is 'ExamineContext'\n"},
        {"MostNegative", INT32_MIN, 1,
         "Vantlow: execution fail: error=-2147483648, phase is 'Allocate'\n"},
        {"FourChars", kMyNilPointerErr, 4,
         "Vantlow: execution fail: error='NilP', phase is 'HandleSelection'\n"},
        {"LeadingZeroByteEndsTheText", 1, 2,
         "Vantlow: execution fail: error='', phase is 'Query'\n"},
        {"ZeroByteInside", 0x41004243, 5,
         "Vantlow: execution fail: error='A', phase is 'PostMenuCleanup'\n"},
        {"UnknownPhase", -108, 7, "Vantlow: execution fail: error=-108, phase is 'Undefined'\n"},
    }),
    vantlow_test::RowName());

// Only phases 1 to 6 have names; 0 and everything above 6, up to the largest signed and unsigned
// values, give 'Undefined'.
TEST(Log, PhaseNames) {
  struct Case {
    UInt32 phase;
    const char *name;
  } cases[] = {{0, "Undefined"},
               {1, "Allocate"},
               {2, "Query"},
               {3, "ExamineContext"},
               {4, "HandleSelection"},
               {5, "PostMenuCleanup"},
               {6, "Dealloc"},
               {7, "Undefined"},
               {0x7FFFFFFF, "Undefined"},
               {static_cast<UInt32>(-1), "Undefined"}};
  for (const Case &c : cases)
    EXPECT_STREQ(GetPhaseName(c.phase), c.name) << c.phase;
}

// Null input gives null, and other input gives UTF-8 text that the caller frees with free. A lone
// surrogate has no UTF-8 form, so it comes out as '?', as in "a?b".
TEST(Log, CreateUTF8CString) {
  const UniChar loneSurrogate[] = {'a', 0xDC80, 'b'};
  struct Case {
    const char *name;
    CFStringRef str; // owned by the case
    const char *expected;
  } cases[] = {
      {"null", nullptr, nullptr},
      {"empty", CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8), ""},
      {"ascii", CFStringCreateWithCString(nullptr, "Permission denied", kCFStringEncodingUTF8),
       "Permission denied"},
      {"beyond ascii",
       CFStringCreateWithCString(nullptr, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81",
                                 kCFStringEncodingUTF8),
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81"},
      {"lone surrogate", CFStringCreateWithCharacters(nullptr, loneSurrogate, 3), "a?b"},
  };
  for (const Case &c : cases) {
    // Without this check, a case string that failed to be created would pass as the null row.
    if (c.expected) {
      ASSERT_NE(c.str, nullptr) << c.name;
    }
    char *text = CreateUTF8CString(c.str);
    if (!c.expected) {
      EXPECT_EQ(text, nullptr) << c.name;
    } else {
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_STREQ(text, c.expected) << c.name;
    }
    // free accepts the null that the null row returns.
    free(text);
    // Each case string comes from a Create call and is released here; the null row is skipped
    // because CFRelease takes no null.
    if (c.str) CFRelease(c.str);
  }
}

TEST(Log, CreateUTF8CStringOutOfMemory) {
  CFStringRef str = CFStringCreateWithCString(nullptr, "text", kCFStringEncodingUTF8);
  ASSERT_NE(str, nullptr);
  // With allocation failures forced in turn, the function may give null, but never partial or
  // wrong text.
  vantlow_test::SweepAllocationFailures(
      [&](long) {
        char *text = CreateUTF8CString(str);
        if (text) {
          EXPECT_STREQ(text, "text");
        }
        free(text);
      },
      false);
  CFRelease(str);
}

// A null reference prints nothing even when a label is given, and its path is null.
TEST(Log, NullReferencesPrintNothing) {
  StdoutCapture out;
  MyLogPathForFSRef(CFSTR("Permission denied"), nullptr);
  MyLogPathForFSRef(nullptr, nullptr);
  EXPECT_EQ(out.Take(), "");
  EXPECT_EQ(CopyPathForRef(nullptr), nullptr);
}

// The line for a file-system item: the label, then the item's path as
// UTF-8 ('?' for a byte of the name that is not UTF-8).
TEST(Log, PathLines) {
  vantlow_test::TempDir dir;
  struct Case {
    const char *name;
    CFStringRef label;
    std::string labelShown;
    std::string file; // made in the temporary folder
    std::string shown;
  } cases[] = {
      {"ascii", CFSTR("Permission denied"), "Permission denied", "plain", "plain"},
      {"null label", nullptr, "", "plain", "plain"},
      {"beyond ascii", CFSTR("\xC3\xBC"), "\xC3\xBC", "caf\xC3\xA9 \xE2\x82\xAC",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"not utf-8", CFSTR("x"), "x", "bad\xFFname", "bad?name"},
  };
  // The platform may show the folder through another spelling (without a
  // symbolic link); ask it for the one it uses.
  char real[4096];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  // These rows run with a current pool; the next test covers the call without one.
  MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
  for (const Case &c : cases) {
    // Each row makes its own file in the same folder, so the names must differ.
    std::string path = dir.MakeFile(c.file);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr)
        << c.name;
    StdoutCapture out;
    MyLogPathForFSRef(c.label, &ref);
    // A null label still leaves the ": " between the empty label and the path.
    EXPECT_EQ(out.Take(),
              "Vantlow: " + c.labelShown + ": " + std::string(real) + "/" + c.shown + "\n")
        << c.name;
  }
  MyCFAutoreleasePoolDispose(pool);
}

// Without a current pool the line is still printed, and the path made for
// it does not outlive the call.
TEST(Log, PathLineWithoutAPool) {
  vantlow_test::TempDir dir;
  std::string path = dir.MakeFile("item");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr);
  char real[4096];
  ASSERT_NE(realpath(path.c_str(), real), nullptr);
  // The count taken before the call and checked after it catches any object the call made and did
  // not release.
  long objects = VPLiveObjectCount();
  StdoutCapture out;
  MyLogPathForFSRef(CFSTR("Permission denied"), &ref);
  EXPECT_EQ(out.Take(), "Vantlow: Permission denied: " + std::string(real) + "\n");
  EXPECT_EQ(VPLiveObjectCount(), objects);
}

TEST(Log, PathLineOutOfMemory) {
  vantlow_test::TempDir dir;
  std::string path = dir.MakeFile("item");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr);
  char real[4096];
  ASSERT_NE(realpath(path.c_str(), real), nullptr);
  const std::string line = "Vantlow: Permission denied: " + std::string(real) + "\n";
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        std::string printed;
        {
          StdoutCapture out;
          MyLogPathForFSRef(CFSTR("Permission denied"), &ref);
          printed = out.Take();
        }
        // The whole line or nothing.
        EXPECT_TRUE(printed.empty() || printed == line) << n << ": " << printed;
      },
      false);
}

} // namespace
