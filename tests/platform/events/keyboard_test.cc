// GetKeys: the KeyMap byte layout, the cancel latch shown as Escape, and the
// latch set the way hosts set it (from a signal handler).
#include <Carbon/Keyboard.h>
#include <gtest/gtest.h>
#include <vantlow/toolbox_testing.h>

#include "named_rows.h"
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This is the key code the cancel latch reports as held.
constexpr unsigned kEscape = 53;

// The keys GetKeys reports as held, in code order.
std::vector<unsigned> HeldKeys() {
  // A KeyMap is 128 bits, and key k is bit k % 8 of byte k / 8. For example, Escape (53) is byte
  // 6, mask 0x20.
  KeyMap map;
  std::memset(map, 0xA5, sizeof map); // every byte must be written
  GetKeys(map);
  const UInt8 *bytes = reinterpret_cast<const UInt8 *>(map);
  std::vector<unsigned> held;
  for (unsigned k = 0; k < 128; ++k)
    if (bytes[k / 8] & (1u << (k % 8))) held.push_back(k);
  return held;
}

class KeyboardTest : public ::testing::Test {
protected:
  // The latch and the test key map are both process-wide, so TearDown resets them the same way to
  // keep one test's state out of the next.
  void SetUp() override {
    VPCancelLatchClear();
    VPTestSetKeyMap(nullptr);
  }
  void TearDown() override { SetUp(); }
};

struct LayoutCase {
  const char *name;
  unsigned key;
  unsigned byte;
  UInt8 mask;
};

class KeyMapLayoutTest : public KeyboardTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KeyMapLayoutTest, KeyIsOneBitOfItsByte) {
  const LayoutCase &c = GetParam();
  // The expected map is all zeros except this key's one byte. The 0xFF prefill shows that GetKeys
  // writes every byte, not only the set ones.
  VPTestSetKeyDown(static_cast<UInt16>(c.key), TRUE);
  KeyMapByteArray expected = {};
  expected[c.byte] = c.mask;
  KeyMap map;
  std::memset(map, 0xFF, sizeof map);
  GetKeys(map);
  EXPECT_EQ(0, std::memcmp(map, expected, sizeof expected));
}

// LastKey, 127, is the top bit (0x80) of the last byte (15). FirstKey, 0, is the lowest bit of
// byte 0.
const LayoutCase kLayoutCases[] = {
    {"Escape", 53, 6, 0x20},  {"Command", 55, 6, 0x80},   {"Period", 47, 5, 0x80},
    {"FirstKey", 0, 0, 0x01}, {"LastKey", 127, 15, 0x80},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyMapLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         vantlow_test::RowName());

TEST_F(KeyboardTest, NothingHeldFillsEveryByteWithZero) {
  EXPECT_TRUE(HeldKeys().empty());
}

TEST_F(KeyboardTest, LatchShowsEscapeUntilCleared) {
  VPCancelLatchSet();
  EXPECT_TRUE(VPCancelLatchIsSet());
  EXPECT_EQ(HeldKeys(), std::vector<unsigned>{kEscape});
  VPCancelLatchClear();
  EXPECT_FALSE(VPCancelLatchIsSet());
  EXPECT_TRUE(HeldKeys().empty());
}

TEST_F(KeyboardTest, LatchAddsToTheKeysATestHolds) {
  VPTestSetKeyDown(55, TRUE);
  VPTestSetKeyDown(47, TRUE);
  VPCancelLatchSet();
  EXPECT_EQ(HeldKeys(), (std::vector<unsigned>{47, kEscape, 55}));
  // Clearing the latch releases Escape only; a key the test holds stays.
  VPTestSetKeyDown(kEscape, TRUE);
  VPCancelLatchClear();
  // Escape is still reported because the test now holds it itself.
  EXPECT_EQ(HeldKeys(), (std::vector<unsigned>{47, kEscape, 55}));
}

TEST_F(KeyboardTest, KeyMapIsReplacedReleasedAndOutOfRangeCodesIgnored) {
  KeyMapByteArray keys = {};
  keys[0] = 0x01;  // key 0
  keys[15] = 0x80; // key 127
  VPTestSetKeyMap(keys);
  // Codes from 128 up fall outside the 16-byte map and are ignored.
  VPTestSetKeyDown(128, TRUE);
  VPTestSetKeyDown(0xFFFF, TRUE);
  EXPECT_EQ(HeldKeys(), (std::vector<unsigned>{0, 127}));
  VPTestSetKeyDown(0, FALSE);
  EXPECT_EQ(HeldKeys(), std::vector<unsigned>{127});
  VPTestSetKeyMap(nullptr);
  EXPECT_TRUE(HeldKeys().empty());
}

// The handler only sets the latch. It has C linkage for use with sigaction.
extern "C" void SetLatchOnSignal(int) {
  VPCancelLatchSet();
}

TEST_F(KeyboardTest, SignalHandlerCanSetTheLatch) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = SetLatchOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
  // std::raise returns only after the handler has run, so the latch is set before HeldKeys reads
  // it.
  std::raise(SIGUSR1);
  // The previous disposition is restored before the check, so an EXPECT failure cannot leave this
  // handler installed.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(HeldKeys(), std::vector<unsigned>{kEscape});
}

TEST_F(KeyboardTest, NullKeyMapIsIgnored) {
  VPCancelLatchSet();
  // A null map is ignored, and the call does not clear the latch.
  GetKeys(nullptr);
  EXPECT_TRUE(VPCancelLatchIsSet());
}

} // namespace
