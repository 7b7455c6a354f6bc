// The period setup: the mapping between limits and radio buttons, what the
// dialog shows for the record's settings, what OK and Cancel write to the
// record, the frame's deferred-mode flag and the preferences file (and what
// they leave alone), broken interface files, saves that fail, another
// process reading the stored choice, and an allocation sweep. The dialog is
// the project's own "Preferences" file in a bundle registered under the
// plug-in's identifier, answered by the scripted user; the instance is a
// real frame instance over the recording fake of the feature layer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/dialog_testing.h>
#include <vantlow/platform_testing.h>

#include "dialog_fixture.h"
#include "fake_feature.h"
#include "frame_int.h"
#include "named_rows.h"
#include "period_setup.h"
#include "plugin_identity.h"
#include "test_support.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

using dialog_test::kCheckboxID;
using dialog_test::kRadioGroupID;
using dialog_test::ScopedEnv;
using dialog_test::ScriptedUser;
using dialog_test::TestBundle;

// ---- The limit table ----

TEST(PeriodSetup, TicksAndButtonsMapBothWays) {
  struct Row {
    SInt32 index;
    SInt32 ticks;
  };
  const Row table[] = {{1, 6},   {2, 12},  {3, 30},   {4, 60}, {5, 120},
                       {6, 300}, {7, 600}, {8, 1200}, {9, -1}};
  for (const Row &row : table) {
    EXPECT_EQ(TicksToIndex(row.ticks), row.index) << row.ticks << " ticks";
    EXPECT_EQ(IndexToTicks(row.index), row.ticks) << "button " << row.index;
  }
}

TEST(PeriodSetup, ValuesOutsideTheTableMapToOneSecond) {
  for (SInt32 ticks : {0, 45, 61, -2, 1201, INT32_MAX, INT32_MIN})
    EXPECT_EQ(TicksToIndex(ticks), 4) << ticks << " ticks";
  for (SInt32 index : {0, 10, -1, INT32_MAX, INT32_MIN})
    EXPECT_EQ(IndexToTicks(index), 60) << "button " << index;
}

// ---- The dialog over the real interface file ----

// The plug-in's bundle for the whole run: the registry keeps the first
// bundle registered under an identifier, so it is made once.
TestBundle &PluginBundle() {
  // Built on the first call and kept for the whole run, so every test, and BrokenFileTest when it
  // rewrites the resources, works on this same bundle folder.
  static TestBundle *bundle =
      new TestBundle(VANTLOW_BUNDLE_IDENTIFIER, dialog_test::PreferencesResources());
  return *bundle;
}

const char kLimitKey[] = "FileSize-LimitTicks";
const char kLazyKey[] = "FileSize-LazyCalc";

// The values a fresh process finds in the preferences (nullopt: absent).
struct Stored {
  std::optional<long> limit;
  std::optional<bool> lazy;
};

// Resets the cache first and then copies each key on its own. A value of the wrong type counts as
// absent, the same as a missing one, so a test cannot tell the two apart.
Stored ReadStored() {
  VPPreferencesResetForTesting(); // read the file again, as a new process would
  Stored stored;
  CFPropertyListRef limit =
      CFPreferencesCopyAppValue(CFSTR("FileSize-LimitTicks"), kMyBundleIdentifier);
  // CFPreferencesCopyAppValue hands back an owned reference, so it is released once the value has
  // been read, whether or not the type matched.
  if (limit) {
    long value = 0;
    // Only a CFNumber that converts to long is kept. Any other type leaves limit as nullopt.
    if (CFGetTypeID(limit) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(limit), kCFNumberLongType, &value))
      stored.limit = value;
    CFRelease(limit);
  }
  CFPropertyListRef lazy =
      CFPreferencesCopyAppValue(CFSTR("FileSize-LazyCalc"), kMyBundleIdentifier);
  if (lazy) {
    if (CFGetTypeID(lazy) == CFBooleanGetTypeID())
      stored.lazy = CFBooleanGetValue(static_cast<CFBooleanRef>(lazy));
    CFRelease(lazy);
  }
  return stored;
}

