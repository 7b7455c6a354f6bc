// Property lists: XML and binary reading (binary input made by libplist's
// own writer, or by hand where a fault must be planted), XML writing, the
// refusals and their errors, nesting limits, and failing allocations.
#include <locale.h>
#include <plist/plist.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include "cf_objects.h"
#include "cf_text.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using vantlow_test::TextOf;

using cf_test::Owned;

// ---- Making values (each helper returns a new reference) ----

CFTypeRef I64(SInt64 v) {
  // Stored with the 64-bit signed number type, so CFNumberIsFloatType is false and SameValue
  // treats the value as an integer, unlike F64's.
  return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}
CFTypeRef F64(double v) {
  // The Float64 type makes CFNumberIsFloatType true, which is how SameValue tells a real 60.0 from
  // an integer 60.
  return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}
CFTypeRef S(const char *utf8) {
  return cf_test::Str(utf8);
}
CFTypeRef U16(std::u16string units) {
  // Builds the string from raw UTF-16 units with no check, so a lone surrogate such as 0xD800 or
  // an embedded NUL unit can be put in. The length comes from the u16string, not a terminator.
  return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(units.data()),
                                      static_cast<CFIndex>(units.size()));
}
CFTypeRef B(bool v) {
  // The boolean constants are shared, so they are retained here; the caller's later release then
  // balances as it does for the other helpers.
  return CFRetain(v ? kCFBooleanTrue : kCFBooleanFalse);
}
CFTypeRef D(const std::string &bytes) {
  // The length comes from the std::string, so zero bytes inside a std::string that holds them are
  // kept.
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                      static_cast<CFIndex>(bytes.size()));
}
// Takes over the items' references.
CFTypeRef Arr(std::vector<CFTypeRef> items) {
  // The array's callbacks retain each item, so releasing the caller's references afterwards leaves
  // the array as the only holder. An empty vector gives an empty array.
  CFArrayRef a = CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()),
                               &kCFTypeArrayCallBacks);
  for (CFTypeRef item : items)
    CFRelease(item);
  return a;
}
// Takes over the references of every key and every value, as Arr does for items, so callers can
// nest helper calls without releasing anything.
CFTypeRef Dict(std::vector<std::pair<CFTypeRef, CFTypeRef>> pairs) {
  std::vector<const void *> keys, values;
  for (auto &[k, v] : pairs)
    keys.push_back(k), values.push_back(v);
  CFDictionaryRef d =
      CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                         &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (auto &[k, v] : pairs)
    CFRelease(k), CFRelease(v);
  return d;
}

// Byte values 0 through 255 in order, so data that is not text, including NUL and 0xFF, is covered
// by the round trip.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i)
    s.push_back(static_cast<char>(i));
  return s;
}

// ---- Reading and writing ----

std::string Describe(CFErrorRef e) {
  // A null error gives a fixed marker, so failure messages can stream Describe without checking
  // for null first.
  if (!e) return "<no error>";
  Owned<CFStringRef> d(CFErrorCopyDescription(e));
  return TextOf(d.get());
}

// The result of one read. The value and the error each own their reference, and format keeps its
// zero start value unless the reader sets it.
struct Parsed {
  Owned<CFTypeRef> value;
  Owned<CFErrorRef> error;
  CFPropertyListFormat format = CFPropertyListFormat(0);
};

// Reads are immutable by default. options is passed through unchanged, so tests can ask for
// mutable containers or pass a value the reader must refuse.
Parsed Parse(const std::string &bytes, CFOptionFlags options = kCFPropertyListImmutable) {
  Owned<CFTypeRef> data(D(bytes));
  Parsed p;
  // The out-parameter needs a plain CFErrorRef*, so the error lands here first and is then handed
  // to p.error, which releases it along with p.
  CFErrorRef error = nullptr;
  p.value.reset(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()), options,
                                             &p.format, &error));
  p.error.reset(error);
  return p;
}

// Writes XML with no options. A failed write records a test failure and returns an empty string,
// which a later Parse refuses as corrupt.
std::string XmlOf(CFTypeRef plist) {
  CFErrorRef error = nullptr;
  Owned<CFDataRef> data(
      CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, &error));
  // The error is taken into ownership before the check, so it is released on both the success and
  // the failure path.
  Owned<CFErrorRef> held(error);
  EXPECT_TRUE(data) << Describe(error);
  if (!data) return "";
  return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data.get())),
                     static_cast<size_t>(CFDataGetLength(data.get())));
}

// The binary form of an XML document, made by libplist's own writer.
std::string BinaryFrom(const std::string &xml) {
  // libplist parses the XML into its own tree and re-encodes it as bplist00. This makes binary
  // input without relying on the library under test to write binary.
  plist_t tree = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &tree);
  EXPECT_NE(tree, nullptr) << "libplist could not read the test's own XML";
  if (!tree) return "";
  char *bin = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates the buffer. Its bytes are copied into out before it is freed with
  // libplist's matching call.
  plist_to_bin(tree, &bin, &length);
  std::string out(bin, length);
  plist_to_bin_free(bin);
  plist_free(tree);
  return out;
}

