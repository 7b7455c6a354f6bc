// The Menu Manager: reference-counted menus of items (text, command ID,
// attributes, submenu). The host builds them from the plug-in's command list
// and the plug-in changes them while they are open, so every change either
// completes or leaves the menu as it was.
#include <Carbon/Menus.h>

#include <algorithm>
#include <utility>

#include "base/alloc.h"
#include "base/counted.h"
#include "text/cf_string_internal.h"

namespace {

// A reference to a submenu held by an item; released with the item.
class SubmenuRef {
public:
  SubmenuRef() noexcept = default;
  SubmenuRef(const SubmenuRef &) = delete;
  SubmenuRef &operator=(const SubmenuRef &) = delete;
  // Moving hands the pointer over and leaves the source null, so only one SubmenuRef ever releases
  // a given reference.
  SubmenuRef(SubmenuRef &&o) noexcept : menu_(std::exchange(o.menu_, nullptr)) {}
  SubmenuRef &operator=(SubmenuRef &&o) noexcept {
    // The previous menu moves into a local and is released only when that local is destroyed on
    // return, after menu_ already holds the new pointer.
    SubmenuRef old(std::move(*this));
    menu_ = std::exchange(o.menu_, nullptr);
    return *this;
  }
  // Gives up the one reference this holder owns; a null holder releases nothing.
  ~SubmenuRef() {
    if (menu_) ReleaseMenu(menu_);
  }
  // Holds menu, which the caller has retained.
  void Reset(MenuRef menu) noexcept {
    // Takes over the caller's reference without retaining again, then releases the old one on
    // return, in the same order as move assignment.
    SubmenuRef old(std::move(*this));
    menu_ = menu;
  }
  MenuRef get() const noexcept { return menu_; }

private:
  MenuRef menu_ = nullptr;
};

// One entry of a menu; it can be moved but not copied, because SubmenuRef cannot be copied.
struct MenuItem {
  vp::String16 text;
  MenuCommand command = 0;
  MenuItemAttributes attributes = 0;
  SubmenuRef submenu;
};

} // namespace

// Items are stored 0-based in items while every public call numbers them from 1.
struct OpaqueMenuRef : vp::Counted<0x4D656E75> { // 'Menu'
  OpaqueMenuRef(MenuID menuID, MenuAttributes menuAttributes) noexcept
      : id(menuID), attributes(menuAttributes) {}
  MenuID id;
  MenuAttributes attributes;
  vp::Vector<MenuItem> items;
};

namespace {

// The menu behind a handle, or null for null or a handle that is not a live
// menu.
OpaqueMenuRef *Menu(MenuRef ref) noexcept {
  return vp::Live(ref);
}

// The item at a 1-based index, or null.
MenuItem *ItemAt(OpaqueMenuRef *menu, MenuItemIndex index) noexcept {
  // 1-based: with three items, index 3 maps to items[2], and both 0 and 4 give null.
  if (index < 1 || index > menu->items.size()) return nullptr;
  return &menu->items[index - 1u];
}

// A copy of a CFString's units. False when cf is not a string. Throws
// std::bad_alloc.
bool CopyText(CFStringRef cf, vp::String16 *out) {
  const vp::String16 *units = vp::Units(cf);
  if (!units) return false;
  *out = *units;
  return true;
}

// Whether target is menu or one of the menus below it.
bool Reaches(const OpaqueMenuRef *menu, const OpaqueMenuRef *target) noexcept {
  // Depth-first over every submenu; it ends because SetMenuItemHierarchicalMenu never lets a cycle
  // form.
  if (menu == target) return true;
  for (const MenuItem &item : menu->items)
    if (item.submenu.get() && Reaches(item.submenu.get(), target)) return true;
  return false;
}

// Inserts a new item at a 0-based position. On failure the menu is unchanged.
OSStatus InsertItem(OpaqueMenuRef *menu, std::size_t position, CFStringRef text,
                    MenuItemAttributes attributes, MenuCommand command) noexcept {
  // The count is checked before anything is allocated, so a full menu fails at once and stays
  // untouched.
  if (menu->items.size() >= kVPMenuItemLimit) return memFullErr;
  return vp::Edge(static_cast<OSStatus>(memFullErr), [&]() -> OSStatus {
    // The item is built completely before insert, so a failure while copying the text leaves the
    // menu as it was.
    MenuItem item;
    if (!CopyText(text, &item.text)) return paramErr;
    item.command = command;
    item.attributes = attributes;
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position),
                       std::move(item));
    return noErr;
  });
}

} // namespace

extern "C" {

OSStatus CreateNewMenu(MenuID inMenuID, MenuAttributes inMenuAttributes,
                       MenuRef *outMenuRef) noexcept {
  // Without somewhere to put the result nothing is created.
  if (!outMenuRef) return paramErr;
  *outMenuRef = nullptr;
  // The output was cleared above, so a failed allocation leaves the caller with null.
  return vp::Edge(static_cast<OSStatus>(memFullErr), [&]() -> OSStatus {
    *outMenuRef = vp::New<OpaqueMenuRef>(inMenuID, inMenuAttributes);
    return noErr;
  });
}

OSStatus RetainMenu(MenuRef inMenu) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  vp::Retain(menu);
  return noErr;
}

OSStatus ReleaseMenu(MenuRef inMenu) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  vp::Release(menu);
  return noErr;
}

void DisposeMenu(MenuRef theMenu) noexcept {
  // Null is ignored; any other handle goes through ReleaseMenu, and its status is dropped.
  if (theMenu) ReleaseMenu(theMenu);
}

ItemCount GetMenuRetainCount(MenuRef inMenu) noexcept {
  // The raw handle is passed straight to RetainCount, without the Menu check the other calls make.
  return vp::RetainCount(inMenu);
}

