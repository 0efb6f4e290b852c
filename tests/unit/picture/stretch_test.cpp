// Stretch stage: conversion, mirroring, sharpening, widening and narrowing of
// rows, checked against worked values, and the thread split.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "picture/stretch.h"
#include "picture/stretch_dsp.h"
#include "platform/cpu.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr::picture {
namespace {

// Bytes from one row to the next. 24-bit rows are rounded up to a multiple of 4, so 5 pixels give
// 15 bytes and a pitch of 16; 2- and 4-byte pixels are not padded.
int pitchOf(int width, int bpp) { return bpp == 3 ? (width * 3 + 3) & ~3 : width * bpp; }

// Changes the worker count for the running test. CodecTablesInit follows the override here and in
// WorkerGuard, so keep that order when adding another place that changes the count.
void setWorkers(int n) {
  platform::setWorkerCountOverride(n);
  dv::CodecTablesInit();
}

// Undoes the process-wide settings a test may change: worker count, planned faults and message box
// sink. It works from the destructor because a failed ASSERT returns from the test early, and the
// next test must not inherit those settings.
struct WorkerGuard {
  ~WorkerGuard() {
    platform::setWorkerCountOverride(0);
    dv::CodecTablesInit();
    platform::faults().reset();
    platform::setMessageBoxSink(nullptr);
  }
};

// The fixed seed makes the bytes the same on each run, so a failure can be repeated. Only the low
// byte of each 32-bit draw is kept.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Planar decoder rows: Y at 0.., Cr at byte width, Cb at byte 2*width.
struct Planar {
  // width is the display width, which places the planes; when a test widens, just the first coded
  // pixels of each plane are filled. The three planes take 3 * width bytes, which fits the pitch
  // for 3 and 4 bytes per pixel.
  int width, height, bpp, pitch;
  std::vector<uint8_t> bytes;
  Planar(int w, int h, int b) : width(w), height(h), bpp(b), pitch(pitchOf(w, b)), bytes(size_t(pitchOf(w, b)) * h) {}
  // Chroma is 16-bit and shared by two pixels, so sample x / 2 lies 2 * (x / 2) = x bytes into its
  // plane for even x. The cr and cb passed with an odd x are dropped.
  void set(int row, int x, uint8_t y, int16_t cr, int16_t cb) {
    uint8_t* r = bytes.data() + size_t(row) * pitch;
    r[x] = y;
    if ((x & 1) == 0) {
      // memcpy stores the 16-bit value into the byte vector without a cast to a wider pointer
      // type.
      std::memcpy(r + width + x, &cr, 2);
      std::memcpy(r + 2 * width + x, &cb, 2);
    }
  }
};

uint8_t clampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// One converted pixel, written out from the colour equations.
std::array<uint8_t, 3> convertedBgr(int y, int cr, int cb) {
  // The factors are in 64ths, hence the shift by 6. Chroma is signed around 0 and no offset is
  // taken off the luma. The order is B, G, R, as in the output pixels. The sums are plain int
  // here, so this helper suits chroma small enough not to wrap; workedConversion handles the rest.
  return {clampByte((74 * y + 129 * cb) >> 6), clampByte((74 * y - 25 * cb - 52 * cr) >> 6),
          clampByte((74 * y + 102 * cr) >> 6)};
}

// Sets just the fields that the decode tests share. Scale, stretch, rotation, YUY2 and quality
// keep the defaults of StretchParams until a test changes them.
StretchParams decodeParams(uint8_t* dst, const uint8_t* src, int width, int height, int bpp, int format) {
  StretchParams p;
  p.destination = dst;
  p.source = src;
  p.width = width;
  p.height = height;
  p.bytesPerPixel = bpp;
  p.formatIndex = format;
  p.decodeDirection = true;
  return p;
}

// ---- Decode direction -------------------------------------------------------

TEST(StretchDecode, ConversionWritesStraightIntoA1280Output) {
  WorkerGuard g;
  setWorkers(2);
  for (int bpp : {3, 4}) {
    Planar src(1280, 2, bpp);
    // Pairs with distinct chroma so that odd pixels interpolate.
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 1280; ++x) src.set(row, x, uint8_t(60 + (x % 97)), int16_t((x / 2) % 41 - 20), int16_t(15 - (x / 2) % 31));
    // The 0xAB fill shows that the fourth byte of a 32-bit pixel is really written as 0 and not
    // just left alone.
    std::vector<uint8_t> out(src.bytes.size(), 0xAB);
    StretchParams p = decodeParams(out.data(), src.bytes.data(), 1280, 2, bpp, 1);
    p.fullQuality = true;
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    for (int row = 0; row < 2; ++row)
      for (int x : {0, 1, 2, 7, 8, 9, 638, 1277, 1278, 1279}) {
        // The last pair has no right neighbour, so pixel 1279 uses pair 639 twice and gets its own
        // chroma back.
        const int j = x / 2, jn = std::min(j + 1, 639);
        auto crOf = [&](int t) { return (t % 41) - 20; };
        auto cbOf = [&](int t) { return 15 - t % 31; };
        // The shift rounds down, also for negative sums: at x = 1 the Cr values -20 and -19 give
        // -39 >> 1 = -20, where a division would give -19.
        const int cr = (x & 1) ? (crOf(j) + crOf(jn)) >> 1 : crOf(j);
        const int cb = (x & 1) ? (cbOf(j) + cbOf(jn)) >> 1 : cbOf(j);
        auto e = convertedBgr(60 + x % 97, cr, cb);
        const uint8_t* px = out.data() + size_t(row) * src.pitch + x * bpp;
        EXPECT_EQ(px[0], e[0]) << "bpp " << bpp << " x " << x;
        EXPECT_EQ(px[1], e[1]) << "bpp " << bpp << " x " << x;
        EXPECT_EQ(px[2], e[2]) << "bpp " << bpp << " x " << x;
        if (bpp == 4) {
          EXPECT_EQ(px[3], 0);
        }
      }
  }
}

