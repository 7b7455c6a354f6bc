// The command list builder: the records of plain items, separators and
// submenus byte for byte, the identifier item and the registration of a
// deferred submenu, populate data per position, wrapping the host's list,
// failed appends, and an allocation sweep. The instance is the real frame's,
// with the recording fake of the feature behind it. Names travel as 'utxt'
// here (the platform's system version); cmd_list_text_test covers 'itxt'.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <string>
#include <vector>

#include "cmd_list.h"
#include "fake_feature.h"
#include "frame_int.h"
#include "named_rows.h"
#include "scoped_desc.h"
#include "status_codes.h"
#include "test_support.h"

namespace {

using vantlow_test::PrintTo; // found beside the rows, for GoogleTest

using vantlow_test::Desc;

// Owns one list and disposes it when the scope ends, expecting noErr. A test that disposes the
// list itself must set list to nullptr afterwards; disposing a null list returns noErr, as
// NullArguments checks.
struct ListHolder {
  ~ListHolder() { EXPECT_EQ(MyCMCmdListDispose(list), noErr); }
  MyCMCmdList *list = nullptr;
};

long Count(const AEDescList *list) {
  // Starts at -1 so that a failed AECountItems shows up as an impossible count as well as a failed
  // expectation.
  long count = -1;
  EXPECT_EQ(AECountItems(list, &count), noErr);
  return count;
}

// The record at index (from 1) of a list.
void RecordAt(const AEDescList *list, long index, AEDesc *record) {
  // An ASSERT in a void helper only returns from the helper, so the caller goes on with an
  // unfilled record after the failure is logged. The entry is asked for as typeAERecord.
  ASSERT_EQ(AEGetNthDesc(list, index, typeAERecord, nullptr, record), noErr) << index;
}

// The record's parameter keywords, in order.
std::vector<AEKeyword> Keywords(const AERecord *record) {
  std::vector<AEKeyword> keys;
  // Count is evaluated again on every pass; the record is not changed inside the loop, so the
  // bound stays the same.
  for (long i = 1; i <= Count(record); ++i) {
    Desc param;
    AEKeyword key = 0;
    // typeWildCard fetches each parameter without coercion. Only its keyword is kept, so the
    // result lists the parameters in their stored order.
    EXPECT_EQ(AEGetNthDesc(record, i, typeWildCard, &key, &param.desc), noErr);
    keys.push_back(key);
  }
  return keys;
}

// The 'pnam' parameter: its type and its bytes.
std::pair<DescType, std::string> Name(const AERecord *record) {
  Desc name;
  // typeWildCard keeps the stored descriptor type, so the caller can tell 'utxt' from 'itxt'
  // rather than getting a coerced copy.
  EXPECT_EQ(AEGetParamDesc(record, keyAEName, typeWildCard, &name.desc), noErr);
  std::string bytes(static_cast<size_t>(AEGetDescDataSize(&name.desc)), '\0');
  // An empty name has a data size of 0, so the read is skipped and the bytes stay empty. The
  // EmptyTextIsZeroBytes row depends on this.
  if (!bytes.empty()) AEGetDescData(&name.desc, bytes.data(), static_cast<Size>(bytes.size()));
  return {name.desc.descriptorType, bytes};
}

SInt32 Number(const AERecord *record, AEKeyword key) {
  SInt32 value = -1;
  DescType type = 0;
  Size size = 0;
  // The value is read without coercion, and the stored type must be typeSInt32 with exactly 4
  // bytes. A value stored in any other integer form fails here even if it converts.
  EXPECT_EQ(AEGetParamPtr(record, key, typeWildCard, &type, &value, sizeof value, &size), noErr);
  EXPECT_EQ(type, static_cast<DescType>(typeSInt32));
  EXPECT_EQ(size, 4);
  return value;
}

using vantlow_test::Utxt;

// The text of a CFString as 'utxt' bytes.
std::string Utxt(CFStringRef text) {
  // The size is counted in UTF-16 units, not characters. For example, U+1D11E is a surrogate pair
  // and takes 2 units, so every unit reaches the 'utxt' bytes.
  std::u16string units(static_cast<size_t>(CFStringGetLength(text)), u'\0');
  CFStringGetCharacters(text, CFRangeMake(0, CFStringGetLength(text)),
                        reinterpret_cast<UniChar *>(units.data()));
  return Utxt(units);
}

// Returns a string the caller owns one reference to and must release, as AreBuiltByteForByte does
// after adding it.
CFStringRef Str(const std::u16string &text) {
  return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(text.data()),
                                      static_cast<CFIndex>(text.size()));
}

