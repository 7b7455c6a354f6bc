// The Carbon Event Manager: handler order and hand-on, targets and their
// parents, removal and installation during a dispatch, typed parameters and
// their sizes, and clean failure under allocation faults.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/carbon_testing.h>
#include <vantlow/platform_testing.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "named_rows.h"
#include "test_support.h"

namespace {

using Log = std::vector<std::string>;

// A handler's user data: it logs its name and answers `result`, or runs
// `action` when one is given.
struct Probe {
  std::string name;
  Log *log = nullptr;
  OSStatus result = eventNotHandledErr;
  std::function<OSStatus(EventHandlerCallRef, EventRef)> action;
};

// Every handler in these tests is installed through this one callback, and the user data selects
// the Probe. The name is logged before `action` runs, so a handler that removes itself or disposes
// its target is still recorded.
OSStatus ProbeHandler(EventHandlerCallRef call, EventRef event, void *userData) {
  Probe *probe = static_cast<Probe *>(userData);
  // The Event Manager must pass a call reference on every invocation, since CallNextEventHandler
  // needs one.
  EXPECT_NE(call, nullptr);
  probe->log->push_back(probe->name);
  // With an `action` set, its return value replaces `result` entirely.
  return probe->action ? probe->action(call, event) : probe->result;
}

// This is the deleter for Event, so a test's event drops its reference through ReleaseEvent when
// it goes out of scope.
struct EventReleaser {
  void operator()(OpaqueEventRef *e) const { ReleaseEvent(e); }
};
using Event = std::unique_ptr<OpaqueEventRef, EventReleaser>;

// The event is created with time 0 and no attributes. If CreateEvent fails, the EXPECT records it
// and the returned Event holds null.
Event MakeEvent(UInt32 eventClass, UInt32 kind) {
  EventRef e = nullptr;
  EXPECT_EQ(CreateEvent(nullptr, eventClass, kind, 0, kEventAttributeNone, &e), noErr);
  return Event(e);
}

// Owns a UPP, the handlers a test installs and the window targets it makes,
// and checks that the Event Manager holds nothing afterwards.
class EventsTest : public ::testing::Test {
protected:
  // The live allocation count is taken before the UPP is made, so TearDown's comparison covers
  // everything the test allocates, including the UPP.
  void SetUp() override {
    blocks_ = VPLiveAllocationCount();
    app_ = GetApplicationEventTarget();
    ASSERT_NE(app_, nullptr);
    upp_ = NewEventHandlerUPP(ProbeHandler);
    ASSERT_NE(upp_, nullptr);
  }
  // Handler removals are not checked: a test may already have removed a handler it installed
  // through Install, and a second removal reports paramErr.
  void TearDown() override {
    for (EventHandlerRef ref : installed_)
      RemoveEventHandler(ref);
    // Targets are disposed after their handlers are removed. Disposing a target would also remove
    // its handlers, as DisposingATargetRemovesItsHandlersAndItsChildrenReachItsParent expects.
    for (EventTargetRef t : targets_)
      VPEventTargetDispose(t);
    DisposeEventHandlerUPP(upp_);
    // The application target is shared by every test, so a handler left on it would run during
    // later tests.
    EXPECT_EQ(VPEventTargetCountHandlers(app_), 0u);
    EXPECT_EQ(VPLiveAllocationCount(), blocks_) << "the Event Manager leaked";
  }

  // Install lists exactly one event type, by default the menu-populate event that SendPopulate
  // sends. The ref is recorded in installed_ so TearDown removes it.
  EventHandlerRef Install(EventTargetRef target, Probe *probe, UInt32 eventClass = kEventClassMenu,
                          UInt32 kind = kEventMenuPopulate) {
    EventTypeSpec eventType = {eventClass, kind};
    EventHandlerRef ref = nullptr;
    EXPECT_EQ(InstallEventHandler(target, upp_, 1, &eventType, probe, &ref), noErr);
    EXPECT_NE(ref, nullptr);
    installed_.push_back(ref);
    return ref;
  }
  // Each Probe lives in its own unique_ptr, so its address stays valid as handler user data even
  // when probes_ grows. It logs into log_ for the whole test.
  Probe *NewProbe(const std::string &name, OSStatus result = eventNotHandledErr) {
    probes_.push_back(std::make_unique<Probe>());
    Probe *p = probes_.back().get();
    p->name = name;
    p->log = &log_;
    p->result = result;
    return p;
  }
  // A target made with a null parent still hands unhandled events on to the application target, as
  // ParentTargetTest expects.
  EventTargetRef NewTarget(EventTargetRef parent) {
    EventTargetRef t = VPEventTargetCreate(parent);
    EXPECT_NE(t, nullptr);
    targets_.push_back(t);
    return t;
  }
  // The event is released when `e` goes out of scope, after the send has returned.
  OSStatus SendPopulate(EventTargetRef target) {
    Event e = MakeEvent(kEventClassMenu, kEventMenuPopulate);
    return SendEventToEventTarget(e.get(), target);
  }

