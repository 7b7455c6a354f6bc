// Helpers shared by the tests of the toolbox utilities, the directory
// iterator and the contained-item exclusion: file-name strings and their
// bytes, and a fixture that owns a temporary tree and leaves no system-call
// failure armed behind it. References from paths and back are in fs_refs.h,
// a piece of a test run in a child in child_process.h.
#pragma once

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <vantlow/platform_testing.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "fs_refs.h"
#include "test_support.h"

namespace support_test {

// A string holding the path bytes through the lossless file-name mapping.
// Create rule.
inline CFStringRef PathString(const std::string &bytes) {
  return VPStringCreateWithFileSystemBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                           static_cast<CFIndex>(bytes.size()));
}

// The file-name bytes a string stands for.
inline std::string BytesOf(CFStringRef text) {
  if (!text) return "<null>";
  std::vector<char> buffer(static_cast<size_t>(VPStringGetFileSystemRepresentationLength(text)) +
                           1);
  if (!CFStringGetFileSystemRepresentation(text, buffer.data(),
                                           static_cast<CFIndex>(buffer.size())))
    return "<unconvertible>";
  return buffer.data();
}

// A temporary tree per test; system-call failures a test armed are cleared
// after it.
class TreeTest : public ::testing::Test {
protected:
  void TearDown() override { VPSyscallReset(); }
  std::string P(const std::string &relative) const { return dir_.path() + "/" + relative; }
  vantlow_test::TempDir dir_;
};

} // namespace support_test