MenuID GetMenuID(MenuRef menu) noexcept {
  OpaqueMenuRef *m = Menu(menu);
  return m ? m->id : 0;
}

UInt16 CountMenuItems(MenuRef theMenu) noexcept {
  OpaqueMenuRef *menu = Menu(theMenu);
  // The cast to UInt16 relies on the item count staying within kVPMenuItemLimit, which InsertItem
  // enforces.
  return menu ? static_cast<UInt16>(menu->items.size()) : 0;
}

OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef inString,
                                        MenuItemAttributes inAttributes, MenuCommand inCommandID,
                                        MenuItemIndex *outNewItem) noexcept {
  OpaqueMenuRef *m = Menu(menu);
  if (!m || !inString) return paramErr;
  OSStatus err = InsertItem(m, m->items.size(), inString, inAttributes, inCommandID);
  // The new item is last, so its 1-based index is the new size: two items plus one append gives
  // index 3.
  if (err == noErr && outNewItem) *outNewItem = static_cast<MenuItemIndex>(m->items.size());
  return err;
}

OSStatus InsertMenuItemTextWithCFString(MenuRef menu, CFStringRef inString,
                                        MenuItemIndex inAfterItem, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID) noexcept {
  OpaqueMenuRef *m = Menu(menu);
  if (!m || !inString) return paramErr;
  // inAfterItem 0 inserts at the front; a value past the end is clamped and appends. With three
  // items, 2 gives position 2, so the new item becomes item 3.
  const std::size_t position = std::min<std::size_t>(inAfterItem, m->items.size());
  return InsertItem(m, position, inString, inAttributes, inCommandID);
}

OSStatus DeleteMenuItem(MenuRef theMenu, MenuItemIndex item) noexcept {
  OpaqueMenuRef *menu = Menu(theMenu);
  if (!menu) return paramErr;
  if (!ItemAt(menu, item)) return menuItemNotFoundErr;
  // Move the item out first: releasing its submenu happens after the menu
  // is consistent again.
  MenuItem removed = std::move(menu->items[item - 1u]);
  // item - 1 converts the checked 1-based index; the moved-out slot is erased before removed goes
  // out of scope.
  menu->items.erase(menu->items.begin() + (item - 1));
  return noErr;
}

OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem,
                                    CFStringRef *outString) noexcept {
  if (!outString) return paramErr;
  *outString = nullptr;
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  const MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  const vp::String16 &text = item->text;
  // The caller owns the new string; every failure path leaves *outString null because it was
  // cleared first.
  CFStringRef copy = CFStringCreateWithCharacters(
      nullptr, reinterpret_cast<const UniChar *>(text.data()), static_cast<CFIndex>(text.size()));
  if (!copy) return memFullErr;
  *outString = copy;
  return noErr;
}

OSStatus SetMenuItemTextWithCFString(MenuRef inMenu, MenuItemIndex inItem,
                                     CFStringRef inString) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu || !inString) return paramErr;
  MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  // The new text is copied into a local and only swapped in once the copy succeeds, so a failure
  // keeps the old text.
  return vp::Edge(static_cast<OSStatus>(memFullErr), [&]() -> OSStatus {
    vp::String16 text;
    if (!CopyText(inString, &text)) return paramErr;
    item->text.swap(text);
    return noErr;
  });
}

OSErr GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem,
                           MenuCommand *outCommandID) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu || !outCommandID) return paramErr;
  const MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  *outCommandID = item->command;
  return noErr;
}

OSErr SetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand inCommandID) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  item->command = inCommandID;
  return noErr;
}

OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item,
                               MenuItemAttributes *outAttributes) noexcept {
  OpaqueMenuRef *m = Menu(menu);
  if (!m || !outAttributes) return paramErr;
  const MenuItem *it = ItemAt(m, item);
  if (!it) return menuItemNotFoundErr;
  *outAttributes = it->attributes;
  return noErr;
}

OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex item,
                                  MenuItemAttributes setTheseAttributes,
                                  MenuItemAttributes clearTheseAttributes) noexcept {
  OpaqueMenuRef *m = Menu(menu);
  if (!m) return paramErr;
  MenuItem *it = ItemAt(m, item);
  if (!it) return menuItemNotFoundErr;
  // Clearing is applied last and so wins for a bit named in both: attributes 0, set 0x3 and clear
  // 0x1 give 0x2.
  it->attributes = (it->attributes | setTheseAttributes) & ~clearTheseAttributes;
  return noErr;
}

OSStatus SetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem,
                                     MenuRef inHierMenu) noexcept {
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  OpaqueMenuRef *sub = nullptr;
  if (inHierMenu) {
    sub = Menu(inHierMenu);
    if (!sub) return paramErr;
  }
  MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  // Reaches is also true when sub is menu itself; the test runs before any retain, so a refusal
  // changes nothing.
  if (sub && Reaches(sub, menu)) return paramErr; // would make a cycle
  // The item's own reference is retained before Reset releases the previous submenu. Setting the
  // same submenu again therefore leaves its count where it was, and a null sub just clears the
  // item.
  if (sub) RetainMenu(sub);
  item->submenu.Reset(sub);
  return noErr;
}

OSStatus GetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem,
                                     MenuRef *outHierMenu) noexcept {
  if (!outHierMenu) return paramErr;
  *outHierMenu = nullptr;
  OpaqueMenuRef *menu = Menu(inMenu);
  if (!menu) return paramErr;
  const MenuItem *item = ItemAt(menu, inItem);
  if (!item) return menuItemNotFoundErr;
  *outHierMenu = item->submenu.get();
  return noErr;
}

} // extern "C"
