// Bundles on real folders: reading Info.plist and refusing broken bundles,
// the registry, resources, localized strings under each language setting,
// plural-aware strings and their rules, refused strings tables and
// stringsdicts, loading the executable, and plug-in instance counts.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cf_text.h"
#include "fs_refs.h"
#include "named_rows.h"
#include "test_support.h"

namespace {

using vantlow_test::Take;
using vantlow_test::TextOf;

namespace fs = std::filesystem;
using vantlow_test::PathOf;
using vantlow_test::PrintTo; // found beside the rows, for GoogleTest
using vantlow_test::TempDir;

// The factory the fixture bundle declares, written in lower case in its
// Info.plist: 2F6522E9-3E66-11D5-80A7-003065B300BC.
const char kFactoryText[] = "2f6522e9-3e66-11d5-80a7-003065b300bc";
// The factory UUID that kFactoryText spells out, made as a constant UUID object, so the caller
// never releases it.
CFUUIDRef FixtureFactory() {
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x2F, 0x65, 0x22, 0xE9, 0x3E, 0x66, 0x11, 0xD5,
                                        0x80, 0xA7, 0x00, 0x30, 0x65, 0xB3, 0x00, 0xBC);
}
// A UUID that no fixture bundle declares, so counts kept for it show whether they stay apart from
// the declared factory's.
CFUUIDRef UndeclaredFactory() {
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00);
}

// The caller owns the string and must CFRelease it, as every caller here does.
CFStringRef Str(const std::string &utf8) {
  return CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
}

// Takes over a URL the caller owned: the path is read first, then the URL is released. A null URL
// still goes to PathOf, whose answer the resource rows compare with "<null>".
std::string TakePath(CFURLRef url) {
  std::string path = PathOf(url);
  if (url) CFRelease(url);
  return path;
}

// The path's bytes are passed with their length, so no terminating NUL is needed; the last
// argument makes the URL a directory.
CFURLRef URLFor(const std::string &path) {
  return CFURLCreateFromFileSystemRepresentation(nullptr,
                                                 reinterpret_cast<const UInt8 *>(path.data()),
                                                 static_cast<CFIndex>(path.size()), true);
}

// Bundles stay registered for the life of the process, so every fixture
// bundle gets an identifier of its own.
std::string UniqueId(const std::string &stem) {
  // One counter for the whole process, incremented before use, so the first identifier made ends
  // in ".1".
  static int counter = 0;
  // For example, a first call UniqueId("lang") gives "org.vantlow.test.lang.1".
  return "org.vantlow.test." + stem + "." + std::to_string(++counter);
}

// extra is pasted as is after the identifier's string, so it must itself be well-formed plist XML,
// or the bundle is refused as a broken property list.
std::string InfoPlist(const std::string &identifier, const std::string &extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" +
         identifier + "</string>\n" + extra + "</dict>\n</plist>\n";
}

// Text as UTF-16LE with a byte-order mark.
std::string UTF16LE(const std::u16string &text) {
  // A leading FF FE byte-order mark tells a reader the table is UTF-16 little-endian.
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Makes <dir>/<folder> with the files given (relative path -> contents) and
// returns the bundle made from it, or null (then *error holds the reason).
CFBundleRef MakeBundle(const TempDir &dir, const std::string &folder,
                       const std::map<std::string, std::string> &files,
                       std::string *error = nullptr) {
  // Nested relative paths such as Contents/Resources/English.lproj/x rely on MakeFile to create
  // the folders between.
  std::string root = dir.MakeDir(folder);
  for (const auto &[relative, contents] : files)
    dir.MakeFile(folder + "/" + relative, contents);
  CFURLRef url = URLFor(root);
  CFStringRef why = nullptr;
  // A refusal returns null and leaves a reason in why; Take turns the reason into text, "<null>"
  // when there is none.
  CFBundleRef bundle = VPBundleCreate(url, &why);
  // The URL is released whether or not a bundle was made.
  if (url) CFRelease(url);
  std::string text = Take(why);
  // The reason is only copied out when the caller asked for it.
  if (error) *error = text;
  return bundle;
}

// Sets the four language variables (null: unset) and restores them after.
class LanguageEnv {
public:
  // Each variable's old value is saved before it is changed, so the destructor can restore both a
  // set value and an unset one.
  LanguageEnv(const char *language, const char *lcAll, const char *lcMessages, const char *lang) {
    const char *values[] = {language, lcAll, lcMessages, lang};
    for (int i = 0; i < 4; ++i) {
      const char *old = std::getenv(kNames[i]);
      // nullopt records "unset", which differs from "set to empty" (the EmptyLanguageIsIgnored row
      // sets LANGUAGE to "").
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(kNames[i], values[i]);
    }
  }
  // Restores in the same order the constructor set them, using the same set-or-unset rule.
  ~LanguageEnv() {
    for (int i = 0; i < 4; ++i)
      Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

private:
  // A null value unsets the variable; any other value overwrites what is there.
  static void Set(const char *name, const char *value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // The order matches the constructor's arguments: language, lcAll, lcMessages, lang.
  static constexpr const char *kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[4];
};

// Captures what is written to file descriptor 2.
class StderrCapture {
public:
  // Flushing first keeps text already buffered for stderr out of the capture.
  StderrCapture() {
    std::fflush(stderr);
    char name[] = "/tmp/vantlow-stderr-XXXXXX";
    // mkstemp fills in the XXXXXX part of name and opens the file, so file_ holds the real path
    // afterward.
    int fd = mkstemp(name);
    file_ = name;
    // A duplicate of the real stderr, kept so Take can put it back.
    saved_ = dup(2);
    // From here fd 2 writes into the file; the descriptor from mkstemp can be closed because fd 2
    // now refers to the same open file.
    dup2(fd, 2);
    close(fd);
  }
  // Restores stderr if Take was never called; after a Take this does nothing, since saved_ is then
  // -1.
  ~StderrCapture() { Take(); }
  std::string Take() {
    // saved_ of -1 marks a capture already taken, so later calls give empty text.
    if (saved_ < 0) return {};
    // Buffered stderr output is flushed while fd 2 still points at the file, or it would be lost
    // from the capture.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::ifstream in(file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is removed once read, so each capture leaves nothing in /tmp.
    std::remove(file_.c_str());
    return text;
  }

private:
  int saved_ = -1;
  std::string file_;
};

// ---- The fixture bundle shared by the suite ----

class FixtureBundle : public ::testing::Test {
protected:
  // The folder and identifier are held through pointers, so TearDownTestSuite decides when they
  // go, not static destruction at exit.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    identifier_ = new std::string(UniqueId("fixture"));
    // Declares the executable name Fixture and one factory, keyed by its UUID in lower case and
    // naming the function FixtureFactory; FactoriesAreComparedByValue relies on the lower-case
    // spelling.
    std::string extra = "  <key>CFBundleExecutable</key>\n  <string>Fixture</string>\n"
                        "  <key>CFPlugInFactories</key>\n  <dict>\n    <key>" +
                        std::string(kFactoryText) +
                        "</key>\n    <string>FixtureFactory</string>\n  </dict>\n";
    std::string error;
    // The English table is plain text and the German one UTF-16LE. Other.strings exists in both
    // languages, Flag.png in both so language order shows, and Sub/Thing.txt serves subfolder
    // lookups. No executable file is made.
    bundle_ = MakeBundle(
        *dir_, "Fixture.plugin",
        {{"Contents/Info.plist", InfoPlist(*identifier_, extra)},
         {"Contents/Resources/English.lproj/Localizable.strings",
          "/* English */\n\"Greeting\" = \"Hello\";\n\"OnlyEnglish\" = \"English only\";\n"
          "\"%ld file(s)\" = \"%ld file(s)\";\n"},
         {"Contents/Resources/German.lproj/Localizable.strings",
          UTF16LE(u"\"Greeting\" = \"Hallo\";\n\"Size\" = \"Gr\u00F6\u00DFe\";\n")},
         {"Contents/Resources/German.lproj/Other.strings", "\"Greeting\" = \"Servus\";\n"},
         {"Contents/Resources/English.lproj/Other.strings", "\"OtherOnly\" = \"Other English\";\n"},
         {"Contents/Resources/Preferences.dialog.plist", "<plist/>"},
         {"Contents/Resources/German.lproj/Flag.png", "de"},
         {"Contents/Resources/English.lproj/Flag.png", "en"},
         {"Contents/Resources/Sub/Thing.txt", "thing"}},
        &error);
    // A failed ASSERT in suite setup does not stop the tests; bundle_ stays null and SetUp skips
    // each one.
    ASSERT_NE(bundle_, nullptr) << error;
  }
  // The bundle stays registered (and so alive) for the process; only the
  // caller's reference and the folder go.
  static void TearDownTestSuite() {
    // Only the suite's own reference is dropped; the registry still keeps the bundle.
    if (bundle_) CFRelease(bundle_);
    delete identifier_;
    delete dir_;
  }
  void SetUp() override {
    // Every test here uses bundle_, so without it each test is skipped, not failed.
    if (!bundle_) GTEST_SKIP() << "the fixture bundle could not be made";
  }
  // The folder that each expected resource path is built under.
  static std::string Resources() { return dir_->path() + "/Fixture.plugin/Contents/Resources"; }

  static TempDir *dir_;
  static std::string *identifier_;
  static CFBundleRef bundle_;
};

// Static members begin null; SetUpTestSuite fills them and TearDownTestSuite frees them.
TempDir *FixtureBundle::dir_ = nullptr;
std::string *FixtureBundle::identifier_ = nullptr;
CFBundleRef FixtureBundle::bundle_ = nullptr;

TEST_F(FixtureBundle, IsFoundByItsIdentifierAndTellsItsInfo) {
  CFStringRef id = Str(*identifier_);
  // Lookup by identifier gives the very object created, not a new one.
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), bundle_);
  EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle_), id));
  CFRelease(id);
  // An identifier no bundle registered gives null.
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.vantlow.test.nobody")), nullptr);
  EXPECT_EQ(CFGetTypeID(bundle_), CFBundleGetTypeID());

  EXPECT_EQ(TextOf(static_cast<CFStringRef>(
                CFBundleGetValueForInfoDictionaryKey(bundle_, kCFBundleExecutableKey))),
            "Fixture");
  // A key missing from Info.plist gives null, not an empty value.
  EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle_, CFSTR("NoSuchKey")), nullptr);
  CFDictionaryRef info = CFBundleGetInfoDictionary(bundle_);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(
      CFEqual(CFDictionaryGetValue(info, kCFBundleIdentifierKey), CFBundleGetIdentifier(bundle_)));
  EXPECT_EQ(TakePath(CFBundleCopyBundleURL(bundle_)), dir_->path() + "/Fixture.plugin");
  // The executable URL is built from CFBundleExecutable as Contents/Linux/<name>.so even though
  // the fixture has no such file.
  EXPECT_EQ(TakePath(CFBundleCopyExecutableURL(bundle_)),
            dir_->path() + "/Fixture.plugin/Contents/Linux/Fixture.so");
}