class CmdListTest : public ::testing::Test {
protected:
  void SetUp() override {
    instance_ = AllocMyCMXType();
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    // Disarms any fault still armed, for example by an ASSERT that stopped a fault loop early,
    // before the instance is deallocated. The recording fake is reset last so the next test starts
    // clean.
    VPFaultDisarm();
    DeallocMyCMXType(instance_);
    fake_feature::Reset();
  }
  MyCMXType *instance_ = nullptr;
};

// ---- Plain items ----

struct ItemCase {
  const char *name;
  std::u16string text;
  SInt32 command;
  UInt32 attributes;
  bool separator; // added with MyCMCmdListAddSeparatorItem
  // The parameter keywords the record must hold, in order.
  std::vector<AEKeyword> keywords;
};

class ItemRecords : public CmdListTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemRecords, AreBuiltByteForByte) {
  const ItemCase &c = GetParam();
  ListHolder h;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &h.list, instance_), noErr);
  // The separator row still carries text "-", command 0 and kMenuItemAttrSeparator. The checks
  // below expect exactly those in the record that MyCMCmdListAddSeparatorItem builds.
  if (c.separator) {
    ASSERT_EQ(MyCMCmdListAddSeparatorItem(h.list), noErr);
  } else {
    CFStringRef text = Str(c.text);
    ASSERT_EQ(MyCMCmdListAddItem(h.list, text, c.command, c.attributes, nullptr), noErr);
    CFRelease(text);
  }
  ASSERT_EQ(MyCMCmdListCountItems(h.list), 1);
  Desc record;
  RecordAt(MyCMCmdListGetCommandList(h.list), 1, &record.desc);
  EXPECT_EQ(Keywords(&record.desc), c.keywords);
  EXPECT_EQ(Name(&record.desc),
            std::make_pair(static_cast<DescType>(typeUnicodeText), Utxt(c.text)));
  EXPECT_EQ(Number(&record.desc, keyContextualMenuCommandID), c.command);
  // The attribute value is read only when nonzero. Whether the key is absent for zero is already
  // settled by the keyword comparison above.
  if (c.attributes) {
    EXPECT_EQ(Number(&record.desc, keyContextualMenuAttributes), static_cast<SInt32>(c.attributes));
  }
}

// An item with zero attributes carries no attributes parameter at all.
const std::vector<AEKeyword> kPlain = {keyAEName, keyContextualMenuCommandID};
const std::vector<AEKeyword> kWithAttributes = {keyAEName, keyContextualMenuCommandID,
                                                keyContextualMenuAttributes};

INSTANTIATE_TEST_SUITE_P(
    Rows, ItemRecords,
    ::testing::ValuesIn(std::vector<ItemCase>{
        {"PlainItemHasNameAndCommandOnly", u"Copy All Sizes", 2004, 0, false, kPlain},
        {"Separator", u"-", 0, kMenuItemAttrSeparator, true, kWithAttributes},
        {"SectionHeader", u"cannot scan 1 folder(s)", 0, kMenuItemAttrSectionHeader, false,
         kWithAttributes},
        {"UnicodeTextKeepsEveryUnit", u"Gr\u00f6\u00dfe \u2713 \U0001D11E", 2000, 0, false, kPlain},
        {"EmptyTextIsZeroBytes", u"", 7, 0, false, kPlain},
        {"NegativeCommand", u"x", -1, 0, false, kPlain},
    }),
    vantlow_test::RowName());