// What the dialog showed when it opened.
struct Shown {
  // -1 is not a control value the dialog sets, so it stays only when the observer never saw the
  // dialog shown or could not find the control.
  SInt32 group = -1;
  SInt32 checkbox = -1;
};

// Runs at each scripted moment. Only kVPScriptShown is recorded, so the values are those the
// dialog was given before any scripted step changed them.
void NoteShown(void *context, WindowRef window, UInt32 moment) {
  if (moment != kVPScriptShown) return;
  auto *shown = static_cast<Shown *>(context);
  ControlRef control = nullptr;
  if (GetControlByID(window, &kRadioGroupID, &control) == noErr)
    shown->group = GetControl32BitValue(control);
  if (GetControlByID(window, &kCheckboxID, &control) == noErr)
    shown->checkbox = GetControl32BitValue(control);
}

// Each test: its own preferences folder, a fresh preferences cache, a
// record and a frame instance with the given settings, and a scripted user.
class PeriodSetupTest : public ::testing::Test {
protected:
  // The caches and the system-call counters are reset before the instance is made, so renameat
  // counts and stored values in each test start from nothing.
  void SetUp() override {
    ASSERT_NE(PluginBundle().get(), nullptr);
    VPPreferencesResetForTesting();
    VPSyscallReset();
    instance_ = AllocMyCMXType();
    ASSERT_NE(instance_, nullptr);
    // Points the observer at shown_. SweepThroughAnAcceptedChoice clears it again before its
    // sweep.
    VPScriptSetObserver(NoteShown, &shown_);
  }
  // Resets the system-call layer again so a failure rule set by a test, as in
  // FailedSaveIsReported, cannot reach the next test.
  void TearDown() override {
    DeallocMyCMXType(instance_);
    fake_feature::Reset();
    VPSyscallReset();
    VPPreferencesResetForTesting();
  }
  // Sets the record and the instance's flag to the same value, because the cases check afterwards
  // that both still agree (see the AllowInstallHandler checks).
  void Start(SInt32 limit, bool lazy) {
    data_.limitTicks = limit;
    data_.lazyCalc = lazy;
    MyCMXTypeSetAllowInstallHandler(instance_, lazy);
  }
  std::string PrefsFile() const {
    // Lands in config_ only because xdg_ points XDG_CONFIG_HOME there for the whole test.
    return config_.path() + "/vantlow/" VANTLOW_BUNDLE_IDENTIFIER ".plist";
  }

  // config_ is declared before xdg_, and members are built in declaration order, so the folder
  // exists before the variable names it. They are destroyed in reverse, so the variable is
  // restored before the folder goes.
  vantlow_test::TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
  ScriptedUser user_;
  MyFileSizeData data_ = {};
  MyCMXType *instance_ = nullptr;
  Shown shown_;
};

// One scripted action. value is a button index, a checkbox value, a command or a status, depending
// on kind.
struct Step {
  enum Kind { kGroup, kCheckbox, kPress, kFail } kind;
  SInt32 value;
};
Step Group(SInt32 index) {
  return {Step::kGroup, index};
}
Step Checkbox(SInt32 value) {
  return {Step::kCheckbox, value};
}
// The command is stored in the signed field and cast back to UInt32 in AddSteps.
Step Press(UInt32 command) {
  return {Step::kPress, static_cast<SInt32>(command)};
}
Step FailWith(OSStatus status) {
  return {Step::kFail, status};
}

// Queues the steps in the order given and then the expectation that the loop quits. A failed
// ASSERT here ends only this helper, not the calling test.
void AddSteps(const std::vector<Step> &steps) {
  for (const Step &s : steps) {
    switch (s.kind) {
    case Step::kGroup:
      ASSERT_EQ(VPScriptAddSetValue(kRadioGroupID, s.value), noErr);
      break;
    case Step::kCheckbox:
      ASSERT_EQ(VPScriptAddSetValue(kCheckboxID, s.value), noErr);
      break;
    case Step::kPress:
      ASSERT_EQ(VPScriptAddPress(static_cast<UInt32>(s.value)), noErr);
      break;
    case Step::kFail:
      ASSERT_EQ(VPScriptAddFail(s.value), noErr);
      break;
    }
  }
  ASSERT_EQ(VPScriptAddExpectQuit(), noErr);
}

