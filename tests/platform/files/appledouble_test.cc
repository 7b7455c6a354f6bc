// Resource forks from AppleDouble files "._<name>": a well-formed file gives
// its resource-fork entry's length, rounded up to the volume's fragment size
// for the physical size; every malformed or hostile one gives no fork
// without reading past what it holds; and a sidecar that cannot be read is
// an error, not a silent zero.
#include "appledouble_bytes.h"
#include "files_test_util.h"
#include "named_rows.h"

#include <cerrno>
#include <sys/statvfs.h>
#include <tuple>

namespace {

using namespace files_test;

using vantlow_test::AppleDouble;
using vantlow_test::AppleDoubleEntry;
using vantlow_test::kAppleDoubleMagic;
using vantlow_test::kAppleDoubleVersion2;
using vantlow_test::kAppleSingleMagic;
using vantlow_test::PutBigEndian;

// A table of 65535 entries of which only the last is the resource fork.
std::string LargestTable() {
  // Of the 65535 entries, 65534 are fillers with id 9, offset 0 and length 0, so the reader must
  // walk the whole table to reach the single resource entry (id 2) at the end.
  std::vector<AppleDoubleEntry> entries(65534, AppleDoubleEntry{9, 0, 0});
  // The data area starts right after the table: a 26-byte header plus 12 bytes per entry gives 26
  // + 65535 × 12 = 786446.
  const uint32_t dataStart = 26 + 65535 * 12;
  // The resource entry's 5000 bytes end exactly at the file's last byte, because the total size
  // passed to AppleDouble is dataStart + 5000 = 791446.
  entries.push_back({2, dataStart, 5000});
  return AppleDouble(entries, dataStart + 5000);
}

// One row per sidecar. Name gives the instance its test name, and bytes are written verbatim as
// "._item".
struct SidecarCase {
  const char *name;
  std::string bytes;
  uint64_t fork; // resource fork length expected, 0 for none
};

// The rows are built once and kept, so the table of roughly 790 KB from LargestTable is not
// rebuilt for each instance. In every row, the second AppleDouble argument is the total file size;
// for example, one entry gives 26 + 12 = 38 bytes of header and table.
const std::vector<SidecarCase> &SidecarCases() {
  static const std::vector<SidecarCase> cases = {
      {"valid", AppleDouble({{9, 50, 32}, {2, 82, 1000}}, 1082), 1000},
      {"version_1", AppleDouble({{2, 38, 300}}, 338, kAppleDoubleMagic, 0x00010000), 300},
      {"empty_fork", AppleDouble({{2, 38, 0}}, 38), 0},
      {"largest_table", LargestTable(), 5000},
      {"empty_file", "", 0},
      {"truncated_header", AppleDouble({{2, 38, 10}}, 48).substr(0, 20), 0},
      {"header_only_count_missing", AppleDouble({}, 0).substr(0, 25), 0},
      {"applesingle_magic", AppleDouble({{2, 38, 10}}, 48, kAppleSingleMagic), 0},
      {"unknown_version", AppleDouble({{2, 38, 10}}, 48, kAppleDoubleMagic, 0x00030000), 0},
      {"table_past_end", AppleDouble({{2, 62, 10}}, 72, kAppleDoubleMagic, kAppleDoubleVersion2, 5),
       0},
      {"count_65535_in_small_file",
       AppleDouble({{2, 38, 10}}, 48, kAppleDoubleMagic, kAppleDoubleVersion2, 65535), 0},
      {"entry_length_past_end", AppleDouble({{2, 38, 1000}}, 100), 0},
      {"entry_offset_past_end", AppleDouble({{2, 5000, 10}}, 100), 0},
      {"offset_plus_length_wraps", AppleDouble({{2, 0xFFFFFFF0u, 0x20}}, 100), 0},
      {"entry_inside_header", AppleDouble({{2, 0, 30}}, 100), 0},
      {"no_resource_entry", AppleDouble({{9, 38, 32}}, 70), 0},
  };
  // Each malformed row breaks one bound. "table_past_end" claims 5 entries, which needs 86 bytes,
  // in a 72-byte file. "offset_plus_length_wraps" gives 0xFFFFFFF0 + 0x20, which wraps to 0x10 in
  // 32 bits. "entry_inside_header" starts at 0, inside the 38 bytes of header and table.
  return cases;
}

class Sidecar : public FilesTest, public ::testing::WithParamInterface<SidecarCase> {
protected:
  // The fragment size is that of the file system holding the temporary tree, so the expected
  // physical size matches whatever volume the test runs on.
  uint64_t Fragment() const {
    struct statvfs vfs;
    EXPECT_EQ(statvfs(base_.c_str(), &vfs), 0);
    return vfs.f_frsize;
  }
};

TEST_P(Sidecar, ForkSizesComeFromTheResourceEntryOnly) {
  const SidecarCase &c = GetParam();
  dir_.MakeFile("item", "data");
  WriteBytes(P("._item"), c.bytes);
  const uint64_t fragment = Fragment();
  // The fork length is rounded up to whole fragments. With a fragment of 4096, a fork of 1000
  // gives (1000 + 4095) / 4096 × 4096 = 4096, 5000 gives 8192, and 0 stays 0.
  const uint64_t physical = (c.fork + fragment - 1) / fragment * fragment;
  // The same answer through a listing (which saw the sidecar) and through a
  // path (which did not look).
  const std::vector<Entry> listed = List(RefFor(base_), kFSCatInfoRsrcSizes | kFSCatInfoDataSizes);
  // Both "item" and "._item" exist, yet the listing holds one entry, so the sidecar is not listed
  // as an item of its own.
  ASSERT_EQ(listed.size(), 1u);
  FSCatalogInfo byPath;
  const FSRef ref = RefFor(P("item"));
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes | kFSCatInfoDataSizes, &byPath, nullptr,
                             nullptr, nullptr),
            noErr);
  for (const FSCatalogInfo &info : {listed[0].info, byPath}) {
    EXPECT_EQ(info.rsrcLogicalSize, c.fork);
    EXPECT_EQ(info.rsrcPhysicalSize, physical);
    // "data" is 4 bytes, whatever the sidecar says, so the sidecar only ever affects the resource
    // fork sizes.
    EXPECT_EQ(info.dataLogicalSize, 4u);
  }
  // The reader on bytes in memory (the one fuzzed) gives the same length.
  UInt64 length = 0;
  const Boolean found =
      VPAppleDoubleParseForTesting(reinterpret_cast<const UInt8 *>(c.bytes.data()),
                                   static_cast<CFIndex>(c.bytes.size()), &length);
  // A parse that finds no fork and a fork of length 0 both compare as 0, matching the fork field
  // of the rows.
  EXPECT_EQ(found ? length : 0, c.fork);
}

