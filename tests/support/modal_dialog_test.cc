// The modal dialog module over the real window services, answered by the
// scripted user: creation and its failures (nothing left behind), the
// commands that end the loop and those that do not, the window's visibility
// after each outcome, control values, the order of disposal, and an
// allocation sweep over creation.
#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/dialog_testing.h>
#include <vantlow/platform_testing.h>

#include "dialog_fixture.h"
#include "modal_dialog.h"
#include "named_rows.h"
#include "test_support.h"

using dialog_test::ScriptedUser;
using dialog_test::TestBundle;

// ---- Watching the order of disposal ----
// These definitions take the module's calls (the executable's symbols come
// first); each notes the call while recording is on and passes it on.
namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest
// Calls are noted only while this is true; TearDown turns it off, so a test that fails while
// recording cannot leave it on.
bool gRecording = false;
// The names of the watched calls, in the order they were made.
std::vector<std::string> gCalls;

// RTLD_NEXT finds the next definition of the symbol after this one, so each wrapper reaches the
// real service and not itself.
template <class F> F Next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

// The lookup is cached in a function-local static on the first call; each wrapper notes its own
// name before it passes the call on.
extern "C" OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) noexcept {
  if (gRecording) gCalls.push_back("RemoveEventHandler");
  static auto next = Next<OSStatus (*)(EventHandlerRef) noexcept>("RemoveEventHandler");
  return next(inHandlerRef);
}

extern "C" void DisposeEventHandlerUPP(EventHandlerUPP userUPP) noexcept {
  if (gRecording) gCalls.push_back("DisposeEventHandlerUPP");
  static auto next = Next<void (*)(EventHandlerUPP) noexcept>("DisposeEventHandlerUPP");
  next(userUPP);
}

// Tests can also call this directly; with recording off it only passes the call on.
extern "C" void DisposeWindow(WindowRef window) noexcept {
  if (gRecording) gCalls.push_back("DisposeWindow");
  static auto next = Next<void (*)(WindowRef) noexcept>("DisposeWindow");
  next(window);
}

namespace {

constexpr OSType kTest = 0x54657374;     // 'Test'
constexpr UInt32 kCmdOther = 0x6F746872; // 'othr'
// These match the Signature "Test" and the IDs 1 and 2 of the radio group and the checkbox in
// DialogFile.
constexpr ControlID kGroup = {kTest, 1};
constexpr ControlID kBox = {kTest, 2};

// Command strings are four characters: "ok  " and "not!" are the characters of kHICommandOK and
// kHICommandCancel.
std::string Button(const char *title, const char *command) {
  return std::string("<dict><key>Kind</key><string>PushButton</string><key>Title</key><string>") +
         title + "</string><key>Command</key><string>" + command + "</string></dict>";
}

// The interface file "Dialog" with the window "Main".
std::string DialogFile() {
  // The radio group has three buttons, so its values run from 1 to 3. The three push buttons send
  // OK, Cancel and a command that should not end the loop.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>Windows</key><dict><key>Main</key><dict><key>Title</key><string>Main</string>"
         "<key>Controls</key><array>"
         "<dict><key>Kind</key><string>RadioGroup</string><key>Signature</key><string>Test"
         "</string><key>ID</key><integer>1</integer><key>Buttons</key><array><string>a</string>"
         "<string>b</string><string>c</string></array></dict>"
         "<dict><key>Kind</key><string>Checkbox</string><key>Signature</key><string>Test"
         "</string><key>ID</key><integer>2</integer><key>Title</key><string>Box</string></dict>" +
         Button("OK", "ok  ") + Button("Cancel", "not!") + Button("Other", "othr") +
         "</array></dict></dict></dict></plist>\n";
}

// Each fixture gets a new identifier, so no two bundles in one run share a name.
std::string NextIdentifier() {
  static int n = 0;
  return "org.vantlow.test.modal-dialog." + std::to_string(++n);
}

class ModalDialogTest : public ::testing::Test {
protected:
  void TearDown() override {
    gRecording = false;
    gCalls.clear();
  }
  // The check is EXPECT because GoogleTest's ASSERT macros only work in functions that return
  // void; callers ASSERT that the result is not null.
  MyModalDialog *Create() {
    MyModalDialog *dialog = nullptr;
    EXPECT_EQ(MyModalDialogCreate(bundle_.get(), CFSTR("Dialog"), CFSTR("Main"), &dialog), noErr);
    return dialog;
  }

