#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "picture/proxy_scaler.h"
#include "record/proxy.h"
#include "dvcprohd/dvcprohd.h"

using namespace tsr;

namespace {

constexpr uint8_t kSentinel = 0xA5;

// A compressed proxy built by hand: ProxyHeader, then per block and colour the
// bytes that componentBytes gives.
struct ProxyBuilder {
  int width, height, columns, rows, mode = 2, step = 0;
  std::vector<uint8_t> bytes;
  ProxyBuilder(int w, int h) : width(w), height(h), columns((w + 7) / 8), rows((h + 7) / 8) {}
  template <typename F>
  std::vector<uint8_t> build(F componentBytes) {
    bytes.assign(16, 0);
    bytes[0] = bytes[1] = bytes[2] = 0x11;
    bytes[3] = 1;
    bytes[4] = uint8_t(step);
    bytes[5] = uint8_t(mode);
    bytes[6] = uint8_t(columns);
    bytes[7] = uint8_t(rows);
    bytes[8] = uint8_t(width);
    bytes[9] = uint8_t(width >> 8);
    bytes[10] = uint8_t(height);
    bytes[11] = uint8_t(height >> 8);
    for (int j = 0; j < rows; ++j)
      for (int k = 0; k < columns; ++k)
        for (int c = 0; c < 3; ++c) {
          const std::vector<uint8_t> b = componentBytes(k, j, c);
          bytes.insert(bytes.end(), b.begin(), b.end());
        }
    while (bytes.size() % 4) bytes.push_back(0);
    const uint32_t s = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i) bytes[12 + i] = uint8_t(s >> (8 * i));
    return bytes;
  }
};

// DC bytes of a 12-bit DC value with quantiser index q.
std::vector<uint8_t> dcBytes(int dc, int q) {
  const int v = dc & 0xFFF;
  return {uint8_t(v & 0xFF), uint8_t((q << 4) | (v >> 8))};
}

// The pixel value of a block holding only these coefficients.
int16_t idctSample(std::initializer_list<std::pair<int, int16_t>> coefficients, int at) {
  alignas(16) int16_t block[64] = {};
  for (auto [i, v] : coefficients) block[i] = v;
  dv::inverseDct(block);
  return block[at];
}
uint8_t clampPixel(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

size_t pitch3(int w) { return (size_t(w) * 3 + 3) & ~size_t(3); }

}  // namespace

// A 480 x 270 proxy (from a 1920 x 1080 source): 60 x 34 blocks, and the two
// rows below the picture (270, 271) are written by the last block row.
TEST(DecodeProxy, FullHdProxyGeometryAndDcOnlyBlocks) {
  ProxyBuilder pb(480, 270);
  EXPECT_EQ(pb.columns, 60);
  EXPECT_EQ(pb.rows, 34);
  auto record = pb.build([](int k, int j, int c) {
    // Blue DC 100 -> 50 + 128; green DC depends on the block; red DC -100.
    std::vector<uint8_t> b = dcBytes(c == 0 ? 100 : c == 1 ? 2 * (k + j) : -100, 3);
    b.push_back(0x80);  // one empty last chunk: no AC coefficients
    return b;
  });
  const size_t pitch = pitch3(480);
  std::vector<uint8_t> target(pitch * 273, kSentinel);
  ASSERT_TRUE(record::decodeProxy(target.data(), target.size(), record.data(), record.size()));
  for (int y : {0, 7, 8, 135, 269, 270, 271})
    for (int x : {0, 7, 8, 240, 479}) {
      const uint8_t* p = target.data() + y * pitch + x * 3;
      EXPECT_EQ(p[0], 178) << x << "," << y;
      EXPECT_EQ(p[1], clampPixel(idctSample({{0, int16_t(8 * (x / 8 + y / 8))}}, 0) + 128)) << x << "," << y;
      EXPECT_EQ(p[2], 78) << x << "," << y;
    }
  for (size_t i = 272 * pitch; i < target.size(); ++i) ASSERT_EQ(target[i], kSentinel) << i;
}

// A width that is not a multiple of 8: the last block column is cut at the row's
// end instead of running into the start of the next row.
TEST(DecodeProxy, LastBlockColumnStaysInItsRow) {
  ProxyBuilder pb(12, 8);  // pitch 36 bytes: pixels 0..11, no padding
  auto record = pb.build([](int k, int, int) {
    std::vector<uint8_t> b = dcBytes(k == 0 ? 100 : -100, 0);
    b.push_back(0x80);
    return b;
  });
  std::vector<uint8_t> target(pitch3(12) * 8 + 64, kSentinel);
  ASSERT_TRUE(record::decodeProxy(target.data(), pitch3(12) * 8, record.data(), record.size()));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(target[y * pitch3(12) + x * 3], x < 8 ? 178 : 78) << x << "," << y;
  for (size_t i = pitch3(12) * 8; i < target.size(); ++i) ASSERT_EQ(target[i], kSentinel);
}

