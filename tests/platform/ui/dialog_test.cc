// Windows, controls and the modal loop: interface files that are missing or
// malformed, windows built from the project's "Preferences" file in each
// language, control values and lookup, the window calls, the modal loop
// driven by the scripted source and by a host's registered source, the
// terminal renderer driven by keys over a pseudo-terminal (with signals and
// hang-ups), and allocation sweeps.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/dialog_testing.h>
#include <vantlow/platform_testing.h>

#include "dialog_fixture.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

using dialog_test::kCheckboxID;
using dialog_test::kRadioGroupID;
using dialog_test::ScopedEnv;
using dialog_test::ScriptedUser;
using dialog_test::Take;
using dialog_test::TestBundle;

// These command and signature values are the ones written as strings in LoopWindow's controls, so
// a press or lookup in the tests meets the matching control.
constexpr OSType kTest = 0x54657374;      // 'Test'
constexpr UInt32 kCmdOther = 0x6F746872;  // 'othr'
constexpr UInt32 kCmdRadio = 0x7264696F;  // 'rdio'
constexpr UInt32 kCmdNoItem = 0x6D6E7558; // 'mnuX': a command no control carries

// Wraps a body in the XML header and a plist element; callers supply the top-level dict or array.
std::string Plist(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

// A file with one window "Main" holding the given controls.
std::string OneWindow(const std::string &controls) {
  // Fills in only the Main window's title and controls array; each control's dict comes from the
  // caller.
  return Plist("<dict><key>Windows</key><dict><key>Main</key><dict><key>Title</key>"
               "<string>Main</string><key>Controls</key><array>" +
               controls + "</array></dict></dict></dict>");
}

// The command is padded with two spaces to four characters; the CommandTooShort row shows that an
// unpadded "ok" is refused.
const char kOKButton[] = "<dict><key>Kind</key><string>PushButton</string><key>Title</key>"
                         "<string>OK</string><key>Command</key><string>ok  </string></dict>";

// The window the loop tests run: a radio group that sends a command when
// clicked, a checkbox that does not, and three buttons.
std::string LoopWindow() {
  // The order of controls matters to callers: indexes count from 1, so the OK button is the third
  // control. The group's three buttons give it a range of 0 to 3, so a click asking for 7 is
  // clamped to 3.
  return OneWindow(
      "<dict><key>Kind</key><string>RadioGroup</string><key>Signature</key><string>Test</string>"
      "<key>ID</key><integer>1</integer><key>Command</key><string>rdio</string>"
      "<key>Buttons</key><array><string>a</string><string>b</string><string>c</string></array>"
      "</dict>"
      "<dict><key>Kind</key><string>Checkbox</string><key>Signature</key><string>Test</string>"
      "<key>ID</key><integer>2</integer><key>Title</key><string>Check</string></dict>" +
      std::string(kOKButton) +
      "<dict><key>Kind</key><string>PushButton</string><key>Title</key><string>Cancel</string>"
      "<key>Command</key><string>not!</string></dict>"
      "<dict><key>Kind</key><string>PushButton</string><key>Title</key><string>Other</string>"
      "<key>Command</key><string>othr</string></dict>");
}

// Every bundle gets an identifier of its own (the registry keeps them all).
std::string NextIdentifier() {
  // The counter is static, so every call in the process yields a fresh suffix and no two bundles
  // share an identifier.
  static int n = 0;
  return "org.vantlow.test.dialog." + std::to_string(++n);
}

// These IDs match the Signature and ID keys LoopWindow gives its radio group (1) and checkbox (2).
constexpr ControlID kGroup = {kTest, 1}; // the loop window's radio group
constexpr ControlID kBox = {kTest, 2};   // and its checkbox

// ---- Interface files ----

struct NibCase {
  // windowStatus is only checked when nibStatus is noErr; rows whose file is refused never try to
  // make a window.
  const char *name;
  std::map<std::string, std::string> files; // below Contents/Resources
  const char *nibName;
  OSStatus nibStatus;
  OSStatus windowStatus; // when the file opened
};

class NibFileTest : public ::testing::TestWithParam<NibCase> {};

// Both outputs start as the non-null value 1, so a refusal is only seen to clear them if they
// really become null. The live object count must not move when a file is refused.
TEST_P(NibFileTest, OpensOrRefuses) {
  const NibCase &c = GetParam();
  TestBundle bundle(NextIdentifier(), c.files);
  CFStringRef nibName = CFStringCreateWithCString(nullptr, c.nibName, kCFStringEncodingUTF8);
  IBNibRef nib = reinterpret_cast<IBNibRef>(1);
  long objects = VPLiveObjectCount();
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), nibName, &nib), c.nibStatus);
  if (c.nibStatus != noErr) {
    EXPECT_EQ(nib, nullptr);
    EXPECT_EQ(VPLiveObjectCount(), objects) << "a refused file leaves nothing behind";
  }
  CFRelease(nibName);
  if (c.nibStatus != noErr) return;
  WindowRef window = reinterpret_cast<WindowRef>(1);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &window), c.windowStatus);
  if (c.windowStatus != noErr) {
    EXPECT_EQ(window, nullptr);
  }
  // Runs whether or not the window was made, so on failure it receives the null that
  // CreateWindowFromNib left behind.
  DisposeWindow(window);
  DisposeNibReference(nib);
}

const char kRadioNoButtons[] =
    "<dict><key>Kind</key><string>RadioGroup</string><key>Signature</key><string>Test</string>"
    "<key>ID</key><integer>1</integer></dict>";

