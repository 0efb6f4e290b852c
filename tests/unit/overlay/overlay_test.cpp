#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "platform/text.h"

using namespace tsr::overlay;
using tsr::platform::TextSurface;

namespace {

constexpr uint8_t kSentinel = 0x5A;

// Rows as the decoder lays them out: 24-bit rows padded to four bytes, 16- and 32-bit rows packed.
size_t pitchOf(int W, int bitCount) {
  const size_t bytes = size_t(W) * (bitCount / 8);
  return bitCount == 24 ? (bytes + 3) & ~size_t(3) : bytes;
}

// An output bitmap filled with a sentinel, with guard bytes after its end.
struct Bitmap {
  int W, h, bitCount;
  std::vector<uint8_t> bytes;
  static constexpr size_t kGuard = 64;
  Bitmap(int W_, int h_, int bitCount_) : W(W_), h(h_), bitCount(bitCount_) {
    bytes.assign(pitchOf(W, bitCount) * H() + kGuard, kSentinel);
  }
  int H() const { return h < 0 ? -h : h; }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* pixel(int x, int row) const { return bytes.data() + row * pitchOf(W, bitCount) + x * (bitCount / 8); }
  bool touched(int x, int row) const {
    const uint8_t* p = pixel(x, row);
    for (int i = 0; i < bitCount / 8; ++i)
      if (p[i] != kSentinel) return true;
    return false;
  }
  bool guardIntact() const {
    for (size_t i = bytes.size() - kGuard; i < bytes.size(); ++i)
      if (bytes[i] != kSentinel) return false;
    return true;
  }
  // Bounding rectangle of the touched pixels; rows from the start of the buffer.
  struct Rect {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  Rect touchedRect() const {
    Rect r;
    for (int y = 0; y < H(); ++y)
      for (int x = 0; x < W; ++x)
        if (touched(x, y)) {
          r.x0 = std::min(r.x0, x);
          r.y0 = std::min(r.y0, y);
          r.x1 = std::max(r.x1, x);
          r.y1 = std::max(r.y1, y);
        }
    return r;
  }
};

std::vector<uint8_t> frameWithTimecode(std::initializer_list<uint8_t> pack) {
  std::vector<uint8_t> frame(480000, 0);
  std::copy(pack.begin(), pack.end(), frame.begin() + 110);
  return frame;
}

bool isWhite(const uint8_t* p, int bitCount) {
  if (bitCount == 16) return p[0] == 235;
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

}  // namespace

TEST(ReadTimecode, PackFields) {
  struct Case {
    std::initializer_list<uint8_t> pack;
    bool present;
    int h, m, s, f;
    bool drop;
  } cases[] = {
      {{0x13, 0x05, 0x59, 0x59, 0x23}, true, 23, 59, 59, 5, false},
      {{0x13, 0x45, 0x59, 0x59, 0x23}, true, 23, 59, 59, 5, true},
      // Bits outside the fields (frames bit 7, seconds/minutes bit 7, hours bits 6-7) are ignored.
      {{0x13, 0xA9, 0xB2, 0x87, 0xD1}, true, 11, 7, 32, 29, false},
      {{0x14, 0x05, 0x59, 0x59, 0x23}, false, 0, 0, 0, 0, false},
      {{0xFF, 0x05, 0x59, 0x59, 0x23}, false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    auto frame = frameWithTimecode(c.pack);
    const Timecode tc = readTimecode(frame.data());
    EXPECT_EQ(tc.present, c.present);
    EXPECT_EQ(tc.hours, c.h);
    EXPECT_EQ(tc.minutes, c.m);
    EXPECT_EQ(tc.seconds, c.s);
    EXPECT_EQ(tc.frames, c.f);
    EXPECT_EQ(tc.dropFrame, c.drop);
  }
  EXPECT_FALSE(readTimecode(nullptr).present);
}

// The box holds exactly the text drawn at (4, 4) of a 160 x 40 surface, upright
// in both row orders.
TEST(BurnIn, TimecodeTextAndSeparators) {
  struct Case {
    std::initializer_list<uint8_t> pack;
    const char* text;
  } cases[] = {
      {{0x13, 0x05, 0x59, 0x59, 0x23}, "23:59:59:05"},
      {{0x13, 0x45, 0x59, 0x59, 0x23}, "23;59;59;05"},
      {{0x00, 0x05, 0x59, 0x59, 0x23}, "--:--:--:--"},
  };
  for (const Case& c : cases)
    for (int h : {1080, -1080}) {
      auto frame = frameWithTimecode(c.pack);
      Bitmap out(1920, h, 32);
      burnIn(out.data(), frame.data(), h, 1920, 32, "", true, false);
      TextSurface expected(160, 40);
      expected.drawText(4, 4, c.text);
      for (int i = 0; i < 40; ++i) {
        // Surface row s (from the top) is on output row 309 - s bottom-up, 810 + s top-down.
        const int row = h > 0 ? 270 + (39 - i) : 810 + i;
        for (int x = 0; x < 160; ++x)
          ASSERT_EQ(isWhite(out.pixel(880 + x, row), 32), expected.ink(x, i))
              << c.text << " h=" << h << " surface row " << i << " column " << x;
      }
    }
}

TEST(BurnIn, BoxPlacementOnFullHdOutput) {
  auto frame = frameWithTimecode({0x13, 0x05, 0x59, 0x59, 0x23});
  struct Case {
    int h;
    bool timecode;
    size_t nameLength;
    int x0, x1, y0, y1;
  } cases[] = {
      {1080, true, 0, 880, 1039, 270, 309},
      {-1080, true, 0, 880, 1039, 810, 849},
      {1080, false, 10, 870, 1049, 238, 277},
      {-1080, false, 10, 870, 1049, 842, 881},
      {1080, false, 120, 0, 1919, 238, 277},
      {1080, true, 10, 870, 1049, 238, 309},
  };
  for (const Case& c : cases) {
    Bitmap out(1920, c.h, 32);
    burnIn(out.data(), frame.data(), c.h, 1920, 32, std::string(c.nameLength, 'n'), c.timecode, c.nameLength > 0);
    const auto r = out.touchedRect();
    EXPECT_EQ(r.x0, c.x0) << c.h << " " << c.nameLength;
    EXPECT_EQ(r.x1, c.x1) << c.h << " " << c.nameLength;
    EXPECT_EQ(r.y0, c.y0) << c.h << " " << c.nameLength;
    EXPECT_EQ(r.y1, c.y1) << c.h << " " << c.nameLength;
  }
}

TEST(BurnIn, NothingWithoutSettingsOrPath) {
  auto frame = frameWithTimecode({0x13, 0x05, 0x59, 0x59, 0x23});
  Bitmap out(640, 360, 24);
  burnIn(out.data(), frame.data(), 360, 640, 24, "", false, true);  // no path: no name box
  burnIn(out.data(), frame.data(), 360, 640, 24, "clip.tsrn", false, false);
  EXPECT_EQ(out.touchedRect().x1, -1);
}

// Boxes larger than the output are cut at its edges; nothing is written outside it.
TEST(BurnIn, ClippedToSmallOutputs) {
  auto frame = frameWithTimecode({0x13, 0x05, 0x59, 0x59, 0x23});
  for (int bitCount : {16, 24, 32})
    for (int W : {1, 7, 100, 161})
      for (int h : {1, 5, 30, -30, 60, -60}) {
        Bitmap out(W, h, bitCount);
        burnIn(out.data(), frame.data(), h, W, bitCount, "a rather long file name.tsrn", true, true);
        EXPECT_TRUE(out.guardIntact()) << W << "x" << h << " " << bitCount;
        // Row padding of every row stays as it was.
        const size_t used = size_t(W) * (bitCount / 8), pitch = pitchOf(W, bitCount);
        for (int y = 0; y < out.H(); ++y)
          for (size_t b = used; b < pitch; ++b) ASSERT_EQ(out.bytes[y * pitch + b], kSentinel);
      }
  // A 100 x 60 output: the timecode box (columns -30..129) keeps columns 0..99 on rows 15..54.
  Bitmap out(100, 60, 24);
  burnIn(out.data(), frame.data(), 60, 100, 24, "", true, false);
  const auto r = out.touchedRect();
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.x1, 99);
  EXPECT_EQ(r.y0, 15);
  EXPECT_EQ(r.y1, 54);
}

TEST(BurnIn, Yuy2TextIsNeutralWhiteOnBlack) {
  auto frame = frameWithTimecode({0x13, 0x05, 0x59, 0x59, 0x23});
  Bitmap out(1920, 1080, 16);
  burnIn(out.data(), frame.data(), 1080, 1920, 16, "File1.tsrn", true, true);
  int white = 0, black = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      if (!out.touched(x, y)) continue;
      const uint8_t* p = out.pixel(x, y);
      ASSERT_EQ(p[1], 128) << x << "," << y;
      ASSERT_TRUE(p[0] == 235 || p[0] == 16) << int(p[0]);
      (p[0] == 235 ? white : black)++;
    }
  EXPECT_GT(white, 500);
  EXPECT_GT(black, white);
}

TEST(FidelityMark, ColoursPerBitCount) {
  struct Case {
    Level level;
    int bitCount;
    std::vector<uint8_t> pixel;  // expected bytes of a border pixel (or pair); empty = not drawn
  } cases[] = {
      {Level::Green, 32, {0, 255, 0, 0}},     {Level::Yellow, 32, {0, 255, 255, 0}},
      {Level::Red, 32, {0, 0, 255, 0}},       {Level::Green, 24, {0, 255, 0}},
      {Level::Yellow, 24, {0, 255, 255}},     {Level::Red, 24, {0, 0, 255}},
      {Level::Green, 16, {0x81, 0x36, 0x81, 0x22}}, {Level::Yellow, 16, {0xC2, 0x10, 0xC2, 0x92}},
      {Level::Red, 16, {}},
  };
  for (const Case& c : cases)
    for (int h : {9, -9}) {
      const int W = 7;  // odd: the 24-bit rows carry padding, YUY2 rows hold 3 pairs
      Bitmap out(W, h, c.bitCount);
      drawFidelityMark(out.data(), W, h, c.bitCount, c.level);
      EXPECT_TRUE(out.guardIntact());
      const size_t pitch = pitchOf(W, c.bitCount);
      const size_t unit = c.bitCount == 16 ? 4 : c.bitCount / 8;
      const int units = c.bitCount == 16 ? W / 2 : W;
      for (int y = 0; y < 9; ++y)
        for (int u = 0; u < units; ++u) {
          const uint8_t* p = out.bytes.data() + y * pitch + u * unit;
          const bool border = y == 0 || y == 8 || u == 0 || u == units - 1;
          const bool drawn = border && !c.pixel.empty();
          for (size_t i = 0; i < unit; ++i)
            ASSERT_EQ(p[i], drawn ? c.pixel[i] : kSentinel)
                << "bitCount " << c.bitCount << " row " << y << " unit " << u << " byte " << i;
        }
    }
}

TEST(FidelityMark, YellowYuy2BordersAreTwoPixelsWide) {
  Bitmap out(1920, 1080, 16);
  drawFidelityMark(out.data(), 1920, 1080, 16, Level::Yellow);
  const uint8_t yellow[4] = {0xC2, 0x10, 0xC2, 0x92};
  for (int y = 0; y < 1080; ++y) {
    ASSERT_EQ(std::memcmp(out.pixel(0, y), yellow, 4), 0) << y;
    ASSERT_EQ(std::memcmp(out.pixel(1918, y), yellow, 4), 0) << y;
    if (y > 0 && y < 1079) {
      ASSERT_FALSE(out.touched(2, y));
    }
  }
}

namespace {
// Rows (counted from the top of the picture as shown) that carry white text.
std::vector<int> inkRowsFromTop(const Bitmap& out) {
  std::vector<int> rows;
  for (int y = 0; y < out.H(); ++y) {
    const int row = out.h > 0 ? out.H() - 1 - y : y;
    for (int x = 0; x < out.W; ++x)
      if (isWhite(out.pixel(x, row), out.bitCount)) {
        rows.push_back(y);
        break;
      }
  }
  return rows;
}
// Groups consecutive rows: first row of each group.
std::vector<int> lineStarts(const std::vector<int>& rows) {
  std::vector<int> starts;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i] - rows[i - 1] > 8) starts.push_back(rows[i]);
  return starts;
}
}  // namespace