TEST(StretchDecode, WorkedColours) {
  WorkerGuard g;
  setWorkers(1);
  Planar src(1280, 1, 4);
  // The whole row becomes a neutral grey first, then three even pixels are replaced. Only even
  // pixels are checked later, because pixels 3 and 5 blend the strong chroma of pixel 4 with their
  // neighbours'.
  for (int x = 0; x < 1280; ++x) src.set(0, x, 112, 0, 0);
  src.set(0, 0, 235, 0, 0);
  src.set(0, 2, 16, 0, 0);
  src.set(0, 4, 100, 100, -100);  // saturates R high and B low
  std::vector<uint8_t> out(src.bytes.size());
  StretchParams p = decodeParams(out.data(), src.bytes.data(), 1280, 1, 4, 1);
  ASSERT_EQ(runStretch(p), StretchResult::kDone);
  auto px = [&](int x) { return std::vector<int>(out.begin() + 4 * x, out.begin() + 4 * x + 4); };
  EXPECT_EQ(px(0), (std::vector<int>{255, 255, 255, 0}));   // 74*235 >> 6 = 271, clamped
  EXPECT_EQ(px(2), (std::vector<int>{18, 18, 18, 0}));      // 74*16 >> 6 = 18
  EXPECT_EQ(px(4), (std::vector<int>{0, 73, 255, 0}));      // B<0, G=(7400+2500-5200)>>6, R=17600>>6 clamped
  EXPECT_EQ(px(100), (std::vector<int>{129, 129, 129, 0})); // 74*112 >> 6 = 129
}

TEST(StretchDecode, Blue1080WidensWithSharpenAndWorkedTail) {
  WorkerGuard g;
  setWorkers(3);
  // The picture has the display width of 1920, so its chroma planes start at bytes 1920 and 3840
  // although only 1280 pixels are coded in each row.
  Planar src(1920, 4, 4);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 1280; ++x) src.set(row, x, uint8_t((x * 13 + row * 5) & 0xFF), 0, 0);
  std::vector<uint8_t> out(src.bytes.size());
  StretchParams p = decodeParams(out.data(), src.bytes.data(), 1920, 4, 4, 1);
  p.stretch = true;
  ASSERT_EQ(runStretch(p), StretchResult::kDone);
  for (int row = 0; row < 4; ++row) {
    // With zero chroma the three colour bytes are equal, so checking the first byte of each pixel
    // is enough.
    auto grey = [&](int x) { return int(clampByte((74 * ((x * 13 + row * 5) & 0xFF)) >> 6)); };
    // The weights 18, -1 and -1 add up to 16, so after the shift by 4 a flat area keeps its value.
    // The first and last coded pixels lack a neighbour and stay unsharpened.
    auto sharp = [&](int x) {
      if (x == 0 || x == 1279) return grey(x);
      return std::clamp((18 * grey(x) - grey(x - 1) - grey(x + 1)) >> 4, 0, 255);
    };
    const uint8_t* r = out.data() + size_t(row) * 1920 * 4;
    EXPECT_EQ(r[0], sharp(0));                                 // left neighbour is pixel 0 itself
    EXPECT_EQ(r[4 * 1], (sharp(0) + sharp(1) + 1) >> 1);       // average
    EXPECT_EQ(r[4 * 2], (53 * sharp(1) + 11 * sharp(2)) >> 6);
    EXPECT_EQ(r[4 * 3], (11 * sharp(1) + 53 * sharp(2)) >> 6);
    // Groups of three outputs use two new inputs: output 1914 opens group 638, whose first input
    // is 638 * 2 = 1276. After that group inputs 1278 and 1279 remain, and they fill the last
    // three outputs as plain copies.
    EXPECT_EQ(r[4 * 1914], (11 * sharp(1275) + 53 * sharp(1276)) >> 6);
    EXPECT_EQ(r[4 * 1917], sharp(1278));
    EXPECT_EQ(r[4 * 1918], sharp(1279));
    EXPECT_EQ(r[4 * 1919], sharp(1279));
  }
}

// coded and display are full-size row widths; the test divides both by scale. Coded 1280, display
// 1920 and scale 16 thus widen 80 pixels to 120.
struct WidenCase {
  int format, coded, display, scale;
};
class StretchWiden : public ::testing::TestWithParam<WidenCase> {};