// Each row places one file below Contents/Resources. In LocalizedCopyWins, the English.lproj copy
// is read even though the unlocalized one is broken. A directory where the file should be counts
// as corrupt, not as missing. A name climbing out with "../" counts as not found. MissingWindow
// opens the file, but then the window lookup fails.
std::vector<NibCase> NibCases() {
  const std::string ok = OneWindow(kOKButton);
  auto file = [](const std::string &text) {
    return std::map<std::string, std::string>{{"Main.dialog.plist", text}};
  };
  auto control = [](const std::string &dict) { return OneWindow("<dict>" + dict + "</dict>"); };
  // A short name for the status that every malformed-content row expects.
  const OSStatus bad = errCorruptWindowDescription;
  return {
      {"ValidFile", file(ok), "Main", noErr, noErr},
      {"MissingFile", {}, "Main", kIBCarbonRuntimeCantFindNibFile, noErr},
      {"NameLeadsOutOfTheBundle", file(ok), "../Main", kIBCarbonRuntimeCantFindNibFile, noErr},
      {"MissingWindow",
       file(Plist("<dict><key>Windows</key><dict><key>Other</key><dict><key>Controls</key>"
                  "<array/></dict></dict></dict>")),
       "Main", noErr, kIBCarbonRuntimeCantFindObject},
      {"LocalizedCopyWins",
       {{"Main.dialog.plist", "not a property list"}, {"English.lproj/Main.dialog.plist", ok}},
       "Main",
       noErr,
       noErr},
      {"NotAPropertyList", file("<dict><key>Windows"), "Main", bad, noErr},
      {"TopIsAnArray", file(Plist("<array/>")), "Main", bad, noErr},
      {"FolderInsteadOfFile", {{"Main.dialog.plist/x", ""}}, "Main", bad, noErr},
      {"UnknownTopKey",
       file(Plist("<dict><key>Windows</key><dict/><key>Extra</key><true/></dict>")), "Main", bad,
       noErr},
      {"OtherFormatVersion",
       file(Plist("<dict><key>Format</key><integer>2</integer><key>Windows</key><dict/></dict>")),
       "Main", bad, noErr},
      {"ControlsNotAnArray",
       file(Plist("<dict><key>Windows</key><dict><key>Main</key><dict><key>Controls</key>"
                  "<dict/></dict></dict></dict>")),
       "Main", bad, noErr},
      {"MisspelledKey",
       file(control("<key>Kind</key><string>Checkbox</string><key>Tilte</key><string>x</string>")),
       "Main", bad, noErr},
      {"UnknownKind", file(control("<key>Kind</key><string>Slider</string>")), "Main", bad, noErr},
      {"TitleMissing", file(control("<key>Kind</key><string>PushButton</string>")), "Main", bad,
       noErr},
      {"RadioGroupWithoutButtons", file(OneWindow(kRadioNoButtons)), "Main", bad, noErr},
      {"RadioGroupWithRange",
       file(control("<key>Kind</key><string>RadioGroup</string><key>Buttons</key><array>"
                    "<string>a</string></array><key>Maximum</key><integer>5</integer>")),
       "Main", bad, noErr},
      {"ButtonTitleNotAString",
       file(control("<key>Kind</key><string>RadioGroup</string><key>Buttons</key><array>"
                    "<integer>1</integer></array>")),
       "Main", bad, noErr},
      {"ValueOutsideRange",
       file(control("<key>Kind</key><string>Checkbox</string><key>Title</key><string>x</string>"
                    "<key>Value</key><integer>3</integer>")),
       "Main", bad, noErr},
      {"ValueNotWhole",
       file(control("<key>Kind</key><string>Checkbox</string><key>Title</key><string>x</string>"
                    "<key>Value</key><real>1.5</real>")),
       "Main", bad, noErr},
      {"CommandTooShort",
       file(control("<key>Kind</key><string>PushButton</string><key>Title</key><string>x</string>"
                    "<key>Command</key><string>ok</string>")),
       "Main", bad, noErr},
      {"SignatureWithoutID",
       file(control("<key>Kind</key><string>Checkbox</string><key>Title</key><string>x</string>"
                    "<key>Signature</key><string>Test</string>")),
       "Main", bad, noErr},
      {"StaticTextWithCommand",
       file(control("<key>Kind</key><string>StaticText</string><key>Title</key><string>x</string>"
                    "<key>Command</key><string>ok  </string>")),
       "Main", bad, noErr},
      {"TwoControlsOneID",
       file(OneWindow("<dict><key>Kind</key><string>Checkbox</string><key>Title</key><string>x"
                      "</string><key>Signature</key><string>Test</string><key>ID</key><integer>"
                      "1</integer></dict><dict><key>Kind</key><string>Checkbox</string><key>Title"
                      "</key><string>y</string><key>Signature</key><string>Test</string><key>ID"
                      "</key><integer>1</integer></dict>")),
       "Main", bad, noErr},
  };
}

INSTANTIATE_TEST_SUITE_P(Dialog, NibFileTest, ::testing::ValuesIn(NibCases()),
                         vantlow_test::RowName());

// Each null argument gets paramErr rather than a crash. After disposal the stale reference is
// refused the same way, and disposing null does nothing.
TEST(NibFile, NullArgumentsAreRefused) {
  TestBundle bundle(NextIdentifier(), {{"Main.dialog.plist", OneWindow(kOKButton)}});
  IBNibRef nib = nullptr;
  EXPECT_EQ(CreateNibReferenceWithCFBundle(nullptr, CFSTR("Main"), &nib), paramErr);
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), nullptr, &nib), paramErr);
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), CFSTR("Main"), nullptr), paramErr);
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), CFSTR("Main"), &nib), noErr);
  WindowRef window = nullptr;
  EXPECT_EQ(CreateWindowFromNib(nib, nullptr, &window), paramErr);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), nullptr), paramErr);
  DisposeNibReference(nib);
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &window), paramErr) << "a disposed reference";
  DisposeNibReference(nullptr);
}

// The nib is disposed before the window's only control is read, so the window must hold its own
// copy of each control and its title.
TEST(NibFile, WindowOutlivesItsNibReference) {
  TestBundle bundle(NextIdentifier(), {{"Main.dialog.plist", OneWindow(kOKButton)}});
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), CFSTR("Main"), &nib), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &window), noErr);
  DisposeNibReference(nib);
  EXPECT_EQ(VPWindowCountControls(window), 1u);
  EXPECT_EQ(Take([&] {
              CFStringRef s = nullptr;
              CopyControlTitleAsCFString(VPWindowGetControlAtIndex(window, 1), &s);
              return s;
            }()),
            "OK");
  DisposeWindow(window);
}

// ---- The "Preferences" window in each language ----

struct LanguageCase {
  const char *name;
  const char *language;
  const char *windowTitle;
  const char *firstButton;
  const char *lastButton;
  const char *checkbox;
  const char *cancel;
};

class PreferencesWindowTest : public ::testing::TestWithParam<LanguageCase> {};

// LANGUAGE is set while LC_ALL, LC_MESSAGES and LANG are removed, so only LANGUAGE can pick the
// language the window's titles come from.
TEST_P(PreferencesWindowTest, TitlesComeFromTheLanguagesTable) {
  const LanguageCase &c = GetParam();
  ScopedEnv language("LANGUAGE", std::string(c.language));
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  TestBundle bundle(NextIdentifier(), dialog_test::PreferencesResources());
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle.get(), CFSTR("Preferences"), &nib), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Preferences"), &window), noErr);
  DisposeNibReference(nib);

  CFStringRef title = nullptr;
  EXPECT_EQ(CopyWindowTitleAsCFString(window, &title), noErr);
  EXPECT_EQ(Take(title), c.windowTitle);
  ControlRef group = nullptr, checkbox = nullptr;
  ASSERT_EQ(GetControlByID(window, &kRadioGroupID, &group), noErr);
  ASSERT_EQ(GetControlByID(window, &kCheckboxID, &checkbox), noErr);
  EXPECT_EQ(VPControlGetKind(group), static_cast<UInt32>(kVPControlKindRadioGroup));
  // The Preferences group has nine buttons, and its maximum equals that count.
  ASSERT_EQ(VPControlCountItems(group), 9u);
  CFStringRef item = nullptr;
  VPControlCopyItemTitle(group, 1, &item);
  EXPECT_EQ(Take(item), c.firstButton);
  VPControlCopyItemTitle(group, 9, &item);
  EXPECT_EQ(Take(item), c.lastButton);
  EXPECT_EQ(GetControl32BitMaximum(group), 9);
  CopyControlTitleAsCFString(checkbox, &item);
  EXPECT_EQ(Take(item), c.checkbox);

  // The buttons carry the commands that end the dialog.
  std::vector<std::pair<std::string, UInt32>> buttons;
  // Walks every control in order and keeps only push buttons with their titles and commands.
  // Exactly two must be found, OK then the localized Cancel, in that order.
  for (ItemCount i = 1; i <= VPWindowCountControls(window); ++i) {
    ControlRef c2 = VPWindowGetControlAtIndex(window, i);
    if (VPControlGetKind(c2) != kVPControlKindPushButton) continue;
    UInt32 command = 0;
    GetControlCommandID(c2, &command);
    CopyControlTitleAsCFString(c2, &item);
    buttons.emplace_back(Take(item), command);
  }
  std::vector<std::pair<std::string, UInt32>> expected = {{"OK", kHICommandOK},
                                                          {c.cancel, kHICommandCancel}};
  EXPECT_EQ(buttons, expected);
  DisposeWindow(window);
}