// One row of the table below. Its shown, limitAfter, lazyAfter, stored and saves fields are all
// compared after a single call to MyFileSizeHandleSetupPeriod.
struct SetupCase {
  const char *name;
  SInt32 limit; // the record's settings before
  bool lazy;
  std::vector<Step> steps;
  OSStatus result;
  Shown shown; // radio button and checkbox as the dialog opened
  SInt32 limitAfter;
  bool lazyAfter; // the record's and the instance's
  Stored stored;  // what the preferences file holds afterwards
  // Counted as renameat calls, so two changed settings give 2 and an unchanged one gives 0.
  long saves;     // files written (renames)
};

class PeriodSetupCaseTest : public PeriodSetupTest,
                            public ::testing::WithParamInterface<SetupCase> {};

TEST_P(PeriodSetupCaseTest, AcceptedChoicesGoWhereTheyBelong) {
  const SetupCase &c = GetParam();
  Start(c.limit, c.lazy);
  AddSteps(c.steps);
  EXPECT_EQ(MyFileSizeHandleSetupPeriod(&data_, instance_), c.result);
  // An empty string means the scripted user met every step and expectation as queued.
  EXPECT_EQ(ScriptedUser::Failures(), "");
  EXPECT_EQ(shown_.group, c.shown.group);
  EXPECT_EQ(shown_.checkbox, c.shown.checkbox);
  EXPECT_EQ(data_.limitTicks, c.limitAfter);
  EXPECT_EQ(data_.lazyCalc, c.lazyAfter);
  EXPECT_EQ(MyCMXTypeAllowInstallHandler(instance_), c.lazyAfter);
  EXPECT_EQ(VPSyscallCount("renameat"), c.saves);
  // With neither key expected, the file must not exist at all, not merely hold no values.
  if (!c.stored.limit && !c.stored.lazy) {
    EXPECT_FALSE(std::filesystem::exists(PrefsFile())) << "nothing is written";
  }
  Stored stored = ReadStored();
  EXPECT_EQ(stored.limit, c.stored.limit);
  EXPECT_EQ(stored.lazy, c.stored.lazy);
}

// Worked rows: "LimitOutsideTheTable" starts at 45 ticks, which TicksToIndex shows as button 4. OK
// reads back 60, which differs from 45, so 60 is saved once. "BothChanged" picks button 2 (12
// ticks) and ticks the checkbox, giving one rename per key, 2 in all. "NoLimitIsTheNinthButton"
// leaves -1 as it was, so nothing is written.
INSTANTIATE_TEST_SUITE_P(PeriodSetup, PeriodSetupCaseTest,
                         ::testing::ValuesIn(std::vector<SetupCase>{
                             {"CancelWritesNothing",
                              60,
                              false,
                              {Group(9), Checkbox(1), Press(kHICommandCancel)},
                              noErr,
                              {4, 0},
                              60,
                              false,
                              {},
                              0},
                             {"OKWithoutChangeWritesNothing",
                              60,
                              false,
                              {Press(kHICommandOK)},
                              noErr,
                              {4, 0},
                              60,
                              false,
                              {},
                              0},
                             {"OnlyTheCheckboxChanged",
                              60,
                              false,
                              {Checkbox(1), Press(kHICommandOK)},
                              noErr,
                              {4, 0},
                              60,
                              true,
                              {std::nullopt, true},
                              1},
                             {"DeferredModeTurnedOff",
                              300,
                              true,
                              {Checkbox(0), Press(kHICommandOK)},
                              noErr,
                              {6, 1},
                              300,
                              false,
                              {std::nullopt, false},
                              1},
                             {"LimitOutsideTheTableShowsAsOneSecond",
                              45,
                              false,
                              {Press(kHICommandOK)},
                              noErr,
                              {4, 0},
                              60,
                              false,
                              {60, std::nullopt},
                              1},
                             {"NoButtonSelectedReadsAsOneSecond",
                              120,
                              false,
                              {Group(0), Press(kHICommandOK)},
                              noErr,
                              {5, 0},
                              60,
                              false,
                              {60, std::nullopt},
                              1},
                             {"NoLimitIsTheNinthButton",
                              -1,
                              true,
                              {Press(kHICommandOK)},
                              noErr,
                              {9, 1},
                              -1,
                              true,
                              {},
                              0},
                             {"NoLimitIsStoredAsMinusOne",
                              60,
                              false,
                              {Group(9), Press(kHICommandOK)},
                              noErr,
                              {4, 0},
                              -1,
                              false,
                              {-1, std::nullopt},
                              1},
                             {"BothChangedAreSavedOneAfterTheOther",
                              60,
                              false,
                              {Group(2), Checkbox(1), Press(kHICommandOK)},
                              noErr,
                              {4, 0},
                              12,
                              true,
                              {12, true},
                              2},
                             {"FailedLoopChangesNothing",
                              60,
                              false,
                              {Group(9), Checkbox(1), FailWith(ioErr)},
                              ioErr,
                              {4, 0},
                              60,
                              false,
                              {},
                              0},
                         }),
                         vantlow_test::RowName());

