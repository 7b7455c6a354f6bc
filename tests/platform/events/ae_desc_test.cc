// Apple Event descriptors: values, lists, records, copies, coercions and
// the failure guarantees (null outputs, unchanged inputs, nothing leaked).
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <cstring>
#include <string>
#include <vector>

#include "named_rows.h"
#include "test_support.h"

namespace {

// Checks that each test gives back every descriptor it made.
class AEDescTest : public ::testing::Test {
protected:
  // Snapshots the live allocation count before the test body runs. Desc locals are destroyed when
  // the body returns, before TearDown, so storage they own is already freed when the counts are
  // compared. A descriptor left undisposed raises the count and fails the test.
  void SetUp() override { blocks_ = VPLiveAllocationCount(); }
  void TearDown() override { EXPECT_EQ(VPLiveAllocationCount(), blocks_) << "storage leaked"; }

private:
  // The allocation count taken in SetUp; TearDown expects the same count again.
  long blocks_ = 0;
};

// A descriptor disposed at the end of the scope.
struct Desc {
  // Starts as a null descriptor, so the destructor can dispose a wrapper that no call ever filled,
  // or one already disposed by hand.
  AEDesc d{typeNull, nullptr};
  Desc() = default;
  // Copying is deleted so two wrappers never dispose the same data handle.
  Desc(const Desc &) = delete;
  ~Desc() { AEDisposeDesc(&d); }
  // Unary & yields the inner AEDesc, so writing &desc passes the descriptor straight to AE calls
  // as an output. The wrapper's own address would need std::addressof.
  AEDesc *operator&() { return &d; }
};

// Sizes the string with AEGetDescDataSize, then fills it with AEGetDescData. A descriptor with no
// data gives an empty string.
std::string Bytes(const AEDesc *d) {
  std::string out(static_cast<size_t>(AEGetDescDataSize(d)), '\0');
  EXPECT_EQ(AEGetDescData(d, out.data(), static_cast<Size>(out.size())), noErr);
  return out;
}

// The 4 bytes of v in host byte order, matching what AECreateDesc stores for a 4-byte typeSInt32
// or typeUInt32 value.
std::string Int32Bytes(SInt32 v) {
  return std::string(reinterpret_cast<const char *>(&v), 4);
}

using vantlow_test::Utxt;

// Index 0 appends. The ASSERT only returns from this helper, so the calling test keeps running
// after a failed put.
void PutText(AEDescList *list, const std::string &text) {
  ASSERT_EQ(AEPutPtr(list, 0, typeChar, text.data(), static_cast<Size>(text.size())), noErr);
}

// The items of a list of 'TEXT' values, as strings.
std::vector<std::string> Texts(const AEDescList *list) {
  // Starts at -1 so the loop runs zero times if the count is never written.
  long n = -1;
  EXPECT_EQ(AECountItems(list, &n), noErr);
  std::vector<std::string> out;
  for (long i = 1; i <= n; ++i) {
    char buf[64];
    Size size = 0;
    // Asks for each item as typeChar, so an item of another type is coerced first. size receives
    // the item's full size, not the number of bytes copied.
    EXPECT_EQ(AEGetNthPtr(list, i, typeChar, nullptr, nullptr, buf, sizeof buf, &size), noErr);
    out.emplace_back(buf, static_cast<size_t>(size));
  }
  return out;
}

// A failed output is expected to be left like this: type typeNull and no data handle.
bool IsNullDesc(const AEDesc &d) {
  return d.descriptorType == typeNull && !d.dataHandle;
}

TEST_F(AEDescTest, DuplicateIsIndependentAndDisposeLeavesANullDescriptor) {
  Desc original, copy;
  const SInt32 value = 42;
  ASSERT_EQ(AECreateDesc(typeSInt32, &value, 4, &original), noErr);
  ASSERT_EQ(AEDuplicateDesc(&original.d, &copy), noErr);
  // Separate handles show the copy owns its own storage, so disposing the original below leaves
  // the copy readable.
  EXPECT_NE(copy.d.dataHandle, original.d.dataHandle);

  // AEDisposeDesc resets the struct to a null descriptor. The Desc destructor later disposes it
  // again, which the next check shows is harmless.
  EXPECT_EQ(AEDisposeDesc(&original), noErr);
  EXPECT_TRUE(IsNullDesc(original.d));
  EXPECT_EQ(AEDisposeDesc(&original), noErr) << "disposing a null descriptor is harmless";
  EXPECT_EQ(copy.d.descriptorType, static_cast<DescType>(typeSInt32));
  EXPECT_EQ(Bytes(&copy.d), Int32Bytes(42));
}

// One AECreateDesc call per row: the arguments, the expected error, and the descriptorType the
// output must have afterwards. data may be null when size is 0.
struct CreateCase {
  const char *name;
  DescType type;
  const char *data;
  Size size;
  OSErr err;
  DescType resultType;
};

class AECreateDescTest : public AEDescTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(AECreateDescTest, MakesTheDescriptorOrAClearError) {
  const CreateCase &c = GetParam();
  Desc d;
  // Gives the output a non-null type before the call, so the next check proves the output is
  // written even when the call fails.
  d.d.descriptorType = 0x6A756E6B; // 'junk': overwritten in every case
  EXPECT_EQ(AECreateDesc(c.type, c.data, c.size, &d), c.err);
  EXPECT_EQ(d.d.descriptorType, c.resultType);
  // A failed call, or a typeNull result, must leave no storage attached.
  if (c.err != noErr || c.resultType == typeNull) {
    EXPECT_EQ(d.d.dataHandle, nullptr);
    return;
  }
  // Lists and records are not compared byte for byte. An empty one must count zero items.
  if (c.type == typeAEList || c.type == typeAERecord) {
    long n = -1;
    EXPECT_EQ(AECountItems(&d.d, &n), noErr);
    EXPECT_EQ(n, 0);
  } else {
    // A null data pointer compares against an empty string. The explicit length keeps the zero
    // byte in the "embedded_zero" row.
    EXPECT_EQ(Bytes(&d.d), std::string(c.data ? c.data : "", static_cast<size_t>(c.size)));
  }
}

// Raw bytes cannot become a list, so they give errAEWrongDataType and a null output. A negative
// size, or a size with no data, gives paramErr. typeNull accepts only empty data.
INSTANTIATE_TEST_SUITE_P(Cases, AECreateDescTest,
                         ::testing::ValuesIn(std::vector<CreateCase>{
                             {"bytes", typeChar, "abc", 3, noErr, typeChar},
                             {"embedded_zero", typeChar, "a\0b", 3, noErr, typeChar},
                             {"empty", typeUnicodeText, nullptr, 0, noErr, typeUnicodeText},
                             {"null_type", typeNull, nullptr, 0, noErr, typeNull},
                             {"null_type_with_data", typeNull, "x", 1, paramErr, typeNull},
                             {"empty_list", typeAEList, nullptr, 0, noErr, typeAEList},
                             {"empty_record", typeAERecord, nullptr, 0, noErr, typeAERecord},
                             {"list_from_bytes", typeAEList, "abcd", 4, errAEWrongDataType,
                              typeNull},
                             {"negative_size", typeChar, "abc", -1, paramErr, typeNull},
                             {"missing_data", typeChar, nullptr, 2, paramErr, typeNull},
                         }),
                         vantlow_test::RowName());

TEST_F(AEDescTest, ListAppendsReplacesAndRefusesIndexesOutside) {
  Desc list;
  // false asks for a plain list; the record test passes true.
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  EXPECT_EQ(list.d.descriptorType, static_cast<DescType>(typeAEList));
  PutText(&list.d, "one");                                    // index 0 appends
  ASSERT_EQ(AEPutPtr(&list.d, 2, typeChar, "two", 3), noErr); // count + 1 appends
  ASSERT_EQ(AEPutPtr(&list.d, 1, typeChar, "uno", 3), noErr); // replaces
  EXPECT_EQ(Texts(&list.d), (std::vector<std::string>{"uno", "two"}));

  // With two items, AEPutPtr accepts indexes 0 through 3, that is append, replace 1 or 2, or count
  // + 1. -1, 4 and 100 all fall outside.
  for (long index : {-1L, 4L, 100L}) {
    EXPECT_EQ(AEPutPtr(&list.d, index, typeChar, "x", 1), errAEIllegalIndex) << index;
  }
  // AEGetNthDesc accepts only 1 through 2. Index 0, which appends for a put, is refused for a get.
  for (long index : {0L, 3L, -5L}) {
    Desc item;
    EXPECT_EQ(AEGetNthDesc(&list.d, index, typeWildCard, nullptr, &item), errAEIllegalIndex)
        << index;
    EXPECT_TRUE(IsNullDesc(item.d));
  }
  // The refused calls left both items as they were.
  EXPECT_EQ(Texts(&list.d), (std::vector<std::string>{"uno", "two"}));
}

TEST_F(AEDescTest, PutCopiesTheDescriptorAndItemsComeBackWithoutKeyword) {
  Desc list, item, got;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  ASSERT_EQ(AECreateDesc(typeAlias, "alias-bytes", 11, &item), noErr);
  // The list stores its own copy, so disposing item right away does not affect what is read back.
  ASSERT_EQ(AEPutDesc(&list.d, 0, &item.d), noErr);
  AEDisposeDesc(&item);

  AEKeyword keyword = 0;
  ASSERT_EQ(AEGetNthDesc(&list.d, 1, typeAlias, &keyword, &got), noErr);
  EXPECT_EQ(got.d.descriptorType, static_cast<DescType>(typeAlias));
  EXPECT_EQ(Bytes(&got.d), "alias-bytes");
  // List items have no keyword, so typeWildCard is reported in its place.
  EXPECT_EQ(keyword, static_cast<AEKeyword>(typeWildCard));
}

TEST_F(AEDescTest, RecordKeepsOneParameterPerKeywordInFirstPutOrder) {
  Desc record;
  // true makes a record (typeAERecord) rather than a list.
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  EXPECT_EQ(record.d.descriptorType, static_cast<DescType>(typeAERecord));
  const SInt32 command = 2000, attributes = 64, replaced = 2001;
  ASSERT_EQ(AEPutParamPtr(&record.d, keyAEName, typeChar, "Sizes", 5), noErr);
  ASSERT_EQ(AEPutParamPtr(&record.d, keyContextualMenuCommandID, typeSInt32, &command, 4), noErr);
  ASSERT_EQ(AEPutParamPtr(&record.d, keyContextualMenuAttributes, typeSInt32, &attributes, 4),
            noErr);
  // A second put for an existing keyword replaces that parameter in place. The count stays 3 and
  // the keyword keeps its first position in the order.
  ASSERT_EQ(AEPutParamPtr(&record.d, keyContextualMenuCommandID, typeSInt32, &replaced, 4), noErr);

  long n = 0;
  ASSERT_EQ(AECountItems(&record.d, &n), noErr);
  EXPECT_EQ(n, 3);
  const AEKeyword order[] = {keyAEName, keyContextualMenuCommandID, keyContextualMenuAttributes};
  for (long i = 1; i <= 3; ++i) {
    Desc item;
    AEKeyword keyword = 0;
    EXPECT_EQ(AEGetNthDesc(&record.d, i, typeWildCard, &keyword, &item), noErr);
    EXPECT_EQ(keyword, order[i - 1]) << i;
  }
  SInt32 got = 0;
  DescType type = 0;
  Size size = 0;
  // Reads the replaced value 2001, with its type and its 4-byte size.
  EXPECT_EQ(AEGetParamPtr(&record.d, keyContextualMenuCommandID, typeSInt32, &type, &got, 4, &size),
            noErr);
  EXPECT_EQ(got, 2001);
  EXPECT_EQ(type, static_cast<DescType>(typeSInt32));
  EXPECT_EQ(size, 4);

  Desc missing;
  // A keyword that was never put gives errAEDescNotFound and a null output.
  EXPECT_EQ(AEGetParamDesc(&record.d, keyContextualMenuSubmenu, typeWildCard, &missing),
            errAEDescNotFound);
  EXPECT_TRUE(IsNullDesc(missing.d));
  // The type and size outputs may be null here; the call still reports the missing keyword.
  EXPECT_EQ(
      AEGetParamPtr(&record.d, keyContextualMenuModifiers, typeSInt32, nullptr, &got, 4, nullptr),
      errAEDescNotFound);
}

TEST_F(AEDescTest, SubmenuListInsideARecordIsACopyThatSurvivesItsSources) {
  Desc commands;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &commands), noErr);
  {
    Desc submenu, record;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &submenu), noErr);
    PutText(&submenu.d, "3 files");
    PutText(&submenu.d, "12 KB");
    ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
    ASSERT_EQ(AEPutParamPtr(&record.d, keyAEName, typeChar, "Sizes", 5), noErr);
    // The record takes a copy of the submenu. The append on the next line changes only the source
    // list.
    ASSERT_EQ(AEPutParamDesc(&record.d, keyContextualMenuSubmenu, &submenu.d), noErr);
    PutText(&submenu.d, "added later"); // not in the record's copy
    ASSERT_EQ(AEPutDesc(&commands.d, 0, &record.d), noErr);
  } // sources disposed here

  // The inner scope's descriptors are disposed by now, yet commands still holds a full copy of the
  // record and its submenu.
  Desc record, submenu;
  ASSERT_EQ(AEGetNthDesc(&commands.d, 1, typeAERecord, nullptr, &record), noErr);
  ASSERT_EQ(AEGetParamDesc(&record.d, keyContextualMenuSubmenu, typeAEList, &submenu), noErr);
  EXPECT_EQ(Texts(&submenu.d), (std::vector<std::string>{"3 files", "12 KB"}));
}