TEST_F(FixtureBundle, SameFolderGivesTheSameBundleHoweverItIsReached) {
  std::string link = dir_->path() + "/Link.plugin";
  // A second path to the same folder, through a symbolic link.
  fs::create_directory_symlink(dir_->path() + "/Fixture.plugin", link);
  // The plain path, one with "." and a trailing slash, and the link must all resolve to the one
  // registered folder.
  for (const std::string &path :
       {dir_->path() + "/Fixture.plugin", dir_->path() + "/./Fixture.plugin/", link}) {
    CFURLRef url = URLFor(path);
    CFIndex before = CFGetRetainCount(bundle_);
    // Creating a bundle for a folder already registered returns the existing object with one more
    // reference, not a second bundle.
    CFBundleRef again = CFBundleCreate(nullptr, url);
    CFRelease(url);
    EXPECT_EQ(again, bundle_) << path;
    EXPECT_EQ(CFGetRetainCount(bundle_), before + 1) << path;
    // The extra reference is released, so the next path starts from the same count.
    if (again) CFRelease(again);
  }
}

// Of two folders with the same identifier, the lookup gives the one registered first.
TEST(Bundle, FirstRegisteredOfTwoWithOneIdentifierIsFound) {
  TempDir dir;
  std::string id = UniqueId("twice");
  CFBundleRef first = MakeBundle(dir, "A.plugin", {{"Contents/Info.plist", InfoPlist(id)}});
  // Made second, so B.plugin must not replace A.plugin in the identifier lookup.
  CFBundleRef second = MakeBundle(dir, "B.plugin", {{"Contents/Info.plist", InfoPlist(id)}});
  ASSERT_TRUE(first && second);
  // Different folders are still different bundles.
  EXPECT_NE(first, second);
  CFStringRef key = Str(id);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(key), first);
  CFRelease(key);
  CFRelease(first);
  CFRelease(second);
}

// ---- Broken bundles ----

struct BrokenCase {
  const char *name;
  std::map<std::string, std::string> files;
  // A part of the reason text that the refusal must contain.
  const char *reasonPart;
};

// Built on first call and kept for the process. NoInfoPlist still has a file so Contents exists,
// and "Contents/Info.plist/x" turns Info.plist into a folder.
const std::vector<BrokenCase> &BrokenCases() {
  static const std::vector<BrokenCase> cases = {
      {"NoInfoPlist", {{"Contents/Resources/x", ""}}, "missing"},
      {"MalformedXML", {{"Contents/Info.plist", "<plist><dict><key>a</key>"}}, "property list"},
      {"NotAPropertyList", {{"Contents/Info.plist", "hello"}}, "property list"},
      {"EmptyInfoPlist", {{"Contents/Info.plist", ""}}, "property list"},
      {"TopIsAnArray",
       {{"Contents/Info.plist", "<?xml version=\"1.0\"?><plist "
                                "version=\"1.0\"><array><string>x</string></array></plist>"}},
       "dictionary"},
      {"NoIdentifier",
       {{"Contents/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                "<key>CFBundleExecutable</key><string>X</string></dict></plist>"}},
       "CFBundleIdentifier"},
      {"IdentifierNotAString",
       {{"Contents/Info.plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><integer>7</integer></dict></plist>"}},
       "CFBundleIdentifier"},
      {"EmptyIdentifier", {{"Contents/Info.plist", InfoPlist("")}}, "CFBundleIdentifier"},
      {"InfoPlistIsAFolder", {{"Contents/Info.plist/x", ""}}, "regular file"},
  };
  return cases;
}

class BrokenBundle : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBundle, IsRefusedWithItsReasonAndNotRegistered) {
  TempDir dir;
  std::string error;
  // Taken before the attempt, so a refusal must leave the live object count as it found it.
  long objects = VPLiveObjectCount();
  CFBundleRef bundle = MakeBundle(dir, "Broken.plugin", GetParam().files, &error);
  EXPECT_EQ(bundle, nullptr);
  EXPECT_NE(error.find(GetParam().reasonPart), std::string::npos) << error;
  EXPECT_EQ(VPLiveObjectCount(), objects);
  // Only reached if the bundle was wrongly made; releasing it keeps later counts right.
  if (bundle) CFRelease(bundle);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenBundle, ::testing::ValuesIn(BrokenCases()),
                         vantlow_test::RowName());

// A missing folder and a plain file are refused both by VPBundleCreate, with a reason, and by
// CFBundleCreate, with null.
TEST(Bundle, WhatIsNotABundleFolderIsRefused) {
  TempDir dir;
  std::string file = dir.MakeFile("plain.txt", "x");
  for (const std::string &path : {dir.path() + "/missing.plugin", file}) {
    CFURLRef url = URLFor(path);
    CFStringRef error = nullptr;
    EXPECT_EQ(VPBundleCreate(url, &error), nullptr) << path;
    EXPECT_NE(error, nullptr) << path;
    if (error) CFRelease(error);
    EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr) << path;
    CFRelease(url);
  }
  CFStringRef error = nullptr;
  // A null URL is refused with the exact reason "not a file URL".
  EXPECT_EQ(VPBundleCreate(nullptr, &error), nullptr);
  EXPECT_EQ(Take(error), "not a file URL");
}