// renameat fails with EIO from its first call on. The result is ioErr, yet the record and the
// instance take button 5 (120 ticks) and the checked box.
TEST_F(PeriodSetupTest, FailedSaveIsReportedAndTheChoiceStillApplies) {
  Start(60, false);
  AddSteps({Group(5), Checkbox(1), Press(kHICommandOK)});
  ASSERT_TRUE(VPSyscallFail("renameat", 1, EIO, true, nullptr));
  EXPECT_EQ(MyFileSizeHandleSetupPeriod(&data_, instance_), ioErr);
  EXPECT_EQ(data_.limitTicks, 120);
  EXPECT_TRUE(data_.lazyCalc);
  EXPECT_TRUE(MyCMXTypeAllowInstallHandler(instance_));
  // Drops the failure rule before reading back, so the read sees only what the failed save left on
  // disk.
  VPSyscallReset();
  Stored stored = ReadStored();
  EXPECT_EQ(stored.limit, std::nullopt) << "nothing reached the disk";
  EXPECT_EQ(stored.lazy, std::nullopt);
}

// Each entry point returns paramErr for each null pointer it is given here, and none of them opens
// a dialog.
TEST_F(PeriodSetupTest, NullArguments) {
  EXPECT_EQ(MyFileSizeHandleSetupPeriod(nullptr, instance_), paramErr);
  SInt32 limit = 60;
  Boolean deferred = false, accepted = false;
  EXPECT_EQ(DoPrefsDialog(nullptr, &deferred, &accepted), paramErr);
  EXPECT_EQ(DoPrefsDialog(&limit, nullptr, &accepted), paramErr);
  EXPECT_EQ(DoPrefsDialog(&limit, &deferred, nullptr), paramErr);
  EXPECT_EQ(SetupDialog(nullptr, 60, false), paramErr);
  EXPECT_EQ(GetNewValue(nullptr, &limit, &deferred), paramErr);
  EXPECT_EQ(VPScriptCountPendingSteps(), 0u) << "no dialog was shown";
}

// ---- Broken interface files ----

struct BrokenCase {
  const char *name;
  // A text replaces the resource file byte for byte. nullopt deletes the file instead.
  std::optional<std::string> file; // nullopt: removed
  OSStatus result;
};

class BrokenFileTest : public PeriodSetupTest, public ::testing::WithParamInterface<BrokenCase> {
protected:
  // The bundle is shared by the whole run, so the real resource is copied back before the base
  // teardown. Otherwise later tests would open the broken file.
  void TearDown() override {
    dialog_test::TestBundle &bundle = PluginBundle();
    std::string path = bundle.resources() + "/Preferences.dialog.plist";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << dialog_test::SourceResource("Preferences.dialog.plist");
    PeriodSetupTest::TearDown();
  }
};

