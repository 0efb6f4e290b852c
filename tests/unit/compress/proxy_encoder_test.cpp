// The proxy encoder: reduction, block coding, chunking and the worker split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "compress/proxy_encoder.h"
#include "record/proxy.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace {
using namespace tsr;
using namespace tsr::compress;
namespace px = tsr::compress::proxy;

// These tests check the proxy encoder from its smallest steps up to whole proxies: reducing a
// picture, choosing a quantiser index, packing codes into 96-bit chunks, coding one 8 x 8 block
// and coding a full record. The chunk and block tests share the encoder with index 0, so each run
// starts with startComponent or prepare before it reads any state. Expected results come from
// hand-computed bytes, from a reference calculation inside the test, or from the project's own
// decoder. The ProxyPicture fixture captures message boxes and puts faults, worker count and
// tables back after each test. Noise comes from a seeded generator, so each run sees the same
// bytes.
std::vector<uint8_t> noisePicture(int width, int height, int bpp, uint32_t seed) {
  std::vector<uint8_t> pic(size_t(width) * bpp * height);
  std::mt19937 rng(seed);
  for (auto& b : pic) b = uint8_t(rng());
  return pic;
}

TEST(ProxyReduce, TruncatedMeanOfFourByFourSquares) {
  // 8 x 4 input, 24 bits: left square all 10 except one 25 (sum 175 -> 10), right square 255.
  const int w = 8, h = 4, bpp = 3, pitch = 24;
  std::vector<uint8_t> pic(size_t(pitch) * h, 10);
  for (int y = 0; y < h; ++y)
    for (int x = 4; x < 8; ++x) std::memset(&pic[size_t(y) * pitch + size_t(x) * bpp], 255, 3);
  pic[0] = 25;
  uint8_t out[8];
  // The mean is cut, not rounded: 175 / 16 is 10.9 and must give 10. Output pixels take 4 bytes
  // although the input has 3, so the right square starts at out[4].
  reducePicture(out, pic.data(), 2, 1, w, h, bpp);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[4], 255);
  EXPECT_EQ(out[6], 255);
}

TEST(ProxyReduce, TopDownInputComesOutBottomUp) {
  const int w = 16, h = 16;
  for (int bpp : {3, 4}) {
    std::vector<uint8_t> up = noisePicture(w, h, bpp, 7);
    std::vector<uint8_t> down(up.size());
    const size_t pitch = size_t(w) * bpp;
    // Both buffers hold the same image with the rows in opposite order; the negative height passed
    // below is what tells reducePicture which order it gets.
    for (int y = 0; y < h; ++y) std::memcpy(&down[y * pitch], &up[(h - 1 - y) * pitch], pitch);
    std::vector<uint8_t> a(4 * 4 * 4), b(4 * 4 * 4);
    reducePicture(a.data(), up.data(), 4, 4, w, h, bpp);
    reducePicture(b.data(), down.data(), 4, proxyHeightOf(-h), w, -h, bpp);
    EXPECT_EQ(a, b) << bpp;
  }
}

// The limits show that the division truncates: at index 1 a level of 511 still becomes 255, while
// 512 would become 256 and so needs index 2. The last case is the largest int16_t value, so any
// weighted coefficient up to it has an index.
TEST(ProxyQuant, SmallestStepThatBringsTheLevelTo255) {
  const struct {
    int maxAC, idx;
  } cases[] = {{0, 0}, {255, 0}, {256, 1}, {300, 1}, {511, 1}, {512, 2}, {9000, 10}, {32767, 10}};
  for (auto& c : cases) EXPECT_EQ(px::proxyQuantIndex(c.maxAC), c.idx) << c.maxAC;
}