TEST(ErrorScreen, LinesAndBlackField) {
  struct Case {
    int h, bitCount;
    const char *message, *path, *hint;
    std::vector<int> cells;  // text cells (top rows) expected to carry ink
  } cases[] = {
      {720, 32, "Could not open .tsrn (tessaron) file", "c:\\clips\\tsrn\\File1.tsrn", "File moved or deleted?",
       {100, 150, 200, 250}},
      {-720, 24, "Could not open MXF file", "", "File corrupted?", {100, 150, 250}},
      {1080, 16, "", "", "", {100}},
  };
  for (const Case& c : cases) {
    Bitmap out(1280, c.h, c.bitCount);
    drawErrorScreen(out.data(), 1280, c.h, c.bitCount, "Tessaron Codec Error", c.message, c.path, c.hint);
    EXPECT_TRUE(out.guardIntact());
    const auto rows = inkRowsFromTop(out);
    const auto starts = lineStarts(rows);
    ASSERT_EQ(starts.size(), c.cells.size()) << c.h;
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_GE(starts[i], c.cells[i]);
      EXPECT_LT(starts[i], c.cells[i] + 32);
    }
    for (int r : rows) {
      bool inCell = false;
      for (int top : c.cells) inCell |= r >= top && r < top + 32;
      EXPECT_TRUE(inCell) << "ink on row " << r;
    }
    // Every pixel is black or white; text starts at column 50.
    for (int y = 0; y < out.H(); ++y)
      for (int x = 0; x < 1280; ++x) {
        const uint8_t* p = out.pixel(x, y);
        const bool white = isWhite(p, c.bitCount);
        if (x < 50) {
          ASSERT_FALSE(white);
        }
        if (c.bitCount == 16) {
          ASSERT_EQ(p[1], 128);
          ASSERT_TRUE(white || p[0] == 16);
        } else {
          ASSERT_TRUE(white || (p[0] == 0 && p[1] == 0 && p[2] == 0));
          if (c.bitCount == 32) {
            ASSERT_EQ(p[3], 0);
          }
        }
      }
  }
}

