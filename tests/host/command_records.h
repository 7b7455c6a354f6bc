// Command lists built by hand for the host's tests, as a plug-in builds
// them: item records with a name of any type, a command ID, attributes or a
// submenu, lists of them, and 'itxt' text with its script and language. The
// MenuSide fixture runs each test under a UTF-8 locale, as the host does.
#pragma once

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <initializer_list>
#include <string>

#include "holders.h"

namespace vantlow_test {

using vantlow::host::AEDescHolder;

// One item record; each setter fails the test when the value cannot be put.
struct Record {
  AEDescHolder desc;
  Record() { EXPECT_EQ(AECreateList(nullptr, 0, true, desc.get()), noErr); }
  Record &Name(DescType type, const std::string &bytes) {
    EXPECT_EQ(
        AEPutParamPtr(desc.get(), keyAEName, type, bytes.data(), static_cast<Size>(bytes.size())),
        noErr);
    return *this;
  }
  Record &Number(AEKeyword key, SInt32 value) {
    EXPECT_EQ(AEPutParamPtr(desc.get(), key, typeSInt32, &value, sizeof value), noErr);
    return *this;
  }
  Record &Param(AEKeyword key, const AEDesc &value) {
    EXPECT_EQ(AEPutParamDesc(desc.get(), key, &value), noErr);
    return *this;
  }
};

// A list of the descriptors, in order.
inline AEDescHolder List(std::initializer_list<const AEDesc *> items) {
  AEDescHolder list;
  EXPECT_EQ(AECreateList(nullptr, 0, false, list.get()), noErr);
  for (const AEDesc *item : items)
    EXPECT_EQ(AEPutDesc(list.get(), 0, item), noErr);
  return list;
}

// 'itxt' bytes: script and language codes, then the text.
inline std::string IntlText(ScriptCode script, LangCode language, const std::string &text) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &script, 2);
  std::memcpy(bytes.data() + 2, &language, 2);
  return bytes + text;
}

class MenuSide : public ::testing::Test {
protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

} // namespace vantlow_test
