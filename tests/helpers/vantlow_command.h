// The built command as the end-to-end tests run it (through RunChild, see
// child_process.h): where it and its test build are, reading the menu of a
// --json run back, and a fixture that gives each run a home with
// configuration, runtime and data folders of the test's own, so that no
// real preferences, scrap or clipboard are touched.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "test_support.h"

namespace vantlow_test {

// The built command, and its test build whose file-system calls can be made
// to fail or slowed down (VANTLOW_TEST_SYSCALL_FAIL, _ERRNO, _DELAY).
inline const std::string kVantlow = VANTLOW_EXE;
inline const std::string kVantlowWithFaults = VANTLOW_WITH_FAULTS_EXE;

// U+FFFD in UTF-8: what the command prints for bytes of a name that are not
// UTF-8.
inline const std::string kFFFD = "\xEF\xBF\xBD";

// The identifier of the plug-in the built command finds in the build tree.
inline const std::string kIdentifier = "org.vantlow.filesize";

// ---- What a --json run printed ----

// The parsed standard output (a failure, and a discarded value, when it is
// not JSON).
inline nlohmann::ordered_json ParseJson(const ChildResult &r) {
  nlohmann::ordered_json root = nlohmann::ordered_json::parse(r.out, nullptr, false);
  EXPECT_FALSE(root.is_discarded()) << "not JSON: " << r.out << "\n" << r.err;
  return root;
}

// The Sizes submenu: the submenu of the menu's last top-level item (null
// when that item has none; a failure, and an empty array, when there is no
// menu).
inline nlohmann::ordered_json SizesSubmenu(const nlohmann::ordered_json &root) {
  if (!root.is_object() || !root.contains("menu") || !root["menu"].is_array() ||
      root["menu"].empty()) {
    ADD_FAILURE() << "no menu: " << root.dump();
    return nlohmann::ordered_json::array();
  }
  const nlohmann::ordered_json &last = root["menu"].back();
  return last.contains("submenu") ? last["submenu"] : nlohmann::ordered_json();
}

// The texts of a submenu's items by command ID (items without one left out).
inline std::map<int, std::string> TextsByCommand(const nlohmann::ordered_json &submenu) {
  std::map<int, std::string> texts;
  for (const nlohmann::ordered_json &item : submenu)
    if (item.contains("command")) texts[item["command"].get<int>()] = item["text"];
  return texts;
}

// A home of the test's own for runs of the command: its configuration,
// runtime (private, as XDG requires) and data folders inside it.
class ChildHomeTest : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = home_.MakeDir("config");
    runtime_ = home_.MakeDir("runtime");
    chmod(runtime_.c_str(), 0700);
    data_ = home_.MakeDir("data");
  }

  // PATH, HOME, the three XDG folders and a UTF-8 locale; nothing else of
  // the test's own environment reaches the child.
  Environment HomeEnv() const {
    return {{"PATH", "/usr/bin:/bin"},     {"HOME", home_.path()},   {"XDG_CONFIG_HOME", config_},
            {"XDG_RUNTIME_DIR", runtime_}, {"XDG_DATA_HOME", data_}, {"LANG", "C.UTF-8"}};
  }

  // Where the command keeps the plug-in's preferences.
  std::string PreferencesPath() const { return config_ + "/vantlow/" + kIdentifier + ".plist"; }

  // Stores a property list whose top dictionary holds `entries` (XML) as
  // the plug-in's preferences.
  void WritePreferences(const std::string &entries) const {
    std::filesystem::create_directories(config_ + "/vantlow");
    std::ofstream(PreferencesPath())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
  }

  TempDir home_;
  std::string config_, runtime_, data_;
};

} // namespace vantlow_test
