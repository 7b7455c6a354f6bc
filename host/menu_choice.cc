// Which item of a menu a user means (see menu_choice.h).
#include "menu_choice.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "display_text.h"
#include "words.h"

namespace vantlow::host {
namespace {

// One word of --choose and the command ID it stands for.
struct Keyword {
  std::string_view word;
  UInt32 command;
};

// Matched by KeywordCommand with exact, case-sensitive comparison in table order; each word
// appears once, so the first match is the only one.
constexpr Keyword kKeywords[] = {{"count", 2000}, {"total", 2001}, {"data", 2002},
                                 {"rsrc", 2003},  {"all", 2004},   {"setup", 2010}};

// Calls visit for every item, depth first; stops when visit returns true
// and returns true then.
bool Walk(const std::vector<MenuItem> &items, ItemPath *path,
          const std::function<bool(const MenuItem &, const ItemPath &)> &visit) {
  // path holds the index at each level down to the current item. When visit returns true the pop
  // is skipped, so the caller's path is left naming the found item, which FindItem depends on.
  for (size_t i = 0; i < items.size(); ++i) {
    path->push_back(i);
    if (visit(items[i], *path)) return true;
    if (items[i].hasSubmenu && Walk(items[i].submenu, path, visit)) return true;
    path->pop_back();
  }
  return false;
}

// A command ID written in decimal (an optional '-' and digits only).
bool ParseCommandID(const std::string &text, UInt32 *command) {
  if (text.empty()) return false;
  // A single leading '-' is allowed, but "-" on its own or an empty string is not a command ID.
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Values from INT32_MIN to UINT32_MAX pass and are cast to UInt32, so "-1" becomes 4294967295,
  // the same bits as SInt32 -1. ERANGE catches digit strings too long for long long.
  if (errno == ERANGE || value < INT32_MIN || value > UINT32_MAX) return false;
  *command = static_cast<UInt32>(value);
  return true;
}

} // namespace

bool IsChoosable(const MenuItem &item) {
  constexpr UInt32 kNotChosen = kMenuItemAttrSeparator | kMenuItemAttrSectionHeader |
                                kMenuItemAttrDisabled | kMenuItemAttrHidden;
  return !item.hasSubmenu && (item.attributes & kNotChosen) == 0;
}

// Each index picks an item in the current level, via at(), which throws on a bad index, and then
// descends into that item's submenu.
const MenuItem &ItemAt(const std::vector<MenuItem> &menu, const ItemPath &path) {
  const std::vector<MenuItem> *level = &menu;
  const MenuItem *item = nullptr;
  for (size_t index : path) {
    item = &level->at(index);
    level = &item->submenu;
  }
  return *item;
}

std::vector<ItemPath> ChoosableItems(const std::vector<MenuItem> &menu) {
  std::vector<ItemPath> found;
  ItemPath path;
  // The visitor always returns false, so every item, submenus included, is visited.
  Walk(menu, &path, [&](const MenuItem &item, const ItemPath &at) {
    if (IsChoosable(item)) found.push_back(at);
    return false;
  });
  return found;
}

bool KeywordCommand(std::string_view keyword, UInt32 *command) {
  for (const Keyword &k : kKeywords) {
    if (k.word == keyword) {
      *command = k.command;
      return true;
    }
  }
  return false;
}

bool FindItem(const std::vector<MenuItem> &menu, const std::string &what, ItemPath *path,
              std::string *problem) {
  UInt32 command = 0;
  const bool keyword = KeywordCommand(what, &command);
  // A keyword takes precedence over digits. Any all-digit text is taken as a command ID, so an
  // item whose text is only digits is never matched by its text.
  const bool byCommand = keyword || ParseCommandID(what, &command);
  ItemPath at;
  bool found = Walk(menu, &at, [&](const MenuItem &item, const ItemPath &) {
    return IsChoosable(item) && (byCommand ? item.command == command : item.text == what);
  });
  if (found) {
    *path = at;
    return true;
  }
  const std::string shown = PrintableText(what);
  if (keyword) {
    *problem = Format(Tr("the menu has no item for '%s' (command %lu)"), shown.c_str(),
                      static_cast<unsigned long>(command));
  } else if (byCommand) {
    *problem =
        Format(Tr("the menu has no item with command %lu"), static_cast<unsigned long>(command));
  } else {
    // A second walk ignores choosability, to tell an item that exists but cannot be chosen from
    // text that no item has.
    at.clear();
    bool named =
        Walk(menu, &at, [&](const MenuItem &item, const ItemPath &) { return item.text == what; });
    *problem = named ? Format(Tr("the item '%s' cannot be chosen"), shown.c_str())
                     : Format(Tr("no item of the menu reads '%s'"), shown.c_str());
  }
  return false;
}

} // namespace vantlow::host