  TestBundle bundle_{NextIdentifier(), {{"Dialog.dialog.plist", DialogFile()}}};
  ScriptedUser user_;
};

TEST_F(ModalDialogTest, CreateRefusesNullArguments) {
  // A sentinel that is only compared, never followed, to show that a refused call stores nothing.
  MyModalDialog *const untouched = reinterpret_cast<MyModalDialog *>(0x1);
  struct Case {
    const char *name;
    bool bundle, file, window, out;
  };
  const Case cases[] = {{"no bundle", false, true, true, true},
                        {"no file name", true, false, true, true},
                        {"no window name", true, true, false, true},
                        {"nowhere to store", true, true, true, false}};
  // Each row leaves out exactly one argument, and each of them alone is enough for paramErr.
  for (const Case &c : cases) {
    MyModalDialog *dialog = untouched;
    EXPECT_EQ(MyModalDialogCreate(c.bundle ? bundle_.get() : nullptr,
                                  c.file ? CFSTR("Dialog") : nullptr,
                                  c.window ? CFSTR("Main") : nullptr, c.out ? &dialog : nullptr),
              paramErr)
        << c.name;
    EXPECT_EQ(dialog, untouched) << c.name << ": nothing is stored";
  }
}

TEST_F(ModalDialogTest, FailedCreationLeavesNothingBehind) {
  struct Case {
    const char *name;
    CFStringRef file;
    CFStringRef window;
    OSStatus expected;
  };
  const Case cases[] = {
      {"no such interface file", CFSTR("Missing"), CFSTR("Main"), kIBCarbonRuntimeCantFindNibFile},
      {"no such window", CFSTR("Dialog"), CFSTR("Other"), kIBCarbonRuntimeCantFindObject},
  };
  // A first full create and dispose happen outside the measured rows, so anything the bundle
  // caches then is not counted as left behind.
  MyModalDialogDispose(Create()); // the bundle's caches are filled from now on
  for (const Case &c : cases) {
    long objects = VPLiveObjectCount();
    long blocks = VPLiveAllocationCount();
    long wrapped = vantlow_test::WrappedLiveCount();
    ItemCount appHandlers = VPEventTargetCountHandlers(GetApplicationEventTarget());
    MyModalDialog *dialog = reinterpret_cast<MyModalDialog *>(0x1);
    EXPECT_EQ(MyModalDialogCreate(bundle_.get(), c.file, c.window, &dialog), c.expected) << c.name;
    // Unlike a refused argument, a failed creation does write to the out pointer: it sets it to
    // null.
    EXPECT_EQ(dialog, nullptr) << c.name;
    EXPECT_EQ(VPLiveObjectCount(), objects) << c.name;
    EXPECT_EQ(VPLiveAllocationCount(), blocks) << c.name << ": a window, nib or target is left";
    EXPECT_EQ(vantlow_test::WrappedLiveCount(), wrapped) << c.name << ": the record is left";
    EXPECT_EQ(VPEventTargetCountHandlers(GetApplicationEventTarget()), appHandlers) << c.name;
  }
}

TEST_F(ModalDialogTest, NewDialogHasItsHandlerAndNoAnswerYet) {
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->window, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog->window));
  // Exactly one handler is on the window's target; the dispose test checks that it is removed
  // first.
  EXPECT_EQ(VPEventTargetCountHandlers(GetWindowEventTarget(dialog->window)), 1u);
  UInt32 ack = 99;
  EXPECT_EQ(MyModalDialogGetUserAcknowledge(dialog, &ack), noErr);
  EXPECT_EQ(ack, 0u);
  EXPECT_EQ(MyModalDialogGetUserAcknowledge(dialog, nullptr), paramErr);
  EXPECT_EQ(MyModalDialogGetUserAcknowledge(nullptr, &ack), paramErr);
  MyModalDialogDispose(dialog);
}