TEST(Bundle, AllocationFailuresWhileReadingLeakNothing) {
  TempDir dir;
  std::string id = UniqueId("sweep");
  // The plist declares one factory, so the sweep can check that a failed attempt does not register
  // it.
  dir.MakeFile("S.plugin/Contents/Info.plist",
               InfoPlist(id, "  <key>CFPlugInFactories</key>\n  <dict>\n    <key>"
                             "0A0B0C0D-0000-1111-2222-333344445555</key>\n"
                             "    <string>F</string>\n  </dict>\n"));
  CFURLRef url = URLFor(dir.path() + "/S.plugin");
  ASSERT_NE(url, nullptr);
  // Must name the factory declared above, since the final check expects it to map to the bundle.
  CFUUIDRef factory =
      CFUUIDGetConstantUUIDWithBytes(nullptr, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x11, 0x11, 0x22, 0x22,
                                     0x33, 0x33, 0x44, 0x44, 0x55, 0x55);
  CFBundleRef bundle = nullptr;
  // n picks which allocation fails. The loop ends at the first n for which a bundle is made; the
  // bound of 10000 only guards against an endless sweep.
  for (long n = 1; n < 10000 && !bundle; ++n) {
    // Object and block counts are taken before each attempt, so each failed attempt is checked for
    // leaks on its own.
    long objects = VPLiveObjectCount(), blocks = VPLiveAllocationCount();
    VPFaultArm(n, false);
    bundle = CFBundleCreate(nullptr, url);
    // Read while still armed, before VPFaultDisarm.
    long failed = VPFaultFailedCount();
    VPFaultDisarm();
    if (bundle) break;
    // A refusal with no injected failure would mean the bundle is rejected for another reason, so
    // the rest of the sweep would prove nothing.
    ASSERT_GT(failed, 0) << "refused without a failure, allocation " << n;
    EXPECT_EQ(VPLiveObjectCount(), objects) << "allocation " << n;
    EXPECT_EQ(VPLiveAllocationCount(), blocks) << "allocation " << n;
    // A failed attempt neither registers the bundle nor its factory.
    CFStringRef key = Str(id);
    // The identifier is unique to this test, so finding anything here could only come from a
    // failed attempt.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(key), nullptr) << "allocation " << n;
    CFRelease(key);
    EXPECT_EQ(VPPlugInGetBundleForFactory(factory), nullptr) << "allocation " << n;
  }
  // The sweep must end with a bundle, not by reaching the bound.
  ASSERT_NE(bundle, nullptr);
  // Only the attempt that succeeds registers the factory, mapped to this bundle.
  EXPECT_EQ(VPPlugInGetBundleForFactory(factory), bundle);
  CFRelease(bundle);
  CFRelease(url);
}

// ---- Resources ----

struct ResourceCase {
  const char *name;
  const char *lang;
  const char *resource, *type, *subdir;
  // A null expected means the lookup must return no URL.
  const char *expected; // relative to Contents/Resources; null: none
};

// Rows cover a language folder chosen over English, an unlocalized file found under any language,
// a type with or without its leading dot, and names, types or subfolders that lead outside
// Resources or are absolute, all refused.
const ResourceCase kResourceCases[] = {
    {"Unlocalized", "de_DE.UTF-8", "Preferences", "dialog.plist", nullptr,
     "Preferences.dialog.plist"},
    {"TypeWithDot", "C", "Preferences", ".dialog.plist", nullptr, "Preferences.dialog.plist"},
    {"WholeNameWithoutType", "C", "Preferences.dialog.plist", nullptr, nullptr,
     "Preferences.dialog.plist"},
    {"UserLanguageFirst", "de_DE.UTF-8", "Flag", "png", nullptr, "German.lproj/Flag.png"},
    {"EnglishWhenLanguageLacksIt", "fr_FR.UTF-8", "Flag", "png", nullptr, "English.lproj/Flag.png"},
    {"SubFolder", "C", "Thing", "txt", "Sub", "Sub/Thing.txt"},
    {"Missing", "C", "Nothing", "png", nullptr, nullptr},
    {"NameWithSlash", "C", "../Info", "plist", nullptr, nullptr},
    {"NameDotDot", "C", "..", nullptr, nullptr, nullptr},
    {"TypeWithSlash", "C", "Info", "plist/x", nullptr, nullptr},
    {"SubFolderLeadingOut", "C", "Info", "plist", "..", nullptr},
    {"SubFolderAbsolute", "C", "passwd", nullptr, "/etc", nullptr},
};

class FixtureResource : public FixtureBundle, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(FixtureResource, IsFoundInTheRightFolderOrNotAtAll) {
  const ResourceCase &c = GetParam();
  // Only LANG is set; the other three language variables are unset for the lookup.
  LanguageEnv env(nullptr, nullptr, nullptr, c.lang);
  CFStringRef name = Str(c.resource);
  // With no type, the resource name is taken as the whole file name.
  CFStringRef type = c.type ? Str(c.type) : nullptr;
  CFStringRef sub = c.subdir ? Str(c.subdir) : nullptr;
  // TakePath gives "<null>" when no URL comes back, matching the expected text of rows that find
  // nothing.
  std::string found = TakePath(CFBundleCopyResourceURL(bundle_, name, type, sub));
  EXPECT_EQ(found, c.expected ? Resources() + "/" + c.expected : "<null>");
  CFRelease(name);
  if (type) CFRelease(type);
  if (sub) CFRelease(sub);
}

INSTANTIATE_TEST_SUITE_P(Table, FixtureResource, ::testing::ValuesIn(kResourceCases),
                         vantlow_test::RowName());

// ---- Localized strings ----

struct LocalizedCase {
  const char *name;
  const char *language, *lcAll, *lcMessages, *lang; // null: unset
  const char *key, *value, *table;                  // value/table null: not given
  // The text the lookup must return.
  const char *expected;
};