// A 13-bit code stays in the chunk with 18 bits free and moves on with 17, although it would fit
// by itself. A chunk therefore keeps at least 5 bits free after such a code.
TEST(ProxyChunks, CodeThatDoesNotFitOpensTheNextChunk) {
  px::ProxyEncoder& e = px::proxyEncoder(0);
  for (int left : {17, 18}) {
    px::startComponent(e);
    // Fill the chunk until `left` bits remain.
    int used = 0;
    // Codes are at most 16 bits here, so the last one is shortened to land exactly on the target:
    // for 17 left, 79 bits go in as 16, 16, 16, 16 and 15.
    while (96 - used > left) {
      const int n = std::min(16, 96 - used - left);
      px::appendProxyCode(e, 0, n);
      used += n;
    }
    ASSERT_EQ(px::bitsLeft(e), left);
    px::appendProxyCode(e, 0x1ABC, 13);
    if (left == 17) {
      EXPECT_EQ(px::chunkNumber(e), 1);
      // The whole code is in the new chunk; none of its bits were put in the old one.
      EXPECT_EQ(px::bitsLeft(e), 96 - 13);
    } else {
      EXPECT_EQ(px::chunkNumber(e), 0);
      EXPECT_EQ(px::bitsLeft(e), 5);
    }
  }
}

TEST(ProxyChunks, EighthChunkOverflowDropsTheRest) {
  px::ProxyEncoder& e = px::proxyEncoder(0);
  px::startComponent(e);
  // At most six 16-bit codes fit in 96 bits, so eight chunks take no more than 48. The limit of
  // 200 only ends the loop if overflow is never reported.
  for (int i = 0; i < 200 && !px::overflowed(e); ++i) px::appendProxyCode(e, 0xFFFF, 16);
  EXPECT_TRUE(px::overflowed(e));
  EXPECT_EQ(px::chunkNumber(e), 7);
}

// Parses a coded ProxyBlock component by component and decodes its chunks with
// the decoder's own fast block reader.
struct ParsedComponent {
  int dc, idx, chunks;
  int16_t coefficients[64];
  size_t bytes;
};
// A component is two head bytes followed by chunks, each a length byte and up to 12 data bytes;
// bit 7 of the length marks the last chunk. The result starts zeroed, so an element the decoder
// does not write reads as level 0.
ParsedComponent parseComponent(const uint8_t* p) {
  ParsedComponent c{};
  int v = p[0] | ((p[1] & 0x0F) << 8);
  // The DC value is 12 bits in two's complement, so 4095 stands for -1.
  c.dc = v >= 2048 ? v - 4096 : v;
  c.idx = p[1] >> 4;
  size_t at = 2;
  // Element 0 is the DC value from the head, so the codes start at 1. The position is carried from
  // chunk to chunk, because a later chunk continues the same block.
  int position = 1;
  for (;;) {
    const uint8_t length = p[at];
    const int n = length & 0x7F;
    EXPECT_LE(n, 12);
    // Step 2 gives the levels themselves: (2 * level) >> 1.
    position = dv::decodeBlockFast(p + at + 1, 2, n * 8, c.coefficients, false, position);
    at += 1 + size_t(n);
    ++c.chunks;
    if (length & 0x80) break;
  }
  c.bytes = at;
  return c;
}

// With 128 subtracted, each sample is 0, so DC and index are 0 and both head bytes are zero. 0x81
// is a last chunk of one byte, which gives 4 bytes per component.
TEST(ProxyBlock, FlatMidGreyIsFourBytesPerComponent) {
  std::vector<uint8_t> pic(8 * 8 * 4, 128);
  px::ProxyEncoder& e = px::proxyEncoder(0);
  px::prepare(e, 8, 8, 4, 1, 32);
  uint8_t out[400];
  ASSERT_EQ(px::encodeProxyBlock(e, out, pic.data(), 0, 0, 0), 12);
  for (int c = 0; c < 3; ++c) {
    const uint8_t expect[4] = {0x00, 0x00, 0x81, 0x60};
    EXPECT_EQ(0, std::memcmp(out + 4 * c, expect, 4)) << c;
  }
}