// Wraps a single value element in the XML declaration, doctype and plist element, so each case
// only has to spell out the element under test.
std::string Doc(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

// A binary list made by hand: the objects' encoded bytes in order, one-byte
// offsets and references.
std::string Bplist(const std::vector<std::string> &objects, unsigned top = 0) {
  // Layout: the 8-byte header, then each object's bytes, then the offset table, then the 32-byte
  // trailer. For example, Bplist({"\xA1\x01", "\0"}) puts object 0 at 8 and object 1 at 10, and
  // the table at 11 holds 0x08 0x0A.
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const std::string &o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  // The table's position is recorded before its entries are appended, because the trailer must
  // point at the table's first byte.
  size_t table = out.size();
  for (size_t off : offsets)
    out.push_back(static_cast<char>(off));
  std::string trailer(32, '\0');
  trailer[6] = 1; // offset width
  trailer[7] = 1; // reference width
  // Each 8-byte trailer field is big-endian, so only its last byte is written here. The object
  // count, the top object index and the table offset must each be below 256.
  trailer[15] = static_cast<char>(objects.size());
  trailer[23] = static_cast<char>(top);
  trailer[31] = static_cast<char>(table);
  return out + trailer;
}

// Equal values, and numbers of the same kind (integer or real) throughout:
// CFEqual alone finds 60 and 60.0 equal.
bool SameValue(CFTypeRef a, CFTypeRef b) {
  // CFEqual settles equality for every type. The rest only adds the check that matching numbers
  // are both integers or both reals, at any depth.
  if (!CFEqual(a, b)) return false;
  CFTypeID t = CFGetTypeID(a);
  if (t == CFNumberGetTypeID())
    return CFNumberIsFloatType(static_cast<CFNumberRef>(a)) ==
           CFNumberIsFloatType(static_cast<CFNumberRef>(b));
  if (t == CFArrayGetTypeID()) {
    // CFEqual has already matched the counts, so indexing b with a's indices stays in range.
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(a)); ++i)
      if (!SameValue(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(a), i),
                     CFArrayGetValueAtIndex(static_cast<CFArrayRef>(b), i)))
        return false;
  }
  // CFEqual has matched the key sets, so every key of a is found in b and each pair of values is
  // compared recursively.
  if (t == CFDictionaryGetTypeID()) {
    auto da = static_cast<CFDictionaryRef>(a), db = static_cast<CFDictionaryRef>(b);
    std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(da))),
        values(keys.size());
    CFDictionaryGetKeysAndValues(da, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i)
      if (!SameValue(values[i], CFDictionaryGetValue(db, keys[i]))) return false;
  }
  return true;
}

// ---- Round trips of every supported type ----

struct RoundTripCase {
  const char *name;
  // make returns a new reference, which each test takes over through Owned.
  std::function<CFTypeRef()> make;
};

std::vector<RoundTripCase> RoundTripCases() {
  // Cases at the edges: both INT64 extremes, a subnormal real, the largest double, negative
  // infinity, and 60.0, which must come back as a real and not an integer. The non-ASCII string
  // includes a character outside the BMP, which UTF-16 holds as a surrogate pair.
  return {
      {"AsciiString", [] { return S("hello"); }},
      {"EmptyString", [] { return S(""); }},
      {"NonAsciiString", [] { return S("Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"); }},
      {"MarkupAndControlCharacters", [] { return S("<a> & \"b\" ]]> \t\r\n\x01 end"); }},
      {"Zero", [] { return I64(0); }},
      {"MinusOne", [] { return I64(-1); }},
      {"LargestInteger", [] { return I64(INT64_MAX); }},
      {"SmallestInteger", [] { return I64(INT64_MIN); }},
      {"Real", [] { return F64(0.1); }},
      {"TinyReal", [] { return F64(-2.5e-310); }},
      {"HugeReal", [] { return F64(1.7976931348623157e308); }},
      {"Infinity", [] { return F64(-INFINITY); }},
      {"WholeReal", [] { return F64(60.0); }},
      {"True", [] { return B(true); }},
      {"False", [] { return B(false); }},
      {"EmptyData", [] { return D(""); }},
      {"EveryByte", [] { return D(AllBytes()); }},
      {"EmptyArray", [] { return Arr({}); }},
      {"EmptyDictionary", [] { return Dict({}); }},
      {"MixedArray",
       [] {
         return Arr({S("x"), I64(7), F64(7.5), B(false), D("\x00\xff")});
       }},
      {"NestedContainers",
       [] {
         // Covers an array nested inside a dictionary inside an array, an empty array at depth, a
         // non-ASCII key, and the empty string as a key.
         return Dict({{S("list"), Arr({I64(1), Dict({{S("deep"), B(true)}}), Arr({})})},
                      {S("data"), D("abc")},
                      {S("\u00e9t\u00e9 key"), S("value")},
                      {S(""), I64(-60)}});
       }},
  };
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, XmlWrittenThenReadGivesTheSameValue) {
  Owned<CFTypeRef> original(GetParam().make());
  ASSERT_TRUE(original);
  // The XML is produced by the library's own writer, so this checks that the reader accepts
  // everything the writer emits, and that the format is reported as XML.
  Parsed back = Parse(XmlOf(original.get()));
  ASSERT_TRUE(back.value) << Describe(back.error.get());
  EXPECT_EQ(back.format, kCFPropertyListXMLFormat_v1_0);
  EXPECT_TRUE(SameValue(original.get(), back.value.get()));
}