// LANGUAGE, a colon-separated list whose first usable entry wins, counts ahead of LC_ALL even when
// LC_ALL is C, but is ignored when empty. LC_ALL comes before LC_MESSAGES and LC_MESSAGES before
// LANG. C, POSIX, nothing set or an unparsable value mean English. A key missing in German falls
// back to English, then to the given value, then to the key itself.
const LocalizedCase kLocalizedCases[] = {
    {"GermanLocale", nullptr, nullptr, nullptr, "de_DE.UTF-8", "Greeting", nullptr, nullptr,
     "Hallo"},
    {"GermanWithModifier", nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", "Greeting", nullptr,
     nullptr, "Hallo"},
    {"GermanFromUTF16Table", nullptr, nullptr, nullptr, "de", "Size", nullptr, nullptr,
     "Gr\xC3\xB6\xC3\x9F"
     "e"},
    {"FrenchFallsBackToEnglish", nullptr, nullptr, nullptr, "fr", "Greeting", nullptr, nullptr,
     "Hello"},
    {"CIsEnglish", nullptr, nullptr, nullptr, "C", "Greeting", nullptr, nullptr, "Hello"},
    {"POSIXIsEnglish", nullptr, nullptr, nullptr, "POSIX", "Greeting", nullptr, nullptr, "Hello"},
    {"NothingSetIsEnglish", nullptr, nullptr, nullptr, nullptr, "Greeting", nullptr, nullptr,
     "Hello"},
    {"UnparsableIsEnglish", nullptr, nullptr, nullptr, "?!", "Greeting", nullptr, nullptr, "Hello"},
    {"MissingInGermanTakesEnglish", nullptr, nullptr, nullptr, "de_DE.UTF-8", "OnlyEnglish",
     nullptr, nullptr, "English only"},
    {"MissingEverywhereIsTheKey", nullptr, nullptr, nullptr, "de_DE.UTF-8", "Nowhere", nullptr,
     nullptr, "Nowhere"},
    {"MissingEverywhereIsTheValue", nullptr, nullptr, nullptr, "de_DE.UTF-8", "Nowhere", "Default",
     nullptr, "Default"},
    {"FoundTextBeatsTheValue", nullptr, nullptr, nullptr, "de", "Greeting", "Default", nullptr,
     "Hallo"},
    {"LanguageListFirstUsable", "fr:xx_YY:de_AT", nullptr, nullptr, "C", "Greeting", nullptr,
     nullptr, "Hallo"},
    {"LanguageBeforeEverything", "de", "C", "C", "C", "Greeting", nullptr, nullptr, "Hallo"},
    {"LanguageListWithoutFolderIsEnglish", "fr:it", nullptr, nullptr, "de", "Greeting", nullptr,
     nullptr, "Hello"},
    {"EmptyLanguageIsIgnored", "", nullptr, nullptr, "de", "Greeting", nullptr, nullptr, "Hallo"},
    {"LcAllBeforeLcMessages", nullptr, "de_DE.UTF-8", "C", "C", "Greeting", nullptr, nullptr,
     "Hallo"},
    {"LcMessagesBeforeLang", nullptr, nullptr, "de", "fr", "Greeting", nullptr, nullptr, "Hallo"},
    {"SetLcAllDecidesEvenWhenEnglish", nullptr, "C", nullptr, "de", "Greeting", nullptr, nullptr,
     "Hello"},
    {"NamedTable", nullptr, nullptr, nullptr, "de", "Greeting", nullptr, "Other", "Servus"},
    {"NamedTableFallsBackToItsEnglish", nullptr, nullptr, nullptr, "de", "OtherOnly", nullptr,
     "Other", "Other English"},
    {"NamedTableThatDoesNotExist", nullptr, nullptr, nullptr, "de", "Greeting", nullptr, "Nope",
     "Greeting"},
    {"EmptyTableNameIsLocalizable", nullptr, nullptr, nullptr, "de", "Greeting", nullptr, "",
     "Hallo"},
    {"TableNameLeadingOutIsNotRead", nullptr, nullptr, nullptr, "de", "Greeting", nullptr,
     "../German.lproj/Localizable", "Greeting"},
};

class FixtureLocalized : public FixtureBundle,
                         public ::testing::WithParamInterface<LocalizedCase> {};

TEST_P(FixtureLocalized, GivesTheTextOfTheUsersLanguage) {
  const LocalizedCase &c = GetParam();
  // All four variables are set or unset per row, so rows can rank them against each other.
  LanguageEnv env(c.language, c.lcAll, c.lcMessages, c.lang);
  CFStringRef key = Str(c.key);
  CFStringRef value = c.value ? Str(c.value) : nullptr;
  CFStringRef table = c.table ? Str(c.table) : nullptr;
  // Take turns the returned string into text for the comparison.
  EXPECT_EQ(Take(CFBundleCopyLocalizedString(bundle_, key, value, table)), c.expected);
  CFRelease(key);
  if (value) CFRelease(value);
  if (table) CFRelease(table);
}

INSTANTIATE_TEST_SUITE_P(Table, FixtureLocalized, ::testing::ValuesIn(kLocalizedCases),
                         vantlow_test::RowName());

// With no key the answer is the value, or "" when there is no value; with no bundle it is the key.
TEST_F(FixtureBundle, LocalizedStringWithoutKeyOrBundle) {
  LanguageEnv env(nullptr, nullptr, nullptr, "de");
  EXPECT_EQ(Take(CFBundleCopyLocalizedString(bundle_, nullptr, nullptr, nullptr)), "");
  EXPECT_EQ(Take(CFBundleCopyLocalizedString(bundle_, nullptr, CFSTR("v"), nullptr)), "v");
  EXPECT_EQ(Take(CFBundleCopyLocalizedString(nullptr, CFSTR("Greeting"), nullptr, nullptr)),
            "Greeting");
}

// The default value is copied when the call is made, so appending to the mutable string afterward
// must not change the result.
TEST_F(FixtureBundle, ResultIsACopyOfAMutableValue) {
  LanguageEnv env(nullptr, nullptr, nullptr, "C");
  CFMutableStringRef value = CFStringCreateMutable(nullptr, 0);
  CFStringAppendCString(value, "before", kCFStringEncodingUTF8);
  CFStringRef result = CFBundleCopyLocalizedString(bundle_, CFSTR("Nowhere"), value, nullptr);
  CFStringAppendCString(value, " and after", kCFStringEncodingUTF8);
  EXPECT_EQ(Take(result), "before");
  CFRelease(value);
}

TEST_F(FixtureBundle, AllocationFailuresGiveNullOrTheRightText) {
  LanguageEnv env(nullptr, nullptr, nullptr, "de_DE.UTF-8");
  // Constants are made once for the process, so before the sweep.
  CFStringRef onlyEnglish = CFSTR("OnlyEnglish"), greeting = CFSTR("Greeting"),
              other = CFSTR("Other");
  // Run once with a single failing allocation per run and once with every allocation failing from
  // the armed one on.
  for (bool repeat : {false, true}) {
    // Forgetting the caches makes the first run read the tables from disk, so failures can fall
    // inside reading as well as lookup.
    VPBundleForgetCaches(bundle_);
    // Each run may get null, but any text it gets must be the right one; one lookup falls back to
    // English and the other reads the named table.
    int runs = vantlow_test::SweepAllocationFailures(
        [&](long) {
          CFStringRef text = CFBundleCopyLocalizedString(bundle_, onlyEnglish, nullptr, nullptr);
          if (text) {
            EXPECT_EQ(Take(text), "English only");
          }
          text = CFBundleCopyLocalizedString(bundle_, greeting, nullptr, other);
          if (text) {
            EXPECT_EQ(Take(text), "Servus");
          }
          // Caches are forgotten after every run, so the next run reads the tables again under its
          // own failure.
          VPBundleForgetCaches(bundle_);
        },
        repeat);
    // Fewer than 21 runs would mean the sweep missed most of the allocations that reading takes.
    EXPECT_GT(runs, 20) << "the sweep reached too few allocations";
  }
}

// ---- Choosing the language folder ----

struct FolderCase {
  const char *name;
  std::vector<std::string> folders; // under Contents/Resources, without ".lproj"
  const char *plainFile;            // a file (not a folder) there, or null
  const char *lang;
  // A null expected means the bundle offers no usable language folder.
  const char *expected; // null: none
};