TEST(ProxyBlock, CodedLevelsDecodeToTheQuantisedCoefficients) {
  dv::CodecTablesInit();
  // Smooth content (no overflow) and noise (levels clipped, chunks cut) alike.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<uint8_t> pic(8 * 8 * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c)
          pic[(y * 8 + x) * 4 + c] = seed == 3 ? uint8_t(rng()) : uint8_t(40 + 20 * x + 7 * y * c + (rng() & 3));
    px::ProxyEncoder& e = px::proxyEncoder(0);
    px::prepare(e, 8, 8, 4, 1, 32);
    uint8_t out[400];
    const int bytes = px::encodeProxyBlock(e, out, pic.data(), 0, 0, 0);
    size_t at = 0;
    for (int c = 0; c < 3; ++c) {
      // The reference: the same transform, weighting and quantisation computed here.
      int16_t block[64];
      for (int i = 0; i < 64; ++i) block[i] = int16_t(pic[size_t(i) * 4 + c] - 128);
      forwardDct(block);
      int16_t w[64];
      int maxAC = 0;
      for (int i = 1; i < 64; ++i) {
        const int r = 65536 / dv::WeightTables[2][i];
        // Multiplying by the 16-bit reciprocal stands in for dividing by the weight. With a weight
        // of 64, r is 1024 and a coefficient of 100 gives 3200 * 1024 >> 16 = 50. The shift rounds
        // negative values down, unlike the plain division by the quantiser step further on, so the
        // order and form of both steps matter for an exact match.
        w[i] = int16_t((int32_t(int16_t(uint16_t(block[i]) << 5)) * r) >> 16);
        maxAC = std::max(maxAC, std::abs(int(w[i])));
      }
      const int idx = px::proxyQuantIndex(maxAC);
      ParsedComponent pc = parseComponent(out + at);
      EXPECT_EQ(pc.idx, idx);
      EXPECT_EQ(pc.dc, block[0] / 4);
      if (pc.chunks < 8) {  // not cut off: every level is there, clipped to 255
        for (int i = 1; i < 64; ++i) {
          int level = w[i] / px::kProxyQuant[idx];
          level = std::clamp(level, -255, 255);
          EXPECT_EQ(pc.coefficients[i], level) << "seed " << seed << " component " << c << " element " << i;
        }
      }
      at += pc.bytes;
    }
    // The parsed lengths must add up to the returned size, so there is no stray byte between
    // components or after the last.
    EXPECT_EQ(at, size_t(bytes));
  }
}

class ProxyPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown must remove it before the object goes away.
    platform::setMessageBoxSink([this](const char* t, const char* c, uint32_t) {
      messages.push_back(std::string(c) + ": " + t);
      return 1;
    });
    platform::faults().reset();
  }
  void TearDown() override {
    platform::faults().reset();
    platform::setMessageBoxSink(nullptr);
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
  }
  std::vector<std::string> messages;
};

TEST_F(ProxyPicture, HeaderAndSizeOfAFullHdProxy) {
  std::vector<uint8_t> reduced(480 * 270 * 4, 128);
  // The 0xEE fill exposes any header byte the encoder fails to write.
  std::vector<uint8_t> record(576000, 0xEE);
  ASSERT_EQ(encodeProxy(record.data(), record.size() - 264, reduced.data(), 480, 270, 4, 1), ProxyResult::kDone);
  const uint8_t expect[12] = {0x11, 0x11, 0x11, 1, 0, 2, 60, 34, 480 & 0xFF, 480 >> 8, 270 & 0xFF, 270 >> 8};
  EXPECT_EQ(0, std::memcmp(record.data(), expect, 12));
  // Partial blocks count as whole ones: 270 / 8 is 33.75, hence 34 rows of 60 blocks. Flat blocks
  // take 12 bytes each, so the size is 24496.
  EXPECT_EQ(proxySize(record.data()), 16 + 60 * 34 * 12);
}

TEST_F(ProxyPicture, SmallestProxyCoversTheMaskBytes) {
  std::vector<uint8_t> reduced(240 * 180 * 4, 128);
  std::vector<uint8_t> record(576000);
  ASSERT_EQ(encodeProxy(record.data(), record.size(), reduced.data(), 240, 180, 4, 2), ProxyResult::kDone);
  EXPECT_EQ(record[0], 0x12);
  // 240 x 180 gives 30 x 23 blocks, and 16 + 690 * 12 = 8296.
  EXPECT_EQ(proxySize(record.data()), 8296);
  EXPECT_GT(proxySize(record.data()), 1968);
}