TEST(DecodeProxy, DcByteCases) {
  struct Case {
    uint8_t b0, b1;
    int16_t coefficient;
  } cases[] = {
      {0xFF, 0x0F, -4}, {0x00, 0x08, -2048 * 4}, {0xFF, 0x07, 2047 * 4}, {0x10, 0xA0, 16 * 4},  // index 10
  };
  for (const Case& c : cases) {
    ProxyBuilder pb(8, 8);
    auto record = pb.build([&](int, int, int) { return std::vector<uint8_t>{c.b0, c.b1, 0x80}; });
    std::vector<uint8_t> target(pitch3(8) * 8, kSentinel);
    ASSERT_TRUE(record::decodeProxy(target.data(), target.size(), record.data(), record.size())) << int(c.b1);
    for (int at = 0; at < 64; ++at)
      for (int colour = 0; colour < 3; ++colour)
        ASSERT_EQ(target[(at / 8) * pitch3(8) + (at % 8) * 3 + colour],
                  clampPixel(idctSample({{0, c.coefficient}}, at) + 128))
            << int(c.b0) << " " << int(c.b1) << " sample " << at;
  }
}

// AC codes in chunks: the scan position carries from one chunk to the next, and
// a chunk ends at its own length byte.
TEST(DecodeProxy, ChunkedCoefficients) {
  // Bits 00 0 0110: (run 0, amplitude 1), sign +, end of block.
  const uint8_t oneThenEnd = 0x0C;
  struct Case {
    std::vector<uint8_t> chunks;
    std::initializer_list<std::pair<int, int16_t>> coefficients;  // besides the DC
  } cases[] = {
      {{0x80}, {}},
      {{0x81, oneThenEnd}, {{dv::ZigZag[1], 3}}},                               // step 7: (7 * 1) >> 1
      {{0x01, oneThenEnd, 0x81, oneThenEnd}, {{dv::ZigZag[1], 3}, {dv::ZigZag[2], 3}}},
      {{0x00, 0x80}, {}},                                                       // empty chunks
  };
  for (const auto& c : cases) {
    ProxyBuilder pb(8, 8);
    auto record = pb.build([&](int, int, int colour) {
      std::vector<uint8_t> b = dcBytes(40 * colour, 4);  // quantiser step 7
      b.insert(b.end(), c.chunks.begin(), c.chunks.end());
      return b;
    });
    std::vector<uint8_t> target(pitch3(8) * 8, kSentinel);
    ASSERT_TRUE(record::decodeProxy(target.data(), target.size(), record.data(), record.size()));
    for (int colour = 0; colour < 3; ++colour)
      for (int at = 0; at < 64; ++at) {
        alignas(16) int16_t block[64] = {};
        block[0] = int16_t(160 * colour);
        for (auto [i, v] : c.coefficients) block[i] = v;
        dv::inverseDct(block);
        ASSERT_EQ(target[(at / 8) * pitch3(8) + (at % 8) * 3 + colour], clampPixel(block[at] + 128))
            << "colour " << colour << " sample " << at;
      }
  }
}

TEST(DecodeProxy, FixedBlockStepForm) {
  ProxyBuilder pb(16, 8);
  pb.mode = 0;
  pb.step = 4;  // 2 bytes of coefficient bits after the DC bytes, then the next block
  auto record = pb.build([](int k, int, int) {
    std::vector<uint8_t> b = dcBytes(k == 0 ? 100 : -100, 0);
    b.push_back(0x0C);  // (0, 1) +, end of block
    b.push_back(0xFF);  // never read as a code: end of block came first
    b.push_back(0x77);  // padding up to the block step
    b.push_back(0x77);
    return b;
  });
  std::vector<uint8_t> target(pitch3(16) * 8, kSentinel);
  ASSERT_TRUE(record::decodeProxy(target.data(), target.size(), record.data(), record.size()));
  // Step 1: coefficient (1 * 1) >> 1 = 0.
  EXPECT_EQ(target[0], clampPixel(idctSample({{0, 400}}, 0) + 128));
  EXPECT_EQ(target[8 * 3], clampPixel(idctSample({{0, -400}}, 0) + 128));
}