TEST_P(RoundTrip, BinaryFromLibplistReadsAsTheSameValue) {
  Owned<CFTypeRef> original(GetParam().make());
  ASSERT_TRUE(original);
  // The binary comes from libplist re-encoding the library's XML output, so this test also relies
  // on that XML being correct.
  std::string binary = BinaryFrom(XmlOf(original.get()));
  // The magic is checked first, because an empty result from a failed libplist step would
  // otherwise show up only as a parse failure.
  ASSERT_EQ(binary.substr(0, 8), "bplist00");
  Parsed back = Parse(binary);
  ASSERT_TRUE(back.value) << Describe(back.error.get());
  EXPECT_EQ(back.format, kCFPropertyListBinaryFormat_v1_0);
  EXPECT_TRUE(SameValue(original.get(), back.value.get()));
}

INSTANTIATE_TEST_SUITE_P(EveryType, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         vantlow_test::RowName());

// ---- XML that is valid though not what we write ----

struct LenientCase {
  const char *name;
  std::string bytes;
  std::function<CFTypeRef()> expected;
};

std::vector<LenientCase> LenientCases() {
  // Inputs the reader accepts: a UTF-8 byte order mark, a bare value with no plist element,
  // comments in any position, CDATA and comments joined into string text, decimal and hex
  // character references, spaces around an integer, hex integers with or without a sign,
  // exponents, the word infinity, whitespace between base64 groups, and self-closing empty
  // elements.
  return {
      {"ByteOrderMark", "\xEF\xBB\xBF<plist><true/></plist>", [] { return B(true); }},
      {"NoPlistElement", "<string>x</string>", [] { return S("x"); }},
      {"SpacesAndAttributes", "<plist version = '1.0' ><true /></plist>", [] { return B(true); }},
      {"CommentsEverywhere",
       "<!-- a --><plist><!-- b --><array><!-- c --></array></plist><!-- d -->",
       [] { return Arr({}); }},
      {"CommentAndCdataInString", Doc("<string>a<!-- c -->b<![CDATA[<c>&]]></string>"),
       [] { return S("ab<c>&"); }},
      {"References", Doc("<string>&lt;&amp;&gt;&quot;&apos;&#65;&#x1F600;</string>"),
       [] { return S("<&>\"'A\U0001F600"); }},
      {"SignedIntegerInSpaces", Doc("<integer> -42 </integer>"), [] { return I64(-42); }},
      {"HexInteger", Doc("<integer>0x10</integer>"), [] { return I64(16); }},
      {"NegativeHexInteger", Doc("<integer>-0x10</integer>"), [] { return I64(-16); }},
      {"RealWithExponent", Doc("<real>-1.5E+3</real>"), [] { return F64(-1500); }},
      {"InfinityWord", Doc("<real>+infinity</real>"), [] { return F64(INFINITY); }},
      {"DataOverLines", Doc("<data>\n\tQUJD\n\tREVG\n</data>"), [] { return D("ABCDEF"); }},
      {"EmptyForms", Doc("<array><string/><data/><dict/><array/><string></string></array>"),
       [] {
         return Arr({S(""), D(""), Dict({}), Arr({}), S("")});
       }},
  };
}

class LenientXml : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientXml, IsRead) {
  Parsed p = Parse(GetParam().bytes);
  ASSERT_TRUE(p.value) << Describe(p.error.get());
  Owned<CFTypeRef> expected(GetParam().expected());
  // SameValue also requires integer against real to match, so for example the real -1500 is not
  // accepted where an integer was parsed.
  EXPECT_TRUE(SameValue(p.value.get(), expected.get()));
}

INSTANTIATE_TEST_SUITE_P(Forms, LenientXml, ::testing::ValuesIn(LenientCases()),
                         vantlow_test::RowName());

// ---- Input that is refused ----

struct RefusedCase {
  const char *name;
  std::string bytes;
  // The CFError code expected; all but the unknown-version case use the corrupt-read code.
  CFIndex code;
  const char *words; // part of the error's description, or null
};

// A binary array holding a date, made by libplist, because the hand-made Bplist has no date
// encoding and the reader must refuse dates.
std::string WithDate() {
  plist_t a = plist_new_array();
  plist_array_append_item(a, plist_new_date(100, 0));
  char *bin = nullptr;
  uint32_t n = 0;
  plist_to_bin(a, &bin, &n);
  std::string out(bin, n);
  plist_to_bin_free(bin);
  plist_free(a);
  return out;
}