TEST_F(AEDescTest, PuttingAListIntoItselfCopiesItsFormerContents) {
  Desc list;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  PutText(&list.d, "a");
  // The source and the target are the same list. The new second item holds the list as it was
  // before the put, with one item "a".
  ASSERT_EQ(AEPutDesc(&list.d, 0, &list.d), noErr);
  Desc inner;
  ASSERT_EQ(AEGetNthDesc(&list.d, 2, typeAEList, nullptr, &inner), noErr);
  EXPECT_EQ(Texts(&inner.d), std::vector<std::string>{"a"});
}

struct KindCase {
  const char *name;
  // For typeNull the test leaves the Desc as its default null descriptor.
  DescType made; // typeAEList, typeAERecord, typeChar or typeNull
  // The operation under test, called on the made descriptor.
  OSErr (*op)(AEDesc *);
  OSErr err;
};

// Only the error matters; the count is discarded.
OSErr Count(AEDesc *d) {
  long n = 0;
  return AECountItems(d, &n);
}
OSErr PutDesc(AEDesc *d) {
  // Appends a null descriptor, which needs a list; a record refuses it.
  AEDesc item{typeNull, nullptr};
  return AEPutDesc(d, 0, &item);
}
OSErr PutPtr(AEDesc *d) {
  return AEPutPtr(d, 0, typeChar, "x", 1);
}
OSErr PutParam(AEDesc *d) {
  return AEPutParamPtr(d, keyAEName, typeChar, "x", 1);
}
OSErr GetNth(AEDesc *d) {
  // out is not initialized, so disposing it relies on AEGetNthDesc writing the output on every
  // path, as the null-output checks elsewhere expect.
  AEDesc out;
  OSErr err = AEGetNthDesc(d, 1, typeWildCard, nullptr, &out);
  AEDisposeDesc(&out);
  return err;
}
OSErr GetParam(AEDesc *d) {
  AEDesc out;
  OSErr err = AEGetParamDesc(d, keyAEName, typeWildCard, &out);
  AEDisposeDesc(&out);
  return err;
}