// Reduced Blue pictures arrive packed at coded/scale and widen without sharpening;
// the last output pixels repeat the last input pixels.
TEST_P(StretchWiden, PackedRowsAndTails) {
  WorkerGuard g;
  setWorkers(2);
  const WidenCase c = GetParam();
  const int n = c.coded / c.scale, w = c.display / c.scale;
  for (int bpp : {3, 4}) {
    const int pitch = pitchOf(w, bpp);
    // Source rows have the pitch of the output width, though only the first n pixels of each are
    // input. The random bytes after them would show up as mismatches if the tail read too far.
    std::vector<uint8_t> src = randomBytes(size_t(pitch) * 3, 7);
    std::vector<uint8_t> out(src.size(), 0);
    StretchParams p = decodeParams(out.data(), src.data(), w, 3, bpp, c.format);
    p.scale = c.scale;
    p.stretch = true;
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    for (int row = 0; row < 3; ++row) {
      const uint8_t* in = src.data() + size_t(row) * pitch;
      const uint8_t* o = out.data() + size_t(row) * pitch;
      auto I = [&](int i, int k) { return int(in[i * bpp + k]); };
      auto O = [&](int j, int k) { return int(o[j * bpp + k]); };
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(O(0, k), I(0, k));
        // Format 1 makes three outputs from two inputs; the other formats make four from three.
        // The tail differs too: format 1 ends with two copies and a repeat, the others with three
        // copies and a repeat.
        if (c.format == 1) {
          EXPECT_EQ(O(1, k), (I(0, k) + I(1, k) + 1) >> 1);
          EXPECT_EQ(O(2, k), (53 * I(1, k) + 11 * I(2, k)) >> 6);
          EXPECT_EQ(O(3, k), (11 * I(1, k) + 53 * I(2, k)) >> 6);
          EXPECT_EQ(O(w - 3, k), I(n - 2, k));
        } else {
          EXPECT_EQ(O(1, k), (3 * I(0, k) + 5 * I(1, k)) >> 3);
          EXPECT_EQ(O(2, k), (5 * I(1, k) + 3 * I(2, k)) >> 3);
          EXPECT_EQ(O(3, k), (7 * I(2, k) + I(3, k)) >> 3);
          EXPECT_EQ(O(4, k), (I(2, k) + 7 * I(3, k)) >> 3);
          EXPECT_EQ(O(w - 4, k), I(n - 3, k));
          EXPECT_EQ(O(w - 3, k), I(n - 2, k));
        }
        EXPECT_EQ(O(w - 2, k), I(n - 1, k));
        EXPECT_EQ(O(w - 1, k), I(n - 1, k));
      }
      // The fourth byte tells which operation made a pixel: a weighted sum clears it, while an
      // average or a copy passes it on. The SIMD kernels have to keep this difference as well.
      if (bpp == 4) {
        EXPECT_EQ(O(0, 3), 0);  // weighted: fourth byte 0
        if (c.format == 1) {
          EXPECT_EQ(O(1, 3), (I(0, 3) + I(1, 3) + 1) >> 1);  // average carries it
        }
        EXPECT_EQ(O(w - 1, 3), I(n - 1, 3));  // copy carries it
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StretchWiden,
                         ::testing::Values(WidenCase{1, 1280, 1920, 2}, WidenCase{1, 1280, 1920, 4},
                                           WidenCase{1, 1280, 1920, 16}, WidenCase{2, 960, 1280, 2},
                                           WidenCase{3, 1440, 1920, 2}, WidenCase{3, 1440, 1920, 8},
                                           WidenCase{4, 960, 1280, 4}));

TEST(StretchDecode, Scale1TailsOf720And1080Over50) {
  // 960 -> 1280 and 1440 -> 1920: the last four outputs come from the last three inputs.
  WorkerGuard g;
  setWorkers(1);
  for (auto [format, coded, display] : {std::tuple{2, 960, 1280}, std::tuple{3, 1440, 1920}}) {
    // The pixels are planar at the display width, with zero chroma, so the row goes through
    // conversion and sharpening before it is widened.
    Planar src(display, 1, 4);
    for (int x = 0; x < coded; ++x) src.set(0, x, uint8_t(16 + x % 200), 0, 0);
    std::vector<uint8_t> out(src.bytes.size());
    StretchParams p = decodeParams(out.data(), src.bytes.data(), display, 1, 4, format);
    p.stretch = true;
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    auto grey = [&](int x) { return int(clampByte((74 * (16 + x % 200)) >> 6)); };
    // Only the right end needs the special case, because this test looks at nothing but the last
    // three coded pixels.
    auto sharp = [&](int x) {
      if (x == coded - 1) return grey(x);
      return std::clamp((18 * grey(x) - grey(x - 1) - grey(x + 1)) >> 4, 0, 255);
    };
    EXPECT_EQ(out[4 * (display - 4)], sharp(coded - 3)) << format;
    EXPECT_EQ(out[4 * (display - 3)], sharp(coded - 2)) << format;
    EXPECT_EQ(out[4 * (display - 2)], sharp(coded - 1)) << format;
    EXPECT_EQ(out[4 * (display - 1)], sharp(coded - 1)) << format;
  }
}

// The decode direction's row formulas worked out on their own, pixel by pixel:
// conversion of planar rows (chroma interpolated with a saturating sum, the
// colour sums wrapping in 16 bits as the kernels' lanes do), sharpening, and
// widening 2 to 3 or 3 to 4 with its tail.  Colour bytes only: pixels are
// {B, G, R, fourth byte}.
using Px = std::array<int, 4>;

// Works out the coded pixels of one row with 16-bit behaviour made explicit, where convertedBgr
// would use plain int sums. The fourth byte is 0.
std::vector<Px> workedConversion(const Planar& src, int row, int coded) {
  // Wrapping changes results: luma 255 with Cb 300 gives 18870 + 38700 = 57570, which wraps to
  // -7966, so blue clamps to 0 and not to 255.
  auto wrap16 = [](int v) { return int(int16_t(uint16_t(v))); };
  // The sum saturates before it is halved: two neighbours of 32767 give 32767 >> 1 = 16383 at the
  // odd pixel, while the even pixel keeps 32767.
  auto sat16 = [](int v) { return std::clamp(v, -32768, 32767); };
  const uint8_t* r = src.bytes.data() + size_t(row) * src.pitch;
  // Plane 1 is Cr and plane 2 is Cb, matching the offsets that Planar::set writes; t counts chroma
  // samples, not pixels.
  auto chroma = [&](int plane, int t) {
    int16_t v;
    std::memcpy(&v, r + plane * src.width + 2 * t, 2);
    return int(v);
  };
  std::vector<Px> out(coded);
  for (int x = 0; x < coded; ++x) {
    // The neighbour index stops at the last coded pair and not at the last pair of the wider
    // display row, whose chroma was not set.
    const int t = x / 2, next = std::min(t + 1, coded / 2 - 1);
    auto at = [&](int plane) { return x % 2 ? sat16(chroma(plane, t) + chroma(plane, next)) >> 1 : chroma(plane, t); };
    const int cr = at(1), cb = at(2), y = 74 * r[x];
    out[x] = {clampByte(wrap16(y + 129 * cb) >> 6), clampByte(wrap16(y - 25 * cb - 52 * cr) >> 6),
              clampByte(wrap16(y + 102 * cr) >> 6), 0};
  }
  return out;
}

// Reads from in and writes to a copy, so both neighbours of a pixel are still unsharpened values.
// The two end pixels are kept whole.
std::vector<Px> workedSharpen(const std::vector<Px>& in) {
  std::vector<Px> out = in;
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty row.
  for (size_t i = 1; i + 1 < in.size(); ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = clampByte((18 * in[i][k] - in[i - 1][k] - in[i + 1][k]) >> 4);
  for (size_t i = 1; i + 1 < in.size(); ++i) out[i][3] = 0;
  return out;
}

// p is the next input pixel and j the next output pixel. Full groups come first, then a tail of
// copies that needs no pixel beyond the end of the input.
std::vector<Px> workedWiden(const std::vector<Px>& in, int format, int width) {
  std::vector<Px> out(width);
  // Only the first group asks for index -1, which becomes pixel 0. Its first output is then (11 +
  // 53) / 64 or (1 + 7) / 8 of the same pixel, that is, pixel 0 unchanged.
  auto I = [&](int p) { return in[std::max(p, 0)]; };
  auto weigh = [](const Px& a, int wa, const Px& b, int wb, int shift) {
    return Px{(wa * a[0] + wb * b[0]) >> shift, (wa * a[1] + wb * b[1]) >> shift, (wa * a[2] + wb * b[2]) >> shift, 0};
  };
  auto avg = [](const Px& a, const Px& b) {
    return Px{(a[0] + b[0] + 1) >> 1, (a[1] + b[1] + 1) >> 1, (a[2] + b[2] + 1) >> 1, (a[3] + b[3] + 1) >> 1};
  };
  int p = 0, j = 0;
  if (format == 1) {
    // Stopping before width - 4 keeps I(p + 2) inside the input. For 1280 to 1920 the last group
    // starts at j = 1914, p = 1276 and reads up to 1278; the tail then starts at j = 1917, p =
    // 1278.
    for (; j < width - 4; p += 2, j += 3) {
      out[j] = weigh(I(p - 1), 11, I(p), 53, 6);
      out[j + 1] = avg(I(p), I(p + 1));
      out[j + 2] = weigh(I(p + 1), 53, I(p + 2), 11, 6);
    }
  } else {
    // For 1440 to 1920 the last group starts at j = 1912, p = 1434 and reads up to 1437. The tail
    // then copies 1437, 1438 and 1439 to outputs 1916 to 1918.
    for (; j < width - 4; p += 3, j += 4) {
      out[j] = weigh(I(p - 1), 1, I(p), 7, 3);
      out[j + 1] = weigh(I(p), 3, I(p + 1), 5, 3);
      out[j + 2] = weigh(I(p + 1), 5, I(p + 2), 3, 3);
      out[j + 3] = weigh(I(p + 2), 7, I(p + 3), 1, 3);
    }
  }
  do out[j++] = in[p++];
  while (j < width - 1);
  // p has already moved past the last input, so p - 1 is that input, used a second time to fill
  // the row.
  out[width - 1] = in[p - 1];
  return out;
}

// Every output pixel of Blue rows, at full size (conversion, sharpening,
// widening) and reduced (packed rows widened), for each instruction set the
// processor offers, against the worked formulas: chroma over the whole range
// the kernels take, so that the sums wrap and the interpolation saturates.
TEST(StretchDecode, EveryPixelOfBlueRowsAgainstTheWorkedFormulas) {
  WorkerGuard g;
  setWorkers(2);
  // The CPU mask is process-wide and WorkerGuard does not reset it, so this puts the full set back
  // even when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() { platform::setCpuFlagsMask(~0u); }
  } restore;
  struct Case {
    int format, scale, bpp;
  } cases[] = {{1, 1, 4}, {1, 1, 3}, {3, 1, 4}, {2, 1, 3}, {4, 1, 4}, {1, 2, 4}, {3, 4, 3}, {2, 2, 4}};
  platform::setCpuFlagsMask(~0u);
  // Read while the mask lets everything through; under a narrower mask cpuFlags would not show the
  // sets that are left out.
  const unsigned offered = platform::cpuFlags();
  for (unsigned isa : {0u, unsigned(platform::kCpuSse2), platform::kCpuSse2 | platform::kCpuAvx2}) {
    // A set the processor does not offer is passed over, since the mask can only take features
    // away.
    if ((offered & isa) != isa) continue;
    platform::setCpuFlagsMask(isa);
    for (const Case& c : cases) {
      SCOPED_TRACE("isa " + std::to_string(isa) + " format " + std::to_string(c.format) + " scale " +
                   std::to_string(c.scale) + " bpp " + std::to_string(c.bpp));
      const int coded = c.format == 1 ? 1280 : c.format == 3 ? 1440 : 960;
      const int display = c.format == 2 || c.format == 4 ? 1280 : 1920;
      const int width = display / c.scale, n = coded / c.scale, rows = 3;
      // The seed leaves out the instruction set, so each set gets the same picture for a given
      // case.
      std::mt19937 rng(unsigned(31 * c.format + c.scale + c.bpp));
      Planar src(width, rows, c.bpp);
      std::vector<std::vector<Px>> before(rows);  // each row's pixels before the widening
      if (c.scale == 1) {
        const int16_t extremes[] = {-32768, 32767, -600, 600, -255, 255, 0};
        for (int r = 0; r < rows; ++r)
          for (int x = 0; x < coded; ++x) {
            auto pick = [&] {
              // Rows 0 and 1 take chroma from -512 to 512; row 2 takes only the listed extremes,
              // which make the interpolation saturate and the 16-bit sums wrap.
              return r == 2 ? extremes[rng() % 7] : int16_t(int(rng() % 1025) - 512);  // IDCT range, extremes
            };
            src.set(r, x, uint8_t(rng()), pick(), pick());
          }
        for (int r = 0; r < rows; ++r) before[r] = workedSharpen(workedConversion(src, r, coded));
      } else {
        // Reduced pictures are packed pixels already, so the bytes serve directly as the input of
        // the widening, with no conversion or sharpening in the expected values.
        for (auto& b : src.bytes) b = uint8_t(rng());
        for (int r = 0; r < rows; ++r)
          for (int x = 0; x < n; ++x) {
            const uint8_t* q = src.bytes.data() + size_t(r) * src.pitch + size_t(x) * c.bpp;
            // A 24-bit pixel has no fourth byte. It counts as 0 here and in the comparison below,
            // and averaging two zeros, (0 + 0 + 1) >> 1, keeps it 0.
            before[r].push_back({q[0], q[1], q[2], c.bpp == 4 ? q[3] : 0});
          }
      }
      std::vector<uint8_t> out(src.bytes.size(), 0xEE);
      StretchParams p = decodeParams(out.data(), src.bytes.data(), width, rows, c.bpp, c.format);
      p.scale = c.scale;
      p.fullQuality = c.scale == 1;
      p.stretch = true;
      ASSERT_EQ(runStretch(p), StretchResult::kDone);
      for (int r = 0; r < rows; ++r) {
        const std::vector<Px> e = workedWiden(before[r], c.format, width);
        for (int x = 0; x < width; ++x) {
          const uint8_t* q = out.data() + size_t(r) * src.pitch + size_t(x) * c.bpp;
          const Px got{q[0], q[1], q[2], c.bpp == 4 ? q[3] : 0};
          ASSERT_EQ(got, e[x]) << "row " << r << " pixel " << x;
        }
      }
    }
  }
}

// Without widening, a rotated picture is the exact mirror of the unrotated one.
TEST(StretchDecode, RotationWithoutWideningIsAnExactMirror) {
  WorkerGuard g;
  setWorkers(4);
  struct Case {
    const char* name;
    int width, bpp, scale;
    bool fullQuality, yuy2;
  };
  for (const Case& c : {Case{"blue 1280 conversion", 1280, 4, 1, true, false},
                        Case{"blue 1280 conversion 24", 1280, 3, 1, true, false},
                        Case{"blue scale 2 packed", 640, 3, 2, true, false},
                        Case{"yellow 24", 960, 3, 2, false, false},
                        Case{"yellow 32 odd width", 481, 4, 2, false, false},
                        Case{"yellow yuy2", 960, 2, 2, false, true},
                        Case{"blue yuy2", 1280, 2, 1, true, true}}) {
    // Random bytes stand for planar rows in the two conversion cases and for packed pixels in the
    // others. Width 481 adds a row with a middle pixel that has to stay in place.
    const int rows = 5, pitch = c.yuy2 ? c.width * 2 : pitchOf(c.width, c.bpp);
    std::vector<uint8_t> src = randomBytes(size_t(pitch) * rows, 11);
    std::vector<uint8_t> plain(src.size(), 0), turned(src.size(), 0);
    StretchParams p = decodeParams(plain.data(), src.data(), c.width, rows, c.bpp, 1);
    p.scale = c.scale;
    p.fullQuality = c.fullQuality;
    p.yuy2 = c.yuy2;
    // The plain run of a packed picture has nothing to do; copy the source in its place.
    if (!c.fullQuality || c.scale > 1 || c.yuy2)
      plain = src;
    else
      ASSERT_EQ(runStretch(p), StretchResult::kDone) << c.name;
    // The same parameters run again with only the destination and the rotation changed, so a
    // difference between the two pictures can come from nothing else.
    p.destination = turned.data();
    p.rotate180 = true;
    ASSERT_EQ(runStretch(p), StretchResult::kDone) << c.name;
    const int px = c.yuy2 ? 2 : c.bpp;
    for (int row = 0; row < rows; ++row)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* a = plain.data() + size_t(row) * pitch + x * px;
        // Each row is mirrored within itself; row order stays the same, so both pointers use the
        // same row.
        const uint8_t* b = turned.data() + size_t(row) * pitch + (c.width - 1 - x) * px;
        // Comparing whole YUY2 pixels would fail: the two luma bytes of a pair swap places while
        // its chroma bytes keep theirs. At width 960, pixel 0 goes to pixel 959, the second luma
        // of pair 479, and that pair holds the chroma of pair 0.
        if (c.yuy2) {
          // Luma mirrors pixel by pixel; chroma moves with its pair.
          ASSERT_EQ(a[0], b[0]) << c.name << " row " << row << " x " << x;
          const uint8_t* pa = plain.data() + size_t(row) * pitch + (x / 2) * 4;
          const uint8_t* pb = turned.data() + size_t(row) * pitch + (c.width / 2 - 1 - x / 2) * 4;
          ASSERT_EQ(pa[1], pb[1]) << c.name;
          ASSERT_EQ(pa[3], pb[3]) << c.name;
        } else {
          ASSERT_EQ(0, std::memcmp(a, b, px)) << c.name << " row " << row << " x " << x;
        }
      }
  }
}

TEST(StretchDecode, Yuy2Widening) {
  WorkerGuard g;
  setWorkers(2);
  for (auto [format, coded, display] : {std::tuple{1, 1280, 1920}, std::tuple{4, 960, 1280}}) {
    std::vector<uint8_t> src = randomBytes(size_t(display) * 2 * 2, 5);
    std::vector<uint8_t> out(src.size(), 0);
    StretchParams p = decodeParams(out.data(), src.data(), display, 2, 2, format);
    p.yuy2 = true;
    p.stretch = true;
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    for (int row = 0; row < 2; ++row) {
      const uint8_t* i = src.data() + size_t(row) * display * 2;
      const uint8_t* o = out.data() + size_t(row) * display * 2;
      // YUY2 rows are widened with rounded averages and copies only, without the weighted sums
      // used for 24- and 32-bit pixels.
      auto A = [](int a, int b) { return (a + b + 1) >> 1; };
      // Sixteen bytes are eight output pixels. Format 1 turns two input pairs into three, the
      // middle one taking byte 1 from the first pair and byte 3 from the second. Format 4 turns
      // three pairs into four and averages the chroma of the two middle ones.
      std::vector<int> got(o, o + 16), want;
      if (format == 1)
        want = {i[0], i[1], A(i[0], i[2]), i[3], i[2], i[1], i[4], i[7], A(i[4], i[6]), i[5], i[6], i[7],
                i[8], i[9], A(i[8], i[10]), i[11]};
      else
        want = {i[0], i[1], A(i[0], i[2]), i[3], A(i[2], i[4]), A(i[1], i[5]), i[4], A(i[3], i[7]),
                i[6], A(i[5], i[9]), A(i[6], i[8]), A(i[7], i[11]), A(i[8], i[10]), i[9], i[10], i[11]};
      EXPECT_EQ(got, want) << format;
      // The last group uses the last input pairs.
      const int lastIn = (coded / 2 - 1) * 4, lastOut = (display / 2 - 1) * 4;
      EXPECT_EQ(o[lastOut + 2], i[lastIn + 2]) << format;
      EXPECT_EQ(o[lastOut + 3], i[lastIn + 3]) << format;
    }
  }
}

// ---- Encode direction ---------------------------------------------------------

StretchParams encodeParams(uint8_t* dst, const uint8_t* src, int width, int height, int bpp, int format) {
  // Starts from the decode parameters and turns the direction round, with narrowing on. Full
  // quality is off, so the narrowing sees the source pixels unsharpened; tests that want
  // sharpening switch it on.
  StretchParams p = decodeParams(dst, src, width, height, bpp, format);
  p.decodeDirection = false;
  p.stretch = true;
  p.fullQuality = false;
  return p;
}

TEST(StretchEncode, NarrowingWorkedTails) {
  WorkerGuard g;
  setWorkers(3);
  struct Case {
    int format, width, coded;
  };
  for (const Case& c : {Case{1, 1920, 1280}, Case{2, 1280, 960}, Case{3, 1920, 1440}, Case{4, 1280, 960}})
    for (int bpp : {3, 4}) {
      const int pitch = pitchOf(c.width, bpp);
      std::vector<uint8_t> src = randomBytes(size_t(pitch) * 2, 3);
      // The 0xEE fill marks untouched bytes. The output keeps the pitch of the wide source, so the
      // space after the coded pixels must still hold it at the end.
      std::vector<uint8_t> out(src.size(), 0xEE);
      ASSERT_EQ(runStretch(encodeParams(out.data(), src.data(), c.width, 2, bpp, c.format)),
                StretchResult::kDone);
      for (int row = 0; row < 2; ++row) {
        auto I = [&](int i, int k) { return int(src[size_t(row) * pitch + i * bpp + k]); };
        auto O = [&](int j, int k) { return int(out[size_t(row) * pitch + j * bpp + k]); };
        for (int k = 0; k < 3; ++k) {
          // Format 1 makes two outputs from three inputs. Its last full group reads 1914 to 1916
          // and writes 1276 and 1277; the last two outputs both copy input 1917, and inputs 1918
          // and 1919 are not used.
          if (c.format == 1) {
            EXPECT_EQ(O(0, k), (3 * I(0, k) + I(1, k)) >> 2);
            EXPECT_EQ(O(1, k), (I(1, k) + 3 * I(2, k)) >> 2);
            EXPECT_EQ(O(1277, k), (I(1915, k) + 3 * I(1916, k)) >> 2);
            EXPECT_EQ(O(1278, k), I(1917, k));
            EXPECT_EQ(O(1279, k), I(1917, k));
          } else {
            EXPECT_EQ(O(0, k), (53 * I(0, k) + 11 * I(1, k)) >> 6);
            EXPECT_EQ(O(1, k), (I(1, k) + I(2, k) + 1) >> 1);
            EXPECT_EQ(O(2, k), (11 * I(2, k) + 53 * I(3, k)) >> 6);
            // Here four inputs make three outputs, and the last group is made of copies: n - 4
            // once and n - 3 twice. For 1280 to 960 that puts inputs 1276, 1277 and 1277 into
            // outputs 957 to 959.
            const int n = c.width;
            EXPECT_EQ(O(c.coded - 3, k), I(n - 4, k));
            EXPECT_EQ(O(c.coded - 2, k), I(n - 3, k));
            EXPECT_EQ(O(c.coded - 1, k), I(n - 3, k));
          }
        }
        // Nothing past the coded width is written.
        for (int x = c.coded * bpp; x < c.width * bpp; ++x) ASSERT_EQ(out[size_t(row) * pitch + x], 0xEE);
      }
    }
}

TEST(StretchEncode, SharpenBeforeNarrowing) {
  WorkerGuard g;
  setWorkers(1);
  const int w = 1920;
  std::vector<uint8_t> src = randomBytes(size_t(w) * 4, 9);
  std::vector<uint8_t> out(src.size());
  StretchParams p = encodeParams(out.data(), src.data(), w, 1, 4, 1);
  // In the encode direction full quality is what adds the sharpening ahead of the narrowing.
  p.fullQuality = true;
  ASSERT_EQ(runStretch(p), StretchResult::kDone);
  auto I = [&](int i) { return int(src[i * 4]); };
  auto S = [&](int i) {
    // Two pixels at each end stay unsharpened, against one in the decode direction. The weights
    // 10, -1 and -1 add up to 8, hence the shift by 3.
    if (i < 2 || i > w - 3) return I(i);
    return std::clamp((10 * I(i) - I(i - 1) - I(i + 1)) >> 3, 0, 255);
  };
  EXPECT_EQ(out[0], (3 * S(0) + S(1)) >> 2);
  EXPECT_EQ(out[4], (S(1) + 3 * S(2)) >> 2);
  EXPECT_EQ(out[4 * 2], (3 * S(3) + S(4)) >> 2);
  // The tail copies input 1917, the last pixel that is still sharpened, so this check also fixes
  // where the unsharpened border begins.
  EXPECT_EQ(out[4 * 1279], S(1917));
}

TEST(StretchEncode, MirrorWithoutNarrowingAndYuy2Untouched) {
  WorkerGuard g;
  setWorkers(2);
  const int w = 1280;
  std::vector<uint8_t> src = randomBytes(size_t(w) * 3 * 3, 4);
  std::vector<uint8_t> out(src.size(), 0);
  StretchParams p = encodeParams(out.data(), src.data(), w, 3, 3, 1);
  p.stretch = false;
  p.rotate180 = true;
  ASSERT_EQ(runStretch(p), StretchResult::kDone);
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(0, std::memcmp(&out[size_t(row) * w * 3 + x * 3], &src[size_t(row) * w * 3 + (w - 1 - x) * 3], 3));

  // The parameters still ask for the mirror. For YUY2 in the encode direction the run nevertheless
  // reports success and leaves the destination as it was.
  std::vector<uint8_t> yout(src.size(), 0x55);
  p.destination = yout.data();
  p.yuy2 = true;
  p.bytesPerPixel = 2;
  ASSERT_EQ(runStretch(p), StretchResult::kDone);
  EXPECT_TRUE(std::all_of(yout.begin(), yout.end(), [](uint8_t b) { return b == 0x55; }));
}

// ---- Threads ---------------------------------------------------------------------

TEST(StretchThreads, SameOutputForEveryWorkerCountAndFewRows) {
  WorkerGuard g;
  // One, three and seven rows give fewer rows than workers for some counts, and uneven shares for
  // others. Neither may change the picture.
  for (int rows : {1, 3, 7, 64}) {
    Planar src(1920, rows, 4);
    std::mt19937 rng(rows);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < 1280; ++x) src.set(r, x, uint8_t(rng()), int16_t(int(rng() % 256) - 128), int16_t(int(rng() % 256) - 128));
    std::vector<uint8_t> reference;
    // The single-worker run comes first because its output is the reference for the other seven
    // counts.
    for (int n = 1; n <= 8; ++n) {
      setWorkers(n);
      std::vector<uint8_t> out(src.bytes.size(), 0);
      StretchParams p = decodeParams(out.data(), src.bytes.data(), 1920, rows, 4, 1);
      p.stretch = true;
      p.rotate180 = true;
      ASSERT_EQ(runStretch(p), StretchResult::kDone);
      if (n == 1)
        reference = out;
      else
        ASSERT_EQ(out, reference) << "rows " << rows << " workers " << n;
    }
  }
}

