// Command lists read and turned into menus (see command_list.h). Each record
// is read and checked once (ReadRecord); reading into items and building
// menus both walk the records with ForEachRecord. What is wrong with a
// record is said in the user's language (words.h).
#include "command_list.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "utf8_text.h"
#include "words.h"

namespace vantlow::host {
namespace {

// One CoreFoundation reference, released when the holder goes.
struct CFReleaser {
  void operator()(const void *cf) const noexcept {
    if (cf) CFRelease(cf);
  }
};
using StringHolder = std::unique_ptr<std::remove_pointer_t<CFStringRef>, CFReleaser>;

// Deeper submenus than any menu a person can use: a record nested further is
// refused rather than followed down the stack.
constexpr int kMaxSubmenuDepth = 32;

// "'utxt'", or the code in hex when it is not four printable characters.
std::string FourCC(UInt32 code) {
  char text[16];
  bool printable = true;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (code >> shift) & 0xFF;
    printable = printable && c >= 0x20 && c < 0x7F;
  }
  if (printable) {
    std::snprintf(text, sizeof text, "'%c%c%c%c'", static_cast<char>(code >> 24),
                  static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                  static_cast<char>(code));
  } else {
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  }
  return text;
}

void Tell(std::string *problem, const std::string &where, const std::string &what) {
  // TRANSLATORS: the first %s says where in the plug-ins' list of items
  // (such as "item 2 > item 1"), the second what is wrong there.
  if (problem) *problem = Format(Tr("%s: %s"), where.c_str(), what.c_str());
}

// The encoding of 'itxt' text in the given script: the system encoding when
// it belongs to that script (the plug-in runs in this process and converted
// with it), else the script's own encoding; kCFStringEncodingInvalidId for
// a script we cannot read.
CFStringEncoding EncodingForScript(ScriptCode script) {
  const CFStringEncoding system = CFStringGetSystemEncoding();
  ScriptCode systemScript = -1;
  if (RevertTextEncodingToScriptInfo(system, &systemScript, nullptr, nullptr) == noErr &&
      systemScript == script)
    return system;
  if (script == smUnicodeScript) return kCFStringEncodingUTF8;
  if (script == smRoman) return kCFStringEncodingMacRoman;
  return kCFStringEncodingInvalidId;
}

// The text of a 'utxt' descriptor; null with *err set when it is malformed
// or memory runs out.
CFStringRef CopyUnicodeText(const AEDesc &desc, OSStatus *err, std::string *why) {
  const Size size = AEGetDescDataSize(&desc);
  if (size % 2 != 0) {
    *err = errAEWrongDataType;
    *why = Tr("its 'utxt' name has an odd number of bytes");
    return nullptr;
  }
  std::vector<UniChar> units(static_cast<size_t>(size) / 2);
  if (size > 0) {
    *err = AEGetDescData(&desc, units.data(), size);
    if (*err != noErr) {
      *why = Tr("its name cannot be read");
      return nullptr;
    }
  }
  CFStringRef text =
      CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size()));
  if (!text) *err = memFullErr;
  return text;
}

// The text of an 'itxt' descriptor: script code, language code, then the
// text in that script's encoding.
CFStringRef CopyIntlText(const AEDesc &desc, OSStatus *err, std::string *why) {
  const Size size = AEGetDescDataSize(&desc);
  constexpr Size kHeader = sizeof(ScriptCode) + sizeof(LangCode);
  if (size < kHeader) {
    *err = errAEWrongDataType;
    *why = Tr("its 'itxt' name is shorter than its script and language codes");
    return nullptr;
  }
  std::vector<UInt8> bytes(static_cast<size_t>(size));
  *err = AEGetDescData(&desc, bytes.data(), size);
  if (*err != noErr) {
    *why = Tr("its name cannot be read");
    return nullptr;
  }
  ScriptCode script = 0;
  std::memcpy(&script, bytes.data(), sizeof script);
  const CFStringEncoding encoding = EncodingForScript(script);
  if (encoding == kCFStringEncodingInvalidId) {
    *err = errAECoercionFail;
    *why = Format(Tr("its 'itxt' name is in script %d, which is not supported"),
                  static_cast<int>(script));
    return nullptr;
  }
  const UInt8 *text = bytes.data() + kHeader;
  const CFIndex length = static_cast<CFIndex>(size - kHeader);
  // UTF-8 goes through the file-name mapping: bytes that are not UTF-8
  // (a name made from a file name) survive and show as U+FFFD.
  CFStringRef result = encoding == kCFStringEncodingUTF8
                           ? VPStringCreateWithFileSystemBytes(nullptr, text, length)
                           : CFStringCreateWithBytes(nullptr, text, length, encoding, false);
  if (!result) {
    *err = errAECoercionFail;
    *why = Tr("its 'itxt' name is not valid text in its script's encoding");
  }
  return result;
}