// What the dialog's record held each time the script's source redrew.
struct Watch {
  MyModalDialog *dialog = nullptr;
  std::vector<UInt32> acks;
  std::vector<bool> visible;
};

void WatchDialog(void *context, WindowRef window, UInt32 moment) {
  auto *w = static_cast<Watch *>(context);
  // The dismissed moment is skipped; the rows expect one record per press, each taken while the
  // dialog was up.
  if (moment == kVPScriptDismissed) return;
  w->acks.push_back(w->dialog->userAcknowledge);
  w->visible.push_back(IsWindowVisible(window));
}

struct EndCase {
  const char *name;
  std::vector<UInt32> presses;
  UInt32 ack;
};

class ModalDialogEndTest : public ModalDialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ModalDialogEndTest, LoopEndsOnOKOrCancelOnly) {
  const EndCase &c = GetParam();
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  Watch watch;
  watch.dialog = dialog;
  // The observer is set before the presses are queued, so no press is missed.
  VPScriptSetObserver(WatchDialog, &watch);
  for (UInt32 command : c.presses)
    ASSERT_EQ(VPScriptAddPress(command), noErr);
  // The script expects the loop to quit after the last press; Failures() below reports any step
  // that did not go as expected.
  ASSERT_EQ(VPScriptAddExpectQuit(), noErr);

  EXPECT_EQ(MyModalDialogRunModalLoop(dialog), noErr);
  EXPECT_EQ(ScriptedUser::Failures(), "");
  UInt32 ack = 0;
  EXPECT_EQ(MyModalDialogGetUserAcknowledge(dialog, &ack), noErr);
  EXPECT_EQ(ack, c.ack);
  EXPECT_FALSE(IsWindowVisible(dialog->window)) << "hidden before the loop's caller goes on";
  EXPECT_EQ(VPWindowGetPositionMethod(dialog->window),
            static_cast<WindowPositionMethod>(kWindowAlertPositionOnMainScreen));
  // Shown while the user answered; no answer before the last press.
  EXPECT_EQ(watch.acks, std::vector<UInt32>(c.presses.size(), 0u));
  EXPECT_EQ(watch.visible, std::vector<bool>(c.presses.size(), true));
  MyModalDialogDispose(dialog);
}

// Only OK and Cancel end the loop. Another button or a menu command leaves the answer at 0 and the
// loop running, so a closing press is needed after it.
INSTANTIATE_TEST_SUITE_P(
    ModalDialog, ModalDialogEndTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        {"OK", {kHICommandOK}, kHICommandOK},
        {"Cancel", {kHICommandCancel}, kHICommandCancel},
        {"OtherButtonThenOK", {kCmdOther, kHICommandOK}, kHICommandOK},
        {"MenuCommandThenCancel", {0x6D6E7558 /* 'mnuX' */, kHICommandCancel}, kHICommandCancel},
    }),
    vantlow_test::RowName());

// A step that fails with ioErr makes the loop return that status, with the window still shown and
// no answer recorded.
TEST_F(ModalDialogTest, FailedLoopLeavesTheWindowShown) {
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(VPScriptAddFail(ioErr), noErr);
  EXPECT_EQ(MyModalDialogRunModalLoop(dialog), ioErr);
  EXPECT_TRUE(IsWindowVisible(dialog->window));
  UInt32 ack = 99;
  // Only the answer is checked here, not the status.
  MyModalDialogGetUserAcknowledge(dialog, &ack);
  EXPECT_EQ(ack, 0u);
  MyModalDialogDispose(dialog);
}

TEST_F(ModalDialogTest, WindowThatCannotBePlacedIsNotShown) {
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  // This goes through the wrapper with recording off, so the real window is disposed before the
  // loop can place it.
  DisposeWindow(dialog->window); // the window is gone: it cannot be placed
  EXPECT_EQ(MyModalDialogRunModalLoop(dialog), errInvalidWindowRef);
  EXPECT_EQ(VPScriptCountPendingSteps(), 0u);
  MyModalDialogDispose(dialog);
}

