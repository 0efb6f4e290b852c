// The inverse DCT's table (dvcprohd/idct_dsp.h).
#include <algorithm>
#include <cstring>

#include "checkasm.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/idct_dsp.h"

namespace {

using namespace checkasm;
using tsr::dv::IdctDsp;

struct alignas(16) Block {
  int16_t v[64];
};

// Blocks of decoder-like coefficients for timing, whole and DC only.
struct BenchBlocks {
  Block in[16], work[2];
  int i = 0;
  explicit BenchBlocks(bool dcOnly) {
    std::mt19937 rng(4);
    for (Block& b : in)
      for (int k = 0; k < 64; ++k) b.v[k] = (dcOnly && k > 0) ? int16_t(0) : int16_t(int(rng() % 801) - 400);
  }
  int16_t* next(int w) {
    std::memcpy(work[w].v, in[i++ & 15].v, sizeof work[w].v);
    return work[w].v;
  }
};

// Whole blocks, then blocks whose rows from 1 to 7 on are zero (the shapes most
// decoded blocks have, which the kernels take short ways through), down to DC only.
TEST(CheckasmIdct, Block) {
  forEachVersion(&tsr::dv::idctDspInit, [](const IdctDsp& d) { return d.block; }, [](const Isa& isa, const IdctDsp& dsp) {
    if (isa.flags)
      forEachPattern("idct block", isa, [&](std::mt19937& rng, int pattern) -> std::string {
        for (int t = 0; t < 8000; ++t) {
          Block a;
          for (auto& x : a.v) x = value16(rng, pattern, 1024);
          if (t >= 4000) {
            const int rows = 1 + t % 7;  // rows 0 .. rows-1 keep their values
            std::fill(a.v + 8 * rows, a.v + 64, int16_t(0));
            if (t % 5 == 0) std::fill(a.v + 1, a.v + 64, int16_t(0));
          }
          Block b = a;
          tsr::dv::inverseDctScalar(a.v);
          dsp.block(b.v);
          if (std::string d = firstDifference(a.v, b.v, 64, t); !d.empty()) return d;
        }
        return "";
      });
    BenchBlocks blocks(false);
    bench("idct block", isa, [&] { dsp.block(blocks.next(0)); });
  });
}

// Two blocks at once: each block of the pair as the scalar reference
// transforms it alone, with the pair's blocks shaped independently (one whole,
// one with zero tail rows, both DC only...).
TEST(CheckasmIdct, Pair) {
  forEachVersion(&tsr::dv::idctDspInit, [](const IdctDsp& d) { return d.pair; }, [](const Isa& isa, const IdctDsp& dsp) {
    if (isa.flags)
      forEachPattern("idct pair", isa, [&](std::mt19937& rng, int pattern) -> std::string {
        auto shaped = [&](int shape) {
          Block a;
          for (auto& x : a.v) x = value16(rng, pattern, 1024);
          if (shape > 0) std::fill(a.v + 8 * shape, a.v + 64, int16_t(0));  // rows from `shape` on zero
          if (shape == 8) std::fill(a.v + 1, a.v + 64, int16_t(0));         // DC only
          return a;
        };
        for (int t = 0; t < 4000; ++t) {
          Block a = shaped(t < 1000 ? 0 : int(rng() % 9)), b = shaped(t < 1000 ? 0 : int(rng() % 9));
          Block a2 = a, b2 = b;
          tsr::dv::inverseDctScalar(a.v);
          tsr::dv::inverseDctScalar(b.v);
          dsp.pair(a2.v, b2.v);
          if (std::string d = firstDifference(a.v, a2.v, 64, t); !d.empty()) return "first block, " + d;
          if (std::string d = firstDifference(b.v, b2.v, 64, t); !d.empty()) return "second block, " + d;
        }
        return "";
      });
    for (bool dcOnly : {false, true}) {
      BenchBlocks blocks(dcOnly);
      bench(dcOnly ? "idct pair (DC only)" : "idct pair", isa, [&] { dsp.pair(blocks.next(0), blocks.next(1)); });
    }
  });
}

// Blocks holding only their DC (every DC value the header can carry, x4), in
// closed form at every instruction set (scalar too) against the transform.
TEST(CheckasmIdct, DcOnly) {
  forEachVersion(&tsr::dv::idctDspInit, [](const IdctDsp& d) { return d.dcOnly; }, [](const Isa& isa, const IdctDsp& dsp) {
    for (int dc = -256; dc < 256; ++dc) {
      Block a{}, b{};
      a.v[0] = b.v[0] = int16_t(4 * dc);
      tsr::dv::inverseDctScalar(a.v);
      dsp.dcOnly(b.v);
      ASSERT_EQ(firstDifference(a.v, b.v, 64, dc), "") << isa.name << " DC " << dc;
    }
    BenchBlocks blocks(true);
    bench("idct DC only", isa, [&] { dsp.dcOnly(blocks.next(0)); });
  });
}

}  // namespace