class AEKindTest : public AEDescTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(AEKindTest, ListAndRecordOperationsCheckWhatTheyAreGiven) {
  const KindCase &c = GetParam();
  Desc d;
  // Builds the descriptor of kind made; typeNull skips both branches.
  if (c.made == typeAEList || c.made == typeAERecord) {
    ASSERT_EQ(AECreateList(nullptr, 0, c.made == typeAERecord, &d), noErr);
  } else if (c.made == typeChar) {
    ASSERT_EQ(AECreateDesc(typeChar, "text", 4, &d), noErr);
  }
  // The error must come from the kind check, and the next line confirms the descriptor's type did
  // not change.
  EXPECT_EQ(c.op(&d.d), c.err);
  EXPECT_EQ(d.d.descriptorType, c.made) << "the input is untouched";
}

// count_record passes because records count their parameters. get_nth_of_empty_list has the right
// kind, so it fails on the index (errAEIllegalIndex), not the type.
INSTANTIATE_TEST_SUITE_P(Cases, AEKindTest,
                         ::testing::ValuesIn(std::vector<KindCase>{
                             {"count_bytes", typeChar, Count, errAEWrongDataType},
                             {"count_null", typeNull, Count, errAEWrongDataType},
                             {"count_record", typeAERecord, Count, noErr},
                             {"put_desc_into_record", typeAERecord, PutDesc, errAEWrongDataType},
                             {"put_ptr_into_bytes", typeChar, PutPtr, errAEWrongDataType},
                             {"put_param_into_list", typeAEList, PutParam, errAEWrongDataType},
                             {"put_param_into_null", typeNull, PutParam, errAEWrongDataType},
                             {"get_nth_of_bytes", typeChar, GetNth, errAEWrongDataType},
                             {"get_nth_of_empty_list", typeAEList, GetNth, errAEIllegalIndex},
                             {"get_param_of_list", typeAEList, GetParam, errAEWrongDataType},
                         }),
                         vantlow_test::RowName());