TEST(DecodeProxy, RejectsMalformedProxies) {
  auto dcOnly = [](int, int, int) { return std::vector<uint8_t>{0x10, 0x00, 0x80}; };
  const size_t fullTarget = pitch3(480) * 272;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t targetBytes;
    size_t cutRecord;  // bytes removed from the end
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, fullTarget, 0},
      {"target one row short", [](std::vector<uint8_t>&) {}, fullTarget - pitch3(480), 0},
      {"record cut short", [](std::vector<uint8_t>&) {}, fullTarget, 64},
      {"quantiser index 11", [](std::vector<uint8_t>& r) { r[17] = 0xB0; }, fullTarget, 0},
      {"chunk of 13 bytes", [](std::vector<uint8_t>& r) { r[18] = 0x8D; }, fullTarget, 0},
      // The last length byte loses its end mark: the next one would lie past the record.
      {"chunk running past the record", [](std::vector<uint8_t>& r) { r[r.size() - 1] = 0x00; }, fullTarget, 0},
      {"zero width", [](std::vector<uint8_t>& r) { r[8] = r[9] = 0; }, fullTarget, 0},
      {"negative height", [](std::vector<uint8_t>& r) { r[11] = 0xFF; }, fullTarget, 0},
      {"blocks short of the picture", [](std::vector<uint8_t>& r) { r[6] = 59; }, fullTarget, 0},
      {"more block rows than the target holds", [](std::vector<uint8_t>& r) { r[7] = 40; }, fullTarget, 0},
  };
  for (const auto& c : cases) {
    ProxyBuilder pb(480, 270);
    auto record = pb.build(dcOnly);
    c.damage(record);
    std::vector<uint8_t> target(c.targetBytes + 64, kSentinel);
    const bool ok = record::decodeProxy(target.data(), c.targetBytes, record.data(), record.size() - c.cutRecord);
    EXPECT_EQ(ok, std::string(c.what) == "intact") << c.what;
    for (size_t i = c.targetBytes; i < target.size(); ++i) ASSERT_EQ(target[i], kSentinel) << c.what;
  }
}

TEST(DecodeProxy, LastChunkMustEndInsideTheRecord) {
  ProxyBuilder pb(8, 8);
  auto record = pb.build([](int, int, int colour) {
    std::vector<uint8_t> b = dcBytes(0, 0);
    if (colour < 2) {
      b.push_back(0x80);
    } else {
      b.push_back(0x85);  // claims five bytes of codes
      b.push_back(0x0C);
    }
    return b;
  });
  std::vector<uint8_t> target(pitch3(8) * 8, 0);
  // The record ends two bytes after the last length byte (padding included).
  const size_t end = 16 + 3 + 3 + 4;
  EXPECT_FALSE(record::decodeProxy(target.data(), target.size(), record.data(), end));
}