// A binary dictionary holding a UID value, which the reader must refuse.
std::string WithUid() {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "$top", plist_new_uid(1));
  char *bin = nullptr;
  uint32_t n = 0;
  plist_to_bin(d, &bin, &n);
  std::string out(bin, n);
  plist_to_bin_free(bin);
  plist_free(d);
  return out;
}

std::vector<RefusedCase> RefusedCases() {
  const CFIndex kCorrupt = kCFPropertyListReadCorruptError;
  // Each fault below is planted in a copy of this valid libplist file, so only the one byte
  // changed explains the refusal.
  std::string valid = BinaryFrom(Doc("<array><string>abc</string><integer>5</integer></array>"));
  std::string badWidth = valid;
  // size - 26 is byte 6 of the 32-byte trailer, the same field that Bplist sets with trailer[6].
  badWidth[badWidth.size() - 26] = 3; // offset width 3
  std::string badOffset = valid;
  // size - 33 is the byte just before the trailer, which is the last entry of the offset table
  // when offsets are one byte wide.
  badOffset[badOffset.size() - 33] = static_cast<char>(0xF0); // last offset past the table
  std::string otherVersion = valid;
  // Byte 7 is the last character of the "bplist00" magic.
  otherVersion[7] = '1';
  // 40 arrays, each holding the next one twice: 2^40 values once expanded.
  std::vector<std::string> bomb;
  // Objects 0 to 38 are two-item arrays (0xA2), each referring twice to the next object, and
  // object 39 is true (0x09). The top array therefore expands to 2^39 leaves while the file stays
  // a few hundred bytes.
  for (int i = 0; i < 39; ++i)
    bomb.push_back({'\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1)});
  bomb.push_back("\x09");
  // Each hand-made case starts from one marker byte: 0xA1 is a one-item array, 0xC1 a set, 0xD1 or
  // 0xD2 a dictionary with one or two entries, with keys listed before values, 0x10 a one-byte
  // integer, 0x14 a 16-byte integer whose low half is all 0xFF, 0x51 or 0x52 an ASCII string of
  // one or two bytes, 0x61 a one-unit UTF-16 string, and 0x00 null. An array referring to itself
  // trips the nesting limit of 512.
  return {
      {"Empty", "", kCorrupt, nullptr},
      {"OnlySpace", " \n\t", kCorrupt, nullptr},
      {"Truncated", "<plist><array><string>x</string>", kCorrupt, "ends"},
      {"IntegerWithLetters", Doc("<integer>12abc</integer>"), kCorrupt, "digit"},
      {"OctalLookingInteger", Doc("<integer>010</integer>"), kCorrupt, "leading zero"},
      {"IntegerPast64Bits", Doc("<integer>18446744073709551616</integer>"), kCorrupt, "64 bits"},
      {"UnsignedAboveSignedRange", Doc("<integer>9223372036854775808</integer>"), kCorrupt,
       "largest signed"},
      {"MalformedReal", Doc("<real>1.5x</real>"), kCorrupt, "real"},
      {"EmptyInteger", Doc("<integer></integer>"), kCorrupt, nullptr},
      {"DataNotBase64", Doc("<data>!!!!</data>"), kCorrupt, "base64"},
      {"DataUnpadded", Doc("<data>QUJ</data>"), kCorrupt, "base64"},
      {"KeyWithoutValue", Doc("<dict><key>a</key></dict>"), kCorrupt, "no value"},
      {"ValueWithoutKey", Doc("<dict><true/></dict>"), kCorrupt, "no key"},
      {"RepeatedKey", Doc("<dict><key>a</key><true/><key>a</key><false/></dict>"), kCorrupt,
       "twice"},
      {"KeyOutsideDictionary", Doc("<array><key>a</key></array>"), kCorrupt, "key"},
      {"UnknownElement", Doc("<array><foo/></array>"), kCorrupt, "not a property-list value"},
      {"MismatchedEndTag", Doc("<array><string>x</array></string>"), kCorrupt, nullptr},
      {"InvalidUtf8", Doc("<string>\xff\xfe</string>"), kCorrupt, "UTF-8"},
      {"SurrogateReference", Doc("<string>&#xD800;</string>"), kCorrupt, nullptr},
      {"UnknownEntity", Doc("<string>&bogus;</string>"), kCorrupt, nullptr},
      {"ElementInString", Doc("<string>a<b/>c</string>"), kCorrupt, nullptr},
      {"NulByte", std::string("<plist><string>a\0b</string></plist>", 35), kCorrupt, "NUL"},
      {"Date", Doc("<date>2020-01-01T00:00:00Z</date>"), kCorrupt, "date"},
      {"TwoValues", "<plist><true/><false/></plist>", kCorrupt, "more than one"},
      {"TextAfterTheEnd", Doc("<true/>") + "junk", kCorrupt, "follows"},
      {"BinaryTruncated", valid.substr(0, valid.size() / 2), kCorrupt, nullptr},
      {"BinaryOffsetWidth", badWidth, kCorrupt, "trailer"},
      {"BinaryOffsetOutOfRange", badOffset, kCorrupt, nullptr},
      {"BinaryUnknownVersion", otherVersion, kCFPropertyListReadUnknownVersionError, "version"},
      {"BinaryDate", WithDate(), kCorrupt, "date"},
      {"BinaryUid", WithUid(), kCorrupt, "UID"},
      {"BinaryNull", Bplist({"\xA1\x01", std::string(1, '\0')}), kCorrupt, "null"},
      {"BinarySet", Bplist({"\xC1\x01", "\x09"}), kCorrupt, "set"},
      {"BinaryArrayHoldsItself", Bplist({std::string("\xA1\x00", 2)}), kCorrupt, "512"},
      {"BinaryExpandsWithoutEnd", Bplist(bomb), kCorrupt, "too many"},
      {"BinaryKeyNotString", Bplist({"\xD1\x01\x02", "\x10\x01", "\x09"}), kCorrupt, "key"},
      {"BinaryReferenceOutOfRange", Bplist({"\xA1\x07"}), kCorrupt, "reference"},
      {"BinaryUnpairedSurrogate", Bplist({std::string("\x61\xD8\x00", 3)}), kCorrupt, "surrogate"},
      {"BinaryAsciiAbove127", Bplist({"\x51\xE9"}), kCorrupt, "127"},
      {"BinaryNulInString", Bplist({std::string("\x52\x61\x00", 3)}), kCorrupt, "NUL"},
      {"BinaryUnsigned128",
       Bplist({std::string("\x14") + std::string(8, '\0') + std::string(8, '\xff')}), kCorrupt,
       "largest signed"},
      {"BinaryRepeatedKey", Bplist({"\xD2\x01\x01\x02\x02", "\x51\x61", "\x09"}), kCorrupt,
       "twice"},
  };
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, GivesNullAndAnErrorThatSaysWhy) {
  const RefusedCase &c = GetParam();
  // Starts the format as OpenStep, a value no read reports, so the last check can see that a
  // failed read leaves it unchanged.
  CFPropertyListFormat format = kCFPropertyListOpenStepFormat;
  Owned<CFTypeRef> data(D(c.bytes));
  CFErrorRef raw = nullptr;
  Owned<CFTypeRef> value(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()),
                                                      kCFPropertyListImmutable, &format, &raw));
  Owned<CFErrorRef> error(raw);
  EXPECT_FALSE(value);
  ASSERT_TRUE(error);
  // Refused input errors are in the Cocoa domain, while bad arguments are reported under OSStatus
  // instead.
  EXPECT_TRUE(CFEqual(CFErrorGetDomain(error.get()), kCFErrorDomainCocoa));
  EXPECT_EQ(CFErrorGetCode(error.get()), c.code) << Describe(error.get());
  if (c.words) {
    // words is matched as a case-sensitive substring of the description, so a case only needs a
    // distinctive fragment.
    EXPECT_NE(Describe(error.get()).find(c.words), std::string::npos) << Describe(error.get());
  }
  EXPECT_EQ(format, kCFPropertyListOpenStepFormat) << "the format is left alone on failure";
}