// An unrecognised language code gives the same English titles as "en".
INSTANTIATE_TEST_SUITE_P(Dialog, PreferencesWindowTest,
                         ::testing::ValuesIn(std::vector<LanguageCase>{
                             {"English", "en", "Time Limit", "0.1 s", "No limit",
                              "Measure only when the submenu opens", "Cancel"},
                             {"German", "de", "Zeitlimit", "0,1 s", "Ohne Limit",
                              "Erst messen, wenn das Untermenü geöffnet wird", "Abbrechen"},
                             {"UnknownLanguageFallsBackToEnglish", "xx", "Time Limit", "0.1 s",
                              "No limit", "Measure only when the submenu opens", "Cancel"},
                         }),
                         vantlow_test::RowName());

// ---- Controls and window calls ----

class WindowTest : public ::testing::Test {
protected:
  // The nib is disposed as soon as the window exists, which works because the window outlives it.
  // A failing ASSERT here skips the test body.
  void SetUp() override {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle_.get(), CFSTR("Main"), &nib), noErr);
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &window_), noErr);
    DisposeNibReference(nib);
    ASSERT_EQ(GetControlByID(window_, &kGroup, &group_), noErr);
    ASSERT_EQ(GetControlByID(window_, &kBox, &checkbox_), noErr);
  }
  void TearDown() override { DisposeWindow(window_); }

  // Built as a member before SetUp runs, with a fresh identifier for each test.
  TestBundle bundle_{NextIdentifier(), {{"Main.dialog.plist", LoopWindow()}}};
  WindowRef window_ = nullptr;
  ControlRef group_ = nullptr;
  ControlRef checkbox_ = nullptr;
};

// The group's range is 0 to 3, where 0 means no button selected. The checkbox's range is 0 to 2,
// where 2 is the mixed state. Values outside a range are clamped to its nearest end.
TEST_F(WindowTest, ValuesAreClampedToTheControlsRange) {
  struct Case {
    const char *name;
    bool checkbox;
    SInt32 set;
    SInt32 expected;
  };
  const Case cases[] = {
      {"group below range", false, -5, 0},   {"group: none selected", false, 0, 0},
      {"group in range", false, 2, 2},       {"group above range", false, 12, 3},
      {"checkbox mixed", true, 2, 2},        {"checkbox above range", true, 3, 2},
      {"checkbox below range", true, -1, 0},
  };
  for (const Case &c : cases) {
    ControlRef control = c.checkbox ? checkbox_ : group_;
    SetControl32BitValue(control, c.set);
    EXPECT_EQ(GetControl32BitValue(control), c.expected) << c.name;
  }
}

// A lookup matches the signature and the number together: ID 1 under another signature is not
// found. A failed lookup sets the output to null, over the value 1 it started with.
TEST_F(WindowTest, ControlsAreFoundByIDOnly) {
  ControlRef control = reinterpret_cast<ControlRef>(1);
  const ControlID missing = {kTest, 9};
  const ControlID otherSignature = {dialog_test::kPrfs, 1};
  EXPECT_EQ(GetControlByID(window_, &missing, &control), errUnknownControl);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(GetControlByID(window_, &otherSignature, &control), errUnknownControl);
  EXPECT_EQ(GetControlByID(window_, nullptr, &control), paramErr);
  EXPECT_EQ(GetControlByID(window_, &kGroup, nullptr), paramErr);
  EXPECT_EQ(GetControlByID(nullptr, &kGroup, &control), errInvalidWindowRef);
  ControlID id{};
  EXPECT_EQ(GetControlID(group_, &id), noErr);
  EXPECT_EQ(id.signature, kTest);
  EXPECT_EQ(id.id, 1);
  EXPECT_EQ(GetControlOwner(group_), window_);
}

// window_ is cleared so TearDown disposes null. The dead window's group then reports kind 0 and
// ignores a value change, and a second DisposeWindow is ignored.
TEST_F(WindowTest, HandlesOfADisposedWindowAreRefused) {
  DisposeWindow(window_);
  WindowRef dead = window_;
  window_ = nullptr;
  ControlRef control = nullptr;
  EXPECT_EQ(GetControlByID(dead, &kGroup, &control), errInvalidWindowRef);
  EXPECT_EQ(GetWindowEventTarget(dead), nullptr);
  EXPECT_EQ(RepositionWindow(dead, nullptr, kWindowAlertPositionOnMainScreen), errInvalidWindowRef);
  EXPECT_EQ(RunAppModalLoopForWindow(dead), errInvalidWindowRef);
  EXPECT_EQ(VPControlGetKind(group_), 0u);
  SetControl32BitValue(group_, 1); // ignored, no crash
  DisposeWindow(dead);             // twice: ignored
}

// A refused call must leave the recorded method as it was before the call. Any method other than
// those named, including 0 and 10, is refused. A parent method needs a parent, and a window cannot
// be its own parent.
TEST_F(WindowTest, RepositionAcceptsKnownMethods) {
  struct Case {
    const char *name;
    WindowPositionMethod method;
    bool withParent;
    OSStatus expected;
  };
  const Case cases[] = {
      {"alert position on the main screen", kWindowAlertPositionOnMainScreen, false, noErr},
      {"centred on the main screen", kWindowCenterOnMainScreen, false, noErr},
      {"relative to a parent", kWindowCenterOnParentWindow, true, noErr},
      {"relative to a missing parent", kWindowAlertPositionOnParentWindow, false, paramErr},
      {"no method", 0, false, paramErr},
      {"unknown method", 10, false, paramErr},
  };
  // A second window from the same file serves as the parent for the rows that need one.
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle_.get(), CFSTR("Main"), &nib), noErr);
  WindowRef parent = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &parent), noErr);
  DisposeNibReference(nib);
  for (const Case &c : cases) {
    WindowPositionMethod before = VPWindowGetPositionMethod(window_);
    EXPECT_EQ(RepositionWindow(window_, c.withParent ? parent : nullptr, c.method), c.expected)
        << c.name;
    EXPECT_EQ(VPWindowGetPositionMethod(window_), c.expected == noErr ? c.method : before)
        << c.name;
  }
  EXPECT_EQ(RepositionWindow(window_, window_, kWindowCenterOnParentWindow), paramErr);
  DisposeWindow(parent);
}

