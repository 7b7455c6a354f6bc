// The command list the plug-ins filled, as the Contextual Menu Manager
// takes it: its item records read back as plain items (to print or to
// choose from), or turned into Menu Manager menus (to open as a user
// would); and a Menu Manager menu read back the same way. Command lists come
// from plug-ins, so every record is checked before use and a malformed one
// is reported with where it sits.
//
// Item records of a command list, as plug-ins build them:
//   'pnam'  the text: 'utxt' (UTF-16, this machine's byte order), 'itxt'
//           (script code, language code, text in that script's encoding), or
//           anything the Apple Event Manager can coerce to 'utxt' ('TEXT')
//   'cmcd'  the command ID (typeSInt32); absent: 0
//   'cmat'  the menu item attributes (typeSInt32); absent: 0
//   'cmsb'  a submenu: a list of item records
#pragma once

#include <string>
#include <vector>

#include <Carbon/Carbon.h>

#include "holders.h"

namespace vantlow::host {

// One item, as a user sees it.
struct MenuItem {
  // The text as UTF-8. What is not text (a lone surrogate, from a file name
  // that is not UTF-8) shows as U+FFFD.
  std::string text;
  UInt32 command = 0;
  UInt32 attributes = 0; // kMenuItemAttrSeparator, kMenuItemAttrSectionHeader, ...
  bool hasSubmenu = false;
  std::vector<MenuItem> submenu;

  bool operator==(const MenuItem &) const = default;
};

// Reads the item records of a command list as they are, submenus included,
// without making menus (what ExamineContext built). On a malformed record
// the result is its error, *problem (may be null) says which item and why,
// and *items holds what was read before it.
OSStatus ReadCommandList(const AEDescList &commandList, std::vector<MenuItem> *items /* OUT */,
                         std::string *problem /* OUT, may be null */);

// Turns a command list into a new Menu Manager menu: one item per record,
// with its text, command ID and attributes, and a submenu of its own for
// each 'cmsb'. On failure (a malformed record, as above, or memFullErr)
// *menu holds nothing.
OSStatus BuildMenu(const AEDescList &commandList, MenuHolder *menu /* OUT */,
                   std::string *problem /* OUT, may be null */);

// Reads a Menu Manager menu, submenus included. memFullErr or the Menu
// Manager's error; *items then holds what was read before.
OSStatus ReadMenu(MenuRef menu, std::vector<MenuItem> *items /* OUT */);

} // namespace vantlow::host