INSTANTIATE_TEST_SUITE_P(Input, Refused, ::testing::ValuesIn(RefusedCases()),
                         vantlow_test::RowName());

TEST(PropertyListRead, HandMadeBinaryWithSharedObjectsIsRead) {
  // {"a": [true, 5, 5]} where both 5s are one object referred to twice: the
  // kind of sharing binary writers use for repeated values.
  std::string bytes = Bplist({"\xD1\x01\x02", "\x51\x61", "\xA3\x03\x04\x04", "\x09", "\x10\x05"});
  // Object 0 (0xD1) is a one-entry dictionary whose key is object 1 ("a") and whose value is
  // object 2. Object 2 (0xA3) lists objects 3, 4 and 4, where 3 is true and 4 is the one-byte
  // integer 5.
  Parsed p = Parse(bytes);
  ASSERT_TRUE(p.value) << Describe(p.error.get());
  Owned<CFTypeRef> expected(Dict({{S("a"), Arr({B(true), I64(5), I64(5)})}}));
  EXPECT_TRUE(SameValue(p.value.get(), expected.get()));
}

TEST(PropertyListRead, BadArgumentsAreParamErrors) {
  CFErrorRef raw = nullptr;
  // With no data the read fails before any parsing; the format pointer is also null here, and the
  // call must accept that.
  EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, &raw), nullptr);
  Owned<CFErrorRef> noData(raw);
  ASSERT_TRUE(noData);
  EXPECT_TRUE(CFEqual(CFErrorGetDomain(noData.get()), kCFErrorDomainOSStatus));
  EXPECT_EQ(CFErrorGetCode(noData.get()), paramErr);

  Parsed unknownOption = Parse(Doc("<true/>"), 2);
  EXPECT_FALSE(unknownOption.value);
  ASSERT_TRUE(unknownOption.error);
  EXPECT_EQ(CFErrorGetCode(unknownOption.error.get()), paramErr);

  // The accessors answer "nothing" for an object that is not an error.
  Owned<CFTypeRef> notAnError(S("x"));
  auto wrong = static_cast<CFErrorRef>(const_cast<void *>(notAnError.get()));
  EXPECT_EQ(CFErrorGetCode(wrong), 0);
  EXPECT_EQ(CFErrorGetDomain(wrong), nullptr);
  // Null comes back, so there is no description to release.
  EXPECT_EQ(CFErrorCopyDescription(wrong), nullptr);
}