TEST_F(WindowTest, ShowAndHide) {
  EXPECT_FALSE(IsWindowVisible(window_)) << "windows are made hidden";
  ShowWindow(window_);
  EXPECT_TRUE(IsWindowVisible(window_));
  HideWindow(window_);
  EXPECT_FALSE(IsWindowVisible(window_));
}

// Counts the commands that reach a target.
OSStatus CountCommand(EventHandlerCallRef, EventRef, void *userData) {
  ++*static_cast<int *>(userData);
  return eventNotHandledErr;
}

// The handler sits only on the application target, so reaching it once shows the window target
// passed the unhandled command on.
TEST_F(WindowTest, WindowTargetPassesUnhandledEventsToTheApplication) {
  EventTargetRef target = GetWindowEventTarget(window_);
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target, GetApplicationEventTarget());
  int reached = 0;
  const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
  EventHandlerUPP upp = NewEventHandlerUPP(CountCommand);
  EventHandlerRef handler = nullptr;
  ASSERT_EQ(
      InstallEventHandler(GetApplicationEventTarget(), upp, 1, &commandEvent, &reached, &handler),
      noErr);
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event), noErr);
  SendEventToEventTarget(event, target);
  ReleaseEvent(event);
  EXPECT_EQ(reached, 1);
  RemoveEventHandler(handler);
  DisposeEventHandlerUPP(upp);
}

// No handler reference is kept, so the test never removes the handler. Disposing the window must
// free it, and the live allocation count must drop. window_ is cleared so TearDown disposes null.
TEST_F(WindowTest, DisposingTheWindowRemovesItsHandlers) {
  EventTargetRef target = GetWindowEventTarget(window_);
  int reached = 0;
  const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
  EventHandlerUPP upp = NewEventHandlerUPP(CountCommand);
  ASSERT_EQ(InstallEventHandler(target, upp, 1, &commandEvent, &reached, nullptr), noErr);
  EXPECT_EQ(VPEventTargetCountHandlers(target), 1u);
  long blocks = VPLiveAllocationCount();
  DisposeWindow(window_);
  window_ = nullptr;
  EXPECT_LT(VPLiveAllocationCount(), blocks);
  DisposeEventHandlerUPP(upp);
}

// ---- The modal loop, driven by a script ----

struct Seen {
  UInt32 command;
  UInt32 attributes;
  MenuRef menu;
  MenuItemIndex item;
};

// The window's command handler: notes every command; OK and Cancel end the
// loop, as a dialog's handler does.
struct Recorder {
  // The window whose modal loop the handler ends when OK or Cancel arrives.
  WindowRef window = nullptr;
  std::vector<Seen> seen;
  // What the handler does with one particular command (nest, dispose).
  UInt32 special = 0;
  std::function<void()> onSpecial;
};

// Events with no HICommand parameter are passed on untouched. The special hook runs before the OK
// and Cancel check, so a hook that disposes the window does so before any quit. Only OK and Cancel
// are reported as handled; every other command continues to the application target.
OSStatus RecordCommand(EventHandlerCallRef, EventRef event, void *userData) {
  auto *r = static_cast<Recorder *>(userData);
  HICommand command{};
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                        nullptr, &command) != noErr)
    return eventNotHandledErr;
  r->seen.push_back(
      {command.commandID, command.attributes, command.menu.menuRef, command.menu.menuItemIndex});
  if (r->special && command.commandID == r->special && r->onSpecial) r->onSpecial();
  if (command.commandID == kHICommandOK || command.commandID == kHICommandCancel) {
    QuitAppModalLoopForWindow(r->window);
    return noErr;
  }
  return eventNotHandledErr;
}

// Every loop test has RecordCommand on its window's target. TearDown disposes the window, which
// removes that handler, before freeing the UPP the handler calls.
class LoopTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    recorder_.window = window_;
    upp_ = NewEventHandlerUPP(RecordCommand);
    const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window_), upp_, 1, &commandEvent, &recorder_,
                                  nullptr),
              noErr);
  }
  void TearDown() override {
    WindowTest::TearDown();
    DisposeEventHandlerUPP(upp_);
  }
  // Reduces the recorded commands to their IDs, in the order the handler saw them.
  std::vector<UInt32> Commands() const {
    std::vector<UInt32> ids;
    for (const Seen &s : recorder_.seen)
      ids.push_back(s.command);
    return ids;
  }

  ScriptedUser user_;
  Recorder recorder_;
  EventHandlerUPP upp_ = nullptr;
};

// One scripted step. For kFail, the status travels in the value field; kSet and kCheck use control
// and value; kPress uses command.
struct Step {
  enum Kind { kSet, kPress, kCheck, kExpectQuit, kFail } kind;
  ControlID control;
  SInt32 value;
  UInt32 command;
};

Step Set(ControlID c, SInt32 v) {
  return {Step::kSet, c, v, 0};
}
Step Press(UInt32 command) {
  return {Step::kPress, {}, 0, command};
}
Step Check(ControlID c, SInt32 v) {
  return {Step::kCheck, c, v, 0};
}
Step ExpectQuit() {
  return {Step::kExpectQuit, {}, 0, 0};
}
Step FailWith(OSStatus status) {
  return {Step::kFail, {}, status, 0};
}

// Appends the steps to the script in order. An ASSERT inside this helper returns only from Add, so
// the calling test goes on with a shortened script.
void Add(const std::vector<Step> &steps) {
  for (const Step &s : steps) {
    OSStatus err = noErr;
    switch (s.kind) {
    case Step::kSet:
      err = VPScriptAddSetValue(s.control, s.value);
      break;
    case Step::kPress:
      err = VPScriptAddPress(s.command);
      break;
    case Step::kCheck:
      err = VPScriptAddCheckValue(s.control, s.value);
      break;
    case Step::kExpectQuit:
      err = VPScriptAddExpectQuit();
      break;
    case Step::kFail:
      err = VPScriptAddFail(s.value);
      break;
    }
    ASSERT_EQ(err, noErr);
  }
}

// The failure field is matched as a substring of all the script's failures; an empty string
// demands that there were none.
struct LoopCase {
  const char *name;
  std::vector<Step> steps;
  OSStatus result;
  std::vector<UInt32> commands; // as the window's handler saw them
  const char *failure;          // a text the script's failures hold; "" for none
};

class ScriptedLoopTest : public LoopTest, public ::testing::WithParamInterface<LoopCase> {};

// Every row must use up its whole script, so a step left unrun fails even if the loop's result
// matched.
TEST_P(ScriptedLoopTest, RunsUntilAHandlerQuits) {
  const LoopCase &c = GetParam();
  Add(c.steps);
  EXPECT_EQ(RunAppModalLoopForWindow(window_), c.result);
  EXPECT_EQ(Commands(), c.commands);
  std::string failures = ScriptedUser::Failures();
  if (*c.failure)
    EXPECT_NE(failures.find(c.failure), std::string::npos) << failures;
  else
    EXPECT_EQ(failures, "");
  EXPECT_EQ(VPScriptCountPendingSteps(), 0u);
}

