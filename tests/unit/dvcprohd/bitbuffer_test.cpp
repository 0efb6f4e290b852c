#include <gtest/gtest.h>

#include <string>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

using namespace tsr::dv;

namespace {

// Appends a string of '0'/'1' characters.
void appendString(SegmentBitBuffers& b, int index, const std::string& bits) {
  for (size_t i = 0; i < bits.size(); i += 32) {
    const std::string piece = bits.substr(i, 32);
    uint32_t v = 0;
    for (size_t j = 0; j < piece.size(); ++j)
      if (piece[j] == '1') v |= 0x80000000u >> j;
    b.appendBits(index, v, static_cast<int>(piece.size()));
  }
}

class DvBitBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) b.allocateBuffer(i, 8160);
  }
  SegmentBitBuffers b;
};

TEST_F(DvBitBuffers, AppendAcrossWordAndPeek) {
  EXPECT_EQ(b.appendBits(0, 0xA0000000u, 3), 3);             // 101
  EXPECT_EQ(b.appendBits(0, 0x12345678u, 31), 31);           // 31 bits of 0x12345678
  int n = 0;
  const uint32_t first = b.peekBits(0, 32, n);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(first, (0xA0000000u) | (0x12345678u >> 3));
  EXPECT_EQ(b.skipBits(0, 32), 0);
  const uint32_t last = b.peekBits(0, 32, n);
  EXPECT_EQ(n, 2);
  // Bits 29 and 30 of the 31-bit piece: 0x12345678 << 29 keeps its top two of them.
  EXPECT_EQ(last, (0x12345678u << 29) & 0xC0000000u);
  EXPECT_EQ(b.unreadBits(0), 2);
  EXPECT_EQ(b.writePosition(0), 34);
}

TEST_F(DvBitBuffers, ZeroAndEdgeCounts) {
  EXPECT_EQ(b.appendBits(1, 0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(b.writePosition(1), 0);
  int n = 7;
  EXPECT_EQ(b.peekBits(1, 0, n), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(b.skipBits(1, 0), 0);
  EXPECT_EQ(b.skipBits(1, 5), 5);  // nothing unread
  b.appendBits(1, 0xFFFFFFFFu, 32);
  EXPECT_EQ(b.peekBits(1, 32, n), 0xFFFFFFFFu);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(b.skipBits(1, 40), 8);
}

TEST_F(DvBitBuffers, ChainPeekAndSkip) {
  appendString(b, 0, "1011");
  appendString(b, 1, "110");
  b.skipBits(0, 4);  // buffer 0 fully consumed
  int n = 0;
  EXPECT_EQ(b.peekBits(-1, 16, n), 0xC0000000u);  // starts at buffer 1
  EXPECT_EQ(n, 3);

  b.allocateBuffer(0, 8160);
  b.allocateBuffer(1, 8160);
  appendString(b, 0, "1011");
  appendString(b, 1, "110");
  appendString(b, 3, "01");
  EXPECT_EQ(b.peekBits(-1, 16, n), 0xB0000000u | (0xC0000000u >> 4) | (0x40000000u >> 7));
  EXPECT_EQ(n, 9);
  // 10 bits: 4 from buffer 0, 3 from buffer 1, 2 from buffer 3, 1 left over.
  EXPECT_EQ(b.skipBits(-1, 10), 1);
  EXPECT_EQ(b.unreadBits(-1), 0);

  b.allocateBuffer(0, 8160);
  b.allocateBuffer(1, 8160);
  b.allocateBuffer(3, 8160);
  appendString(b, 0, "1011");
  appendString(b, 1, "110");
  EXPECT_EQ(b.skipBits(-1, 10), 3);
  EXPECT_EQ(b.skipBits(-1, -2), 0);
}

TEST_F(DvBitBuffers, ClearRestartsAndKeepsStorage) {
  appendString(b, 2, "111111");
  b.clearBuffer(2);
  EXPECT_TRUE(b.hasStorage(2));
  EXPECT_EQ(b.writePosition(2), 0);
  appendString(b, 2, "0");
  int n = 0;
  EXPECT_EQ(b.peekBits(2, 8, n), 0u);  // old ones cleared, no OR residue
  EXPECT_EQ(n, 1);
}

TEST_F(DvBitBuffers, AppendStopsAtCapacity) {
  b.allocateBuffer(5, 40);
  EXPECT_EQ(b.appendBits(5, 0xFFFFFFFFu, 32), 32);
  EXPECT_EQ(b.appendBits(5, 0xFFFFFFFFu, 32), 8);
  EXPECT_EQ(b.writePosition(5), 40);
  EXPECT_EQ(b.appendBits(5, 0xFFFFFFFFu, 1), 0);
}

// A refused allocation is returned (the handler of the frame tells the user;
// the buffer shows nothing) and leaves a buffer that takes and gives nothing.
TEST(DvBitBuffersAlloc, FailureReportedAndHarmless) {
  int boxes = 0;
  tsr::platform::setMessageBoxSink([&](const char*, const char*, uint32_t) { return ++boxes, 1; });
  tsr::platform::faults().allocation = 0;
  SegmentBitBuffers b;
  EXPECT_FALSE(b.allocateBuffer(0, 8160));
  tsr::platform::faults().reset();
  tsr::platform::setMessageBoxSink(nullptr);
  EXPECT_EQ(boxes, 0);
  EXPECT_FALSE(b.hasStorage(0));
  // A buffer without storage takes and gives nothing.
  EXPECT_EQ(b.appendBits(0, 0xFFFFFFFFu, 32), 0);
  int n = 1;
  EXPECT_EQ(b.peekBits(0, 32, n), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(b.allocateBuffer(0, 8160));  // tried again
  EXPECT_TRUE(b.hasStorage(0));
}

}  // namespace