TEST(PropertyListRead, MutableContainersOptionMakesEveryContainerMutable) {
  struct Case {
    const char *name;
    CFOptionFlags options;
    bool mutableExpected;
  } cases[] = {{"immutable", kCFPropertyListImmutable, false},
               {"mutable containers", kCFPropertyListMutableContainers, true}};
  for (const Case &c : cases) {
    Parsed p = Parse(Doc("<dict><key>list</key><array><true/></array></dict>"), c.options);
    ASSERT_TRUE(p.value) << c.name;
    // Both runs cast to mutable types. For the immutable read, the test expects the set and append
    // calls below to leave the counts at 1.
    auto top = static_cast<CFMutableDictionaryRef>(const_cast<void *>(p.value.get()));
    auto list = static_cast<CFMutableArrayRef>(
        const_cast<void *>(CFDictionaryGetValue(top, CFSTR("list"))));
    ASSERT_TRUE(list) << c.name;
    CFDictionarySetValue(top, CFSTR("added"), kCFBooleanTrue);
    CFArrayAppendValue(list, kCFBooleanFalse);
    // In the mutable case both the top dictionary and the nested array took the change, which
    // shows that containers at every level are mutable.
    EXPECT_EQ(CFDictionaryGetCount(top), c.mutableExpected ? 2 : 1) << c.name;
    EXPECT_EQ(CFArrayGetCount(list), c.mutableExpected ? 2 : 1) << c.name;
  }
}

// libplist reads numbers with locale-dependent C functions; a locale whose
// decimal mark is a comma must not change what "2.5" means.
TEST(PropertyListRead, RealsReadTheSameUnderACommaLocale) {
  vantlow_test::TempDir dir;
  // localedef builds the de_DE data into a temporary folder, so no system-wide locale has to be
  // installed. If the tool fails, the test is skipped.
  std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path() + "/de' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot build a German locale here";
  const char *saved = std::getenv("LOCPATH");
  std::string savedValue = saved ? saved : "";
  // LOCPATH is only needed while newlocale loads the files, so the previous value is restored, or
  // unset, straight after.
  setenv("LOCPATH", dir.path().c_str(), 1);
  // glibc's newlocale does not free the folder list it makes from LOCPATH;
  // that is no leak of ours.
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  locale_t german = newlocale(LC_ALL_MASK, "de", static_cast<locale_t>(0));
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  if (saved)
    setenv("LOCPATH", savedValue.c_str(), 1);
  else
    unsetenv("LOCPATH");
  if (!german) GTEST_SKIP() << "the German locale did not load";
  // uselocale changes only this thread's locale. Both the read and the write happen before the
  // previous locale is restored.
  locale_t previous = uselocale(german);
  Parsed p = Parse(Doc("<real>2.5</real>"));
  // The XML is written while the comma locale is still active, so the writer's formatting of 2.5
  // is checked too.
  std::string written = p.value ? XmlOf(p.value.get()) : "";
  uselocale(previous);
  freelocale(german);
  ASSERT_TRUE(p.value) << Describe(p.error.get());
  double v = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(p.value.get()), kCFNumberFloat64Type, &v);
  EXPECT_EQ(v, 2.5);
  EXPECT_NE(written.find("<real>2.5</real>"), std::string::npos) << written;
}

// ---- Nesting ----

std::string NestedArraysXml(int depth) {
  // depth opening tags followed by depth closing tags. Depth 1 gives one empty array.
  std::string s;
  for (int i = 0; i < depth; ++i)
    s += "<array>";
  for (int i = 0; i < depth; ++i)
    s += "</array>";
  return Doc(s);
}

CFTypeRef NestedArrays(int depth) {
  // Starts from the innermost empty array. Each pass wraps the last value, and Arr takes over its
  // reference, so depth 512 gives 512 levels with one owner.
  CFTypeRef v = Arr({});
  for (int i = 1; i < depth; ++i)
    v = Arr({v});
  return v;
}

struct DepthCase {
  const char *name;
  int depth;
  bool accepted;
};

class Nesting : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Nesting, XmlReadStopsPastTheLimit) {
  Parsed p = Parse(NestedArraysXml(GetParam().depth));
  // With the limit at 512 levels, depth 512 reads and depth 513 fails.
  EXPECT_EQ(static_cast<bool>(p.value), GetParam().accepted) << Describe(p.error.get());
}

TEST_P(Nesting, BinaryReadStopsPastTheLimit) {
  // libplist writes even the 20000-deep binary, so the refusal comes from the reader's own limit.
  Parsed p = Parse(BinaryFrom(NestedArraysXml(GetParam().depth)));
  EXPECT_EQ(static_cast<bool>(p.value), GetParam().accepted) << Describe(p.error.get());
}