TEST_F(ModalDialogTest, RunWithoutDialogOrWindow) {
  EXPECT_EQ(MyModalDialogRunModalLoop(nullptr), paramErr);
  // A zeroed record has a null window and is refused like a null dialog.
  MyModalDialog empty = {};
  EXPECT_EQ(MyModalDialogRunModalLoop(&empty), paramErr);
}

TEST_F(ModalDialogTest, ControlValues) {
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  const ControlID missing = {kTest, 9};
  struct Case {
    const char *name;
    const ControlID *id;
    SInt32 set;
    OSStatus status;
    SInt32 read; // what a read gives afterwards (untouched: 77)
  };
  // A set of 5 is clamped to 3, the group's button count. The failing rows return before they
  // write, so the read keeps 77.
  const Case cases[] = {
      {"radio group", &kGroup, 2, noErr, 2},
      {"radio group, clamped by the platform", &kGroup, 5, noErr, 3},
      {"checkbox", &kBox, 1, noErr, 1},
      {"no such control", &missing, 1, errUnknownControl, 77},
      {"no ControlID", nullptr, 1, paramErr, 77},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MyModalDialogSetControlValue(dialog, c.id, c.set), c.status) << c.name;
    SInt32 value = 77;
    EXPECT_EQ(MyModalDialogGetControlValue(dialog, c.id, &value), c.status) << c.name;
    EXPECT_EQ(value, c.read) << c.name;
  }
  // By now kBox holds 1 from the checkbox row, and the control itself shows that value.
  ControlRef control = nullptr;
  EXPECT_EQ(MyModalDialogGetControlByID(dialog, &kBox, &control), noErr);
  EXPECT_EQ(GetControl32BitValue(control), 1);
  EXPECT_EQ(MyModalDialogGetControlByID(dialog, &kBox, nullptr), paramErr);
  EXPECT_EQ(MyModalDialogGetControlByID(nullptr, &kBox, &control), paramErr);
  EXPECT_EQ(MyModalDialogGetControlValue(dialog, &kBox, nullptr), paramErr);
  EXPECT_EQ(MyModalDialogSetControlValue(nullptr, &kBox, 1), paramErr);
  MyModalDialogDispose(dialog);
}

TEST_F(ModalDialogTest, DisposeRemovesTheHandlerBeforeTheWindow) {
  EXPECT_EQ(MyModalDialogDispose(nullptr), paramErr);
  MyModalDialog *dialog = Create();
  ASSERT_NE(dialog, nullptr);
  long wrapped = vantlow_test::WrappedLiveCount();
  // Recording covers only the dispose, so the calls made by Create are not in the list.
  gRecording = true;
  EXPECT_EQ(MyModalDialogDispose(dialog), noErr);
  gRecording = false;
  EXPECT_EQ(gCalls, (std::vector<std::string>{"RemoveEventHandler", "DisposeEventHandlerUPP",
                                              "DisposeWindow"}));
  // Besides the order, the record itself is freed: one fewer wrapped allocation is live.
  EXPECT_EQ(vantlow_test::WrappedLiveCount(), wrapped - 1) << "the record is freed";
}

TEST_F(ModalDialogTest, SweepThroughCreation) {
  MyModalDialogDispose(Create()); // the bundle's caches are filled from now on
  // After each forced allocation failure, creation either succeeds with a dialog or fails with no
  // dialog and one of the two listed errors. Every dialog made is disposed, so no run leaves
  // anything for the next one.
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        MyModalDialog *dialog = reinterpret_cast<MyModalDialog *>(0x1);
        OSStatus err = MyModalDialogCreate(bundle_.get(), CFSTR("Dialog"), CFSTR("Main"), &dialog);
        // paramErr: the handler's UPP could not be made, and installing a
        // null UPP is refused.
        EXPECT_TRUE(err == noErr || err == memFullErr || err == paramErr)
            << err << " at allocation " << n;
        EXPECT_EQ(err == noErr, dialog != nullptr) << "at allocation " << n;
        if (dialog) MyModalDialogDispose(dialog);
      },
      false);
}

} // namespace