INSTANTIATE_TEST_SUITE_P(Files, Sidecar, ::testing::ValuesIn(SidecarCases()),
                         vantlow_test::RowName());

TEST_F(FilesTest, SidecarsThatAreNotRegularFilesHoldNoFork) {
  // A well-formed sidecar with a 700-byte fork is the symlink target, so a nonzero size in the
  // link case would mean the link was followed.
  const std::string valid = AppleDouble({{2, 38, 700}}, 738);
  dir_.MakeFile("real_sidecar", valid);
  struct Case {
    const char *name;
    // Each lambda captures nothing, so it converts to this plain function pointer. ASSERT inside
    // it works because the lambda returns void.
    void (*make)(const std::string &sidecar, const std::string &target);
  } cases[] = {
      {"folder",
       [](const std::string &s, const std::string &) { ASSERT_EQ(mkdir(s.c_str(), 0755), 0); }},
      {"link_to_a_valid_one",
       [](const std::string &s, const std::string &t) {
         ASSERT_EQ(symlink(t.c_str(), s.c_str()), 0);
       }},
      {"pipe",
       [](const std::string &s, const std::string &) { ASSERT_EQ(mkfifo(s.c_str(), 0644), 0); }},
  };
  for (const Case &c : cases) {
    // Each case gets its own item, "odd_<case>", so the sidecars do not collide and earlier cases
    // stay in place.
    const std::string item = std::string("odd_") + c.name;
    dir_.MakeFile(item, "x");
    c.make(P("._" + item), P("real_sidecar"));
    const FSRef ref = RefFor(P(item));
    FSCatalogInfo info;
    // The lookup still succeeds; a sidecar of the wrong kind only means there is no fork, not an
    // error.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr), noErr)
        << c.name;
    EXPECT_EQ(info.rsrcLogicalSize, 0u) << c.name;
    EXPECT_EQ(info.rsrcPhysicalSize, 0u) << c.name;
  }
}

TEST_F(FilesTest, FoldersHaveNoResourceFork) {
  dir_.MakeDir("dir");
  // The sidecar "._dir" would describe a 700-byte fork if it belonged to a file.
  WriteBytes(P("._dir"), AppleDouble({{2, 38, 700}}, 738));
  const FSRef ref = RefFor(P("dir"));
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.rsrcLogicalSize, 0u);
}

TEST_F(FilesTest, ASidecarNamedDirectlyIsAnOrdinaryFile) {
  dir_.MakeFile("item", "x");
  const std::string sidecar = AppleDouble({{2, 38, 700}}, 738);
  WriteBytes(P("._item"), sidecar);
  Boolean folder = true;
  // The sidecar path itself resolves, and RefFor reports through folder that it is not a folder.
  const FSRef ref = RefFor(P("._item"), &folder);
  EXPECT_FALSE(folder);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr,
                             nullptr, nullptr),
            noErr);
  // The whole sidecar, 738 bytes, counts as this file's data fork, and it has no fork of its own.
  EXPECT_EQ(info.dataLogicalSize, sidecar.size());
  EXPECT_EQ(info.rsrcLogicalSize, 0u);
}

TEST_F(FilesTest, UnreadableSidecarIsAnError) {
  dir_.MakeFile("item", "x");
  WriteBytes(P("._item"), AppleDouble({{2, 38, 700}}, 738));
  const FSRef ref = RefFor(P("item"));
  struct Case {
    const char *name;
    const char *call;
    int err;
    OSErr expected;
  } cases[] = {{"open_eacces", "openat", EACCES, afpAccessDenied},
               {"open_eio", "openat", EIO, ioErr},
               {"read_eio", "pread", EIO, ioErr}};
  for (const Case &c : cases) {
    // A failure of c.call with c.err is armed. For openat, the last argument limits the failure to
    // "._item", so the item itself still opens; pread gets no path.
    ASSERT_TRUE(VPSyscallFail(c.call, 1, c.err, true,
                              std::strcmp(c.call, "openat") == 0 ? "._item" : nullptr));
    FSCatalogInfo info;
    // EACCES becomes afpAccessDenied and EIO becomes ioErr, rather than a zero-length fork.
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              c.expected)
        << c.name;
    // The failure is disarmed before the next case, so no case inherits the one before it.
    VPSyscallReset();
  }
}

} // namespace