TEST_F(AEDescTest, NullArgumentsAndAliasedOutputsAreParamErr) {
  Desc list, item;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  PutText(&list.d, "kept");
  long n = 0;
  char buf[4];
  EXPECT_EQ(AEDisposeDesc(nullptr), paramErr);
  EXPECT_EQ(AECreateDesc(typeChar, "x", 1, nullptr), paramErr);
  EXPECT_EQ(AECreateList(nullptr, 0, false, nullptr), paramErr);
  // A negative factoring size is refused like a null output.
  EXPECT_EQ(AECreateList(nullptr, -1, false, &item), paramErr);
  EXPECT_EQ(AECountItems(nullptr, &n), paramErr);
  EXPECT_EQ(AECountItems(&list.d, nullptr), paramErr);
  EXPECT_EQ(AEPutDesc(&list.d, 0, nullptr), paramErr);
  EXPECT_EQ(AEPutDesc(nullptr, 0, &item.d), paramErr);
  EXPECT_EQ(AEGetNthDesc(&list.d, 1, typeWildCard, nullptr, nullptr), paramErr);
  EXPECT_EQ(AEGetNthPtr(&list.d, 1, typeChar, nullptr, nullptr, nullptr, 4, nullptr), paramErr);
  EXPECT_EQ(AEGetDescData(nullptr, buf, 4), paramErr);
  // A negative buffer size is paramErr, not a zero-byte copy.
  EXPECT_EQ(AEGetDescData(&list.d, buf, -1), paramErr);
  EXPECT_EQ(AECoerceDesc(nullptr, typeAEList, &item.d), paramErr);
  // No error code is possible here, so a null descriptor reports size 0.
  EXPECT_EQ(AEGetDescDataSize(nullptr), 0);
  // An output that is the input would overwrite the caller's descriptor.
  EXPECT_EQ(AEDuplicateDesc(&list.d, &list.d), paramErr);
  EXPECT_EQ(AECoerceDesc(&list.d, typeAEList, &list.d), paramErr);
  EXPECT_EQ(AEGetNthDesc(&list.d, 1, typeWildCard, nullptr, &list.d), paramErr);
  // None of the refused calls changed the list.
  EXPECT_EQ(Texts(&list.d), std::vector<std::string>{"kept"});
}