// Both buffers start zeroed and are compared in full, so bytes written past the coded record would
// show up too. The size limit uses 318 bytes per block: three components, each with 2 head bytes
// and eight chunks of 13.
TEST_F(ProxyPicture, SameBytesWhateverTheWorkerCount) {
  std::vector<uint8_t> reduced = noisePicture(360, 270, 4, 11);
  std::vector<uint8_t> one(700000), many(700000);
  platform::setWorkerCountOverride(1);
  dv::CodecTablesInit();
  ASSERT_EQ(encodeProxy(one.data(), one.size(), reduced.data(), 360, 270, 4, 3), ProxyResult::kDone);
  platform::setWorkerCountOverride(7);
  dv::CodecTablesInit();
  ASSERT_EQ(encodeProxy(many.data(), many.size(), reduced.data(), 360, 270, 4, 3), ProxyResult::kDone);
  EXPECT_EQ(one, many);
  // Noise at 1440 x 1080 input size: the coded picture is large but bounded.
  EXPECT_LE(proxySize(one.data()), 16 + 45 * 34 * 318 + 3);
}

TEST_F(ProxyPicture, UnfinishedProxiesAreNeverUsable) {
  std::vector<uint8_t> reduced = noisePicture(480, 270, 4, 5);
  std::vector<uint8_t> record(700000);
  platform::setWorkerCountOverride(4);
  dv::CodecTablesInit();
  // A worker that cannot start.
  platform::faults().threadStart = 2;
  EXPECT_EQ(encodeProxy(record.data(), record.size(), reduced.data(), 480, 270, 4, 1), ProxyResult::kThreadFailed);
  EXPECT_EQ(proxySize(record.data()), 0);
  EXPECT_TRUE(messages.empty());  // the compression handler shows "Could not create Encode process"
  // An output buffer that cannot be had.
  platform::faults().allocation = 1;
  EXPECT_EQ(encodeProxy(record.data(), record.size(), reduced.data(), 480, 270, 4, 1), ProxyResult::kNoMemory);
  EXPECT_EQ(proxySize(record.data()), 0);
  // A record that would not fit the room given.
  EXPECT_EQ(encodeProxy(record.data(), 20000, reduced.data(), 480, 270, 4, 1), ProxyResult::kTooLarge);
  // 20000 bytes is too little for any content at this size, since even a flat picture needs 24496.
  EXPECT_EQ(proxySize(record.data()), 0);
}

TEST_F(ProxyPicture, DecoderReadsBackWhatTheEncoderMade) {
  // Smooth content with edges, at every proxy size the compressor makes.
  const struct {
    int pw, ph, formatIndex;
  } sizes[] = {{480, 270, 1}, {320, 270, 1}, {360, 270, 3}, {320, 180, 2}, {240, 180, 4}};
  for (auto& sz : sizes) {
    std::vector<uint8_t> reduced(size_t(sz.pw) * sz.ph * 4);
    for (int y = 0; y < sz.ph; ++y)
      for (int x = 0; x < sz.pw; ++x) {
        uint8_t* p = &reduced[(size_t(y) * sz.pw + x) * 4];
        // The three channels test different things: a horizontal ramp, a 40 x 30 checkerboard with
        // hard edges, and a falling vertical ramp.
        p[0] = uint8_t(30 + x * 180 / sz.pw);
        p[1] = uint8_t(((x / 40 + y / 30) % 2) ? 200 : 50);
        p[2] = uint8_t(220 - y * 150 / sz.ph);
      }
    std::vector<uint8_t> record(800000);
    ASSERT_EQ(encodeProxy(record.data(), record.size(), reduced.data(), sz.pw, sz.ph, 4, sz.formatIndex),
              ProxyResult::kDone);
    const int32_t s = proxySize(record.data());
    const int pitch = (sz.pw * 3 + 3) & ~3;
    // The height is rounded up to whole blocks, 270 to 272 and 180 to 184, to give the decoder
    // room for a full last block row.
    std::vector<uint8_t> decoded(size_t(pitch) * ((sz.ph + 7) / 8 * 8));
    ASSERT_TRUE(record::decodeProxy(decoded.data(), decoded.size(), record.data(), size_t(s)));
    double sum = 0;
    for (int y = 0; y < sz.ph; ++y)
      for (int x = 0; x < sz.pw; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = double(decoded[size_t(y) * pitch + size_t(x) * 3 + c]) - reduced[(size_t(y) * sz.pw + x) * 4 + c];
          sum += d * d;
        }
    const double mse = sum / (double(sz.pw) * sz.ph * 3);
    // Identical pictures would divide by zero, so they count as 99 dB. The 30 dB limit corresponds
    // to a mean squared error of about 65.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GT(psnr, 30) << sz.pw << "x" << sz.ph;
  }
}

}  // namespace
