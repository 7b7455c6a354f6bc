// Submenus opened through the populate event (see menu_open.h).
#include "menu_open.h"

#include <cstdio>

#include "holders.h"

namespace vantlow::host {

OSStatus PopulateMenu(MenuRef menu) {
  if (!menu) return paramErr;
  EventRef created = nullptr;
  OSStatus err =
      CreateEvent(nullptr, kEventClassMenu, kEventMenuPopulate, 0, kEventAttributeNone, &created);
  EventHolder event(created);
  if (err != noErr) return err;
  err = SetEventParameter(created, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
  if (err != noErr) return err;
  // The target cannot be had only when the platform runs short of memory;
  // sending to no target would misreport that as a bad parameter.
  EventTargetRef target = GetApplicationEventTarget();
  if (!target) return memFullErr;
  VPCancelLatchClear();
  err = SendEventToEventTarget(created, target);
  std::fflush(stdout);
  return err;
}

OSStatus OpenAllSubmenus(MenuRef menu) {
  // The count is asked afresh: a populate may change the menu above it.
  for (MenuItemIndex index = 1; index <= CountMenuItems(menu); ++index) {
    MenuRef lent = nullptr;
    if (GetMenuItemHierarchicalMenu(menu, index, &lent) != noErr || !lent) continue;
    // Held while it is opened, in case a handler takes it off its item.
    RetainMenu(lent);
    MenuHolder submenu(lent);
    OSStatus err = PopulateMenu(lent);
    if (err != noErr && err != eventNotHandledErr) return err;
    err = OpenAllSubmenus(lent);
    if (err != noErr) return err;
  }
  return noErr;
}

} // namespace vantlow::host