TEST_F(AEDescTest, DataCopiesAtMostTheGivenSizeAndListsHaveNoFlatData) {
  Desc text, list;
  ASSERT_EQ(AECreateDesc(typeChar, "abcdef", 6, &text), noErr);
  // Seven dashes plus a terminator; any byte past the copy limit stays a dash.
  char buf[8] = "-------";
  EXPECT_EQ(AEGetDescDataSize(&text.d), 6);
  EXPECT_EQ(AEGetDescData(&text.d, buf, 3), noErr);
  // Only the first 3 bytes were copied, as the size limit allows.
  EXPECT_EQ(std::string(buf, 7), "abc----");

  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  PutText(&list.d, "abcdef");
  Size actual = 0;
  DescType type = 0;
  std::memset(buf, '-', sizeof buf);
  // A 2-byte buffer receives the prefix "ab"; the byte after it is untouched.
  EXPECT_EQ(AEGetNthPtr(&list.d, 1, typeChar, nullptr, &type, buf, 2, &actual), noErr);
  EXPECT_EQ(std::string(buf, 3), "ab-");
  EXPECT_EQ(actual, 6) << "the full size tells the caller it got a prefix";

  // A list has no flat data: its size reads 0 and AEGetDescData refuses it with
  // errAEWrongDataType.
  EXPECT_EQ(AEGetDescDataSize(&list.d), 0);
  EXPECT_EQ(AEGetDescData(&list.d, buf, sizeof buf), errAEWrongDataType);
}