  EventTargetRef app_ = nullptr;
  EventHandlerUPP upp_ = nullptr;
  Log log_;
  // This may hold refs that a test already removed during a dispatch. TearDown tolerates that.
  std::vector<EventHandlerRef> installed_;
  std::vector<EventTargetRef> targets_;
  std::vector<std::unique_ptr<Probe>> probes_;

private:
  // The live allocation count at SetUp, compared again in TearDown.
  long blocks_ = 0;
};

// Handler i, counted from 0, is named "h" followed by i + 1. `calls` lists the names in the order
// they are logged, newest handler first.
struct OrderCase {
  const char *name;
  std::vector<OSStatus> results; // oldest handler first
  Log calls;
  OSStatus result;
};

class DispatchOrderTest : public EventsTest, public ::testing::WithParamInterface<OrderCase> {};

// Handlers run newest first, and the first answer other than eventNotHandledErr ends the dispatch
// and becomes the send's result. For example, in error_stops_too, h3 passes, h2 answers paramErr,
// and h1 (which would answer noErr) never runs, so the result is paramErr.
TEST_P(DispatchOrderTest, NewestFirstUntilOneAnswersOtherThanNotHandled) {
  const OrderCase &c = GetParam();
  for (size_t i = 0; i < c.results.size(); ++i)
    Install(app_, NewProbe("h" + std::to_string(i + 1), c.results[i]));
  EXPECT_EQ(SendPopulate(app_), c.result);
  EXPECT_EQ(log_, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchOrderTest,
    ::testing::ValuesIn(std::vector<OrderCase>{
        {"nobody", {}, {}, eventNotHandledErr},
        {"none_handles",
         {eventNotHandledErr, eventNotHandledErr, eventNotHandledErr},
         {"h3", "h2", "h1"},
         eventNotHandledErr},
        {"newest_handles", {eventNotHandledErr, eventNotHandledErr, noErr}, {"h3"}, noErr},
        {"older_handles", {eventNotHandledErr, noErr, eventNotHandledErr}, {"h3", "h2"}, noErr},
        {"error_stops_too", {noErr, paramErr, eventNotHandledErr}, {"h3", "h2"}, paramErr},
    }),
    vantlow_test::RowName());

// Install lists only one event type, so "both" is installed directly with two type specs and
// pushed to installed_ by hand for TearDown.
TEST_F(EventsTest, OnlyHandlersListingTheEventsClassAndKindAreCalled) {
  Probe *both = NewProbe("both");
  EventTypeSpec eventTypes[] = {{kEventClassCommand, kEventCommandProcess},
                                {kEventClassMenu, kEventMenuPopulate}};
  EventHandlerRef ref = nullptr;
  ASSERT_EQ(InstallEventHandler(app_, upp_, 2, eventTypes, both, &ref), noErr);
  installed_.push_back(ref);
  Install(app_, NewProbe("keyboard"), kEventClassKeyboard, kEventRawKeyDown);

  // Neither handler lists this kind, so nothing is logged and the event stays unhandled.
  Event other = MakeEvent(kEventClassMenu, 10); // same class, another kind
  EXPECT_EQ(SendEventToEventTarget(other.get(), app_), eventNotHandledErr);
  EXPECT_TRUE(log_.empty());
  Event command = MakeEvent(kEventClassCommand, kEventCommandProcess);
  // "both" runs and passes, so the command event ends unhandled. The keyboard handler never runs
  // for either event.
  EXPECT_EQ(SendEventToEventTarget(command.get(), app_), eventNotHandledErr);
  EXPECT_EQ(SendPopulate(app_), eventNotHandledErr);
  // There is one entry for the command event and one for the populate event.
  EXPECT_EQ(log_, (Log{"both", "both"}));
}

// `window` and `application` are the answers of the two probes installed on those targets.
struct ParentCase {
  const char *name;
  OSStatus window;
  OSStatus application;
  Log calls;
  OSStatus result;
};

class ParentTargetTest : public EventsTest, public ::testing::WithParamInterface<ParentCase> {};

// The window's handler runs first. The application's handler runs only when the window answers
// eventNotHandledErr.
TEST_P(ParentTargetTest, AnEventTheWindowLeavesGoesOnToTheApplication) {
  const ParentCase &c = GetParam();
  EventTargetRef window = NewTarget(nullptr);
  Install(app_, NewProbe("app", c.application));
  Install(window, NewProbe("window", c.window));
  EXPECT_EQ(SendPopulate(window), c.result);
  EXPECT_EQ(log_, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParentTargetTest,
    ::testing::ValuesIn(std::vector<ParentCase>{
        {"window_handles", noErr, noErr, {"window"}, noErr},
        {"application_handles", eventNotHandledErr, noErr, {"window", "app"}, noErr},
        {"nobody_handles",
         eventNotHandledErr,
         eventNotHandledErr,
         {"window", "app"},
         eventNotHandledErr},
    }),
    vantlow_test::RowName());

TEST_F(EventsTest, DisposingATargetRemovesItsHandlersAndItsChildrenReachItsParent) {
  // This target is made directly, not through NewTarget, because the test disposes it itself and
  // TearDown must not dispose it again. Its handler is also kept out of installed_ for the same
  // reason.
  EventTargetRef window = VPEventTargetCreate(nullptr);
  ASSERT_NE(window, nullptr);
  EventTargetRef control = NewTarget(window);
  EventTypeSpec eventType = {kEventClassMenu, kEventMenuPopulate};
  EventHandlerRef windowHandler = nullptr;
  ASSERT_EQ(InstallEventHandler(window, upp_, 1, &eventType, NewProbe("window"), &windowHandler),
            noErr);
  Install(app_, NewProbe("app"));
  Install(control, NewProbe("control"));

  // Every probe passes, so the event climbs control, window, application, and ends unhandled.
  EXPECT_EQ(SendPopulate(control), eventNotHandledErr);
  EXPECT_EQ(log_, (Log{"control", "window", "app"}));

  // After this, `control`'s events skip the disposed window and go straight to the application,
  // and the window's handler is gone.
  VPEventTargetDispose(window);
  EXPECT_EQ(RemoveEventHandler(windowHandler), paramErr) << "gone with its target";
  // Sending to the disposed target is refused with paramErr. The temporary event is released at
  // the end of this full expression.
  EXPECT_EQ(SendEventToEventTarget(MakeEvent(kEventClassMenu, kEventMenuPopulate).get(), window),
            paramErr);
  log_.clear();
  EXPECT_EQ(SendPopulate(control), eventNotHandledErr);
  EXPECT_EQ(log_, (Log{"control", "app"}));
}

// A window's handler that closes the window (disposes its target) while it
// runs: the handler finishes safely and the event still reaches the
// application.
TEST_F(EventsTest, AHandlerMayDisposeItsOwnTargetWhileItRuns) {
  // Kept out of targets_ because `closer` disposes it during the dispatch.
  EventTargetRef window = VPEventTargetCreate(nullptr);
  ASSERT_NE(window, nullptr);
  Install(app_, NewProbe("app", noErr));
  Probe *closer = NewProbe("closer");
  // The lambda captures `window` by reference and disposes the very target the dispatch is
  // walking.
  closer->action = [&](EventHandlerCallRef, EventRef) {
    VPEventTargetDispose(window);
    return static_cast<OSStatus>(eventNotHandledErr);
  };
  EventTypeSpec eventType = {kEventClassMenu, kEventMenuPopulate};
  // "older" is installed first, so it would run after `closer`. Its ref is not asked for (null out
  // pointer) because it disappears with the window.
  ASSERT_EQ(InstallEventHandler(window, upp_, 1, &eventType, NewProbe("older"), nullptr), noErr);
  ASSERT_EQ(InstallEventHandler(window, upp_, 1, &eventType, closer, nullptr), noErr);
  // The result is the application's noErr: after the window goes, the dispatch continues at the
  // application target.
  EXPECT_EQ(SendPopulate(window), noErr);
  EXPECT_EQ(log_, (Log{"closer", "app"})) << "the window's other handler went with it";
}

TEST_F(EventsTest, ARemovedHandlerIsNotCalledAndCannotBeRemovedTwice) {
  Install(app_, NewProbe("old"));
  // This handler answers noErr, so if its removal failed, the send below would return noErr
  // instead of eventNotHandledErr.
  EventHandlerRef newer = Install(app_, NewProbe("new", noErr));
  EXPECT_EQ(VPEventTargetCountHandlers(app_), 2u);
  EXPECT_EQ(RemoveEventHandler(newer), noErr);
  // The ref is dead after the first removal. TearDown's later removal of it also gets paramErr and
  // ignores it.
  EXPECT_EQ(RemoveEventHandler(newer), paramErr);
  EXPECT_EQ(RemoveEventHandler(nullptr), paramErr);
  EXPECT_EQ(VPEventTargetCountHandlers(app_), 1u);
  EXPECT_EQ(SendPopulate(app_), eventNotHandledErr);
  EXPECT_EQ(log_, Log{"old"});
}

TEST_F(EventsTest, AHandlerMayRemoveItselfOrAnOlderOneWhileItRuns) {
  Probe *oldest = NewProbe("oldest");
  Probe *middle = NewProbe("middle");
  Probe *self = NewProbe("self");
  // All three refs are in installed_. The two removed during the dispatch make TearDown's removals
  // of them report paramErr, which it does not check.
  EventHandlerRef oldestRef = Install(app_, oldest);
  EventHandlerRef middleRef = Install(app_, middle);
  EventHandlerRef selfRef = Install(app_, self);
  // The newest removes itself and the middle one, then lets the event pass.
  self->action = [&](EventHandlerCallRef, EventRef) {
    EXPECT_EQ(RemoveEventHandler(selfRef), noErr);
    EXPECT_EQ(RemoveEventHandler(middleRef), noErr);
    return static_cast<OSStatus>(eventNotHandledErr);
  };
  EXPECT_EQ(SendPopulate(app_), eventNotHandledErr);
  // "middle" is removed before the dispatch reaches it, so it is skipped, while "oldest" still
  // runs in the same dispatch.
  EXPECT_EQ(log_, (Log{"self", "oldest"}));
  log_.clear();
  EXPECT_EQ(SendPopulate(app_), eventNotHandledErr);
  EXPECT_EQ(log_, Log{"oldest"});
  (void)oldestRef;
}

TEST_F(EventsTest, AHandlerInstalledDuringADispatchWaitsForTheNextEvent) {
  Probe *late = NewProbe("late", noErr);
  Probe *installer = NewProbe("installer");
  // The install happens only on the first send. There, "installer" is logged first, so log_ holds
  // one entry when the action runs. On the second send, "installer" does not run at all.
  installer->action = [&](EventHandlerCallRef, EventRef) {
    if (log_.size() == 1) Install(app_, late);
    return static_cast<OSStatus>(eventNotHandledErr);
  };
  Install(app_, installer);
  // "late" is newer than "installer", so it would have run first if it had joined this dispatch.
  // It did not.
  EXPECT_EQ(SendPopulate(app_), eventNotHandledErr);
  EXPECT_EQ(log_, Log{"installer"});
  // log_ was not cleared. "late", now the newest, answers noErr and ends the dispatch before
  // "installer" runs, so the log gains only "late".
  EXPECT_EQ(SendPopulate(app_), noErr);
  EXPECT_EQ(log_, (Log{"installer", "late"}));
}

TEST_F(EventsTest, CallNextEventHandlerRunsTheRestOnceAndTheCallersAnswerEndsTheDispatch) {
  Install(app_, NewProbe("app", noErr));
  EventTargetRef window = NewTarget(nullptr);
  Install(window, NewProbe("older"));
  Probe *newest = NewProbe("newest");
  EventHandlerCallRef kept = nullptr;
  // This starts at 1, a status none of these calls returns, so an unchanged value shows that
  // CallNextEventHandler never ran.
  OSStatus nextResult = 1;
  newest->action = [&](EventHandlerCallRef call, EventRef event) {
    kept = call;
    // This runs "older", then the application's probe, whose noErr comes back here as nextResult.
    nextResult = CallNextEventHandler(call, event);
    return static_cast<OSStatus>(eventNotHandledErr); // handled below, so this is final
  };
  Install(window, newest);
  // The send reports `newest`'s own eventNotHandledErr, not the application's noErr. The log shows
  // that "older" and "app" each ran once, with no second pass after CallNextEventHandler.
  EXPECT_EQ(SendPopulate(window), eventNotHandledErr);
  EXPECT_EQ(nextResult, noErr);
  EXPECT_EQ(log_, (Log{"newest", "older", "app"}));
  Event e = MakeEvent(kEventClassMenu, kEventMenuPopulate);
  // `kept` is used after its dispatch has returned.
  EXPECT_EQ(CallNextEventHandler(kept, e.get()), paramErr) << "the call is over";
}

// `desired` and `bufferSize` are passed to GetEventParameter. `copied` says whether the buffer
// should then hold the stored pointer's bytes.
struct ParamCase {
  const char *name;
  EventParamType desired;
  ByteCount bufferSize;
  OSStatus err;
  bool copied;
};

class EventParameterTest : public EventsTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(EventParameterTest, TypeAndSizeAreCheckedAndNothingIsTruncated) {
  const ParamCase &c = GetParam();
  Event e = MakeEvent(kEventClassMenu, kEventMenuPopulate);
  // This pointer value is only stored and compared bytewise. Its distinct bytes make a partial
  // copy visible.
  MenuRef menu = reinterpret_cast<MenuRef>(static_cast<uintptr_t>(0x1122334455667788ull));
  ASSERT_EQ(SetEventParameter(e.get(), kEventParamDirectObject, typeMenuRef, sizeof menu, &menu),
            noErr);
  // 16 bytes covers every buffer size the rows ask for, and the 0xEE fill shows any byte
  // GetEventParameter writes.
  unsigned char buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  EventParamType actualType = 0;
  ByteCount actualSize = 0;
  EXPECT_EQ(GetEventParameter(e.get(), kEventParamDirectObject, c.desired, &actualType,
                              c.bufferSize, &actualSize, buffer),
            c.err);
  if (c.copied) {
    EXPECT_EQ(std::memcmp(buffer, &menu, sizeof menu), 0);
  } else {
    for (unsigned char b : buffer)
      EXPECT_EQ(b, 0xEE) << "the buffer stays untouched";
  }
  // Except on a type mismatch, the outputs report the stored type and its full size, even when the
  // buffer was too small to receive it.
  if (c.err != errAEWrongDataType) {
    EXPECT_EQ(actualType, static_cast<EventParamType>(typeMenuRef));
    EXPECT_EQ(actualSize, sizeof(MenuRef));
  }
}

// In size_of_the_32_bit_platform, a 4-byte buffer is smaller than sizeof(MenuRef) on 8-byte
// pointers, so the call fails and copies nothing rather than a truncated pointer. In wildcard,
// typeWildCard accepts the stored type.
INSTANTIATE_TEST_SUITE_P(Cases, EventParameterTest,
                         ::testing::ValuesIn(std::vector<ParamCase>{
                             {"exact_size", typeMenuRef, sizeof(MenuRef), noErr, true},
                             {"larger_buffer", typeMenuRef, 16, noErr, true},
                             {"size_of_the_32_bit_platform", typeMenuRef, 4, paramErr, false},
                             {"wildcard", typeWildCard, sizeof(MenuRef), noErr, true},
                             {"other_type", typeHICommand, 16, errAEWrongDataType, false},
                         }),
                         vantlow_test::RowName());

TEST_F(EventsTest, ParametersAreReplacedByNameAndMissingOnesReported) {
  Event e = MakeEvent(kEventClassCommand, kEventCommandProcess);
  HICommand first = {0, kHICommandCancel, {nullptr, 0}};
  // This differs from `first` in both command and item index, so the read below shows which value
  // survived.
  HICommand second = {0, kHICommandOK, {nullptr, 3}};
  ASSERT_EQ(
      SetEventParameter(e.get(), kEventParamDirectObject, typeHICommand, sizeof first, &first),
      noErr);
  // Setting the same parameter name again replaces the value rather than adding a second one.
  ASSERT_EQ(
      SetEventParameter(e.get(), kEventParamDirectObject, typeHICommand, sizeof second, &second),
      noErr);
  HICommand got = {};
  // Null actualType and actualSize outputs are accepted.
  EXPECT_EQ(GetEventParameter(e.get(), kEventParamDirectObject, typeHICommand, nullptr, sizeof got,
                              nullptr, &got),
            noErr);
  EXPECT_EQ(got.commandID, static_cast<UInt32>(kHICommandOK));
  EXPECT_EQ(got.menu.menuItemIndex, 3);
  ByteCount size = 0;
  EXPECT_EQ(
      GetEventParameter(e.get(), kEventParamDirectObject, typeWildCard, nullptr, 0, &size, nullptr),
      noErr)
      << "no buffer: only the size is asked";
  EXPECT_EQ(size, sizeof(HICommand));
  // kEventParamKeyCode was never set on this event.
  EXPECT_EQ(GetEventParameter(e.get(), kEventParamKeyCode, typeUInt32, nullptr, sizeof got, nullptr,
                              &got),
            eventParameterNotFoundErr);
  // A nonzero size with no data is refused, and so is a null event.
  EXPECT_EQ(SetEventParameter(e.get(), kEventParamKeyCode, typeUInt32, 4, nullptr), paramErr);
  EXPECT_EQ(SetEventParameter(nullptr, kEventParamKeyCode, typeUInt32, 0, nullptr), paramErr);
}

// The plug-in frame's path: the host sends a populate event carrying the
// menu to the application target, and the handler edits that menu.
TEST_F(EventsTest, APopulateEventCarriesTheMenuToTheHandler) {
  MenuRef menu = nullptr;
  ASSERT_EQ(CreateNewMenu(1, 0, &menu), noErr);
  // The menu gets two items. The handler deletes the last one (index CountMenuItems, here 2, since
  // item indexes start at 1), leaving one.
  ASSERT_EQ(AppendMenuItemTextWithCFString(menu, CFSTR("Dummy"), 0, 2000, nullptr), noErr);
  ASSERT_EQ(AppendMenuItemTextWithCFString(menu, CFSTR("**id-0**"), 0, 0, nullptr), noErr);
  Probe *populate = NewProbe("populate");
  // This lambda captures nothing. It returns DeleteMenuItem's status, which becomes the send's
  // result when the deletion succeeds.
  populate->action = [](EventHandlerCallRef, EventRef event) -> OSStatus {
    if (GetEventKind(event) != kEventMenuPopulate) return eventNotHandledErr;
    MenuRef got = nullptr;
    OSStatus err = GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr,
                                     sizeof got, nullptr, &got);
    if (err != noErr) return eventNotHandledErr;
    return DeleteMenuItem(got, CountMenuItems(got));
  };
  Install(app_, populate);

  Event e = MakeEvent(kEventClassMenu, kEventMenuPopulate);
  ASSERT_EQ(SetEventParameter(e.get(), kEventParamDirectObject, typeMenuRef, sizeof menu, &menu),
            noErr);
  EXPECT_EQ(SendEventToEventTarget(e.get(), app_), noErr);
  EXPECT_EQ(CountMenuItems(menu), 1);
  ReleaseMenu(menu);
}

TEST_F(EventsTest, EventsAreCountedReferencesThatKnowTheirClassAndKind) {
  EventRef e = nullptr;
  // The time 12.5 is stored and must read back exactly.
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 12.5, 0, &e), noErr);
  EXPECT_EQ(GetEventClass(e), static_cast<UInt32>(kEventClassCommand));
  EXPECT_EQ(GetEventKind(e), static_cast<UInt32>(kEventCommandProcess));
  EXPECT_EQ(GetEventTime(e), 12.5);
  // RetainEvent returns its argument and raises the count from 1 to 2.
  EXPECT_EQ(RetainEvent(e), e);
  EXPECT_EQ(GetEventRetainCount(e), 2u);
  ReleaseEvent(e);
  EXPECT_EQ(GetEventRetainCount(e), 1u);
  // This drops the last reference, and `e` is not used after it.
  ReleaseEvent(e);
  // The getters and ReleaseEvent accept a null event.
  EXPECT_EQ(GetEventClass(nullptr), 0u);
  ReleaseEvent(nullptr);

