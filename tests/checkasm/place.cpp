// Placement's table (dvcprohd/place_dsp.h): rows of inverse DCT outputs into
// rows holding other bytes (everything the entry does not own must survive),
// planar and YUY2, at uneven columns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "checkasm.h"
#include "dvcprohd/idct_dsp.h"
#include "dvcprohd/place_dsp.h"

namespace {

using namespace checkasm;
using tsr::dv::PlaceDsp;

// Checks each SIMD version of the placement table's entries against scalar code, for both output
// layouts. Each trial draws blocks from the given pattern, fills one buffer with random bytes and
// copies it, lets the scalar code write into one copy and the entry under test into the other, and
// compares the two buffers whole. A stray write therefore shows up just as a wrong pixel does. The
// first difference ends the trials with its text, and an empty string means they passed. Each test
// then times the entry on zeroed blocks.
struct alignas(16) Block {
  int16_t v[64];
};

// Inverse DCT outputs lie in -512..511 (saturating inputs fold onto its ends);
// random and extreme ones cover the whole 16 bits, which damaged data reaches.
void fill(Block& b, std::mt19937& rng, int pattern) {
  for (auto& x : b.v) x = value16(rng, pattern, 512);
}

constexpr int kWidth = 64;  // pixels a row; planar rows are 3 x kWidth bytes

// One row of eight pixels at a time. The scalar function takes the pixel count as an argument (8
// here), while the table entry has it built in.
TEST(CheckasmPlace, Row8) {
  // yuy2 serves both as the layout flag and as the index into the table's entry arrays: 0 is
  // planar, 1 is YUY2.
  for (int yuy2 = 0; yuy2 < 2; ++yuy2)
    forEachVersion(&tsr::dv::placeDspInit, [yuy2](const PlaceDsp& d) { return d.row8[yuy2]; },
                   [yuy2](const Isa& isa, const PlaceDsp& dsp) {
                     const std::string what = yuy2 ? "place row8 YUY2" : "place row8 planar";
                     // Flags of 0 mean the scalar entry, which would only be compared with itself;
                     // it is still timed below.
                     if (isa.flags)
                       forEachPattern(what, isa, [&](std::mt19937& rng, int pattern) -> std::string {
                         for (int t = 0; t < 4000; ++t) {
                           Block y, c;
                           fill(y, rng, pattern);
                           fill(c, rng, pattern);
                           // Columns 0 to 56, odd ones included, so that eight pixels end at 64 at
                           // the latest and stay inside the row.
                           const int c0 = int(rng() % (kWidth - 7));
                           std::vector<uint8_t> out[2];
                           out[0].resize(3 * kWidth);
                           for (auto& b : out[0]) b = uint8_t(rng());
                           // Copied after the random fill: both buffers must start out equal, or
                           // bytes that neither version writes would count as differences.
                           out[1] = out[0];
                           tsr::dv::placeRowScalar(yuy2, out[0].data(), kWidth, c0, 8, y.v, c.v, c.v + 4);
                           dsp.row8[yuy2](out[1].data(), kWidth, c0, y.v, c.v, c.v + 4);
                           if (std::string d = firstByteDifference(out[0], out[1]); !d.empty())
                             return "trial " + std::to_string(t) + " column " + std::to_string(c0) + ": " + d;
                         }
                         return "";
                       });
                     Block y{}, c{};
                     std::vector<uint8_t> out(3 * kWidth);
                     bench(what, isa, [&] { dsp.row8[yuy2](out.data(), kWidth, 8, y.v, c.v, c.v + 4); });
                   });
}

// Eight rows down or (flipped pictures) up, one or two rows apart (field
// macroblocks).
TEST(CheckasmPlace, Pair16) {
  for (int yuy2 = 0; yuy2 < 2; ++yuy2)
    forEachVersion(&tsr::dv::placeDspInit, [yuy2](const PlaceDsp& d) { return d.pair16[yuy2]; },
                   [yuy2](const Isa& isa, const PlaceDsp& dsp) {
                     const std::string what = yuy2 ? "place pair16 YUY2" : "place pair16 planar";
                     // Signed, because the step derived from it is negative when the rows run
                     // upwards.
                     const long rowBytes = 3 * kWidth;
                     if (isa.flags)
                       forEachPattern(what, isa, [&](std::mt19937& rng, int pattern) -> std::string {
                         for (int t = 0; t < 1000; ++t) {
                           Block b[4];
                           for (Block& x : b) fill(x, rng, pattern);
                           // Columns 0 to 48, which leaves room for sixteen pixels.
                           const int c0 = int(rng() % (kWidth - 15));
                           // The low two bits of t walk through the four layouts: 192, -192, 384
                           // and -384 bytes from row to row.
                           const long step = ((t & 1) ? -rowBytes : rowBytes) * ((t & 2) ? 2 : 1);
                           // Going up, the first row written is the lowest in memory order's far
                           // end. With a step of -384 it starts at 2688, and the eighth row lands
                           // at 2688 - 7 * 384 = 0, so no row falls before the buffer.
                           const long first = step < 0 ? -7 * step : 0;
                           std::vector<uint8_t> out[2];
                           // Eight rows two apart reach row 14, so 16 rows hold every layout. The
                           // rows skipped in between are compared too and must keep their random
                           // bytes.
                           out[0].resize(size_t(16 * rowBytes));
                           for (auto& x : out[0]) x = uint8_t(rng());
                           out[1] = out[0];
                           PlaceDsp scalar;
                           tsr::dv::placeDspInit(scalar, 0);
                           scalar.pair16[yuy2](out[0].data() + first, step, kWidth, c0, b[0].v, b[1].v, b[2].v, b[3].v);
                           dsp.pair16[yuy2](out[1].data() + first, step, kWidth, c0, b[0].v, b[1].v, b[2].v, b[3].v);
                           if (std::string d = firstByteDifference(out[0], out[1]); !d.empty())
                             return "trial " + std::to_string(t) + " column " + std::to_string(c0) + ": " + d;
                         }
                         return "";
                       });
                     Block b[4] = {};
                     // Eight rows are enough here, since the timed call goes down one row at a
                     // time.
                     std::vector<uint8_t> out(size_t(8 * rowBytes));
                     bench(what, isa,
                           [&] { dsp.pair16[yuy2](out.data(), rowBytes, kWidth, 8, b[0].v, b[1].v, b[2].v, b[3].v); });
                   });
}

// The pair placement of luma blocks still to be transformed, against the
// scalar inverse DCT of the pair followed by the scalar pair placement:
// coefficients of every pattern, whole blocks and blocks whose rows from 1 to
// 7 on are zero (the transform's short ways), down and up, one or two rows apart.
TEST(CheckasmPlace, TransformPair16) {
  for (int yuy2 = 0; yuy2 < 2; ++yuy2)
    forEachVersion(&tsr::dv::placeDspInit, [yuy2](const PlaceDsp& d) { return d.transformPair16[yuy2]; },
                   [yuy2](const Isa& isa, const PlaceDsp& dsp) {
                     // A set may leave this entry null. Returning here keeps both the trials and
                     // the timing from calling it.
                     if (!dsp.transformPair16[yuy2]) return;
                     const std::string what = yuy2 ? "place transform pair16 YUY2" : "place transform pair16 planar";
                     const long rowBytes = 3 * kWidth;
                     PlaceDsp scalar;
                     tsr::dv::placeDspInit(scalar, 0);
                     forEachPattern(what, isa, [&](std::mt19937& rng, int pattern) -> std::string {
                       for (int t = 0; t < 2000; ++t) {
                         Block y[2], c[2];
                         for (Block& b : y) {
                           // Luma is drawn as coefficients with a limit of 1024, whereas chroma
                           // goes through fill, as outputs already transformed.
                           for (auto& x : b.v) x = value16(rng, pattern, 1024);
                           // Drawn for each block separately, so a pair can mix shapes. With rows
                           // at 8 the range to clear is empty and the block stays whole, as it
                           // does in every third trial.
                           const int rows = 1 + int(rng() % 8);  // rows 0 .. rows-1 keep their values
                           if (t % 3) std::fill(b.v + 8 * rows, b.v + 64, int16_t(0));
                         }
                         for (Block& b : c) fill(b, rng, pattern);
                         const int c0 = int(rng() % (kWidth - 15));
                         const long step = ((t & 1) ? -rowBytes : rowBytes) * ((t & 2) ? 2 : 1);
                         const long first = step < 0 ? -7 * step : 0;
                         std::vector<uint8_t> out[2];
                         out[0].resize(size_t(16 * rowBytes));
                         for (auto& x : out[0]) x = uint8_t(rng());
                         out[1] = out[0];
                         // The scalar transform overwrites its blocks, so it works on copies; the
                         // entry under test must still receive the coefficients in y.
                         Block ref[2] = {y[0], y[1]};
                         tsr::dv::inverseDctPairScalar(ref[0].v, ref[1].v);
                         // Chroma goes in as it is on both sides: only the luma pair is
                         // transformed.
                         scalar.pair16[yuy2](out[0].data() + first, step, kWidth, c0, ref[0].v, ref[1].v, c[0].v, c[1].v);
                         dsp.transformPair16[yuy2](out[1].data() + first, step, kWidth, c0, y[0].v, y[1].v, c[0].v,
                                                   c[1].v);
                         if (std::string d = firstByteDifference(out[0], out[1]); !d.empty())
                           return "trial " + std::to_string(t) + " column " + std::to_string(c0) + ": " + d;
                       }
                       return "";
                     });
                     // With all coefficients zero, the time is that of the emptiest input, not of
                     // whole blocks.
                     Block y[2] = {}, c[2] = {};
                     std::vector<uint8_t> out(size_t(8 * rowBytes));
                     bench(what, isa, [&] {
                       dsp.transformPair16[yuy2](out.data(), rowBytes, kWidth, 8, y[0].v, y[1].v, c[0].v, c[1].v);
                     });
                   });
}

}  // namespace
