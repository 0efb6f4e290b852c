// The stretch stage's table (picture/stretch_dsp.h), through whole rows of
// runStretch under the CPU mask (the row passes put the entries together):
// every format, pixel size, scale and mirror, widths off the formats' own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "checkasm.h"
#include "dvcprohd/dvcprohd.h"
#include "picture/stretch.h"
#include "platform/platform.h"

namespace {

using namespace checkasm;

// The stretch stage's row kernels, through runStretch with the scalar entries
// and with those of the instruction set under test.  Widths off the formats'
// own exercise the kernels' ends (short rows, periods that do not fit).
int pitchOf(int width, int bpp) { return bpp == 3 ? (width * 3 + 3) & ~3 : width * bpp; }

// Runs the same parameters twice, first under a mask of 0 and then under the flags of isa, each
// into its own buffer, and returns an empty string when the bytes agree. Both buffers start as
// 0x5A, so bytes that neither run writes compare equal, while a stray write by one run shows up
// unless it happens to store 0x5A. p is a copy, so the caller's destination stays untouched.
std::string runBoth(tsr::picture::StretchParams p, size_t bytes, const Isa& isa) {
  std::vector<uint8_t> scalar(bytes, 0x5A), simd(bytes, 0x5A);
  bool a, b;
  {
    // The braces end this mask before the next one is built, so the two masks never overlap.
    CpuMask mask(0);
    p.destination = scalar.data();
    a = tsr::picture::runStretch(p) == tsr::picture::StretchResult::kDone;
  }
  {
    CpuMask mask(isa.flags);
    p.destination = simd.data();
    b = tsr::picture::runStretch(p) == tsr::picture::StretchResult::kDone;
  }
  // Without this check, two refused runs would leave two equal 0x5A buffers and pass as a match.
  if (!a || !b) return "the stretch did not run";
  return firstByteDifference(scalar, simd);
}

// Builds planar rows for the first table and packed rows for the second, and hands each case to
// runBoth. The first mismatch ends the check with a text naming the case; an empty string means
// that both tables passed.
std::string checkStretchDecode(std::mt19937& rng, int pattern, const Isa& isa) {
  struct Case {
    int format, width, bpp;
    bool stretch, rotate;
  };
  static const Case cases[] = {{1, 1920, 4, true, false}, {1, 1920, 4, true, true}, {1, 1280, 4, false, false},
                               {1, 1920, 3, true, false}, {1, 1280, 3, false, true}, {2, 1280, 4, true, true},
                               {2, 1280, 3, true, false}, {3, 1920, 4, true, false}, {3, 1920, 3, true, true},
                               {4, 960, 4, false, true},  {1, 1000, 4, true, false}, {1, 1000, 3, true, false},
                               {2, 200, 4, true, true},   {4, 136, 3, true, false},  {1, 56, 4, true, false},
                               {3, 24, 3, true, false},   {1, 120, 3, false, false}};
  const int rows = 4;
  for (const Case& c : cases) {
    // The smaller of the two widths keeps the luma samples inside their plane of c.width bytes: at
    // width 56 at most 56 are written, however wide the format is. Bytes past coded stay zero from
    // the vector.
    const int coded = std::min(tsr::dv::FormatTable[c.format].codedWidth, c.width);
    const int pitch = pitchOf(c.width, c.bpp);
    // Planar decoder rows: luma bytes at 0, Cr at byte width, Cb at byte 2 * width (16 bits per pair).
    std::vector<uint8_t> src(size_t(pitch) * rows);
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = src.data() + size_t(r) * pitch;
      for (int x = 0; x < coded; ++x) row[x] = value8(rng, pattern);
      // Each step covers two luma samples and stores one 16-bit value per chroma plane. At width
      // 1280 Cr starts at byte 1280 and Cb at 2560, so the planes end by byte 3840, just the pitch
      // of a 24-bit row; a 32-bit row has 1280 zero bytes left over.
      for (int x = 0; x < coded; x += 2) {
        // The two declarators are evaluated in order, so Cr draws from rng before Cb and a given
        // seed rebuilds the same picture.
        const int16_t cr = value16(rng, pattern, 128), cb = value16(rng, pattern, 128);
        // The copy goes through memcpy because row is a byte pointer, with no int16_t object at
        // that place.
        std::memcpy(row + c.width + x, &cr, 2);
        std::memcpy(row + 2 * c.width + x, &cb, 2);
      }
    }
    tsr::picture::StretchParams p;
    p.source = src.data();
    p.width = c.width;
    p.height = rows;
    p.bytesPerPixel = c.bpp;
    p.formatIndex = c.format;
    p.stretch = c.stretch;
    p.rotate180 = c.rotate;
    // The source size also serves as the destination size, so both pictures have the same pitch
    // and number of rows.
    if (std::string d = runBoth(p, src.size(), isa); !d.empty())
      return "format " + std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.bpp * 8) +
             (c.rotate ? " rotated" : "") + ": " + d;
  }
  // Reduced pictures (scale 2 and more) arrive as packed pixels and are only
  // mirrored and widened.
  struct Reduced {
    int format, width, bpp, scale;
    bool rotate;
  };
  // Width times scale comes to 1920 for formats 1 and 3 and to 1280 for formats 2 and 4, for
  // example 480 * 4 = 1920.
  static const Reduced reduced[] = {{1, 960, 3, 2, false}, {1, 480, 3, 4, true}, {2, 640, 3, 2, false},
                                    {3, 960, 3, 2, true},  {4, 320, 4, 4, false}, {1, 960, 4, 2, true}};
  for (const Reduced& c : reduced) {
    std::vector<uint8_t> src(size_t(pitchOf(c.width, c.bpp)) * rows);
    for (auto& b : src) b = value8(rng, pattern);
    tsr::picture::StretchParams p;
    p.source = src.data();
    p.width = c.width;
    p.height = rows;
    p.bytesPerPixel = c.bpp;
    p.formatIndex = c.format;
    p.scale = c.scale;
    p.stretch = true;
    p.rotate180 = c.rotate;
    if (std::string d = runBoth(p, src.size(), isa); !d.empty())
      return "format " + std::to_string(c.format) + " scale " + std::to_string(c.scale) + " " +
             std::to_string(c.width) + "x" + std::to_string(c.bpp * 8) + ": " + d;
  }
  return "";
}