  // This starts non-null, so the test can see that the failing CreateEvent below writes null.
  EventRef none = reinterpret_cast<EventRef>(1);
  EXPECT_EQ(CreateEvent(nullptr, kEventClassMenu, 9, 0, 0, nullptr), paramErr);
  // A non-null allocator argument is refused here, and the output is still cleared.
  EXPECT_EQ(CreateEvent(reinterpret_cast<CFAllocatorRef>(8), kEventClassMenu, 9, 0, 0, &none),
            paramErr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(EventsTest, InstallRefusesMissingArgumentsAndLeavesNoHandler) {
  EventTypeSpec eventType = {kEventClassMenu, kEventMenuPopulate};
  // Each row leaves out one required argument.
  struct Case {
    const char *name;
    EventTargetRef target;
    EventHandlerUPP upp;
    ItemCount count;
    const EventTypeSpec *list;
  } cases[] = {{"no_target", nullptr, upp_, 1, &eventType},
               {"no_upp", app_, nullptr, 1, &eventType},
               {"no_list", app_, upp_, 1, nullptr}};
  for (const Case &c : cases) {
    // The ref is preset non-null to show that a refused install writes null to it.
    EventHandlerRef ref = reinterpret_cast<EventHandlerRef>(1);
    EXPECT_EQ(InstallEventHandler(c.target, c.upp, c.count, c.list, nullptr, &ref), paramErr)
        << c.name;
    EXPECT_EQ(ref, nullptr) << c.name;
  }
  EXPECT_EQ(VPEventTargetCountHandlers(app_), 0u);
  // A null procedure gives no UPP, and a null event cannot be sent.
  EXPECT_EQ(NewEventHandlerUPP(nullptr), nullptr);
  EXPECT_EQ(SendEventToEventTarget(nullptr, app_), paramErr);
}

// What the plug-in frame and the modal dialog do, with every allocation
// failing in turn: each call fails with its documented result and nothing
// is left installed or allocated.
TEST(EventsSweep, InstallingAndSendingFailCleanlyAtEveryAllocation) {
  vantlow_test::SweepAllocationFailures(
      [](long) {
        Log log;
        // The probe answers noErr, so a send that reaches it is handled.
        Probe probe{"h", &log, noErr, {}};
        // Any of these three may come back null when an allocation fails. Each is checked before
        // use.
        EventTargetRef app = GetApplicationEventTarget();
        EventHandlerUPP upp = NewEventHandlerUPP(ProbeHandler);
        EventTargetRef window = VPEventTargetCreate(app);
        EventHandlerRef ref = nullptr;
        EventRef event = nullptr;
        // A missing app target, UPP or window counts as memFullErr. Each later step runs only
        // while `err` is still noErr.
        OSStatus err = app && upp && window ? noErr : memFullErr;
        EventTypeSpec eventType = {kEventClassCommand, kEventCommandProcess};
        if (err == noErr) {
          err = InstallEventHandler(app, upp, 1, &eventType, &probe, &ref);
          // An install may fail only for memory, and then it must leave `ref` null.
          EXPECT_TRUE(err == noErr || err == memFullErr) << err;
          if (err != noErr) {
            EXPECT_EQ(ref, nullptr);
          }
        }
        if (err == noErr)
          err = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
        HICommand command = {0, kHICommandOK, {nullptr, 0}};
        if (err == noErr)
          err = SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command,
                                  &command);
        if (err == noErr) {
          // The window is a child of the application and has no handlers of its own, so the event
          // reaches the application's probe.
          EXPECT_EQ(SendEventToEventTarget(event, window), noErr);
          EXPECT_EQ(log, Log{"h"});
        }
        EXPECT_TRUE(err == noErr || err == memFullErr) << err;
        // `event` may still be null here. ReleaseEvent(nullptr) is accepted, as
        // EventsAreCountedReferencesThatKnowTheirClassAndKind checks.
        ReleaseEvent(event);
        if (ref) {
          EXPECT_EQ(RemoveEventHandler(ref), noErr);
        }
        VPEventTargetDispose(window);
        DisposeEventHandlerUPP(upp);
        // Whichever step failed, no handler may remain on the application target.
        if (app) {
          EXPECT_EQ(VPEventTargetCountHandlers(app), 0u);
        }
      },
      false);
}

} // namespace