// A region folder (de_DE) comes before the language (de), which comes before the traditional name
// (German). Falling back, English comes before en, yet an English user finds en first. A script
// such as Hans is not taken as a region, and a plain file named German.lproj is no folder.
const std::vector<FolderCase> &FolderCases() {
  static const std::vector<FolderCase> cases = {
      {"RegionFolderFirst", {"de_DE", "de", "German", "English"}, nullptr, "de_DE.UTF-8", "de_DE"},
      {"LanguageFolderNext", {"de_DE", "de", "German", "English"}, nullptr, "de_AT.UTF-8", "de"},
      {"TraditionalName", {"German", "English"}, nullptr, "de_AT.UTF-8", "German"},
      {"OtherTraditionalNames", {"Japanese", "English"}, nullptr, "ja_JP.UTF-8", "Japanese"},
      {"DutchTraditionalName", {"Dutch", "en"}, nullptr, "nl_BE", "Dutch"},
      {"ThreeDigitRegion", {"es_419", "es"}, nullptr, "es_419.UTF-8", "es_419"},
      {"ScriptIsNoRegion", {"zh", "English"}, nullptr, "zh_Hans", "zh"},
      {"EnglishFolderFirst", {"English", "en"}, nullptr, "fr_FR", "English"},
      {"EnFolderWhenNoEnglish", {"en"}, nullptr, "fr_FR", "en"},
      {"EnglishLanguageFindsEnBeforeEnglish", {"English", "en"}, nullptr, "C", "en"},
      {"NoFolders", {}, nullptr, "de", nullptr},
      {"AFileIsNoFolder", {}, "German.lproj", "de", nullptr},
  };
  return cases;
}

class LanguageFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LanguageFolder, IsTheFirstCandidateTheBundleHas) {
  const FolderCase &c = GetParam();
  TempDir dir;
  // Resources/x makes the Resources folder exist even in rows with no language folders.
  std::map<std::string, std::string> files = {{"Contents/Info.plist", InfoPlist(UniqueId("lang"))},
                                              {"Contents/Resources/x", ""}};
  for (const std::string &f : c.folders)
    files["Contents/Resources/" + f + ".lproj/x"] = "";
  if (c.plainFile) files["Contents/Resources/" + std::string(c.plainFile)] = "";
  std::string error;
  CFBundleRef bundle = MakeBundle(dir, "L.plugin", files, &error);
  ASSERT_NE(bundle, nullptr) << error;
  // The language is set after the bundle is made, so the folder choice follows the environment at
  // the time of the query.
  LanguageEnv env(nullptr, nullptr, nullptr, c.lang);
  CFStringRef folder = VPBundleCopyPreferredLocalization(bundle);
  // Take gives "<null>" when no folder is chosen.
  EXPECT_EQ(Take(folder), c.expected ? c.expected : "<null>");
  CFRelease(bundle);
}

INSTANTIATE_TEST_SUITE_P(Table, LanguageFolder, ::testing::ValuesIn(FolderCases()),
                         vantlow_test::RowName());

// ---- Plural-aware strings ----

// A stringsdict document around entries.
std::string StringsDict(const std::string &entries) {
  // The stringsdict is a plist dictionary of entries, written without a DOCTYPE.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

// One plural variable: its value type and forms ("one", "%ld file", ...).
std::string Variable(const std::string &name, const std::string &type,
                     const std::vector<std::pair<std::string, std::string>> &forms) {
  // NSStringPluralRuleType marks a plural variable, and the value type (such as "ld") is the
  // integer conversion it takes.
  std::string text = "<key>" + name +
                     "</key><dict><key>NSStringFormatSpecTypeKey</key>"
                     "<string>NSStringPluralRuleType</string>"
                     "<key>NSStringFormatValueTypeKey</key><string>" +
                     type + "</string>";
  for (const auto &[form, words] : forms)
    text += "<key>" + form + "</key><string>" + words + "</string>";
  return text + "</dict>";
}

// One stringsdict entry: the format with %#@name@ directives, followed by the dictionaries of its
// variables.
std::string Entry(const std::string &key, const std::string &format, const std::string &variables) {
  return "<key>" + key + "</key><dict><key>NSStringLocalizedFormatKey</key><string>" + format +
         "</string>" + variables + "</dict>";
}

// "Count" takes files and folders as the menu's count line does; "Zero"
// has a form of its own for 0; "Plain" is in the strings tables only; in
// English "Count" is also in the strings table, where the stringsdict wins.
class PluralBundle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Positional arguments: 1 is the file count, picked through the files variable, 2 the hidden
    // count, printed as is, and 3 the folder count, picked through folders.
    const std::string count = "%1$#@files@ (%2$ld hidden), %3$#@folders@";
    // English holds Count and Zero, and only Zero has a "zero" form.
    const std::string english = StringsDict(
        Entry("Count", count,
              Variable("files", "ld", {{"one", "%ld file"}, {"other", "%ld files"}}) +
                  Variable("folders", "ld", {{"one", "%ld folder"}, {"other", "%ld folders"}})) +
        Entry("Zero", "%#@n@ left",
              Variable("n", "lu", {{"zero", "nothing"}, {"one", "one"}, {"other", "%lu"}})));
    // German has only Count, so Zero must come from the English entry.
    const std::string german = StringsDict(
        Entry("Count", count,
              Variable("files", "ld", {{"one", "%ld Datei"}, {"other", "%ld Dateien"}}) +
                  Variable("folders", "ld", {{"one", "%ld Ordner"}, {"other", "%ld Ordner"}})));
    // Russian gives one, few and many distinct words, so each category shows in the result.
    const std::string russian = StringsDict(Entry("Count", "%#@files@",
                                                  Variable("files", "ld",
                                                           {{"one", "%ld fajl"},
                                                            {"few", "%ld fajla"},
                                                            {"many", "%ld fajlov"},
                                                            {"other", "%ld fajla*"}})));
    std::string error;
    // English Localizable.strings also holds Count, where the stringsdict entry must win; Plain is
    // only in the strings tables.
    bundle_ = MakeBundle(
        *dir_, "Plural.plugin",
        {{"Contents/Info.plist", InfoPlist(UniqueId("plural"))},
         {"Contents/Resources/English.lproj/Localizable.stringsdict", english},
         {"Contents/Resources/English.lproj/Localizable.strings",
          "\"Count\" = \"%ld file(s)\";\n\"Plain\" = \"%ld file(s)\";\n"},
         {"Contents/Resources/de.lproj/Localizable.stringsdict", german},
         {"Contents/Resources/de.lproj/Localizable.strings", "\"Plain\" = \"%ld Datei(en)\";\n"},
         {"Contents/Resources/ru.lproj/Localizable.stringsdict", russian}},
        &error);
    // On failure bundle_ stays null and SetUp skips each plural test.
    ASSERT_NE(bundle_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    if (bundle_) CFRelease(bundle_);
    delete dir_;
  }
  void SetUp() override {
    if (!bundle_) GTEST_SKIP() << "the plural bundle could not be made";
  }

  static TempDir *dir_;
  static CFBundleRef bundle_;
};

TempDir *PluralBundle::dir_ = nullptr;
CFBundleRef PluralBundle::bundle_ = nullptr;

struct PluralCase {
  const char *name;
  const char *lang;
  const char *key;
  long files, folders;
  // The formatted text, with 7 always passed as the hidden count.
  const char *expected;
};