// A typeSInt32 parameter, 0 when the record has none.
OSStatus GetNumber(const AERecord &record, AEKeyword key, UInt32 *value) {
  SInt32 number = 0;
  Size actual = 0;
  const OSStatus err =
      AEGetParamPtr(&record, key, typeSInt32, nullptr, &number, sizeof number, &actual);
  if (err == errAEDescNotFound) {
    *value = 0;
    return noErr;
  }
  if (err != noErr) return err;
  if (actual != sizeof number) return errAEWrongDataType;
  *value = static_cast<UInt32>(number);
  return noErr;
}

// One item record, read and checked.
struct RecordItem {
  StringHolder text;
  UInt32 command = 0;
  UInt32 attributes = 0;
  bool hasSubmenu = false;
  AEDescHolder submenu; // typeAEList when hasSubmenu
};

OSStatus ReadRecord(const AEDescList &list, long index, const std::string &where, RecordItem *item,
                    std::string *problem) {
  AEDescHolder record;
  OSStatus err = AEGetNthDesc(&list, index, typeAERecord, nullptr, record.get());
  if (err == memFullErr) return err;
  if (err != noErr) {
    Tell(problem, where, Tr("not an item record"));
    return err;
  }

  AEDescHolder name;
  err = AEGetParamDesc(record.get(), keyAEName, typeWildCard, name.get());
  if (err != noErr) {
    Tell(problem, where,
         err == errAEDescNotFound ? Tr("no name ('pnam')") : Tr("its name cannot be read"));
    return err;
  }
  std::string why;
  const DescType nameType = name.get()->descriptorType;
  if (nameType == typeUnicodeText) {
    item->text.reset(CopyUnicodeText(*name.get(), &err, &why));
  } else if (nameType == typeIntlText) {
    item->text.reset(CopyIntlText(*name.get(), &err, &why));
  } else {
    AEDescHolder unicode;
    err = AECoerceDesc(name.get(), typeUnicodeText, unicode.get());
    if (err == noErr) {
      item->text.reset(CopyUnicodeText(*unicode.get(), &err, &why));
    } else if (err != memFullErr) {
      why = Format(Tr("its name is of type %s, which is not text"), FourCC(nameType).c_str());
    }
  }
  if (!item->text) {
    if (err == noErr) err = memFullErr;
    if (err != memFullErr) Tell(problem, where, why);
    return err;
  }

  err = GetNumber(*record.get(), keyContextualMenuCommandID, &item->command);
  if (err == noErr) err = GetNumber(*record.get(), keyContextualMenuAttributes, &item->attributes);
  if (err != noErr) {
    if (err != memFullErr) Tell(problem, where, Tr("its command ID or attributes are not numbers"));
    return err;
  }

  err = AEGetParamDesc(record.get(), keyContextualMenuSubmenu, typeAEList, item->submenu.get());
  if (err == errAEDescNotFound) return noErr;
  if (err != noErr) {
    if (err != memFullErr) Tell(problem, where, Tr("its submenu ('cmsb') is not a list"));
    return err;
  }
  item->hasSubmenu = true;
  return noErr;
}

std::string ItemPlace(const std::string &parent, long index) {
  // TRANSLATORS: the place of an item in the plug-ins' list of items: the
  // item's number, after the place of the submenu that holds it.
  return parent.empty() ? Format(Tr("item %ld"), index)
                        : Format(Tr("%s > item %ld"), parent.c_str(), index);
}

OSStatus CountRecords(const AEDescList &list, const std::string &where, int depth, long *count,
                      std::string *problem) {
  if (depth > kMaxSubmenuDepth) {
    Tell(problem, where, Format(Tr("submenus nested more than %d deep"), kMaxSubmenuDepth));
    return paramErr;
  }
  *count = 0;
  OSStatus err = errAEWrongDataType;
  if (list.descriptorType == typeAEList) err = AECountItems(&list, count);
  if (err != noErr && err != memFullErr) {
    Tell(problem, where.empty() ? Tr("command list") : where, Tr("not a list of item records"));
  }
  return err;
}