// Setting the group sends its 'rdio' command, but setting the checkbox sends nothing. A value of 7
// is clamped to 3. When the script runs out, the loop ends with userCanceledErr and reports "ran
// out". An ExpectQuit that follows a press which does not quit reports "still running". An unknown
// control or a wrong value is reported while the loop goes on to the OK. The group starts at 0.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ScriptedLoopTest,
    ::testing::ValuesIn(std::vector<LoopCase>{
        {"OKEndsTheLoop", {Press(kHICommandOK), ExpectQuit()}, noErr, {kHICommandOK}, ""},
        {"CancelEndsTheLoop", {Press(kHICommandCancel)}, noErr, {kHICommandCancel}, ""},
        {"OtherButtonKeepsItRunning",
         {Press(kCmdOther), Press(kCmdOther), Press(kHICommandOK)},
         noErr,
         {kCmdOther, kCmdOther, kHICommandOK},
         ""},
        {"CommandOfNoControlKeepsItRunning",
         {Press(kCmdNoItem), Press(kHICommandOK)},
         noErr,
         {kCmdNoItem, kHICommandOK},
         ""},
        {"RadioClickSetsTheValueAndSendsItsCommand",
         {Set(kGroup, 2), Check(kGroup, 2), Press(kHICommandOK)},
         noErr,
         {kCmdRadio, kHICommandOK},
         ""},
        {"CheckboxClickSendsNothing",
         {Set(kBox, 1), Check(kBox, 1), Press(kHICommandCancel)},
         noErr,
         {kHICommandCancel},
         ""},
        {"ClickedValueIsClamped",
         {Set(kGroup, 7), Check(kGroup, 3), Press(kHICommandOK)},
         noErr,
         {kCmdRadio, kHICommandOK},
         ""},
        {"SourceFailure", {FailWith(ioErr)}, ioErr, {}, ""},
        {"UserGoesAway",
         {Press(kCmdOther), FailWith(userCanceledErr)},
         userCanceledErr,
         {kCmdOther},
         ""},
        {"ScriptRunsOut", {Press(kCmdOther)}, userCanceledErr, {kCmdOther}, "ran out"},
        {"ExpectedQuitDidNotHappen",
         {Press(kCmdOther), ExpectQuit()},
         userCanceledErr,
         {kCmdOther},
         "still running"},
        {"UnknownControlIsReported",
         {Set({kTest, 9}, 1), Press(kHICommandOK)},
         noErr,
         {kHICommandOK},
         "no control 'Test' 9"},
        {"WrongValueIsReported",
         {Check(kGroup, 2), Press(kHICommandOK)},
         noErr,
         {kHICommandOK},
         "holds 0, expected 2"},
    }),
    vantlow_test::RowName());

// The radio click and the OK button count as coming from a control. The command that no control
// carries counts as coming from the window. No command names a menu or menu item.
TEST_F(LoopTest, CommandsCarryTheirOrigin) {
  Add({Set(kGroup, 1), Press(kCmdNoItem), Press(kHICommandOK)});
  ASSERT_EQ(RunAppModalLoopForWindow(window_), noErr);
  ASSERT_EQ(recorder_.seen.size(), 3u);
  EXPECT_EQ(recorder_.seen[0].attributes, static_cast<UInt32>(kHICommandFromControl));
  EXPECT_EQ(recorder_.seen[1].attributes, static_cast<UInt32>(kHICommandFromWindow));
  EXPECT_EQ(recorder_.seen[2].attributes, static_cast<UInt32>(kHICommandFromControl));
  for (const Seen &s : recorder_.seen) {
    EXPECT_EQ(s.menu, nullptr);
    EXPECT_EQ(s.item, 0);
  }
}

// The observer sees three moments: shown, with the value 3 set before the loop; changed, with the
// 1 set by the script; and dismissed, still at 1. The OK press adds no changed moment.
TEST_F(LoopTest, ObserverSeesWhatWasShown) {
  struct Observed {
    std::vector<UInt32> moments;
    std::vector<SInt32> groupValues;
  } observed;
  VPScriptSetObserver(
      [](void *context, WindowRef window, UInt32 moment) {
        auto *o = static_cast<Observed *>(context);
        ControlRef group = nullptr;
        GetControlByID(window, &kGroup, &group);
        o->moments.push_back(moment);
        o->groupValues.push_back(GetControl32BitValue(group));
      },
      &observed);
  SetControl32BitValue(group_, 3);
  Add({Set(kGroup, 1), Press(kHICommandOK)});
  ASSERT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(observed.moments,
            (std::vector<UInt32>{kVPScriptShown, kVPScriptChanged, kVPScriptDismissed}));
  EXPECT_EQ(observed.groupValues, (std::vector<SInt32>{3, 1, 1}));
}

// A quit outside a running loop fails with paramErr and is not remembered, so the next loop runs
// until its own OK.
TEST_F(LoopTest, QuitOnlyEndsARunningLoop) {
  EXPECT_EQ(QuitAppModalLoopForWindow(window_), paramErr);
  EXPECT_EQ(QuitAppModalLoopForWindow(nullptr), errInvalidWindowRef);
  // A quit before the loop starts does not end the next loop at once.
  Add({Press(kCmdOther), Press(kHICommandOK)});
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(Commands(), (std::vector<UInt32>{kCmdOther, kHICommandOK}));
}

// The handler tries a nested run when 'othr' arrives. That nested run is refused with paramErr,
// and the outer loop carries on to the OK.
TEST_F(LoopTest, SecondLoopOnTheSameWindowIsRefused) {
  OSStatus nested = noErr;
  recorder_.special = kCmdOther;
  recorder_.onSpecial = [&] { nested = RunAppModalLoopForWindow(window_); };
  Add({Press(kCmdOther), Press(kHICommandOK)});
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(nested, paramErr);
}

// Cancel ends the first run, and the second run takes up the steps left over. The group keeps the
// 3 after the loop ends.
TEST_F(LoopTest, LoopCanRunAgainAfterItEnded) {
  Add({Press(kHICommandCancel), Set(kGroup, 3), Press(kHICommandOK)});
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(GetControl32BitValue(group_), 3);
  EXPECT_EQ(Commands(), (std::vector<UInt32>{kHICommandCancel, kCmdRadio, kHICommandOK}));
}

// The handler disposes the window during 'othr'. The loop returns errInvalidWindowRef at once,
// leaving the OK press pending. VPScriptBegin then discards that step, and clearing window_ keeps
// TearDown away from the freed window.
TEST_F(LoopTest, WindowDisposedByAHandlerEndsTheLoop) {
  long blocks = VPLiveAllocationCount();
  recorder_.special = kCmdOther;
  recorder_.onSpecial = [&] { DisposeWindow(window_); };
  Add({Press(kCmdOther), Press(kHICommandOK)});
  EXPECT_EQ(RunAppModalLoopForWindow(window_), errInvalidWindowRef);
  EXPECT_EQ(VPScriptCountPendingSteps(), 1u) << "the loop stopped at once";
  EXPECT_LT(VPLiveAllocationCount(), blocks) << "the window was freed";
  window_ = nullptr;
  VPScriptBegin(); // forget the step left over
}