TEST_P(BrokenFileTest, ErrorChangesNothing) {
  const BrokenCase &c = GetParam();
  std::string path = PluginBundle().resources() + "/Preferences.dialog.plist";
  if (c.file) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *c.file;
  } else {
    std::filesystem::remove(path);
  }
  Start(60, false);
  // These two steps stay queued, and the check further down that both are still pending shows that
  // the dialog never ran its loop.
  ASSERT_EQ(VPScriptAddSetValue(kRadioGroupID, 9), noErr);
  ASSERT_EQ(VPScriptAddPress(kHICommandOK), noErr);
  EXPECT_EQ(MyFileSizeHandleSetupPeriod(&data_, instance_), c.result);
  EXPECT_EQ(data_.limitTicks, 60);
  EXPECT_FALSE(data_.lazyCalc);
  EXPECT_EQ(VPScriptCountPendingSteps(), 2u) << "no dialog was shown";
  EXPECT_FALSE(std::filesystem::exists(PrefsFile()));
}

// Changes the first "<integer>4</integer>" in the real file to 5; 20 is the length of that text.
// When the text is absent, the file comes back unchanged.
std::string WithoutCheckbox() {
  std::string file = dialog_test::SourceResource("Preferences.dialog.plist");
  std::string::size_type id = file.find("<integer>4</integer>");
  if (id != std::string::npos) file.replace(id, 20, "<integer>5</integer>");
  return file;
}

// Each broken form maps to its own status: a missing file, a file that does not parse, a plist
// without the window, and a window whose checkbox lookup fails with errUnknownControl.
INSTANTIATE_TEST_SUITE_P(
    PeriodSetup, BrokenFileTest,
    ::testing::ValuesIn(std::vector<BrokenCase>{
        {"MissingFile", std::nullopt, kIBCarbonRuntimeCantFindNibFile},
        {"MalformedFile", std::string("<plist><dict><key>Windows</key></plist>"),
         errCorruptWindowDescription},
        {"MissingWindow",
         std::string("<plist version=\"1.0\"><dict><key>Windows</key><dict/></dict></plist>"),
         kIBCarbonRuntimeCantFindObject},
        {"MissingCheckbox", WithoutCheckbox(), errUnknownControl},
    }),
    vantlow_test::RowName());

// Uses its own identifier, because the registry would keep PluginBundle's files under the
// plug-in's identifier.
TEST_F(PeriodSetupTest, ValuesAreReadUntilAControlIsMissing) {
  // A window with the radio group but without the checkbox: the limit is
  // written before the checkbox fails.
  TestBundle bundle("org.vantlow.test.period-setup.partial",
                    {{"Preferences.dialog.plist", WithoutCheckbox()}});
  MyModalDialog *dialog = nullptr;
  ASSERT_EQ(MyModalDialogCreate(bundle.get(), CFSTR("Preferences"), CFSTR("Preferences"), &dialog),
            noErr);
  // 300 ticks is button 6. The group is set first, and then the checkbox lookup fails.
  EXPECT_EQ(SetupDialog(dialog, 300, true), errUnknownControl);
  SInt32 index = 0;
  EXPECT_EQ(MyModalDialogGetControlValue(dialog, &kRadioGroupID, &index), noErr);
  EXPECT_EQ(index, 6) << "the group was set before the checkbox failed";
  SInt32 limit = 0;
  // 7 is not a value GetNewValue would write, so finding it unchanged shows the checkbox's value
  // was never stored.
  Boolean deferred = 7;
  EXPECT_EQ(GetNewValue(dialog, &limit, &deferred), errUnknownControl);
  // The group still shows button 6, which maps back to 300, and that is written before the
  // checkbox fails.
  EXPECT_EQ(limit, 300);
  EXPECT_EQ(deferred, 7) << "left alone";
  MyModalDialogDispose(dialog);
}