TEST_F(CmdListTest, NullArguments) {
  // Seeded with a non-null value, so the check below proves that a refused create still writes
  // nullptr to the out parameter.
  MyCMCmdList *list = reinterpret_cast<MyCMCmdList *>(this); // must be overwritten
  EXPECT_EQ(MyCMCmdListCreate(nullptr, nullptr, instance_), paramErr);
  EXPECT_EQ(MyCMCmdListCreate(nullptr, &list, nullptr), paramErr);
  EXPECT_EQ(list, nullptr);
  // Each query on a null list returns a neutral value rather than failing: noErr, 0 or nullptr.
  EXPECT_EQ(MyCMCmdListDispose(nullptr), noErr);
  EXPECT_EQ(MyCMCmdListCountItems(nullptr), 0);
  EXPECT_EQ(MyCMCmdListGetCommandList(nullptr), nullptr);
  EXPECT_EQ(MyCMCmdListGetMenuIdentifier(nullptr), nullptr);
  EXPECT_EQ(MyCMCmdListGetPopulateDataDic(nullptr), nullptr);
  EXPECT_EQ(MyCMCmdListAddItem(nullptr, CFSTR("x"), 1, 0, nullptr), paramErr);
  EXPECT_EQ(MyCMCmdListAddSeparatorItem(nullptr), paramErr);

  // Real lists are needed so that only one argument at a time is null in the submenu checks.
  ListHolder h, sub;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &h.list, instance_), noErr);
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &sub.list, instance_), noErr);
  EXPECT_EQ(MyCMCmdListAddItem(h.list, nullptr, 1, 0, nullptr), paramErr);
  EXPECT_EQ(MyCMCmdListAddSubmenuItem(h.list, nullptr, sub.list, 0, nullptr), paramErr);
  EXPECT_EQ(MyCMCmdListAddSubmenuItem(h.list, CFSTR("x"), nullptr, 0, nullptr), paramErr);
  EXPECT_EQ(MyCMCmdListAddSubmenuItem(nullptr, CFSTR("x"), sub.list, 0, nullptr), paramErr);
  // None of the refused adds reached the list.
  EXPECT_EQ(MyCMCmdListCountItems(h.list), 0);
  EXPECT_TRUE(MyCMCmdListHasAttributeAndModifierKeys());
}

TEST_F(CmdListTest, CountsItsItems) {
  ListHolder h;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &h.list, instance_), noErr);
  EXPECT_EQ(MyCMCmdListCountItems(h.list), 0);
  EXPECT_EQ(MyCMCmdListAddItem(h.list, CFSTR("a"), 1, 0, nullptr), noErr);
  EXPECT_EQ(MyCMCmdListAddSeparatorItem(h.list), noErr);
  EXPECT_EQ(MyCMCmdListAddItem(h.list, CFSTR("b"), 2, 0, nullptr), noErr);
  EXPECT_EQ(MyCMCmdListCountItems(h.list), 3);
}

TEST_F(CmdListTest, WrapperAppendsToTheHostsListWhichOutlivesIt) {
  Desc host;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &host.desc), noErr);
  MyCMCmdList *wrapper = nullptr;
  ASSERT_EQ(MyCMCmdListCreate(&host.desc, &wrapper, instance_), noErr);
  // The wrapper hands back the host's own descriptor, not a copy, so every append lands in the
  // host's list.
  EXPECT_EQ(MyCMCmdListGetCommandList(wrapper), &host.desc);
  ASSERT_EQ(MyCMCmdListAddItem(wrapper, CFSTR("one"), 1, 0, nullptr), noErr);
  ASSERT_EQ(MyCMCmdListAddItem(wrapper, CFSTR("two"), 2, 0, nullptr), noErr);
  // Disposing the wrapper leaves the host's list intact; the host still counts both items
  // afterwards.
  EXPECT_EQ(MyCMCmdListDispose(wrapper), noErr);
  ASSERT_EQ(Count(&host.desc), 2);
  Desc second;
  RecordAt(&host.desc, 2, &second.desc);
  EXPECT_EQ(Name(&second.desc).second, Utxt(u"two"));
}

TEST_F(CmdListTest, ListsMadeInARowCarryConsecutiveIdentifiers) {
  // Clears the base, so numbering starts at 0 for the next list this instance makes.
  ClearMenuIdentifierBase(instance_);
  ListHolder first, second;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &first.list, instance_), noErr);
  Desc host;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &host.desc), noErr);
  ASSERT_EQ(MyCMCmdListCreate(&host.desc, &second.list, instance_), noErr);
  CFStringRef base = GetMyMenuIdentifierBase(instance_);
  ASSERT_NE(base, nullptr);
  const std::string prefix = Utxt(base);
  EXPECT_EQ(Utxt(MyCMCmdListGetMenuIdentifier(first.list)), prefix + Utxt(u"-0**"));
  // The wrapper of a host list also takes the next number: base "-0**" for the first list, then
  // "-1**".
  EXPECT_EQ(Utxt(MyCMCmdListGetMenuIdentifier(second.list)), prefix + Utxt(u"-1**"));
}