// ---- A source a host registered ----

struct HostLog {
  // press is the control that every nextAction call reports as pressed; tests may change it
  // between calls.
  std::vector<std::string> calls;
  ControlRef press = nullptr;
  OSStatus presentStatus = noErr;
};

// The fields, in order, are the version, a context each test fills in, then the present, next,
// refresh and dismiss callbacks. Each callback logs its own name.
const VPModalEventSource kHostSource = {
    kVPModalEventSourceVersion,
    nullptr,
    [](void *context, WindowRef) -> OSStatus {
      auto *log = static_cast<HostLog *>(context);
      log->calls.push_back("present");
      return log->presentStatus;
    },
    [](void *context, WindowRef, VPModalAction *action) -> OSStatus {
      auto *log = static_cast<HostLog *>(context);
      log->calls.push_back("next");
      action->kind = kVPModalActionPress;
      action->control = log->press;
      return noErr;
    },
    [](void *context, WindowRef) { static_cast<HostLog *>(context)->calls.push_back("refresh"); },
    [](void *context, WindowRef) { static_cast<HostLog *>(context)->calls.push_back("dismiss"); },
};

class HostSourceTest : public LoopTest {
protected:
  void SetUp() override {
    LoopTest::SetUp();
    // Ends the script and clears any registered source, so each test starts with neither and
    // chooses what serves the loop.
    VPScriptEnd(); // no script: the host's source serves the loop
    VPModalSetEventSource(nullptr);
  }
  void TearDown() override {
    VPModalSetEventSource(nullptr);
    LoopTest::TearDown();
  }
  // Returns the first control whose command matches, or null if none carries it.
  ControlRef Button(UInt32 command) {
    for (ItemCount i = 1; i <= VPWindowCountControls(window_); ++i) {
      ControlRef c = VPWindowGetControlAtIndex(window_, i);
      UInt32 id = 0;
      if (GetControlCommandID(c, &id) == noErr && id == command) return c;
    }
    return nullptr;
  }
  HostLog log_;
};

// Traced order: present; next presses 'othr'; the handler then switches the press to OK; refresh
// follows the command that did not end the loop; next presses OK; dismiss. No refresh follows the
// final command.
TEST_F(HostSourceTest, RegisteredSourceAnswersTheDialog) {
  VPModalEventSource source = kHostSource;
  source.context = &log_;
  log_.press = Button(kCmdOther);
  recorder_.special = kCmdOther;
  recorder_.onSpecial = [&] { log_.press = Button(kHICommandOK); };
  ASSERT_EQ(VPModalSetEventSource(&source), noErr);
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_EQ(log_.calls,
            (std::vector<std::string>{"present", "next", "refresh", "next", "dismiss"}));
  EXPECT_EQ(Commands(), (std::vector<UInt32>{kCmdOther, kHICommandOK}));
}

// A failed present still gets a dismiss but never a next, and its status becomes the loop's
// result.
TEST_F(HostSourceTest, FailedPresentationEndsTheLoop) {
  VPModalEventSource source = kHostSource;
  source.context = &log_;
  log_.presentStatus = ioErr;
  ASSERT_EQ(VPModalSetEventSource(&source), noErr);
  EXPECT_EQ(RunAppModalLoopForWindow(window_), ioErr);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"present", "dismiss"}));
}

// The other window's third control is its OK button. Pressing it fails the loop with paramErr
// before any command reaches this window's handler.
TEST_F(HostSourceTest, ControlOfAnotherWindowIsRefused) {
  VPModalEventSource source = kHostSource;
  source.context = &log_;
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle_.get(), CFSTR("Main"), &nib), noErr);
  WindowRef other = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Main"), &other), noErr);
  DisposeNibReference(nib);
  log_.press = VPWindowGetControlAtIndex(other, 3);
  ASSERT_EQ(VPModalSetEventSource(&source), noErr);
  EXPECT_EQ(RunAppModalLoopForWindow(window_), paramErr);
  EXPECT_TRUE(recorder_.seen.empty());
  DisposeWindow(other);
}

// While a script is active, the registered source is never called, not even to present.
TEST_F(HostSourceTest, ScriptComesBeforeTheHost) {
  VPModalEventSource source = kHostSource;
  source.context = &log_;
  ASSERT_EQ(VPModalSetEventSource(&source), noErr);
  VPScriptBegin();
  Add({Press(kHICommandOK)});
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  EXPECT_TRUE(log_.calls.empty());
}

// Both a missing nextAction and an unknown version are refused with paramErr.
TEST_F(HostSourceTest, IncompleteSourceIsRefused) {
  VPModalEventSource source = kHostSource;
  source.nextAction = nullptr;
  EXPECT_EQ(VPModalSetEventSource(&source), paramErr);
  source = kHostSource;
  source.version = 7;
  EXPECT_EQ(VPModalSetEventSource(&source), paramErr);
}