// ---- Another process ----

TEST_F(PeriodSetupTest, AnotherProcessReadsTheStoredChoice) {
  Start(60, false);
  // Flushes stdio buffers so text buffered before the fork is not printed twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child starts its own script: button 9 (no limit), the checkbox ticked, then OK.
    VPScriptBegin();
    VPScriptAddSetValue(kRadioGroupID, 9);
    VPScriptAddSetValue(kCheckboxID, 1);
    VPScriptAddPress(kHICommandOK);
    // _exit leaves without running exit handlers or GoogleTest's teardown in the child. The status
    // is 0 only when the call succeeded and the record holds -1.
    _exit(MyFileSizeHandleSetupPeriod(&data_, instance_) == noErr && data_.limitTicks == -1 ? 0
                                                                                            : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // This process has read nothing yet; it finds what the other one stored.
  EXPECT_EQ(data_.limitTicks, 60);
  Stored stored = ReadStored();
  EXPECT_EQ(stored.limit, -1);
  EXPECT_EQ(stored.lazy, true);
  Boolean valid = false;
  // CFPreferencesGetAppIntegerValue also finds -1 and sets valid, so the stored value has a type
  // an integer read accepts.
  EXPECT_EQ(
      CFPreferencesGetAppIntegerValue(CFSTR("FileSize-LimitTicks"), kMyBundleIdentifier, &valid),
      -1);
  EXPECT_TRUE(valid);
}

// ---- Allocation failures ----

TEST_F(PeriodSetupTest, SweepThroughAnAcceptedChoice) {
  // Fill the bundle's caches first: they last as long as the bundle.
  Start(60, false);
  // A cancelled run first, so allocations that fill the bundle's caches fall outside the sweep,
  // and the sweep sees only those of an accepted choice.
  AddSteps({Press(kHICommandCancel)});
  ASSERT_EQ(MyFileSizeHandleSetupPeriod(&data_, instance_), noErr);
  // Removes the observer, so the observer callback runs no code while allocations fail.
  VPScriptSetObserver(nullptr, nullptr);
  const std::string prefs = PrefsFile(); // nothing may allocate in the sweep
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        // Each run queues the full script again: button 2 (12 ticks), the checkbox ticked, then
        // OK.
        VPScriptBegin();
        VPScriptAddSetValue(kRadioGroupID, 2);
        VPScriptAddSetValue(kCheckboxID, 1);
        VPScriptAddPress(kHICommandOK);
        // Resets the record and the instance to 60 ticks, not deferred, so every run starts from
        // the same state.
        Start(60, false);
        OSStatus err = MyFileSizeHandleSetupPeriod(&data_, instance_);
        // paramErr: the dialog's handler could not be installed; memFullErr
        // or ioErr after OK: the choice applies but could not be saved.
        EXPECT_TRUE(err == noErr || err == memFullErr || err == paramErr || err == ioErr)
            << err << " at allocation " << n;
        // 12 ticks with deferred on is the whole choice. 60 with deferred off is none of it. Any
        // other pair counts as half a choice.
        bool applied = data_.limitTicks == 12 && data_.lazyCalc;
        bool untouched = data_.limitTicks == 60 && !data_.lazyCalc;
        EXPECT_TRUE(applied || untouched) << "half a choice at allocation " << n;
        // A status of noErr or ioErr comes after OK, so the choice must have been applied.
        // memFullErr may come with either state.
        if (err == noErr || err == ioErr) {
          EXPECT_TRUE(applied) << "at allocation " << n;
        }
        if (err == paramErr) {
          EXPECT_TRUE(untouched) << "at allocation " << n;
        }
        // Whatever the outcome, the instance's flag must match the record's.
        EXPECT_EQ(MyCMXTypeAllowInstallHandler(instance_), data_.lazyCalc);
        // Clears the cache and removes any saved file so the next run finds nothing stored. unlink
        // on a file that was never written just fails.
        VPPreferencesResetForTesting();
        unlink(prefs.c_str());
      },
      false);
}

} // namespace