// ---- Submenus ----

struct SubmenuCase {
  const char *name;
  bool deferred;
  UInt32 attributes;
};

class SubmenuRecords : public CmdListTest, public ::testing::WithParamInterface<SubmenuCase> {};

TEST_P(SubmenuRecords, CopyTheItemsAndPlantTheIdentifierWhenDeferred) {
  const SubmenuCase &c = GetParam();
  // Selects deferred mode for submenus made through this instance.
  MyCMXTypeSetAllowInstallHandler(instance_, c.deferred);
  Desc host;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &host.desc), noErr);
  ListHolder sub, wrapper;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &sub.list, instance_), noErr);
  ASSERT_EQ(MyCMCmdListAddItem(sub.list, CFSTR("Dummy"), 2000, 0, nullptr), noErr);
  ASSERT_EQ(MyCMCmdListAddSeparatorItem(sub.list), noErr);
  ASSERT_EQ(MyCMCmdListCreate(&host.desc, &wrapper.list, instance_), noErr);
  // The submenu's identifier is read before the submenu is added, so it can be looked up in the
  // instance's registration afterwards.
  CFStringRef identifier = MyCMCmdListGetMenuIdentifier(sub.list);
  ASSERT_NE(identifier, nullptr);

  ASSERT_EQ(
      MyCMCmdListAddSubmenuItem(wrapper.list, CFSTR("Sizes"), sub.list, c.attributes, nullptr),
      noErr);

  ASSERT_EQ(Count(&host.desc), 1);
  Desc record;
  RecordAt(&host.desc, 1, &record.desc);
  std::vector<AEKeyword> keywords = {keyAEName, keyContextualMenuSubmenu};
  if (c.attributes) keywords.push_back(keyContextualMenuAttributes);
  EXPECT_EQ(Keywords(&record.desc), keywords) << "a submenu item has no command ID";
  EXPECT_EQ(Name(&record.desc).second, Utxt(u"Sizes"));

  Desc copied;
  ASSERT_EQ(AEGetParamDesc(&record.desc, keyContextualMenuSubmenu, typeAEList, &copied.desc),
            noErr);
  // In deferred mode the copied list holds Dummy, the separator and the identifier item. The next
  // line shows that the identifier item was also planted in the submenu's own list before the copy
  // was taken.
  ASSERT_EQ(Count(&copied.desc), c.deferred ? 3 : 2);
  EXPECT_EQ(Count(MyCMCmdListGetCommandList(sub.list)), c.deferred ? 3 : 2);
  CFTypeRef registered = MyCMXTypeGetMPEDataForIdentifier(instance_, identifier);
  if (c.deferred) {
    Desc last;
    RecordAt(&copied.desc, 3, &last.desc);
    EXPECT_EQ(Keywords(&last.desc), kPlain) << "the identifier item has no attributes";
    EXPECT_EQ(Name(&last.desc).second, Utxt(identifier));
    EXPECT_EQ(Number(&last.desc, keyContextualMenuCommandID), 0);
    // The submenu's own dictionary, empty, held by the instance beyond the
    // submenu's list.
    ASSERT_NE(registered, nullptr);
    // What gets registered is the submenu's own populate dictionary object, not a copy of it.
    EXPECT_EQ(registered, MyCMCmdListGetPopulateDataDic(sub.list));
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(registered)), 0);
    CFRetain(registered);
    EXPECT_EQ(MyCMCmdListDispose(sub.list), noErr);
    // Stops the holder from disposing the list a second time.
    sub.list = nullptr;
    // One reference is the test's own retain and the other is the instance's, so the registration
    // outlives the disposed submenu.
    EXPECT_EQ(CFGetRetainCount(registered), 2);
    CFRelease(registered);
  } else {
    EXPECT_EQ(registered, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SubmenuRecords,
                         ::testing::ValuesIn(std::vector<SubmenuCase>{
                             {"Immediate", false, 0},
                             {"Deferred", true, 0},
                             {"WithAttributes", false, kMenuItemAttrDisabled},
                         }),
                         vantlow_test::RowName());

TEST_F(CmdListTest, ItemsAddedAfterTheSubmenuDoNotReachTheParent) {
  ListHolder sub, parent;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &sub.list, instance_), noErr);
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &parent.list, instance_), noErr);
  ASSERT_EQ(MyCMCmdListAddItem(sub.list, CFSTR("before"), 1, 0, nullptr), noErr);
  // The submenu's items are copied at the moment of this call.
  ASSERT_EQ(MyCMCmdListAddSubmenuItem(parent.list, CFSTR("Sub"), sub.list, 0, nullptr), noErr);
  ASSERT_EQ(MyCMCmdListAddItem(sub.list, CFSTR("after"), 2, 0, nullptr), noErr);
  Desc record, copied;
  RecordAt(MyCMCmdListGetCommandList(parent.list), 1, &record.desc);
  ASSERT_EQ(AEGetParamDesc(&record.desc, keyContextualMenuSubmenu, typeAEList, &copied.desc),
            noErr);
  // Only "before" is in the copy; "after" was added to the submenu once the copy had been made.
  EXPECT_EQ(Count(&copied.desc), 1);
}