// English 21 takes "other" and Russian 21 takes "one"; Russian 3 is few and 11 is many. -1 takes
// the one form by its magnitude. A zero form is used only for 0 and only where the entry has one,
// so German 0 takes "other".
const PluralCase kPluralCases[] = {
    {"English0", "en_US.UTF-8", "Count", 0, 0, "0 files (7 hidden), 0 folders"},
    {"English1", "en_US.UTF-8", "Count", 1, 1, "1 file (7 hidden), 1 folder"},
    {"English2", "en_US.UTF-8", "Count", 2, 2, "2 files (7 hidden), 2 folders"},
    {"English21", "en_US.UTF-8", "Count", 21, 1, "21 files (7 hidden), 1 folder"},
    {"German0", "de_DE.UTF-8", "Count", 0, 0, "0 Dateien (7 hidden), 0 Ordner"},
    {"German1", "de_DE.UTF-8", "Count", 1, 1, "1 Datei (7 hidden), 1 Ordner"},
    {"German2", "de_DE.UTF-8", "Count", 2, 21, "2 Dateien (7 hidden), 21 Ordner"},
    {"German21", "de_DE.UTF-8", "Count", 21, 2, "21 Dateien (7 hidden), 2 Ordner"},
    {"NegativeCountsByMagnitude", "en_US.UTF-8", "Count", -1, 1, "-1 file (7 hidden), 1 folder"},
    {"ZeroFormWhenTheEntryHasOne", "en_US.UTF-8", "Zero", 0, 0, "nothing left"},
    {"ZeroFormOnlyForZero", "en_US.UTF-8", "Zero", 2, 0, "2 left"},
    {"RussianOne", "ru_RU.UTF-8", "Count", 21, 0, "21 fajl"},
    {"RussianFew", "ru_RU.UTF-8", "Count", 3, 0, "3 fajla"},
    {"RussianMany", "ru_RU.UTF-8", "Count", 11, 0, "11 fajlov"},
    // Keys without an entry are plain strings, as ever: %#@ has no meaning.
    {"NoEntryIsAPlainString", "de_DE.UTF-8", "Plain", 1, 0, "1 Datei(en)"},
    {"NoEntryInGermanTakesTheEnglishEntry", "de_DE.UTF-8", "Zero", 0, 0, "nothing left"},
    {"NoEntryAnywhereIsTheKey", "de_DE.UTF-8", "%#@files@ %ld", 1, 2, "%#@files@ 7"},
};

class PluralStrings : public PluralBundle, public ::testing::WithParamInterface<PluralCase> {};

TEST_P(PluralStrings, TakeTheFormOfTheLanguagesCategory) {
  const PluralCase &c = GetParam();
  LanguageEnv env(nullptr, nullptr, nullptr, c.lang);
  CFStringRef key = Str(c.key);
  // The key is also passed as the value, so a key found nowhere comes back as its own text and is
  // then used as the format.
  CFStringRef format = CFBundleCopyLocalizedString(bundle_, key, key, nullptr);
  CFRelease(key);
  ASSERT_NE(format, nullptr);
  // files, the hidden count 7 and folders, in the order the positional arguments 1, 2 and 3
  // expect.
  EXPECT_EQ(Take(CFStringCreateWithFormat(nullptr, nullptr, format, c.files, 7L, c.folders)),
            c.expected);
  CFRelease(format);
}

INSTANTIATE_TEST_SUITE_P(Table, PluralStrings, ::testing::ValuesIn(kPluralCases),
                         vantlow_test::RowName());

// What the formatter does when a variable cannot be honoured: the directive
// stays as it stands, and the arguments after it still meet their own.
TEST_F(PluralBundle, AVariableWithoutAnIntegerStaysAsWritten) {
  LanguageEnv env(nullptr, nullptr, nullptr, "en");
  CFStringRef format = CFBundleCopyLocalizedString(bundle_, CFSTR("Count"), nullptr, nullptr);
  // A string where an integer is due leaves the first directive as written, while the 7 and the 1
  // still fill their own places.
  EXPECT_EQ(Take(CFStringCreateWithFormat(nullptr, nullptr, format, CFSTR("x"), 7L, 1L)),
            "%1$#@files@ (7 hidden), 1 folder");
  // With only one argument given, the directives that would need the second and third are left as
  // written.
  EXPECT_EQ(Take(CFStringCreateWithFormat(nullptr, nullptr, format, 1L)),
            "1 file (%2$ld hidden), %3$#@folders@");
  CFRelease(format);
}

// A lack of memory while the stringsdict is read or a format applied gives
// null, never another text: nothing half-read is kept or taken for a
// malformed file.
TEST_F(PluralBundle, AllocationFailuresGiveNullOrTheRightText) {
  LanguageEnv env(nullptr, nullptr, nullptr, "de_DE.UTF-8");
  CFStringRef count = CFSTR("Count"); // constants are made once, before the sweep
  // Captures stderr across the whole sweep, so a malformed-file line caused by failed memory would
  // show at the end.
  StderrCapture capture;
  for (bool repeat : {false, true}) {
    VPBundleForgetCaches(bundle_);
    int runs = vantlow_test::SweepAllocationFailures(
        [&](long) {
          // A null format is allowed under failure; a format that does come back must format to
          // the German text.
          if (CFStringRef format = CFBundleCopyLocalizedString(bundle_, count, nullptr, nullptr)) {
            CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, format, 1L, 7L, 2L);
            CFRelease(format);
            if (text) {
              EXPECT_EQ(Take(text), "1 Datei (7 hidden), 2 Ordner");
            }
          }
          // Forgetting the caches after every run makes each run read the stringsdict afresh under
          // its own failure.
          VPBundleForgetCaches(bundle_);
        },
        repeat);
    // Fewer than 11 runs would mean the sweep did not reach reading and formatting.
    EXPECT_GT(runs, 10) << "the sweep reached too few allocations";
  }
  EXPECT_EQ(capture.Take(), "") << "a lack of memory was reported as a malformed file";
}

struct MalformedCase {
  const char *name;
  std::string entries; // the stringsdict's top-level entries, or a whole file
  bool whole;          // entries is the whole file
  // The stderr line must contain this text.
  const char *reason;  // what the line on stderr says
};

// Each bad entry follows one good entry in the same file, unless whole is set, where entries is
// the whole file.
const std::vector<MalformedCase> &MalformedCases() {
  const std::string files = Variable("f", "ld", {{"one", "%ld file"}, {"other", "%ld files"}});
  static const std::vector<MalformedCase> cases = {
      {"NotAPropertyList", "\"Count\" = \"x\";", true, "not a property list"},
      {"ArrayAtTheTop", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", true,
       "not a dictionary at the top"},
      {"EntryNotADictionary", "<key>Count</key><string>%ld</string>", false,
       "the entry \"Count\" is not a dictionary"},
      {"NoFormat", "<key>Count</key><dict>" + files + "</dict>", false,
       "the entry \"Count\" has no NSStringLocalizedFormatKey string"},
      {"UndefinedVariable", Entry("Count", "%#@f@ in %#@g@", files), false,
       "variable \"g\" is not defined"},
      {"NoOtherForm", Entry("Count", "%#@f@", Variable("f", "ld", {{"one", "%ld file"}})), false,
       "variable \"f\" has no \"other\" form"},
      {"UnknownForm",
       Entry("Count", "%#@f@", Variable("f", "ld", {{"several", "x"}, {"other", "%ld"}})), false,
       "variable \"f\" has an unknown key \"several\""},
      {"NotAnInteger", Entry("Count", "%#@f@", Variable("f", "@", {{"other", "%@"}})), false,
       "variable \"f\" does not take an integer"},
      {"OtherRuleType",
       Entry("Count", "%#@f@",
             "<key>f</key><dict><key>NSStringFormatSpecTypeKey</key><string>Gender</string>"
             "<key>NSStringFormatValueTypeKey</key><string>d</string>"
             "<key>other</key><string>%d</string></dict>"),
       false, "variable \"f\" is not of the type NSStringPluralRuleType"},
  };
  return cases;
}

class MalformedStringsDict : public ::testing::TestWithParam<MalformedCase> {};

