/*
 * Checks the coefficient code reader in three stages: single codes in a 16-bit window, the code
 * table fed back through the reader, and whole blocks read by decodeBlockFast. A window holds its
 * code from the top bit down, and a separate count says how many of its bits are usable. A run of
 * -1 means end of block and -2 a code cut short. The block tests follow the scan position, which
 * the block reader takes as its last argument and returns advanced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dvcprohd/dvcprohd.h"

using namespace tsr::dv;

namespace {

// The first character becomes bit 15, and unused low bits stay zero: "0110" gives 0x6000.
// Characters past the sixteenth are ignored.
uint16_t window(const std::string& bits) {
  uint16_t w = 0;
  for (size_t i = 0; i < bits.size() && i < 16; ++i)
    if (bits[i] == '1') w |= 0x8000 >> i;
  return w;
}

TEST(DvVlc, EveryWindowDecodes) {
  for (int w = 0; w < 65536; ++w) {
    const CoefficientCode c = decodeCoefficientCode(static_cast<uint16_t>(w), 16);
    ASSERT_GE(c.length, 2) << w;
    ASSERT_LE(c.length, 16) << w;
    ASSERT_NE(c.run, -2) << w;
  }
}

// A cut code still reports the length it would need: "00" with 2 valid bits gives length 3 and run
// -2. Level escapes are 7 bits, 8 of amplitude and a sign; run escapes are 7 bits and a 6-bit run,
// with level 0.
TEST(DvVlc, WorkedCodes) {
  struct Case {
    const char* bits;
    int valid, length, run, level;
  } cases[] = {
      {"0110", 4, 4, -1, 0},            // end of block
      {"0110", 3, 4, -1, 0},            // end of block is reported whatever valid says
      {"000", 3, 3, 0, 1},              // shortest code
      {"001", 16, 3, 0, -1},
      {"00", 2, 3, -2, 0},              // incomplete: the sign is missing
      {"0111" "1", 5, 5, 1, -1},
      {"10100" "0", 6, 6, 2, 1},
      {"1111111" "10000000" "1", 16, 16, 0, -128},
      {"1111111" "11111111" "0", 16, 16, 0, 255},
      {"1111111" "00000000" "0", 16, 16, 0, 0},
      {"1111111" "1000000", 15, 16, -2, 0},
      {"1111110" "000000", 13, 13, 0, 0},  // run escape r = 0
      {"1111110" "111111", 13, 13, 63, 0},
      {"1111110" "00000", 12, 13, -2, 0},
  };
  for (const Case& c : cases) {
    const CoefficientCode r = decodeCoefficientCode(window(c.bits), c.valid);
    EXPECT_EQ(r.length, c.length) << c.bits;
    EXPECT_EQ(r.run, c.run) << c.bits;
    EXPECT_EQ(r.level, c.level) << c.bits;
  }
}

TEST(DvVlc, TableCodesRoundTrip) {
  int codes = 0;
  for (int run = 0; run <= 14; ++run)
    for (int amp = 0; amp <= 31; ++amp) {
      const VlcCode v = lookupCode(run, amp);
      // Length 0 marks a pair without a code of its own, which has to be sent through escapes.
      if (v.length == 0) continue;
      ++codes;
      for (int sign = 0; sign < (amp ? 2 : 1); ++sign) {
        const int total = v.length + (amp ? 1 : 0);
        // Table codes leave out the sign, which is appended as the lowest bit, and only when there
        // is an amplitude. For run 1, amplitude 1, negative: 0111 becomes 01111, shifted up by 11
        // to 0x7800.
        const uint32_t bits = (amp ? (v.bits << 1) | sign : v.bits) << (16 - total);
        const CoefficientCode c = decodeCoefficientCode(static_cast<uint16_t>(bits), total);
        EXPECT_EQ(c.length, total) << run << "," << amp;
        EXPECT_EQ(c.run, run) << run << "," << amp;
        EXPECT_EQ(c.level, sign ? -amp : amp) << run << "," << amp;
        // The window still holds the whole code; the smaller count alone must make the reader
        // refuse it.
        EXPECT_EQ(decodeCoefficientCode(static_cast<uint16_t>(bits), total - 1).run, -2);
      }
    }
  EXPECT_EQ(codes, 88);  // 82 signed symbols and 6 zero runs
  EXPECT_EQ(lookupCode(0, 1).bits, 0u);
  EXPECT_EQ(lookupCode(0, 1).length, 2);
  EXPECT_EQ(lookupCode(0, 2).bits, 0b010u);
  EXPECT_EQ(lookupCode(1, 1).bits, 0b0111u);
  EXPECT_EQ(lookupCode(2, 1).bits, 0b10100u);
  EXPECT_EQ(lookupCode(0, 0).length, 11);
  EXPECT_EQ(lookupCode(6, 0).length, 0);   // run escape territory
  EXPECT_EQ(lookupCode(0, 23).length, 0);  // level escape territory
  EXPECT_EQ(lookupCode(15, 1).length, 0);
  // The escapes follow the last 12-bit code canonically.
  EXPECT_EQ((lookupCode(1, 17).bits + 1) << 1, 0b1111110000000u);
}

// Surrounds the output block with filled arrays to catch writes before or after it. All three must
// stay in one access section and in this order, which keeps their addresses in the same order.
class DvBlockFast : public ::testing::Test {
 protected:
  int16_t guard0[64];
  alignas(16) int16_t block[64];
  int16_t guard1[64];
  void SetUp() override {
    for (auto* g : {guard0, guard1})
      for (int i = 0; i < 64; ++i) g[i] = 0x5A5A;
    // Positions skipped by a run are expected to read zero afterwards, so the block has to start
    // out cleared.
    std::memset(block, 0, sizeof block);
  }
  void expectGuards() {
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(guard0[i], 0x5A5A);
      ASSERT_EQ(guard1[i], 0x5A5A);
    }
  }
};

TEST_F(DvBlockFast, ShortCounts) {
  uint8_t bytes[12] = {};
  // Three zero bits are one whole code, run 0 and level 1, so the position moves from 1 to 2. With
  // two bits, as below, the sign is missing and the position stays at 1.
  EXPECT_EQ(decodeBlockFast(bytes, 6, 3, block, false, 1), 2);
  EXPECT_EQ(block[ZigZag[1]], 3);  // (6 * 1) >> 1
  std::memset(block, 0, sizeof block);
  EXPECT_EQ(decodeBlockFast(bytes, 6, 2, block, false, 1), 1);
  for (int16_t v : block) EXPECT_EQ(v, 0);
}

TEST_F(DvBlockFast, HeaderSkipEndOfBlockAndNegativeStep) {
  // header nibble 1111, then (1,1) negative: 0111 1, then (0,3) positive 1000 0, then EOB 0110
  // bits: 1111 01111 10000 0110 -> 1111 0111 1100 0001 10xx
  uint8_t bytes[12] = {0xF7, 0xC1, 0x80};
  // From position 1 the run of 1 skips to 2, the next level lands on 3, and 4 is returned; the end
  // of block adds nothing.
  EXPECT_EQ(decodeBlockFast(bytes, -1, 68, block, true, 1), 4);
  EXPECT_EQ(block[ZigZag[2]], 0);   // (-1 * -1) >> 1 = 0
  EXPECT_EQ(block[ZigZag[3]], -2);  // (-1 * 3) >> 1 rounds down
  EXPECT_EQ(block[ZigZag[1]], 0);
}

TEST_F(DvBlockFast, DamagedRunsStayInsideBlock) {
  // Run escapes of 63 followed by short codes push the position past 63.
  uint8_t bytes[12];
  // 1111110 111111 repeated: 13-bit pattern
  uint64_t bits = 0;
  std::string s;
  // Each escape moves the position by 63 + 1, so the first already takes it from 1 to 65, beyond
  // the scan.
  for (int i = 0; i < 7; ++i) s += "1111110111111";
  s.resize(92, '0');
  std::memset(bytes, 0, sizeof bytes);
  for (int i = 0; i < 92; ++i)
    if (s[i] == '1') bytes[i / 8] |= 0x80 >> (i % 8);
  (void)bits;
  const int pos = decodeBlockFast(bytes, 2, 92, block, false, 1);
  EXPECT_GE(pos, 64);
  expectGuards();
  // Positions past the scan write element 0 only: 00 + sign after escapes lands on it.
  std::string t = "1111110111111" "000";
  std::memset(bytes, 0, sizeof bytes);
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '1') bytes[i / 8] |= 0x80 >> (i % 8);
  std::memset(block, 0, sizeof block);
  // The escape leads to 65, where level 1 is written to element 0 as (8 * 1) >> 1 = 4; the
  // position then becomes 66.
  EXPECT_EQ(decodeBlockFast(bytes, 8, 16, block, false, 1), 66);
  EXPECT_EQ(block[0], 4);
  expectGuards();
}

TEST_F(DvBlockFast, CodeCutByBitCountIsDropped) {
  // (0,3)+ = 10000 needs 5 bits; only 4 given.
  uint8_t bytes[12] = {0x80};
  // Reading starts at position 5, and a dropped code returns that unchanged. With the fifth bit
  // the code counts: (2 * 3) >> 1 = 3 is stored and 6 returned.
  EXPECT_EQ(decodeBlockFast(bytes, 2, 4, block, false, 5), 5);
  for (int16_t v : block) EXPECT_EQ(v, 0);
  EXPECT_EQ(decodeBlockFast(bytes, 2, 5, block, false, 5), 6);
  EXPECT_EQ(block[ZigZag[5]], 3);
}

}  // namespace