TEST_F(CmdListTest, DeferredSubmenuWithoutIdentifierIsRefused) {
  MyCMXTypeSetAllowInstallHandler(instance_, true);
  // A list whose identifier could not be made: memory ran out for it alone.
  ListHolder sub;
  // Moves the armed failure one allocation later on each try, for at most 99 tries. It stops at
  // the first create that succeeds with a null identifier and disposes every other outcome, null
  // lists included.
  for (long n = 1; n < 100 && !sub.list; ++n) {
    MyCMCmdList *list = nullptr;
    VPFaultArm(n, false);
    const OSStatus err = MyCMCmdListCreate(nullptr, &list, instance_);
    VPFaultDisarm();
    if (err == noErr && !MyCMCmdListGetMenuIdentifier(list)) {
      sub.list = list;
    } else {
      MyCMCmdListDispose(list);
    }
  }
  ASSERT_NE(sub.list, nullptr) << "no allocation made the identifier alone fail";
  ListHolder parent;
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &parent.list, instance_), noErr);
  // The parent has its own identifier, so the refusal below can only come from the submenu's
  // missing one.
  ASSERT_NE(MyCMCmdListGetMenuIdentifier(parent.list), nullptr);
  // 'NilP': the object the deferred submenu needs could not be had.
  EXPECT_EQ(MyCMCmdListAddSubmenuItem(parent.list, CFSTR("Sub"), sub.list, 0, nullptr),
            kMyNilPointerErr);
  // The refused submenu leaves no partial record behind in the parent.
  EXPECT_EQ(MyCMCmdListCountItems(parent.list), 0);
}

// ---- Populate data ----

TEST_F(CmdListTest, PopulateDataIsFiledUnderThePositionInDeferredModeOnly) {
  static const UInt8 bytes[] = {1, 2, 3};
  CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
  // Each pass builds fresh lists, and the holders dispose them at the end of the pass. The data
  // object is shared by both passes and released after the loop.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "immediate");
    MyCMXTypeSetAllowInstallHandler(instance_, deferred);
    ListHolder h, sub;
    ASSERT_EQ(MyCMCmdListCreate(nullptr, &h.list, instance_), noErr);
    ASSERT_EQ(MyCMCmdListCreate(nullptr, &sub.list, instance_), noErr);
    ASSERT_EQ(MyCMCmdListAddItem(h.list, CFSTR("first"), 1, 0, nullptr), noErr);
    ASSERT_EQ(MyCMCmdListAddItem(h.list, CFSTR("second"), 2, 0, data), noErr);
    ASSERT_EQ(MyCMCmdListAddSubmenuItem(h.list, CFSTR("third"), sub.list, 0, data), noErr);
    CFDictionaryRef dictionary = MyCMCmdListGetPopulateDataDic(h.list);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(dictionary), deferred ? 2 : 0);
    // Positions count from 1: "second" is at 2 and the submenu "third" is at 3. "first" carried no
    // data. In deferred mode the dictionary holds exactly these two entries, keyed by SInt32
    // CFNumbers; in immediate mode it exists but stays empty.
    for (SInt32 position : {2, 3}) {
      CFNumberRef key = CFNumberCreate(nullptr, kCFNumberSInt32Type, &position);
      EXPECT_EQ(CFDictionaryGetValue(dictionary, key), deferred ? data : nullptr) << position;
      CFRelease(key);
    }
  }
  CFRelease(data);
}

