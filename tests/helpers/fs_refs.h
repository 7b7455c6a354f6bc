// File references and URLs in the tests: the reference for a path, the path
// of a reference or of a URL, and the selection a plug-in receives (an array
// of FSRef data) made from paths. A path that cannot be turned into a
// reference fails the test where it is made; a reference or URL without a
// path reads as a marker that no real path equals, so a comparison shows
// what went wrong.
#pragma once

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vantlow_test {

// The reference for path; fails the test when there is none.
inline FSRef RefFor(const std::string &path, Boolean *isDirectory = nullptr) {
  FSRef ref;
  std::memset(&ref, 0, sizeof ref);
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, isDirectory), noErr)
      << path;
  return ref;
}

// The POSIX path bytes of a reference; "<no path: error N>" when it has none.
inline std::string PathOf(const FSRef &ref) {
  std::vector<UInt8> buffer(PATH_MAX * 2);
  const OSStatus status = FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(buffer.size()));
  if (status != noErr) return "<no path: error " + std::to_string(status) + ">";
  return reinterpret_cast<const char *>(buffer.data());
}

// The same for a reference that may be missing: "<null>" then.
inline std::string PathOf(const FSRef *ref) {
  return ref ? PathOf(*ref) : "<null>";
}

// The path of FSRef data (a CFData holding one reference).
inline std::string PathOfData(const void *data) {
  return PathOf(reinterpret_cast<const FSRef *>(CFDataGetBytePtr(static_cast<CFDataRef>(data))));
}

// The path of a file URL, resolved against its base; "<null>" for no URL,
// "<too long>" when it does not fit a path buffer.
inline std::string PathOf(CFURLRef url) {
  if (!url) return "<null>";
  UInt8 buffer[PATH_MAX];
  if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "<too long>";
  return reinterpret_cast<const char *>(buffer);
}

// The selection of the items at paths, as the plug-in receives it: an array
// of FSRef data, in the order given. Create rule.
inline CFMutableArrayRef RefArray(const std::vector<std::string> &paths) {
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const std::string &path : paths) {
    const FSRef ref = RefFor(path);
    CFDataRef data = CFDataCreate(nullptr, ref.hidden, sizeof ref.hidden);
    CFArrayAppendValue(array, data);
    CFRelease(data);
  }
  return array;
}

} // namespace vantlow_test