TEST(StretchThreads, ThreadThatCannotStartFailsTheRun) {
  WorkerGuard g;
  setWorkers(4);
  std::vector<std::string> boxes;
  // Collects message boxes, so the test can tell that the failure is reported through the result
  // alone.
  platform::setMessageBoxSink([&](const char* text, const char* caption, uint32_t) {
    boxes.push_back(std::string(caption) + "|" + text);
    return 1;
  });
  std::vector<uint8_t> src(1920 * 4 * 8), out(src.size());
  StretchParams p = decodeParams(out.data(), src.data(), 1920, 8, 4, 1);
  p.stretch = true;
  platform::faults().threadStart = 2;  // the third thread fails
  EXPECT_EQ(runStretch(p), StretchResult::kNoThread);
  // The stage shows nothing: the handler that owns the frame does.
  EXPECT_TRUE(boxes.empty());
  // The fault setting is not cleared in between, so this also shows that it does not fire again
  // and that the failed run left nothing behind to block the next one.
  EXPECT_EQ(runStretch(p), StretchResult::kDone);  // the next picture runs normally
}

TEST(StretchThreads, LineBufferThatCannotBeAllocatedFailsTheRun) {
  WorkerGuard g;
  setWorkers(3);
  // Line buffers outlive a run, so earlier tests may have left some. Without this release the run
  // might allocate nothing and the planned fault would not be reached.
  releaseStretchLineBuffers();
  std::vector<uint8_t> src(1920 * 4 * 8), out(src.size());
  StretchParams p = decodeParams(out.data(), src.data(), 1920, 8, 4, 1);
  p.stretch = true;
  platform::faults().allocation = 4;  // slot 1's second line buffer
  EXPECT_EQ(runStretch(p), StretchResult::kRefused);
  // This run has to succeed before the last check: it leaves the buffers in place, and only then
  // can a refused allocation go unnoticed.
  EXPECT_EQ(runStretch(p), StretchResult::kDone);
  // Buffers are kept: a refused allocation later does not matter.
  platform::faults().allocation = 0;
  EXPECT_EQ(runStretch(p), StretchResult::kDone);
}

}  // namespace
}  // namespace tsr::picture

