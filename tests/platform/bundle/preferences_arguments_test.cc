// The argument domain: values set for one run win over the application's
// file for every reader, never reach the disk, leave the file's own values
// and saves alone, and survive failing allocations whole or not at all.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <vantlow/argument_domain.h>
#include <vantlow/platform_testing.h>

#include "cf_objects.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using cf_test::Owned;

CFStringRef App() {
  return CFSTR("org.vantlow.test");
}
#define kLimitKey CFSTR("FileSize-LimitTicks")
#define kLazyKey CFSTR("FileSize-LazyCalc")

Owned<CFNumberRef> Number(SInt32 value) {
  return Owned<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
}

CFIndex Integer(CFStringRef key, Boolean *valid) {
  return CFPreferencesGetAppIntegerValue(key, App(), valid);
}

// Each test has its own configuration folder holding a file with a limit
// of 30 ticks and deferred measuring off, and starts and ends with nothing
// in memory (the argument domain included).
class ArgumentDomain : public ::testing::Test {
protected:
  void SetUp() override {
    VPPreferencesResetForTesting();
    objects_ = VPLiveObjectCount();
    fs::create_directories(Folder());
    std::ofstream(File(), std::ios::binary) << kStored;
  }
  void TearDown() override {
    VPPreferencesResetForTesting();
    EXPECT_EQ(VPLiveObjectCount(), objects_) << "objects outlived the test";
  }

  std::string Folder() const { return dir_.path() + "/config/vantlow"; }
  std::string File() const { return Folder() + "/org.vantlow.test.plist"; }
  std::string Stored() const { return vantlow_test::ReadFile(File()); }

  static constexpr const char *kStored =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>FileSize-LimitTicks</key><integer>30</integer>"
      "<key>FileSize-LazyCalc</key><false/></dict></plist>\n";

  vantlow_test::TempDir dir_;

private:
  vantlow_test::ScopedEnv configHome_{"XDG_CONFIG_HOME", dir_.path() + "/config"};
  long objects_ = 0;
};

TEST_F(ArgumentDomain, WinsOverTheFileForEveryReaderAndIsNeverSaved) {
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLimitKey, Number(-1).get()));
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLazyKey, kCFBooleanTrue));

  Boolean valid = false;
  EXPECT_EQ(Integer(kLimitKey, &valid), -1);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(CFPreferencesGetAppBooleanValue(kLazyKey, App(), &valid));
  EXPECT_TRUE(valid);
  Owned<CFTypeRef> copied(CFPreferencesCopyAppValue(kLimitKey, App()));
  Owned<CFNumberRef> minusOne = Number(-1);
  EXPECT_TRUE(copied && CFEqual(copied.get(), minusOne.get()));

  // A save of the application's own values (a key the arguments do not
  // hold) writes the file's values and that key, never the arguments'.
  CFPreferencesSetAppValue(CFSTR("Other"), kCFBooleanTrue, App());
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));
  VPPreferencesSetArgumentValue(kLimitKey, nullptr);
  VPPreferencesSetArgumentValue(kLazyKey, nullptr);
  VPPreferencesResetForTesting(); // read the file afresh, as a new process
  EXPECT_EQ(Integer(kLimitKey, &valid), 30);
  EXPECT_FALSE(CFPreferencesGetAppBooleanValue(kLazyKey, App(), &valid));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Other"), App(), &valid));
}

TEST_F(ArgumentDomain, LeavesTheFileUntouchedWhenOnlyArgumentsAreSet) {
  struct stat before {};
  ASSERT_EQ(stat(File().c_str(), &before), 0);
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLimitKey, Number(600).get()));
  EXPECT_TRUE(CFPreferencesAppSynchronize(App()));
  struct stat after {};
  ASSERT_EQ(stat(File().c_str(), &after), 0);
  EXPECT_EQ(Stored(), kStored);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1)
      << "something beside the file was written";
}

// What the period dialog does while a limit was given for the run: its save
// reaches the file, and the run's argument keeps answering until removed.
TEST_F(ArgumentDomain, ADialogsSaveStillReachesTheFile) {
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLimitKey, Number(-1).get()));
  CFPreferencesSetAppValue(kLimitKey, Number(300).get(), App());
  ASSERT_TRUE(CFPreferencesAppSynchronize(App()));

  Boolean valid = false;
  EXPECT_EQ(Integer(kLimitKey, &valid), -1);
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLimitKey, nullptr));
  EXPECT_EQ(Integer(kLimitKey, &valid), 300) << "removing the argument shows the saved value";
  VPPreferencesResetForTesting();
  EXPECT_EQ(Integer(kLimitKey, &valid), 300);
}

// What the domain refuses, and what a refused or failed set leaves.
struct RefusedCase {
  const char *name;
  bool stringKey;  // false: the key is a number
  bool plistValue; // false: the value is a UUID, not a property-list type
};

class RefusedArgument : public ArgumentDomain, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArgument, ChangesNothing) {
  const RefusedCase &c = GetParam();
  Owned<CFNumberRef> numberKey = Number(7);
  Owned<CFUUIDRef> uuid(CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDBytes{}));
  CFStringRef key = c.stringKey ? kLimitKey : reinterpret_cast<CFStringRef>(numberKey.get());
  CFTypeRef value = c.plistValue ? static_cast<CFTypeRef>(kCFBooleanTrue) : uuid.get();
  EXPECT_FALSE(VPPreferencesSetArgumentValue(key, value));
  Boolean valid = false;
  EXPECT_EQ(Integer(kLimitKey, &valid), 30);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedArgument,
                         ::testing::ValuesIn(std::vector<RefusedCase>{
                             {"KeyNotAString", false, true},
                             {"ValueNotAPropertyList", true, false},
                         }),
                         vantlow_test::RowName());

TEST_F(ArgumentDomain, AFailedSetKeepsTheEarlierAnswer) {
  ASSERT_TRUE(VPPreferencesSetArgumentValue(kLazyKey, kCFBooleanFalse));
  Owned<CFNumberRef> limit = Number(120);
  Boolean valid = false;
  ASSERT_EQ(Integer(kLimitKey, &valid), 30); // the file is read before the sweep
  vantlow_test::SweepAllocationFailures(
      [&](long) {
        const Boolean set = VPPreferencesSetArgumentValue(kLimitKey, limit.get());
        VPFaultDisarm(); // the answers are read with memory to spare
        EXPECT_EQ(Integer(kLimitKey, &valid), set ? 120 : 30);
        EXPECT_FALSE(CFPreferencesGetAppBooleanValue(kLazyKey, App(), &valid));
        EXPECT_TRUE(valid) << "an earlier argument was lost";
        VPPreferencesSetArgumentValue(kLimitKey, nullptr);
      },
      false);
}

} // namespace