struct CoerceCase {
  const char *name;
  DescType from;
  // A std::string so the data can hold zero bytes and the bytes built by Int32Bytes and Utxt.
  std::string data;
  DescType to;
  OSErr err;
  DescType resultType;
  std::string result;
};

class AECoerceTest : public AEDescTest, public ::testing::WithParamInterface<CoerceCase> {};

TEST_P(AECoerceTest, CoercesOrFailsCleanly) {
  const CoerceCase &c = GetParam();
  Desc from, to;
  ASSERT_EQ(AECreateDesc(c.from, c.data.data(), static_cast<Size>(c.data.size()), &from), noErr);
  EXPECT_EQ(AECoerceDesc(&from.d, c.to, &to), c.err);
  // On failure the output must be typeNull with no handle.
  EXPECT_EQ(to.d.descriptorType, c.resultType);
  if (c.err == noErr) {
    EXPECT_EQ(Bytes(&to.d), c.result);
  } else {
    EXPECT_EQ(to.d.dataHandle, nullptr);
  }
  EXPECT_EQ(Bytes(&from.d), c.data) << "the input is untouched";
}

// typeWildCard keeps the source type. Signed and unsigned convert only when the value fits both:
// 0x7FFFFFFF does, -1 and the bit pattern of INT32_MIN do not. Three bytes are not an integer, and
// an odd byte count is not whole UTF-16 units. Byte 0xFF and unit 0xDCFF map to each other in both
// directions, and text is never parsed as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, AECoerceTest,
    ::testing::ValuesIn(std::vector<CoerceCase>{
        {"same_type", typeAlias, "xyz", typeAlias, noErr, typeAlias, "xyz"},
        {"wildcard", typeAlias, "xyz", typeWildCard, noErr, typeAlias, "xyz"},
        {"sint_to_uint", typeSInt32, Int32Bytes(5), typeUInt32, noErr, typeUInt32, Int32Bytes(5)},
        {"uint_to_sint", typeUInt32, Int32Bytes(0x7FFFFFFF), typeSInt32, noErr, typeSInt32,
         Int32Bytes(0x7FFFFFFF)},
        {"negative_to_uint", typeSInt32, Int32Bytes(-1), typeUInt32, errAECoercionFail, typeNull,
         ""},
        {"large_uint_to_sint", typeUInt32, Int32Bytes(INT32_MIN), typeSInt32, errAECoercionFail,
         typeNull, ""},
        {"short_integer", typeSInt32, "abc", typeUInt32, errAECoercionFail, typeNull, ""},
        {"utf8_to_utxt", typeChar, "h\xC3\xA9!", typeUnicodeText, noErr, typeUnicodeText,
         Utxt(u"h\u00E9!")},
        {"utxt_to_utf8", typeUnicodeText, Utxt(u"\u00E9\U0001F600"), typeChar, noErr, typeChar,
         "\xC3\xA9\xF0\x9F\x98\x80"},
        {"non_utf8_byte_kept", typeChar, "a\xFF", typeUnicodeText, noErr, typeUnicodeText,
         Utxt(u"a\xDCFF")},
        {"mapped_byte_back", typeUnicodeText, Utxt(u"a\xDCFF"), typeChar, noErr, typeChar, "a\xFF"},
        {"odd_utxt", typeUnicodeText, "abc", typeChar, errAECoercionFail, typeNull, ""},
        {"text_to_integer", typeChar, "12", typeSInt32, errAECoercionFail, typeNull, ""},
        {"integer_to_alias", typeSInt32, Int32Bytes(1), typeAlias, errAECoercionFail, typeNull, ""},
    }),
    vantlow_test::RowName());