namespace tsr::picture {
namespace {

// The SIMD row kernels give the scalar kernels' bytes, on random rows and on
// chroma at the ends of the 16-bit range (where the products wrap).
TEST(StretchKernels, SimdMatchesScalar) {
  WorkerGuard g;
  setWorkers(2);
  struct Restore {
    ~Restore() { platform::setCpuFlagsMask(~0u); }
  } restore;
  struct Case {
    int format, width, bpp;
    bool stretch, rotate;
  };
  // The cases mix pixel size, widening and mirroring, as each combination may take a different
  // path through the row kernels. Cases without widening have a width equal to the coded width of
  // their format.
  const Case cases[] = {{1, 1280, 4, false, false}, {1, 1920, 4, true, false}, {1, 1920, 4, true, true},
                        {3, 1920, 4, true, false},  {2, 1280, 4, true, true},  {4, 960, 4, false, true},
                        {1, 1920, 3, true, false},  {1, 1280, 3, false, false}, {1, 1280, 3, false, true},
                        {3, 1920, 3, true, true},   {2, 1280, 3, true, false}};
  for (int pattern = 0; pattern < 3; ++pattern)
    for (const Case& c : cases) {
      const int coded = c.format == 1 ? 1280 : c.format == 3 ? 1440 : 960;
      Planar src(c.width, 6, c.bpp);
      std::mt19937 rng(unsigned(pattern * 100 + c.format));
      const int16_t extremes[] = {-32768, 32767, -300, 300, -129, 128, 0};
      for (int r = 0; r < 6; ++r)
        for (int x = 0; x < coded; ++x) {
          int16_t cr, cb;
          // Pattern 0 keeps chroma within -128 to 127, pattern 1 draws from the listed extremes,
          // and pattern 2 uses any 16-bit value.
          if (pattern == 0) {
            cr = int16_t(int(rng() % 256) - 128), cb = int16_t(int(rng() % 256) - 128);
          } else if (pattern == 1) {
            cr = extremes[rng() % 7], cb = extremes[rng() % 7];
          } else {
            cr = int16_t(rng()), cb = int16_t(rng());
          }
          src.set(r, x, uint8_t(rng()), cr, cb);
        }
      std::vector<uint8_t> scalar(src.bytes.size()), simd(src.bytes.size());
      StretchParams p = decodeParams(scalar.data(), src.bytes.data(), c.width, 6, c.bpp, c.format);
      p.stretch = c.stretch;
      p.rotate180 = c.rotate;
      // Mask 0 selects the scalar kernels and ~0u the best the processor has. The destination
      // changes between the two runs; the source does not.
      platform::setCpuFlagsMask(0);
      ASSERT_EQ(runStretch(p), StretchResult::kDone);
      platform::setCpuFlagsMask(~0u);
      // Skipping ends the whole test, so the packed and encode parts below do not run either on
      // such a processor.
      if (platform::cpuFlags() == 0) GTEST_SKIP() << "no SIMD kernels on this processor";
      p.destination = simd.data();
      ASSERT_EQ(runStretch(p), StretchResult::kDone);
      ASSERT_TRUE(simd == scalar) << "pattern " << pattern << " format " << c.format << " width " << c.width;
    }
  // Reduced pictures arrive packed: random bytes, fourth bytes included.
  for (auto [format, width, scale] : {std::tuple{1, 960, 2}, std::tuple{1, 120, 16}, std::tuple{2, 640, 2},
                                      std::tuple{3, 480, 4}, std::tuple{4, 160, 8}}) {
    std::vector<uint8_t> src = randomBytes(size_t(width) * 4 * 5, unsigned(width)), scalar(src.size()),
        simd(src.size());
    StretchParams p = decodeParams(scalar.data(), src.data(), width, 5, 4, format);
    p.scale = scale;
    p.stretch = true;
    platform::setCpuFlagsMask(0);
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    platform::setCpuFlagsMask(~0u);
    p.destination = simd.data();
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    ASSERT_TRUE(simd == scalar) << "packed format " << format << " scale " << scale;
  }
  // Encode direction: sharpen and narrow, with and without the mirror.
  for (auto [format, width, bpp, rotate] : {std::tuple{1, 1920, 3, false}, std::tuple{1, 1920, 4, true},
                                            std::tuple{2, 1280, 3, true}, std::tuple{3, 1920, 4, false}}) {
    std::vector<uint8_t> src = randomBytes(size_t(pitchOf(width, bpp)) * 4, unsigned(width + bpp)),
                         scalar(src.size()), simd(src.size());
    // Some rows at the extremes, where the sharpened value clamps.
    std::fill(src.begin(), src.begin() + pitchOf(width, bpp) / 2, uint8_t(255));
    StretchParams p = encodeParams(scalar.data(), src.data(), width, 4, bpp, format);
    p.fullQuality = true;
    p.rotate180 = rotate;
    platform::setCpuFlagsMask(0);
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    platform::setCpuFlagsMask(~0u);
    p.destination = simd.data();
    ASSERT_EQ(runStretch(p), StretchResult::kDone);
    ASSERT_TRUE(simd == scalar) << "encode format " << format << " bpp " << bpp;
  }
}

// The CPU mask chooses the table: the scalar entries with no set, each set's
// entries as its init gives them, and the processor's best again after ~0u.
TEST(StretchKernels, TheCpuMaskChoosesTheTable) {
  struct Restore {
    ~Restore() { platform::setCpuFlagsMask(~0u); }
  } restore;
  platform::setCpuFlagsMask(~0u);
  const unsigned offered = platform::cpuFlags();
  for (unsigned mask : {0u, unsigned(platform::kCpuSse2), platform::kCpuSse2 | platform::kCpuAvx2, ~0u}) {
    platform::setCpuFlagsMask(mask);
    EXPECT_EQ(platform::cpuFlags(), offered & mask);
    StretchDsp expected;
    // Builds a separate table from the same flags, so the shared table is compared with what the
    // init function gives and not with fixed function names.
    stretchDspInit(expected, offered & mask);
    EXPECT_EQ(stretchDsp().convert32, expected.convert32) << mask;
    EXPECT_EQ(stretchDsp().narrow[1], expected.narrow[1]) << mask;
    EXPECT_EQ(stretchDsp().rows24Through32, expected.rows24Through32) << mask;
  }
  StretchDsp scalar;
  stretchDspInit(scalar, 0);
  EXPECT_FALSE(scalar.rows24Through32);
  // The scalar table leaves this entry null, so code that uses the table has to check it before
  // calling.
  EXPECT_EQ(scalar.convertSharpen, nullptr);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(offered,
            platform::cpuFeatures().avx2 ? platform::kCpuSse2 | platform::kCpuAvx2 : unsigned(platform::kCpuSse2));
  // Relies on the loop above ending with ~0u: the shared table then holds the processor's best
  // kernels, which must differ from the scalar ones. Reordering the masks would break this check.
  EXPECT_NE(stretchDsp().convert32, scalar.convert32);
#endif
}

}  // namespace
}  // namespace tsr::picture