// Without a script, a host's source or a terminal there is nobody to ask.
TEST_F(HostSourceTest, NoWayToAskTheUser) {
  // In the child, setsid drops the controlling terminal. SetUp already ended the script and
  // cleared the source, so the loop has nothing to ask. The exit code is 0 only for
  // kVPModalNoEventSourceErr.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid(); // no controlling terminal any more
    _exit(RunAppModalLoopForWindow(window_) == kVPModalNoEventSourceErr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- The terminal renderer over a pseudo-terminal ----

// What one dialog in a child process on a pseudo-terminal came to.
struct TerminalRun {
  // The defaults for status, group and checkbox stay in place when no report arrives; exited is
  // set only after all six numbers are parsed.
  bool exited = false; // normally, with a report
  int signal = 0;      // the signal that ended the child, if one did
  OSStatus status = 1;
  UInt32 ack = 0;
  SInt32 group = -1;
  SInt32 checkbox = -1;
  bool restored = false;   // the child's terminal settings were as before
  bool handlerRan = false; // the child's own SIGINT handler was called
  bool cooked = false;     // seen from the master afterwards: canonical with echo
  std::string screen;      // everything the child drew
};

// Written by the child's SIGINT handler. It is volatile sig_atomic_t so the write from signal
// context is well defined.
volatile sig_atomic_t gChildSigint = 0;

enum class Interrupt { kNone, kSigintWithHandler, kSigterm, kHangUp, kSignal };

// Runs the "Preferences" dialog (1 s selected, checkbox off) in a child
// whose controlling terminal is a new pseudo-terminal; once it is drawn,
// types keys, then sends the interruption.
TerminalRun RunOnTerminal(CFBundleRef bundle, const std::string &keys, const char *locale,
                          const char *language, Interrupt interrupt, int signal = 0) {
  // The pipe carries one line of six numbers from child to parent. forkpty gives the child a new
  // session whose controlling terminal is a 30-row by 100-column pseudo-terminal. The group is set
  // to 4 before the loop runs.
  TerminalRun run;
  int report[2];
  if (pipe(report) != 0) return run;
  int master = -1;
  struct winsize size = {30, 100, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    close(report[0]);
    if (locale) std::setlocale(LC_ALL, locale);
    setenv("LANGUAGE", language, 1);
    if (interrupt == Interrupt::kSigintWithHandler) {
      struct sigaction sa {};
      sa.sa_handler = [](int) { gChildSigint = 1; };
      sigaction(SIGINT, &sa, nullptr);
    }
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    if (CreateNibReferenceWithCFBundle(bundle, CFSTR("Preferences"), &nib) != noErr ||
        CreateWindowFromNib(nib, CFSTR("Preferences"), &window) != noErr)
      _exit(3);
    Recorder recorder;
    recorder.window = window;
    const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(window), NewEventHandlerUPP(RecordCommand), 1,
                        &commandEvent, &recorder, nullptr);
    ControlRef group = nullptr, checkbox = nullptr;
    GetControlByID(window, &kRadioGroupID, &group);
    GetControlByID(window, &kCheckboxID, &checkbox);
    SetControl32BitValue(group, 4);
    RepositionWindow(window, nullptr, kWindowAlertPositionOnMainScreen);
    struct termios before {
    }, after{};
    // Only the local and input mode flags of standard input are compared before and after the
    // loop.
    tcgetattr(0, &before);
    OSStatus status = RunAppModalLoopForWindow(window);
    tcgetattr(0, &after);
    bool restored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag;
    // The last command the handler saw, or 0 if none reached it.
    UInt32 ack = recorder.seen.empty() ? 0 : recorder.seen.back().command;
    char line[160];
    // _exit ends the child without running exit handlers or flushing stdio copied from the parent.
    int n = std::snprintf(line, sizeof line, "%d %u %d %d %d %d\n", static_cast<int>(status),
                          static_cast<unsigned>(ack), static_cast<int>(GetControl32BitValue(group)),
                          static_cast<int>(GetControl32BitValue(checkbox)), restored ? 1 : 0,
                          gChildSigint ? 1 : 0);
    ssize_t ignored = write(report[1], line, static_cast<size_t>(n));
    (void)ignored;
    _exit(0);
  }
  // The parent closes its write end, so the read below sees end of file if the child died without
  // reporting.
  close(report[1]);

  // Reads what the child draws until `until` appears (or the child is done).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool open = true;
  // Polls in 100 ms steps and returns true as soon as the text has appeared. A read of zero or
  // less marks the terminal as closed. With no text given, it reads until the terminal closes or
  // the deadline passes.
  auto pump = [&](const char *until) {
    while (open && std::chrono::steady_clock::now() < deadline) {
      if (until && run.screen.find(until) != std::string::npos) return true;
      struct pollfd pfd = {master, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0)
        open = false; // EIO: the child closed the terminal
      else
        run.screen.append(buf, static_cast<size_t>(n));
    }
    return until && run.screen.find(until) != std::string::npos;
  };
  // Keys are typed only after the button row is drawn, so the loop is already reading the terminal
  // when they arrive.
  bool drawn = pump("OK ]");
  if (drawn) {
    ssize_t ignored = write(master, keys.data(), keys.size());
    (void)ignored;
    if (interrupt == Interrupt::kSigintWithHandler) kill(pid, SIGINT);
    if (interrupt == Interrupt::kSigterm) kill(pid, SIGTERM);
    if (interrupt == Interrupt::kSignal) kill(pid, signal);
    // Closing the master hangs up the child's terminal; the master can then no longer be inspected
    // below.
    if (interrupt == Interrupt::kHangUp) {
      close(master);
      open = false;
    }
  }
  pump(nullptr);
  int status = 0;
  // SIGKILL makes sure waitpid returns when the dialog never drew or outlasted the deadline.
  if (!drawn || std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  // The pseudo-terminal keeps its modes after the child is gone, so reading them through the
  // master shows whether canonical mode and echo were put back.
  if (interrupt != Interrupt::kHangUp) {
    struct termios seen {};
    if (tcgetattr(master, &seen) == 0)
      run.cooked = (seen.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    close(master);
  }
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  // The buffer is zeroed and one byte is held back, so sscanf always sees a terminated string.
  char text[160] = {};
  ssize_t n = read(report[0], text, sizeof text - 1);
  close(report[0]);
  int st = 0, group = 0, checkbox = 0, restored = 0, handler = 0;
  unsigned ack = 0;
  if (n > 0 && std::sscanf(text, "%d %u %d %d %d %d", &st, &ack, &group, &checkbox, &restored,
                           &handler) == 6) {
    run.exited = true;
    run.status = st;
    run.ack = ack;
    run.group = group;
    run.checkbox = checkbox;
    run.restored = restored != 0;
    run.handlerRan = handler != 0;
  }
  return run;
}

struct KeysCase {
  const char *name;
  std::string keys;
  const char *locale;
  const char *language;
  UInt32 ack;
  SInt32 group;
  SInt32 checkbox;
  std::vector<std::string> shown; // texts the drawing holds
};

// A table of cases run on the terminal, all with one bundle of the
// preferences dialog, made once for the suite.
template <class Row> class TerminalBundleTest : public ::testing::TestWithParam<Row> {
protected:
  // The bundle is made once per suite and shared by every row; the static pointer belongs to each
  // Row type's instantiation.
  static void SetUpTestSuite() {
    bundle_ = new TestBundle(NextIdentifier(), dialog_test::PreferencesResources());
  }
  static void TearDownTestSuite() {
    delete bundle_;
    bundle_ = nullptr;
  }
  static inline TestBundle *bundle_ = nullptr;
};

class TerminalKeysTest : public TerminalBundleTest<KeysCase> {};

// Beyond the chosen values, every run must leave raw mode off, the terminal cooked, and the
// alternate screen exited.
TEST_P(TerminalKeysTest, KeysChooseAndEnd) {
  const KeysCase &c = GetParam();
  TerminalRun run = RunOnTerminal(bundle_->get(), c.keys, c.locale, c.language, Interrupt::kNone);
  ASSERT_TRUE(run.exited) << run.screen;
  EXPECT_EQ(run.status, noErr);
  EXPECT_EQ(run.ack, c.ack);
  EXPECT_EQ(run.group, c.group);
  EXPECT_EQ(run.checkbox, c.checkbox);
  EXPECT_TRUE(run.restored) << "raw mode left on";
  EXPECT_TRUE(run.cooked);
  for (const std::string &text : c.shown)
    EXPECT_NE(run.screen.find(text), std::string::npos) << "not drawn: " << text;
  EXPECT_NE(run.screen.find("\x1b[?1049l"), std::string::npos) << "alternate screen left on";
}

const std::string kDown = "\x1b[B", kUp = "\x1b[A", kShiftTab = "\x1b[Z", kEsc = "\x1b";

// The rows trace from the starting value 4. Two downs land on 6 and one down on 5, in normal or
// application cursor form, and one up lands on 3. Escape keeps the changed 5 but acknowledges
// Cancel. Shift-Tab wraps to Cancel, and two Tabs reach OK. The other sequences move nothing.
INSTANTIATE_TEST_SUITE_P(
    Dialog, TerminalKeysTest,
    ::testing::ValuesIn(std::vector<KeysCase>{
        {"ChooseLimitAndModeThenReturn",
         kDown + kDown + " \t \r",
         nullptr,
         "en",
         kHICommandOK,
         6,
         1,
         {"Time Limit", "(*) 1 s", "( ) 0.1 s", "[ ] Measure only when the submenu opens",
          "[ OK ]  [ Cancel ]", "(*) 5 s", "[x] Measure"}},
        {"EscapeCancels", kDown + " " + kEsc, nullptr, "en", kHICommandCancel, 5, 0, {}},
        {"CtrlCCancels", "\x03", nullptr, "en", kHICommandCancel, 4, 0, {}},
        {"ShiftTabWrapsToTheLastButton",
         kShiftTab + "\r",
         nullptr,
         "en",
         kHICommandCancel,
         4,
         0,
         {}},
        {"SpacePressesTheFocusedButton", "\t\t ", nullptr, "en", kHICommandOK, 4, 0, {}},
        {"ApplicationCursorKeys", "\x1bOB \r", nullptr, "en", kHICommandOK, 5, 0, {}},
        {"OtherSequencesAreIgnored",
         "\x1b[3~\x1b[15~" + kUp + " \r",
         nullptr,
         "en",
         kHICommandOK,
         3,
         0,
         {}},
        {"GermanInAUTF8Terminal",
         "\r",
         "C.UTF-8",
         "de",
         kHICommandOK,
         4,
         0,
         {"Zeitlimit", "(\xE2\x80\xA2) 1 s", "( ) 0,1 s", "[ OK ]  [ Abbrechen ]",
          "\xE2\x94\x8C\xE2\x94\x80 Zeitlimit "}},
    }),
    vantlow_test::RowName());

// SIGINT ends the loop with userCanceledErr and no acknowledged command, and the process's own
// handler still runs.
TEST_F(TerminalKeysTest, SigintEndsTheLoopAndReachesTheProcessHandler) {
  TerminalRun run = RunOnTerminal(bundle_->get(), "", nullptr, "en", Interrupt::kSigintWithHandler);
  ASSERT_TRUE(run.exited) << run.screen;
  EXPECT_EQ(run.status, userCanceledErr);
  EXPECT_TRUE(run.restored);
  EXPECT_TRUE(run.handlerRan);
  EXPECT_EQ(run.ack, 0u);
}

// The child still dies of SIGTERM, but only after putting the terminal back into cooked mode and
// leaving the alternate screen.
TEST_F(TerminalKeysTest, SigtermRestoresTheTerminalBeforeItEndsTheProcess) {
  TerminalRun run = RunOnTerminal(bundle_->get(), "", nullptr, "en", Interrupt::kSigterm);
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(run.cooked) << "the terminal stayed in raw mode";
  EXPECT_NE(run.screen.find("\x1b[?1049l"), std::string::npos);
}

struct SignalCase {
  const char *name;
  int signal;
};

class TerminalSignals : public TerminalBundleTest<SignalCase> {};

// Every signal whose default action ends the program, a fault among them,
// restores the terminal (modes, cursor, the user's own screen) before it
// ends the program as it would have without the dialog.
TEST_P(TerminalSignals, RestoreTheTerminalBeforeTheProgramEnds) {
  // The restoring sequence must come after the point where the alternate screen was entered, not
  // merely anywhere in the output.
  const SignalCase &c = GetParam();
  TerminalRun run = RunOnTerminal(bundle_->get(), "", nullptr, "en", Interrupt::kSignal, c.signal);
  EXPECT_FALSE(run.exited);
  // A sanitizer build reports a fault and ends with a signal of its own.
  if (c.signal != SIGSEGV) {
    EXPECT_EQ(run.signal, c.signal);
  }
  EXPECT_TRUE(run.cooked) << "the terminal stayed in raw mode";
  const size_t entered = run.screen.find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(run.screen.find("\x1b[?25h\x1b[?1049l", entered), std::string::npos)
      << "the cursor or the alternate screen was left as the dialog had them";
}

// Includes a real-time signal and SIGSEGV; each test is named from the row's name.
INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignals,
                         ::testing::ValuesIn(std::vector<SignalCase>{
                             {"Quit", SIGQUIT},
                             {"User1", SIGUSR1},
                             {"Alarm", SIGALRM},
                             {"Pipe", SIGPIPE},
                             {"RealTime", SIGRTMIN + 2},
                             {"SegmentationFault", SIGSEGV},
                             {"Abort", SIGABRT},
                         }),
                         [](const auto &row) { return std::string(row.param.name); });

// After the hang-up, either the child reports userCanceledErr or it dies of SIGHUP; both show the
// dialog did not wait for keys.
TEST_F(TerminalKeysTest, HangUpEndsTheDialog) {
  TerminalRun run = RunOnTerminal(bundle_->get(), "", nullptr, "en", Interrupt::kHangUp);
  // The hang-up's SIGHUP ends the child as it would without a dialog; what
  // matters is that the dialog does not wait for keys that never come.
  EXPECT_TRUE(run.exited ? run.status == userCanceledErr : run.signal == SIGHUP)
      << "exited " << run.exited << " status " << run.status << " signal " << run.signal;
}

// ---- Allocation failures ----

TEST(DialogSweep, OpeningAFileAndMakingItsWindow) {
  // Each pass either succeeds or fails with memFullErr, and a window exists exactly when it
  // succeeded. DisposeWindow takes null after a failure, and the bundle's kept state is cleared
  // before the next pass.
  TestBundle bundle(NextIdentifier(), dialog_test::PreferencesResources());
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        IBNibRef nib = nullptr;
        WindowRef window = nullptr;
        OSStatus err = CreateNibReferenceWithCFBundle(bundle.get(), CFSTR("Preferences"), &nib);
        if (err == noErr) {
          err = CreateWindowFromNib(nib, CFSTR("Preferences"), &window);
          DisposeNibReference(nib);
        }
        EXPECT_TRUE(err == noErr || err == memFullErr) << err << " at allocation " << n;
        EXPECT_EQ(err == noErr, window != nullptr);
        DisposeWindow(window);
        VPBundleForgetCaches(bundle.get());
      },
      false);
}

TEST_F(LoopTest, SweepThroughALoop) {
  // Three commands per pass fit in the reserved space, and clear keeps that capacity.
  recorder_.seen.reserve(8); // the handler must not allocate during the sweep
  vantlow_test::SweepAllocationFailures(
      [&](long n) {
        // Restarting the script each pass discards steps left unrun when the previous pass failed
        // with memFullErr.
        VPScriptBegin();
        Add({Set(kGroup, 2), Press(kCmdOther), Press(kHICommandOK)});
        recorder_.seen.clear();
        OSStatus err = RunAppModalLoopForWindow(window_);
        EXPECT_TRUE(err == noErr || err == memFullErr) << err << " at allocation " << n;
        if (err == noErr) {
          EXPECT_EQ(Commands().back(), kHICommandOK);
        }
      },
      false);
}

} // namespace