TEST_F(AEDescTest, OneDescriptorCoercesToAListOfOneAndNothingToAnEmptyList) {
  struct Case {
    const char *name;
    bool record;
    DescType type;
    long count;
  } cases[] = {{"alias", false, typeAlias, 1},
               {"record", true, typeAERecord, 1},
               {"null", false, typeNull, 0}};
  for (const Case &c : cases) {
    Desc from, list;
    // A record comes from AECreateList; a null case leaves from as a null descriptor.
    if (c.record) {
      ASSERT_EQ(AECreateList(nullptr, 0, true, &from), noErr);
    } else if (c.type != typeNull) {
      ASSERT_EQ(AECreateDesc(c.type, "item", 4, &from), noErr);
    }
    // One descriptor of any type, a record included, becomes a list of one item. A null descriptor
    // becomes an empty list.
    ASSERT_EQ(AECoerceDesc(&from.d, typeAEList, &list), noErr) << c.name;
    EXPECT_EQ(list.d.descriptorType, static_cast<DescType>(typeAEList)) << c.name;
    long n = -1;
    EXPECT_EQ(AECountItems(&list.d, &n), noErr) << c.name;
    EXPECT_EQ(n, c.count) << c.name;
    // Only a one-item list has an item whose type can be checked.
    if (n == 1) {
      Desc item;
      ASSERT_EQ(AEGetNthDesc(&list.d, 1, typeWildCard, nullptr, &item), noErr) << c.name;
      EXPECT_EQ(item.d.descriptorType, c.type) << c.name;
    }
  }
}

TEST_F(AEDescTest, ListCoercedToAListIsACopy) {
  Desc list, copy;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  PutText(&list.d, "a");
  // Coercing a list to a list makes an independent copy, so the later append is not in it.
  ASSERT_EQ(AECoerceDesc(&list.d, typeAEList, &copy), noErr);
  PutText(&list.d, "b");
  EXPECT_EQ(Texts(&copy.d), std::vector<std::string>{"a"});
}

