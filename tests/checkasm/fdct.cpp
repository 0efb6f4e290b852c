// The forward DCT's table (compress/fdct_dsp.h).
#include <cstring>

#include "checkasm.h"
#include "compress/compress.h"
#include "compress/fdct_dsp.h"

namespace {

using namespace checkasm;
using tsr::compress::fdctDspInit;
using tsr::compress::FdctDsp;
using tsr::compress::forwardDctScalar;

struct alignas(16) Block {
  int16_t v[64];
};

// Typical: picture samples (the SSE2 entry's short path); the rest cover 16 bits.
TEST(CheckasmFdct, Block) {
  forEachVersion(&fdctDspInit, [](const FdctDsp& d) { return d.block; }, [](const Isa& isa, const FdctDsp& dsp) {
    // The scalar entry is the reference, so it is not compared with itself, but it is still timed
    // below.
    if (isa.flags)
      forEachPattern("fdct block", isa, [&](std::mt19937& rng, int pattern) -> std::string {
        for (int t = 0; t < 4000; ++t) {
          Block a;
          for (auto& x : a.v) x = value16(rng, pattern, 128);
          // Both transforms work in place, so the copy has to be taken before the first one runs.
          Block b = a;
          forwardDctScalar(a.v);
          dsp.block(b.v);
          if (std::string d = firstDifference(a.v, b.v, 64, t); !d.empty()) return d;
        }
        return "";
      });
    // A fixed seed gives every version the same sixteen blocks to time.
    std::mt19937 rng(5);
    Block in[16], work;
    for (Block& b : in)
      for (auto& x : b.v) x = int16_t(int(rng() % 256) - 128);
    int i = 0;
    bench("fdct block", isa, [&] {
      // The transform overwrites its input, so each call starts from a fresh copy; every version's
      // time includes that copy.
      std::memcpy(work.v, in[i++ & 15].v, sizeof work.v);
      dsp.block(work.v);
    });
  });
}

}  // namespace