namespace {

// Source picture: blue 200 on column 1 only, green 100 on row 1 only, red 50 everywhere.
std::vector<uint8_t> markedSource(int w, int h) {
  std::vector<uint8_t> s(pitch3(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = s.data() + y * pitch3(w) + x * 3;
      p[0] = x == 1 ? 200 : 0;
      p[1] = y == 1 ? 100 : 0;
      p[2] = 50;
    }
  return s;
}

struct Output {
  int W, h, bitCount;
  std::vector<uint8_t> bytes;
  Output(int W_, int h_, int bc) : W(W_), h(h_), bitCount(bc) { bytes.assign(pitch() * H() + 16, kSentinel); }
  int H() const { return h < 0 ? -h : h; }
  size_t pitch() const { return bitCount == 24 ? pitch3(W) : size_t(W) * (bitCount / 8); }
  const uint8_t* at(int x, int row) const { return bytes.data() + row * pitch() + x * (bitCount / 8); }
};

}  // namespace

TEST(ProxyScaler, MethodByOutputSize) {
  const auto src = markedSource(480, 270);
  struct Case {
    int W, h, bitCount;
    int x, row;
    uint8_t b, g;
  } cases[] = {
      // 640 x 360: bilinear.  x 1: xAcc 95 -> 200 * 95 >> 7 = 148; row 1: yAcc 96 -> 100 * 96 >> 7 = 75.
      {640, 360, 24, 1, 0, 148, 0},
      {640, 360, 32, 0, 1, 0, 75},
      // 1920 x 1080: nearest, four output pixels per source pixel.
      {1920, 1080, 24, 4, 4, 200, 100},
      {1920, 1080, 24, 3, 3, 0, 0},
      {1920, 1080, 32, 7, 7, 200, 100},
      {1920, 1080, 32, 8, 8, 0, 0},
      // 240 x 135: nearest, every second source pixel: column 1 and row 1 never show.
      {240, 135, 24, 0, 0, 0, 0},
      {240, 135, 24, 1, 1, 0, 0},
      // Same width, 720 wide or more: nearest.
      {960, 540, 24, 2, 2, 200, 100},
      {960, 540, 24, 1, 1, 0, 0},
      // The method's bounds.  719 wide: bilinear, xStep (479 << 7) / 719 = 85, 200 * 85 >> 7 = 132
      // (nearest would show column 0 there).  720 wide: nearest, xStep (480 << 10) / 720 = 682,
      // so output column 1 is source column 0 and column 2 source column 1 (bilinear: 132, 134).
      {719, 270, 24, 1, 0, 132, 0},
      {719, 270, 32, 1, 0, 132, 0},
      {720, 270, 24, 1, 0, 0, 0},
      {720, 270, 24, 2, 0, 200, 0},
      {720, 270, 32, 2, 0, 200, 0},
      // As wide as the source: nearest, one output pixel per source pixel; one wider: bilinear,
      // xStep (479 << 7) / 481 = 127, 200 * 127 >> 7 = 198 (nearest would show column 0).
      {480, 270, 24, 1, 0, 200, 0},
      {481, 270, 24, 1, 0, 198, 0},
  };
  for (const Case& c : cases) {
    Output out(c.W, c.h, c.bitCount);
    picture::proxyScaler(out.bytes.data(), src.data(), c.W, c.h, 480, 270, c.bitCount, 3, false, false);
    const uint8_t* p = out.at(c.x, c.row);
    EXPECT_EQ(p[0], c.b) << c.W << "x" << c.h << " at " << c.x << "," << c.row;
    EXPECT_EQ(p[1], c.g) << c.W << "x" << c.h << " at " << c.x << "," << c.row;
    EXPECT_EQ(p[2], 50);
    if (c.bitCount == 32) {
      EXPECT_EQ(p[3], 0);
    }
    for (size_t i = out.pitch() * out.H(); i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], kSentinel);
  }
}

TEST(ProxyScaler, RowOrderAndRotation) {
  // Source 480 x 270 with one bright pixel: its first row, first column.
  std::vector<uint8_t> src(pitch3(480) * 270, 0);
  src[0] = 255;
  struct Case {
    int h;
    bool rotate;
    bool lastRow, lastColumn;
  } cases[] = {
      {270, false, false, false}, {270, true, true, true}, {-270, false, true, false}, {-270, true, false, true},
  };
  for (const Case& c : cases)
    for (int bitCount : {24, 32}) {
      Output out(480, c.h, bitCount);
      picture::proxyScaler(out.bytes.data(), src.data(), 480, c.h, 480, 270, bitCount, 3, c.rotate, false);
      const int row = c.lastRow ? 269 : 0, col = c.lastColumn ? 479 : 0;
      EXPECT_EQ(out.at(col, row)[0], 255) << c.h << " " << c.rotate << " " << bitCount;
      int bright = 0;
      for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) bright += out.at(x, y)[0] == 255;
      EXPECT_EQ(bright, 1);
    }
}

TEST(ProxyScaler, RedMarkAroundTheOutput) {
  const auto src = markedSource(480, 270);
  for (int bitCount : {24, 32})
    for (int h : {360, -360}) {
      Output out(640, h, bitCount);
      picture::proxyScaler(out.bytes.data(), src.data(), 640, h, 480, 270, bitCount, 3, true, true);
      for (int y = 0; y < 360; ++y)
        for (int x : {0, 639}) {
          const uint8_t* p = out.at(x, y);
          ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 255) << x << "," << y;
        }
      for (int y : {0, 359})
        for (int x = 0; x < 640; ++x) ASSERT_EQ(out.at(x, y)[2], 255);
      EXPECT_NE(out.at(1, 1)[2], 255);  // inside the border the proxy shows
    }
  // Outputs that are not 24- or 32-bit get neither a picture nor a mark.
  Output yuy2(640, 360, 16);
  picture::proxyScaler(yuy2.bytes.data(), src.data(), 640, 360, 480, 270, 16, 3, false, true);
  for (uint8_t v : yuy2.bytes) ASSERT_EQ(v, kSentinel);
}