TEST_F(AEDescTest, GetNthCoercesTheItemAndReportsAFailedCoercion) {
  Desc list, item;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  const SInt32 number = 7;
  ASSERT_EQ(AEPutPtr(&list.d, 0, typeSInt32, &number, 4), noErr);
  // typeSInt32 cannot become typeAlias; the error comes back with a null output.
  EXPECT_EQ(AEGetNthDesc(&list.d, 1, typeAlias, nullptr, &item), errAECoercionFail);
  EXPECT_TRUE(IsNullDesc(item.d));
  UInt32 asUnsigned = 0;
  DescType type = 0;
  // 7 fits in UInt32, so the item coerces, and type reports the coerced type rather than the
  // stored one.
  EXPECT_EQ(AEGetNthPtr(&list.d, 1, typeUInt32, nullptr, &type, &asUnsigned, 4, nullptr), noErr);
  EXPECT_EQ(asUnsigned, 7u);
  EXPECT_EQ(type, static_cast<DescType>(typeUInt32));
}

// Builds a command list as the plug-in does, with every allocation failing
// in turn: each step succeeds or reports memFullErr, a failed put leaves its
// target as it was, and nothing leaks.
TEST(AEDescSweep, BuildingACommandListFailsCleanlyAtEveryAllocation) {
  // Ignores AECountItems' error; n stays -1 if it is never written.
  auto countOf = [](const AEDesc *d) {
    long n = -1;
    AECountItems(d, &n);
    return n;
  };
  vantlow_test::SweepAllocationFailures(
      [&](long) {
        // All outputs start null so the final disposal is harmless for steps never reached.
        AEDesc commands{typeNull, nullptr}, submenu{typeNull, nullptr}, record{typeNull, nullptr};
        AEDesc copy{typeNull, nullptr}, coerced{typeNull, nullptr};
        const SInt32 command = 2000;
        // Each step runs only while err is noErr, so err ends as the first failure.
        OSErr err = AECreateList(nullptr, 0, false, &commands);
        if (err == noErr) err = AECreateList(nullptr, 0, false, &submenu);
        if (err == noErr) err = AEPutPtr(&submenu, 0, typeChar, "3 files", 7);
        if (err == noErr) err = AECreateList(nullptr, 0, true, &record);
        if (err == noErr) {
          err = AEPutParamPtr(&record, keyAEName, typeChar, "Sizes", 5);
          if (err != noErr) {
            // A failed first parameter put leaves the record empty.
            EXPECT_EQ(countOf(&record), 0);
          }
        }
        if (err == noErr)
          err = AEPutParamPtr(&record, keyContextualMenuCommandID, typeSInt32, &command, 4);
        if (err == noErr) {
          err = AEPutParamDesc(&record, keyContextualMenuSubmenu, &submenu);
          if (err != noErr) {
            // Two parameters were already put, and the failed submenu put must leave exactly those
            // two.
            EXPECT_EQ(countOf(&record), 2);
          }
        }
        if (err == noErr) {
          err = AEPutDesc(&commands, 0, &record);
          if (err != noErr) {
            // commands is still empty after the failed append.
            EXPECT_EQ(countOf(&commands), 0);
          }
        }
        if (err == noErr) err = AEDuplicateDesc(&commands, &copy);
        // AECoercePtr coerces raw bytes without making a source descriptor first.
        if (err == noErr) err = AECoercePtr(typeChar, "h\xC3\xA9", 3, typeUnicodeText, &coerced);
        // An allocation failure may show only as memFullErr.
        EXPECT_TRUE(err == noErr || err == memFullErr) << err;
        if (err == noErr) {
          // The duplicate holds the one record.
          EXPECT_EQ(countOf(&copy), 1);
        }
        // Disposes all five, whichever step stopped the sequence.
        for (AEDesc *d : {&commands, &submenu, &record, &copy, &coerced})
          AEDisposeDesc(d);
      },
      false);
}

} // namespace