TEST_P(Nesting, WritingStopsPastTheLimit) {
  Owned<CFTypeRef> nested(NestedArrays(GetParam().depth));
  CFErrorRef raw = nullptr;
  Owned<CFDataRef> xml(
      CFPropertyListCreateData(nullptr, nested.get(), kCFPropertyListXMLFormat_v1_0, 0, &raw));
  Owned<CFErrorRef> error(raw);
  EXPECT_EQ(static_cast<bool>(xml), GetParam().accepted) << Describe(raw);
  // CFPropertyListIsValid must agree with the writer at the same depth.
  EXPECT_EQ(CFPropertyListIsValid(nested.get(), kCFPropertyListXMLFormat_v1_0),
            GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Depths, Nesting,
                         ::testing::Values(DepthCase{"AtTheLimit", 512, true},
                                           DepthCase{"OnePast", 513, false},
                                           DepthCase{"FarPast", 20000, false}),
                         vantlow_test::RowName());

TEST(PropertyListWrite, AContainerThatHoldsItselfIsRefused) {
  CFMutableArrayRef loop = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  // The array now retains itself, which makes a cycle that a naive walk would follow without end.
  CFArrayAppendValue(loop, loop);
  CFErrorRef raw = nullptr;
  Owned<CFDataRef> xml(
      CFPropertyListCreateData(nullptr, loop, kCFPropertyListXMLFormat_v1_0, 0, &raw));
  Owned<CFErrorRef> error(raw);
  // Validity is checked while the cycle still exists, before it is broken below.
  Boolean valid = CFPropertyListIsValid(loop, kCFPropertyListXMLFormat_v1_0);
  CFArrayRemoveAllValues(loop); // breaks the cycle so the array can go
  CFRelease(loop);
  EXPECT_FALSE(xml);
  EXPECT_FALSE(valid);
  ASSERT_TRUE(error);
  EXPECT_EQ(CFErrorGetCode(error.get()), kCFPropertyListWriteInvalidError);
}

// ---- Writing ----

struct WriteRefusedCase {
  const char *name;
  std::function<CFTypeRef()> make;
  CFPropertyListFormat format;
  CFOptionFlags options;
  CFIndex code;
};

std::vector<WriteRefusedCase> WriteRefusedCases() {
  const auto xml = kCFPropertyListXMLFormat_v1_0;
  const CFIndex invalid = kCFPropertyListWriteInvalidError;
  // Object refusals: a UUID, which is not a property-list type, even when it is nested in an
  // array, a number key, a NUL or unpaired surrogate in a string, and null. Format and option
  // refusals are parameter errors; binary is refused for writing even though CFPropertyListIsValid
  // accepts it.
  return {
      {"Uuid",
       [] {
         return CFTypeRef(CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                         12, 13, 14, 15, 16));
       },
       xml, 0, invalid},
      {"UuidInsideArray",
       [] {
         return Arr(
             {S("ok"), CFRetain(CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                               10, 11, 12, 13, 14, 15, 16))});
       },
       xml, 0, invalid},
      {"NumberKey",
       [] {
         // A number key is refused even though the dictionary itself is well formed.
         return Dict({{I64(1), B(true)}});
       },
       xml, 0, invalid},
      {"NulInString", [] { return U16(std::u16string(u"a\0b", 3)); }, xml, 0, invalid},
      {"UnpairedSurrogate", [] { return U16(u"a\xD800"); }, xml, 0, invalid},
      {"NullObject", [] { return CFTypeRef(nullptr); }, xml, 0, invalid},
      {"BinaryFormat", [] { return B(true); }, kCFPropertyListBinaryFormat_v1_0, 0, paramErr},
      {"OpenStepFormat", [] { return B(true); }, kCFPropertyListOpenStepFormat, 0, paramErr},
      {"UnknownOption", [] { return B(true); }, xml, 1, paramErr},
  };
}

class WriteRefused : public ::testing::TestWithParam<WriteRefusedCase> {};