// Reads the item records of a command list one after the other (the list
// and its depth checked first) and hands each to visit(record, place).
// Stops at the first error, of the reading or of visit, and returns it.
template <class Visit>
OSStatus ForEachRecord(const AEDescList &list, const std::string &where, int depth,
                       std::string *problem, Visit visit) {
  long count = 0;
  OSStatus err = CountRecords(list, where, depth, &count, problem);
  for (long index = 1; err == noErr && index <= count; ++index) {
    RecordItem record;
    const std::string place = ItemPlace(where, index);
    err = ReadRecord(list, index, place, &record, problem);
    if (err == noErr) err = visit(record, place);
  }
  return err;
}

OSStatus ReadRecords(const AEDescList &list, const std::string &where, int depth,
                     std::vector<MenuItem> *items, std::string *problem) {
  return ForEachRecord(
      list, where, depth, problem, [&](const RecordItem &record, const std::string &place) {
        MenuItem item;
        item.text = Utf8FromCFString(record.text.get());
        item.command = record.command;
        item.attributes = record.attributes;
        item.hasSubmenu = record.hasSubmenu;
        OSStatus err = noErr;
        if (record.hasSubmenu)
          err = ReadRecords(*record.submenu.get(), place, depth + 1, &item.submenu, problem);
        items->push_back(std::move(item));
        return err;
      });
}

// Menu IDs only tell menus apart when a person debugs the host.
MenuID NextMenuID() {
  static MenuID next = 0;
  return ++next;
}

OSStatus BuildInto(const AEDescList &list, const std::string &where, int depth, MenuRef menu,
                   std::string *problem) {
  return ForEachRecord(
      list, where, depth, problem, [&](const RecordItem &record, const std::string &place) {
        MenuItemIndex added = 0;
        OSStatus err = AppendMenuItemTextWithCFString(menu, record.text.get(), record.attributes,
                                                      record.command, &added);
        if (err != noErr || !record.hasSubmenu) return err;
        MenuRef created = nullptr;
        err = CreateNewMenu(NextMenuID(), 0, &created);
        MenuHolder submenu(created);
        if (err == noErr)
          err = BuildInto(*record.submenu.get(), place, depth + 1, created, problem);
        if (err == noErr) err = SetMenuItemHierarchicalMenu(menu, added, created);
        return err;
      });
}

} // namespace

OSStatus ReadCommandList(const AEDescList &commandList, std::vector<MenuItem> *items,
                         std::string *problem) {
  items->clear();
  return ReadRecords(commandList, "", 0, items, problem);
}

OSStatus BuildMenu(const AEDescList &commandList, MenuHolder *menu, std::string *problem) {
  menu->reset();
  MenuRef created = nullptr;
  OSStatus err = CreateNewMenu(NextMenuID(), 0, &created);
  MenuHolder built(created);
  if (err == noErr) err = BuildInto(commandList, "", 0, created, problem);
  if (err == noErr) *menu = std::move(built);
  return err;
}

OSStatus ReadMenu(MenuRef menu, std::vector<MenuItem> *items) {
  items->clear();
  if (!menu) return paramErr;
  const UInt16 count = CountMenuItems(menu);
  for (MenuItemIndex index = 1; index <= count; ++index) {
    MenuItem item;
    CFStringRef copied = nullptr;
    OSStatus err = CopyMenuItemTextAsCFString(menu, index, &copied);
    StringHolder text(copied);
    MenuCommand command = 0;
    MenuItemAttributes attributes = 0;
    MenuRef submenu = nullptr;
    if (err == noErr) err = GetMenuItemCommandID(menu, index, &command);
    if (err == noErr) err = GetMenuItemAttributes(menu, index, &attributes);
    if (err == noErr) err = GetMenuItemHierarchicalMenu(menu, index, &submenu);
    if (err != noErr) return err;
    item.text = Utf8FromCFString(text.get());
    item.command = command;
    item.attributes = attributes;
    if (submenu) {
      item.hasSubmenu = true;
      err = ReadMenu(submenu, &item.submenu);
      if (err != noErr) return err;
    }
    items->push_back(std::move(item));
  }
  return noErr;
}

} // namespace vantlow::host
