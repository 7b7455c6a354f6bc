// The scrap read back (scrap_text.h): both flavors, exactly as they were
// put, and neither when the scrap is empty.
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <cstdlib>
#include <string>

#include "scrap_text.h"
#include "test_support.h"

namespace {

using namespace vantlow::host;
using namespace vantlow_test;

// Cleared, then given only the Unicode flavor, then the text flavor as well, the scrap is read
// back after each step, and each flavor must come back byte for byte.
TEST(Scrap, ReadsBackBothFlavorsExactly) {
  TempDir runtime;
  // XDG_RUNTIME_DIR points at a fresh temporary folder for the length of the test and is put back
  // when runtimeDir goes.
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());

  ScrapText scrap;
  // After clearing, ReadScrap must report neither flavor.
  ASSERT_EQ(ClearCurrentScrap(), noErr);
  ASSERT_EQ(ReadScrap(&scrap), noErr);
  EXPECT_FALSE(scrap.unicode);
  EXPECT_FALSE(scrap.text);

  ScrapRef current = nullptr;
  ASSERT_EQ(GetCurrentScrap(&current), noErr);
  const std::string unicode = Utxt(u"1\u00a0KB\r");
  const std::string text = "1\xc2\xa0KB\r";
  ASSERT_EQ(PutScrapFlavor(current, kScrapFlavorTypeUnicode, 0, static_cast<Size>(unicode.size()),
                           unicode.data()),
            noErr);
  ASSERT_EQ(ReadScrap(&scrap), noErr);
  EXPECT_EQ(scrap.unicode, unicode);
  EXPECT_FALSE(scrap.text);
  ASSERT_EQ(
      PutScrapFlavor(current, kScrapFlavorTypeText, 0, static_cast<Size>(text.size()), text.data()),
      noErr);
  // Putting the text flavor adds to the scrap and does not replace the Unicode flavor, so both are
  // read back.
  ASSERT_EQ(ReadScrap(&scrap), noErr);
  EXPECT_EQ(scrap.unicode, unicode);
  EXPECT_EQ(scrap.text, text);
}

} // namespace