// One good entry and one bad: the whole file is refused with one line, and
// every key falls back to the strings table (or its own text).
TEST_P(MalformedStringsDict, IsRefusedWholeWithOneLine) {
  const MalformedCase &c = GetParam();
  TempDir dir;
  // A valid entry placed before the bad one, to show the whole file is refused and not just the
  // bad entry.
  const std::string good =
      Entry("Good", "%#@f@", Variable("f", "ld", {{"one", "%ld file"}, {"other", "%ld files"}}));
  std::string error;
  CFBundleRef bundle = MakeBundle(
      dir, "M.plugin",
      {{"Contents/Info.plist", InfoPlist(UniqueId("malformed"))},
       {"Contents/Resources/English.lproj/Localizable.stringsdict",
        c.whole ? c.entries : StringsDict(good + c.entries)},
       {"Contents/Resources/English.lproj/Localizable.strings", "\"Good\" = \"%ld file(s)\";\n"}},
      &error);
  ASSERT_NE(bundle, nullptr) << error;
  LanguageEnv env(nullptr, nullptr, nullptr, "en");
  StderrCapture capture;
  // Two lookups of Good around Count: the single report must cover all three, so the file is
  // judged once and its refusal kept.
  CFStringRef good1 = CFBundleCopyLocalizedString(bundle, CFSTR("Good"), nullptr, nullptr);
  std::string count = Take(CFBundleCopyLocalizedString(bundle, CFSTR("Count"), nullptr, nullptr));
  CFStringRef good2 = CFBundleCopyLocalizedString(bundle, CFSTR("Good"), nullptr, nullptr);
  std::string report = capture.Take();
  // Good comes from the strings table, not from its valid stringsdict entry, because the whole
  // stringsdict was refused.
  EXPECT_EQ(Take(CFStringCreateWithFormat(nullptr, nullptr, good1, 1L)), "1 file(s)");
  // Count is in neither table here, so it falls back to the key.
  EXPECT_EQ(count, "Count");
  CFRelease(good1);
  CFRelease(good2);
  const std::string file = dir.path() + "/M.plugin/Contents/Resources/English.lproj/"
                                        "Localizable.stringsdict";
  // The line starts with "vantlow: " and the stringsdict's full path, then ": ".
  EXPECT_EQ(report.rfind("vantlow: " + file + ": ", 0), 0u) << report;
  EXPECT_NE(report.find(c.reason), std::string::npos) << report;
  // Exactly one line for the whole file, however many lookups touched it.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  CFRelease(bundle);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedStringsDict, ::testing::ValuesIn(MalformedCases()),
                         vantlow_test::RowName());

// ---- Tables that are refused ----

struct RefusedCase {
  const char *name;
  std::string english, german; // contents of the two Localizable.strings ("" for none)
  const char *failOpenOf;      // make openat of this file fail with EIO, or null
  const char *expected;        // the text of "Greeting" with LANG=de
  const char *reportedFile;    // the file the stderr line names
  // For example ":2: missing ';'" names the line where parsing stopped.
  const char *reportedPart;    // and what else it says
};

// A malformed only table gives the key for every lookup, while a malformed or unreadable German
// table lets German lookups fall back to English.
const std::vector<RefusedCase> &RefusedCases() {
  static const std::vector<RefusedCase> cases = {
      {"MalformedOnlyTable", "\"Greeting\" = \"Hello\";\n\"Other\" = \"x\"\n", "", nullptr,
       "Greeting", "English.lproj/Localizable.strings", ":2: missing ';'"},
      {"MalformedGermanFallsBackToEnglish", "\"Greeting\" = \"Hello\";\n",
       "\"Greeting\" = \"Hallo;\n", nullptr, "Hello", "German.lproj/Localizable.strings",
       ":1: unterminated string"},
      {"UnreadableGermanFallsBackToEnglish", "\"Greeting\" = \"Hello\";\n",
       "\"Greeting\" = \"Hallo\";\n", "German.lproj/Localizable.strings", "Hello",
       "German.lproj/Localizable.strings", ": Input/output error"},
  };
  return cases;
}

class RefusedTable : public ::testing::TestWithParam<RefusedCase> {
protected:
  // Clears any injected syscall failure, so later tests open files normally even if this one stops
  // early.
  void TearDown() override { VPSyscallReset(); }
};

TEST_P(RefusedTable, IsReportedOnceAndItsKeysFallBack) {
  const RefusedCase &c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> files = {{"Contents/Info.plist", InfoPlist(UniqueId("bad"))}};
  files["Contents/Resources/English.lproj/Localizable.strings"] = c.english;
  // With no German table, a file named x still makes German.lproj exist, so German is chosen and
  // its table is simply missing.
  files["Contents/Resources/German.lproj/" +
        std::string(c.german.empty() ? "x" : "Localizable.strings")] = c.german;
  std::string error;
  CFBundleRef bundle = MakeBundle(dir, "R.plugin", files, &error);
  ASSERT_NE(bundle, nullptr) << error;
  LanguageEnv env(nullptr, nullptr, nullptr, "de_DE.UTF-8");
  if (c.failOpenOf) {
    // Armed after the bundle is made, so only the opening of that one table fails with EIO.
    ASSERT_TRUE(VPSyscallFail("openat", 1, EIO, true, c.failOpenOf));
  }

  StderrCapture capture;
  // Three lookups, yet the stderr line must appear once: the refusal is kept and not retried.
  std::string first =
      Take(CFBundleCopyLocalizedString(bundle, CFSTR("Greeting"), nullptr, nullptr));
  std::string second =
      Take(CFBundleCopyLocalizedString(bundle, CFSTR("Greeting"), nullptr, nullptr));
  std::string other = Take(CFBundleCopyLocalizedString(bundle, CFSTR("Other"), nullptr, nullptr));
  std::string report = capture.Take();

  EXPECT_EQ(first, c.expected);
  EXPECT_EQ(second, c.expected);
  // Other is never found. In MalformedOnlyTable it sits on the line that fails, and the table is
  // not used in part.
  EXPECT_EQ(other, "Other");
  std::string file = dir.path() + "/R.plugin/Contents/Resources/" + c.reportedFile;
  // The report starts with the full path of the table and then what went wrong.
  EXPECT_EQ(report.rfind("vantlow: " + file + c.reportedPart, 0), 0u) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  CFRelease(bundle);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedTable, ::testing::ValuesIn(RefusedCases()),
                         vantlow_test::RowName());

// ---- The executable ----

struct LoadCase {
  const char *name;
  const char *executableKey; // CFBundleExecutable, or null for none
  // null means no file is made at that path.
  const char *file; // what Contents/Linux/Plug.so is: "module", "text", "fifo", "folder", or null
  bool loads;
  // A part of the reason when loading fails; empty for the row that loads.
  const char *errorPart;
};

// CFBundleExecutable must be present and free of slashes. The file must exist, be a regular file
// and be a loadable module.
const LoadCase kLoadCases[] = {
    {"Module", "Plug", "module", true, ""},
    {"NoExecutableKey", nullptr, "module", false, "CFBundleExecutable"},
    {"ExecutableKeyWithSlash", "../Plug", "module", false, "CFBundleExecutable"},
    {"MissingFile", "Plug", nullptr, false, "Contents/Linux/Plug.so: No such file"},
    {"NotAnELFFile", "Plug", "text", false, "Contents/Linux/Plug.so: "},
    // Neither may block the loader: a FIFO is refused without being waited on.
    {"Fifo", "Plug", "fifo", false, "Contents/Linux/Plug.so: not a regular file"},
    {"Folder", "Plug", "folder", false, "Contents/Linux/Plug.so: not a regular file"},
};

class BundleLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BundleLoad, LoadsTheModuleOrSaysWhyNot) {
  const LoadCase &c = GetParam();
  TempDir dir;
  std::string extra;
  if (c.executableKey)
    extra = std::string("  <key>CFBundleExecutable</key>\n  <string>") + c.executableKey +
            "</string>\n";
  std::map<std::string, std::string> files = {
      {"Contents/Info.plist", InfoPlist(UniqueId("load"), extra)}};
  // Only the text file goes in at creation; the other kinds are made after the bundle exists.
  if (c.file && std::string(c.file) == "text") files["Contents/Linux/Plug.so"] = "not a library\n";
  std::string error;
  CFBundleRef bundle = MakeBundle(dir, "X.plugin", files, &error);
  ASSERT_NE(bundle, nullptr) << error;
  // The Linux folder is made after the bundle, so creating a bundle does not need its executable.
  fs::create_directories(dir.path() + "/X.plugin/Contents/Linux");
  const std::string executable = dir.path() + "/X.plugin/Contents/Linux/Plug.so";
  // VANTLOW_BUNDLE_TEST_MODULE is a built module that exports VantlowBundleTestAnswer.
  if (c.file && std::string(c.file) == "module")
    fs::copy_file(VANTLOW_BUNDLE_TEST_MODULE, executable);
  if (c.file && std::string(c.file) == "fifo") {
    ASSERT_EQ(mkfifo(executable.c_str(), 0755), 0);
  }
  if (c.file && std::string(c.file) == "folder") fs::create_directory(executable);

  CFStringRef why = nullptr;
  // VPBundleLoadExecutable reports success and, on failure, a reason in why.
  EXPECT_EQ(VPBundleLoadExecutable(bundle, &why) != 0, c.loads);
  std::string reason = Take(why);
  EXPECT_EQ(CFBundleIsExecutableLoaded(bundle) != 0, c.loads);
  using Answer = int (*)(void);
  // A function lookup on a bundle that could not load gives null.
  auto answer = reinterpret_cast<Answer>(
      CFBundleGetFunctionPointerForName(bundle, CFSTR("VantlowBundleTestAnswer")));
  if (c.loads) {
    EXPECT_EQ(reason, "<null>");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("NoSuchFunction")), nullptr);
    // Loading a bundle already loaded succeeds again, with no reason asked for.
    EXPECT_TRUE(VPBundleLoadExecutable(bundle, nullptr)); // already loaded
  } else {
    EXPECT_NE(reason.find(c.errorPart), std::string::npos) << reason;
    EXPECT_EQ(answer, nullptr);
  }
  CFRelease(bundle);
}

INSTANTIATE_TEST_SUITE_P(Table, BundleLoad, ::testing::ValuesIn(kLoadCases),
                         vantlow_test::RowName());

// Looking up a function in a bundle not yet loaded loads its executable first.
TEST(BundleLoad, FunctionLookupLoadsTheExecutableFirst) {
  TempDir dir;
  std::string extra = "  <key>CFBundleExecutable</key>\n  <string>Plug</string>\n";
  CFBundleRef bundle =
      MakeBundle(dir, "Y.plugin", {{"Contents/Info.plist", InfoPlist(UniqueId("lazy"), extra)}});
  ASSERT_NE(bundle, nullptr);
  fs::create_directories(dir.path() + "/Y.plugin/Contents/Linux");
  fs::copy_file(VANTLOW_BUNDLE_TEST_MODULE, dir.path() + "/Y.plugin/Contents/Linux/Plug.so");
  EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle));
  EXPECT_NE(CFBundleGetFunctionPointerForName(bundle, CFSTR("VantlowBundleTestAnswer")), nullptr);
  EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle));
  CFRelease(bundle);
}

// ---- Plug-in instances ----

struct CountStep {
  enum Op { kAdd, kRemove } op;
  bool declared; // the fixture's factory, or one no bundle declares
  // Counts expected for the declared and the undeclared factory after the step.
  CFIndex declaredAfter, undeclaredAfter;
};

// Removing at zero is ignored, so no count ever goes below 0. Counts for the undeclared factory
// stay apart from the declared one's, and adding again after reaching zero starts over at 1.
TEST_F(FixtureBundle, PlugInInstanceCountsFollowAddAndRemoveWithoutUnderflow) {
  const CountStep steps[] = {
      {CountStep::kRemove, true, 0, 0}, // never added: ignored
      {CountStep::kAdd, true, 1, 0},     {CountStep::kAdd, true, 2, 0},
      {CountStep::kAdd, false, 2, 1},    {CountStep::kRemove, true, 1, 1},
      {CountStep::kRemove, false, 1, 0}, {CountStep::kRemove, false, 1, 0},
      {CountStep::kRemove, true, 0, 0},  {CountStep::kRemove, true, 0, 0},
      {CountStep::kAdd, true, 1, 0},     {CountStep::kRemove, true, 0, 0},
  };
  int i = 0;
  for (const CountStep &s : steps) {
    CFUUIDRef factory = s.declared ? FixtureFactory() : UndeclaredFactory();
    if (s.op == CountStep::kAdd)
      CFPlugInAddInstanceForFactory(factory);
    else
      CFPlugInRemoveInstanceForFactory(factory);
    // Both counts are checked after every step, so a step that touches the wrong factory shows at
    // once.
    EXPECT_EQ(VPPlugInGetInstanceCount(FixtureFactory()), s.declaredAfter) << "step " << i;
    EXPECT_EQ(VPPlugInGetInstanceCount(UndeclaredFactory()), s.undeclaredAfter) << "step " << i;
    ++i;
  }
}

// A factory is matched by its UUID value: a separate object parsed from upper-case text finds the
// bundle and shares its count.
TEST_F(FixtureBundle, FactoriesAreComparedByValue) {
  // Declared in lower case, asked for with an object of its own.
  CFUUIDRef same = CFUUIDCreateFromString(nullptr, CFSTR("2F6522E9-3E66-11D5-80A7-003065B300BC"));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(VPPlugInGetBundleForFactory(same), bundle_);
  EXPECT_EQ(VPPlugInGetBundleForFactory(UndeclaredFactory()), nullptr);
  CFPlugInAddInstanceForFactory(same);
  EXPECT_EQ(VPPlugInGetInstanceCount(FixtureFactory()), 1);
  CFPlugInRemoveInstanceForFactory(FixtureFactory());
  EXPECT_EQ(VPPlugInGetInstanceCount(same), 0);
  CFRelease(same);
  // What is not a UUID is not a factory.
  CFPlugInAddInstanceForFactory(reinterpret_cast<CFUUIDRef>(CFSTR("x")));
  EXPECT_EQ(VPPlugInGetInstanceCount(reinterpret_cast<CFUUIDRef>(CFSTR("x"))), 0);
}

TEST(PlugIn, CountingAnUndeclaredFactoryHoldsNoMemoryOnceDone) {
  CFUUIDRef factory = UndeclaredFactory(); // made before the sweep: it lives for the process
  // Each run adds and removes once under an injected failure; an add that fails may leave the
  // count at 0, never above 1.
  int runs = vantlow_test::SweepAllocationFailures(
      [&](long) {
        CFPlugInAddInstanceForFactory(factory);
        EXPECT_LE(VPPlugInGetInstanceCount(factory), 1);
        CFPlugInRemoveInstanceForFactory(factory);
        // After the remove the count is 0 whether or not the add succeeded, with no underflow.
        EXPECT_EQ(VPPlugInGetInstanceCount(factory), 0);
      },
      false);
  // More than one run means the add reached at least one allocation that could fail.
  EXPECT_GT(runs, 1) << "the sweep reached too few allocations";
}

} // namespace