TEST(ErrorScreen, TopDownIsTheMirrorOfBottomUp) {
  Bitmap up(320, 300, 24), down(320, -300, 24);
  for (Bitmap* b : {&up, &down})
    drawErrorScreen(b->data(), 320, b->h, 24, "Tessaron Codec Error", "Could not read data from MXF file",
                    "d:\\CONTENTS\\VIDEO\\0001AB.MXF", "");
  const size_t pitch = pitchOf(320, 24);
  for (int y = 0; y < 300; ++y)
    ASSERT_EQ(std::memcmp(up.bytes.data() + y * pitch, down.bytes.data() + (299 - y) * pitch, 320 * 3), 0) << y;
}

TEST(ErrorScreen, SmallOutputsStayInside) {
  for (int bitCount : {16, 24, 32})
    for (int W : {1, 3, 60})
      for (int h : {1, 120, -120, 260}) {
        Bitmap out(W, h, bitCount);
        drawErrorScreen(out.data(), W, h, bitCount, "Tessaron Codec Error", "message", "path", "hint");
        EXPECT_TRUE(out.guardIntact()) << W << "x" << h << " " << bitCount;
      }
}

TEST(TextSurface, GlyphsAndClipping) {
  // Every printable character leaves ink, except the space.
  for (int c = 33; c <= 126; ++c) {
    TextSurface s(40, 32);
    s.drawText(0, 0, std::string(1, char(c)));
    bool any = false;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) any |= s.ink(x, y);
    EXPECT_TRUE(any) << char(c);
  }
  // Digits share one advance, so timecodes do not jitter; the timecode fits its box.
  for (char d = '0'; d <= '9'; ++d) EXPECT_EQ(tsr::platform::textWidth(std::string(1, d)), tsr::platform::textWidth("0"));
  EXPECT_LE(4 + tsr::platform::textWidth("23:59:59:05"), 160);
  EXPECT_LE(tsr::platform::textWidth("W"), 18);
  // Text partly or wholly outside the surface is clipped.
  TextSurface s(10, 10);
  s.drawText(-20, -20, "Tessaron");
  s.drawText(5, 5, "Tessaron");
  s.drawText(500, 500, "x");
  TextSurface empty(0, 5);
  empty.drawText(0, 0, "x");
  EXPECT_TRUE(empty.empty());
}