// The opposite direction to checkStretchDecode: the source is packed pixels, so random bytes can
// fill the whole buffer without a plane layout.
std::string checkStretchEncode(std::mt19937& rng, int pattern, const Isa& isa) {
  struct Case {
    int format, width, bpp;
    bool rotate, fullQuality;
  };
  // 994 is the one width here that is not a multiple of four; its 32-bit row takes 994 * 4 = 3976
  // bytes.
  static const Case cases[] = {{1, 1920, 3, false, true}, {1, 1920, 4, true, true}, {1, 1920, 3, false, false},
                               {2, 1280, 3, true, true},  {2, 1280, 4, false, true}, {3, 1920, 4, false, true},
                               {4, 1280, 3, true, true},  {1, 1000, 3, false, true}, {1, 994, 4, false, true},
                               {2, 100, 4, false, true},  {4, 212, 3, false, true},  {1, 40, 3, true, true},
                               {2, 20, 3, false, false}};
  const int rows = 4;
  for (const Case& c : cases) {
    const int pitch = pitchOf(c.width, c.bpp);
    std::vector<uint8_t> src(size_t(pitch) * rows);
    for (auto& b : src) b = value8(rng, pattern);
    tsr::picture::StretchParams p;
    p.source = src.data();
    p.width = c.width;
    p.height = rows;
    p.bytesPerPixel = c.bpp;
    p.formatIndex = c.format;
    // The decode checks leave this field as constructed; clearing it is what selects the encode
    // passes.
    p.decodeDirection = false;
    p.stretch = true;
    p.rotate180 = c.rotate;
    p.fullQuality = c.fullQuality;
    if (std::string d = runBoth(p, src.size(), isa); !d.empty())
      return "format " + std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.bpp * 8) +
             ": " + d;
  }
  return "";
}

// YUY2 rows (pairs Y0 U Y1 V of random bytes): widening and mirroring.
std::string checkStretchYuy2(std::mt19937& rng, int pattern, const Isa& isa) {
  struct Case {
    int format, width;
    bool stretch, rotate;
  };
  static const Case cases[] = {{1, 1920, true, false}, {1, 1920, true, true}, {2, 1280, true, false},
                               {3, 1920, true, true},  {4, 1280, true, false}, {1, 1280, false, true},
                               {1, 1000, true, false}, {2, 100, true, true},   {4, 28, true, false}};
  const int rows = 4;
  for (const Case& c : cases) {
    // Two bytes per pixel and no row padding: width 1000 gives rows of 2000 bytes, or 500 groups
    // of Y0 U Y1 V.
    std::vector<uint8_t> src(size_t(c.width) * 2 * rows);
    for (auto& b : src) b = value8(rng, pattern);
    tsr::picture::StretchParams p;
    p.source = src.data();
    p.width = c.width;
    p.height = rows;
    p.bytesPerPixel = 2;
    p.yuy2 = true;
    p.formatIndex = c.format;
    p.stretch = c.stretch;
    p.rotate180 = c.rotate;
    if (std::string d = runBoth(p, src.size(), isa); !d.empty())
      return "YUY2 format " + std::to_string(c.format) + " width " + std::to_string(c.width) +
             (c.rotate ? " rotated" : "") + ": " + d;
  }
  return "";
}