// An append that fails ends the operation: nothing is filed under the
// unchanged count (which belongs to the item before) and no submenu is
// registered that never reached the list.
TEST_F(CmdListTest, FailedAppendFilesAndRegistersNothing) {
  MyCMXTypeSetAllowInstallHandler(instance_, true);
  Desc notAList; // a record: items cannot be appended to it
  // Passing true makes a record instead of a list, so the wrapper's appends fail with
  // errAEWrongDataType.
  ASSERT_EQ(AECreateList(nullptr, 0, true, &notAList.desc), noErr);
  ListHolder wrapper, sub;
  ASSERT_EQ(MyCMCmdListCreate(&notAList.desc, &wrapper.list, instance_), noErr);
  ASSERT_EQ(MyCMCmdListCreate(nullptr, &sub.list, instance_), noErr);
  static const UInt8 bytes[] = {1};
  CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);

  EXPECT_EQ(MyCMCmdListAddItem(wrapper.list, CFSTR("x"), 1, 0, data), errAEWrongDataType);
  EXPECT_EQ(MyCMCmdListAddSubmenuItem(wrapper.list, CFSTR("Sub"), sub.list, 0, data),
            errAEWrongDataType);
  // Nothing is filed for either failed add, not even under the count of 0 that the failed appends
  // left unchanged.
  EXPECT_EQ(CFDictionaryGetCount(MyCMCmdListGetPopulateDataDic(wrapper.list)), 0);
  EXPECT_EQ(MyCMXTypeGetMPEDataForIdentifier(instance_, MyCMCmdListGetMenuIdentifier(sub.list)),
            nullptr);
  // The identifier item planted before the failure stays in the submenu.
  EXPECT_EQ(MyCMCmdListCountItems(sub.list), 1);
  CFRelease(data);
}

// ---- Allocation failures ----

TEST(CmdListSweep, DeferredSubmenuEndsInSuccessOrAReportedFailure) {
  static const UInt8 bytes[] = {9};
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long n) {
        // Each run makes its own instance and gives up quietly if even that allocation fails.
        MyCMXType *instance = AllocMyCMXType();
        if (!instance) return;
        MyCMXTypeSetAllowInstallHandler(instance, true);
        Desc host;
        MyCMCmdList *sub = nullptr, *wrapper = nullptr;
        OSStatus err = AECreateList(nullptr, 0, false, &host.desc);
        if (err == noErr) err = MyCMCmdListCreate(nullptr, &sub, instance);
        // A failed CFDataCreate leaves data null, and the items are then added with no populate
        // data, the same as passing nullptr.
        CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
        // Each step runs only while every earlier step succeeded, so err holds the first failure.
        if (err == noErr) err = MyCMCmdListAddItem(sub, CFSTR("Dummy"), 2000, 0, data);
        if (err == noErr) err = MyCMCmdListAddSeparatorItem(sub);
        if (err == noErr) err = MyCMCmdListCreate(&host.desc, &wrapper, instance);
        if (err == noErr) err = MyCMCmdListAddSubmenuItem(wrapper, CFSTR("Sizes"), sub, 0, data);
        if (data) CFRelease(data);
        // Any failure must be one of these reported codes.
        EXPECT_TRUE(err == noErr || err == memFullErr || err == kMyNilPointerErr || err == paramErr)
            << n << ": " << err;
        if (err == noErr) {
          // On success the parent holds exactly the one submenu item, and the submenu is
          // registered under its identifier.
          EXPECT_EQ(Count(&host.desc), 1) << n;
          EXPECT_NE(MyCMXTypeGetMPEDataForIdentifier(instance, MyCMCmdListGetMenuIdentifier(sub)),
                    nullptr)
              << n;
        }
        // Lists that were never made are still null here, and disposing a null list returns noErr.
        MyCMCmdListDispose(wrapper);
        MyCMCmdListDispose(sub);
        DeallocMyCMXType(instance);
      },
      false);
  // The sweep must have run more than ten times.
  EXPECT_GT(runs, 10);
  // This is a plain TEST with no fixture TearDown, so the fake is reset here.
  fake_feature::Reset();
}

} // namespace