// The conversion gives what a monochrome bitmap gives as a device-independent
// bitmap: black field, white ink, rows bottom-up unless asked top-down, each
// row padded to four bytes (the padding left alone).
TEST(TextSurface, ConvertsLikeAMonochromeBitmap) {
  TextSurface s(5, 40);
  s.drawText(-3, 2, "T");
  struct Case {
    int bitCount;
    std::vector<uint8_t> white;  // bytes of an ink pixel; the field is all zero
  } cases[] = {{16, {0xFF, 0x7F}}, {24, {0xFF, 0xFF, 0xFF}}, {32, {0xFF, 0xFF, 0xFF, 0x00}}};
  for (const Case& c : cases)
    for (bool topDown : {false, true}) {
      const size_t f = c.white.size(), pitch = tsr::platform::dibRowBytes(5, c.bitCount);
      ASSERT_EQ(pitch % 4, 0u);
      ASSERT_GE(pitch, 5 * f);
      std::vector<uint8_t> dib(pitch * 40 + 8, kSentinel);
      ASSERT_TRUE(s.toDib(dib.data(), c.bitCount, topDown));
      for (int r = 0; r < 40; ++r) {
        const int y = topDown ? r : 39 - r;
        for (int x = 0; x < 5; ++x)
          for (size_t b = 0; b < f; ++b)
            ASSERT_EQ(dib[r * pitch + x * f + b], s.ink(x, y) ? c.white[b] : 0)
                << c.bitCount << " topDown " << topDown << " row " << r << " column " << x;
        for (size_t b = 5 * f; b < pitch; ++b) ASSERT_EQ(dib[r * pitch + b], kSentinel);
      }
      for (size_t i = pitch * 40; i < dib.size(); ++i) ASSERT_EQ(dib[i], kSentinel);
    }
  bool any = false;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 5; ++x) any |= s.ink(x, y);
  EXPECT_TRUE(any);
  // An empty surface, or a bit count without pixels of its own, converts nothing.
  std::vector<uint8_t> dib(64, kSentinel);
  TextSurface empty(0, 5);
  EXPECT_FALSE(empty.toDib(dib.data(), 32, false));
  EXPECT_FALSE(s.toDib(dib.data(), 8, false));
  EXPECT_EQ(dib, std::vector<uint8_t>(64, kSentinel));
}