// Times whole runStretch calls on a flat picture and ignores their result. The caller leaves
// source and destination unset, since p is a copy that gets pointers to buffers living until this
// function returns.
void benchStretch(const Isa& isa, const char* what, tsr::picture::StretchParams p, size_t bytes) {
  // Leaves before the full-size buffers are allocated and before the worker count is touched.
  if (!benchmarking()) return;
  std::vector<uint8_t> src(bytes, 0x40), dst(bytes);
  p.source = src.data();
  p.destination = dst.data();
  CpuMask mask(isa.flags);
  tsr::platform::setWorkerCountOverride(1);  // one thread: the kernels' own time
  tsr::dv::CodecTablesInit();
  bench(what, isa, [&] { tsr::picture::runStretch(p); });
  // Goes back to the count that SetUp chose, because the calling test may still check further
  // instruction sets after this benchmark.
  tsr::platform::setWorkerCountOverride(2);
  tsr::dv::CodecTablesInit();
}

// Sets two workers around each test. Here, as in benchStretch, a new worker count is followed by
// CodecTablesInit, and that order must be kept.
class CheckasmStretch : public testing::Test {
 protected:
  void SetUp() override {
    tsr::platform::setWorkerCountOverride(2);
    tsr::dv::CodecTablesInit();
  }
  void TearDown() override {
    tsr::platform::setWorkerCountOverride(0);
    tsr::dv::CodecTablesInit();
  }
};

TEST_F(CheckasmStretch, DecodeRows) {
  for (const Isa& isa : offeredIsas()) {
    // An entry with no flags is the scalar code itself, so comparing it would prove nothing; it is
    // still timed below as the baseline.
    if (isa.flags) forEachPattern("stretch decode", isa, [&](std::mt19937& rng, int p) { return checkStretchDecode(rng, p, isa); });
    for (int bpp : {4, 3}) {
      tsr::picture::StretchParams p;
      p.width = 1920;
      p.height = 1080;
      p.bytesPerPixel = bpp;
      p.formatIndex = 1;
      p.stretch = true;
      benchStretch(isa, bpp == 4 ? "stretch decode 1920x1080x32" : "stretch decode 1920x1080x24", p,
                   size_t(pitchOf(1920, bpp)) * 1080);
    }
  }
}

TEST_F(CheckasmStretch, EncodeRows) {
  for (const Isa& isa : offeredIsas()) {
    if (isa.flags) forEachPattern("stretch encode", isa, [&](std::mt19937& rng, int p) { return checkStretchEncode(rng, p, isa); });
    tsr::picture::StretchParams p;
    p.width = 1920;
    p.height = 1080;
    p.bytesPerPixel = 3;
    p.formatIndex = 1;
    p.decodeDirection = false;
    p.stretch = true;
    // The size must match the parameters above: a row of 5760 bytes times 1080 rows is 6,220,800
    // bytes.
    benchStretch(isa, "stretch encode 1920x1080x24", p, size_t(pitchOf(1920, 3)) * 1080);
  }
}

TEST_F(CheckasmStretch, Yuy2Rows) {
  for (const Isa& isa : offeredIsas()) {
    if (isa.flags) forEachPattern("stretch YUY2", isa, [&](std::mt19937& rng, int p) { return checkStretchYuy2(rng, p, isa); });
    tsr::picture::StretchParams p;
    p.width = 1920;
    p.height = 1080;
    p.bytesPerPixel = 2;
    p.yuy2 = true;
    p.formatIndex = 1;
    p.stretch = true;
    // YUY2 rows need no rounding, so the size is written out directly instead of through pitchOf:
    // 3840 * 1080 = 4,147,200 bytes.
    benchStretch(isa, "stretch YUY2 1920x1080", p, size_t(1920) * 2 * 1080);
  }
}

}  // namespace