TEST_P(WriteRefused, GivesNullAndAnError) {
  const WriteRefusedCase &c = GetParam();
  Owned<CFTypeRef> object(c.make());
  CFErrorRef raw = nullptr;
  Owned<CFDataRef> out(CFPropertyListCreateData(nullptr, object.get(), c.format, c.options, &raw));
  Owned<CFErrorRef> error(raw);
  EXPECT_FALSE(out);
  ASSERT_TRUE(error);
  EXPECT_EQ(CFErrorGetCode(error.get()), c.code) << Describe(raw);
  // The error domain follows the code: OSStatus for parameter errors and Cocoa for invalid
  // objects.
  EXPECT_TRUE(CFEqual(CFErrorGetDomain(error.get()),
                      c.code == paramErr ? kCFErrorDomainOSStatus : kCFErrorDomainCocoa));
  // Validity is only compared for object refusals, because the format and option cases use a plain
  // true that would be valid.
  if (c.code != paramErr) {
    EXPECT_FALSE(CFPropertyListIsValid(object.get(), c.format));
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, WriteRefused, ::testing::ValuesIn(WriteRefusedCases()),
                         vantlow_test::RowName());

TEST(PropertyListWrite, OutputDependsOnContentsNotInsertionOrder) {
  auto build = [](bool reversed) {
    // Byte order of the keys: "B" is 0x42, "a" is 0x61, "b" is 0x62, and é starts with 0xC3.
    const char *keys[] = {"b", "\u00e9", "a", "B"};
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (int i = 0; i < 4; ++i) {
      // The reversed build inserts keys 3 down to 0, and each value follows its key's index, so
      // both dictionaries hold the same pairs.
      int k = reversed ? 3 - i : i;
      Owned<CFTypeRef> key(S(keys[k]));
      Owned<CFTypeRef> value(I64(k));
      CFDictionarySetValue(d, key.get(), value.get());
    }
    return Owned<CFTypeRef>(d);
  };
  // Each temporary Owned lives until the end of its full expression, so the dictionary outlives
  // XmlOf.
  std::string forward = XmlOf(build(false).get());
  std::string backward = XmlOf(build(true).get());
  EXPECT_EQ(forward, backward);
  // Keys in the order of their UTF-8 bytes.
  size_t upperB = forward.find("<key>B</key>"), a = forward.find("<key>a</key>"),
         b = forward.find("<key>b</key>"), e = forward.find("<key>\u00e9</key>");
  // Only é's position is asserted as found; if any earlier key were missing, its npos position
  // would fail the ordering checks below.
  ASSERT_NE(e, std::string::npos) << forward;
  EXPECT_LT(upperB, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, e);
}

TEST(PropertyListWrite, IsValidAcceptsPropertyListsInBothFormats) {
  Owned<CFTypeRef> plist(Dict({{S("k"), Arr({I64(1), F64(0.5), D("x"), B(true)})}}));
  EXPECT_TRUE(CFPropertyListIsValid(plist.get(), kCFPropertyListXMLFormat_v1_0));
  EXPECT_TRUE(CFPropertyListIsValid(plist.get(), kCFPropertyListBinaryFormat_v1_0));
  // OpenStep is not accepted for validity, even though it is a recognised format value.
  EXPECT_FALSE(CFPropertyListIsValid(plist.get(), kCFPropertyListOpenStepFormat));
}

// ---- Failing allocations ----

TEST(PropertyListSweep, ReadingEndsInTheValueOrAnOutOfMemoryFailure) {
  Owned<CFTypeRef> expected(Dict({{S("list"), Arr({I64(-3), F64(2.5), S("text \u00e9")})},
                                  {S("flag"), B(true)},
                                  {S("bytes"), D("\x01\x02\x03")},
                                  {S("inner"), Dict({{S("x"), Arr({})}})}}));
  std::string xml = XmlOf(expected.get());
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {{"xml", xml}, {"binary", BinaryFrom(xml)}};
  for (const Case &c : cases) {
    Owned<CFTypeRef> data(D(c.bytes));
    for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
      int runs = vantlow_test::SweepAllocationFailures(
          [&](long n) {
            CFErrorRef error = nullptr;
            // The format pointer is null here, so the reader must work without it.
            CFPropertyListRef got = CFPropertyListCreateWithData(
                nullptr, static_cast<CFDataRef>(data.get()), options, nullptr, &error);
            if (got) {
              EXPECT_TRUE(SameValue(got, expected.get())) << c.name << " at " << n;
            } else {
              // A failed allocation must give null with no error object, because a CFError
              // describing the failure could not be relied on when memory is short.
              EXPECT_EQ(error, nullptr) << c.name << ": a lack of memory at " << n
                                        << " was reported as " << Describe(error);
            }
            // Each run releases its own value and error, so nothing built by one run is carried
            // into the next.
            if (got) CFRelease(got);
            if (error) CFRelease(error);
          },
          false);
      // Every allocation of the read was made to fail once.
      EXPECT_GT(runs, 20) << c.name;
    }
  }
}

TEST(PropertyListSweep, WritingEndsInTheTextOrAnOutOfMemoryFailure) {
  Owned<CFTypeRef> plist(
      Dict({{S("b"), Arr({I64(1), S("two")})}, {S("a"), D("xyz")}, {S("c"), B(false)}}));
  // The expected text is written once outside the sweep, and every run that succeeds must
  // reproduce it exactly.
  std::string reference = XmlOf(plist.get());
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long n) {
        CFErrorRef error = nullptr;
        CFDataRef out = CFPropertyListCreateData(nullptr, plist.get(),
                                                 kCFPropertyListXMLFormat_v1_0, 0, &error);
        if (out) {
          EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(out)),
                                static_cast<size_t>(CFDataGetLength(out))),
                    reference)
              << n;
          CFRelease(out);
        } else {
          // As in the read sweep, a lack of memory must leave error null rather than report a
          // write error.
          EXPECT_EQ(error, nullptr)
              << "a lack of memory at " << n << " was reported as " << Describe(error);
        }
        if (error) CFRelease(error);
      },
      false);
  // The write allocates at several points (the text, its pieces, the data
  // that holds the result), and each was made to fail once.
  EXPECT_GE(runs, 5);
}

} // namespace
