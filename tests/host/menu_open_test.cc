// Opening submenus (menu_open.h): the populate event goes to the
// application target, depth first, once per submenu, and never with the
// cancel latch left set from an earlier key.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <vector>

#include "command_list.h"
#include "command_records.h"
#include "menu_items.h"
#include "menu_open.h"
#include "test_support.h"

namespace {

using namespace vantlow::host;
using namespace vantlow_test;

// Filled by FillOnPopulate: menus in the order the events came, and whether the cancel latch was
// set during each one.
struct PopulateLog {
  std::vector<MenuRef> menus;
  std::vector<bool> latchSet;
};

// Reads the menu from the event's direct object, returning eventNotHandledErr if it has none. It
// logs the menu and the latch, then appends item "filled" with command 99. That added item at the
// end of each submenu is how the expected menus show which submenus were populated.
OSStatus FillOnPopulate(EventHandlerCallRef, EventRef event, void *userData) {
  auto *log = static_cast<PopulateLog *>(userData);
  MenuRef menu = nullptr;
  if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                        &menu) != noErr)
    return eventNotHandledErr;
  log->menus.push_back(menu);
  log->latchSet.push_back(VPCancelLatchIsSet());
  AppendMenuItemTextWithCFString(menu, CFSTR("filled"), 0, 99, nullptr);
  return noErr;
}

// The commands nest A > inner > deep, then plain, then B > plain, so a depth-first order must
// reach inner before B.
TEST_F(MenuSide, SubmenusAreOpenedDepthFirstThroughTheApplicationTarget) {
  Record deep, inner, a, b, plain;
  deep.Name(typeUnicodeText, Utxt(u"deep")).Number(keyContextualMenuCommandID, 3);
  AEDescHolder deepList = List({deep.desc.get()});
  inner.Name(typeUnicodeText, Utxt(u"inner")).Param(keyContextualMenuSubmenu, *deepList.get());
  AEDescHolder aList = List({inner.desc.get()});
  a.Name(typeUnicodeText, Utxt(u"A")).Param(keyContextualMenuSubmenu, *aList.get());
  plain.Name(typeUnicodeText, Utxt(u"plain")).Number(keyContextualMenuCommandID, 1);
  AEDescHolder bList = List({plain.desc.get()});
  b.Name(typeUnicodeText, Utxt(u"B")).Param(keyContextualMenuSubmenu, *bList.get());
  // plain's record is used both at the top level and inside B.
  AEDescHolder commands = List({a.desc.get(), plain.desc.get(), b.desc.get()});
  MenuHolder menu;
  ASSERT_EQ(BuildMenu(*commands.get(), &menu, nullptr), noErr);

  // Nobody listens yet.
  EXPECT_EQ(PopulateMenu(menu.get()), eventNotHandledErr);
  // A null menu is rejected with paramErr, not sent as an event.
  EXPECT_EQ(PopulateMenu(nullptr), paramErr);

  PopulateLog log;
  EventHandlerUPP upp = NewEventHandlerUPP(FillOnPopulate);
  const EventTypeSpec populate = {kEventClassMenu, kEventMenuPopulate};
  EventHandlerRef handler = nullptr;
  // The handler is on the application target only, so events sent to any other target would not be
  // logged.
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), upp, 1, &populate, &log, &handler),
            noErr);
  VPCancelLatchSet(); // a key pressed earlier must not reach the plug-in
  // The latch is set before opening, and the log shows it clear in every handler call.
  EXPECT_EQ(OpenAllSubmenus(menu.get()), noErr);
  RemoveEventHandler(handler);
  DisposeEventHandlerUPP(upp);

  std::vector<MenuItem> shown;
  ASSERT_EQ(ReadMenu(menu.get(), &shown), noErr);
  const std::vector<MenuItem> expected = {
      Submenu("A", {Submenu("inner", {Item("deep", 3), Item("filled", 99)}), Item("filled", 99)}),
      Item("plain", 1), Submenu("B", {Item("plain", 1), Item("filled", 99)})};
  EXPECT_EQ(Describe(shown), Describe(expected));
  ASSERT_EQ(log.menus.size(), 3u) << "the top menu is not a submenu";
  MenuRef aMenu = nullptr, innerMenu = nullptr, bMenu = nullptr;
  // Item indices start at 1: A is item 1, plain item 2, and B item 3.
  GetMenuItemHierarchicalMenu(menu.get(), 1, &aMenu);
  GetMenuItemHierarchicalMenu(aMenu, 1, &innerMenu);
  GetMenuItemHierarchicalMenu(menu.get(), 3, &bMenu);
  // A, then its child inner, then B: depth first, once each, and never the top menu.
  EXPECT_EQ(log.menus, (std::vector<MenuRef>{aMenu, innerMenu, bMenu}));
  EXPECT_EQ(log.latchSet, (std::vector<bool>{false, false, false}));
}

} // namespace
