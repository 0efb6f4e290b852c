// The coefficient decoder's table (dvcprohd/coefficients_dsp.h): a segment's
// blocks zeroed and nothing around them touched, at a 16-byte boundary that
// is not a 32-byte one (the decoder's blocks are aligned to 16 only).
#include <cstring>
#include <vector>

#include "checkasm.h"
#include "dvcprohd/coefficients_dsp.h"

namespace {

using namespace checkasm;
using tsr::dv::CoefficientsDsp;

constexpr int kValues = 40 * 64;
constexpr int kGuard = 64;  // 16-bit values either side

TEST(CheckasmCoefficients, ClearSegment) {
  forEachVersion(&tsr::dv::coefficientsDspInit, [](const CoefficientsDsp& d) { return d.clearSegment; },
                 [](const Isa& isa, const CoefficientsDsp& dsp) {
                   alignas(32) static int16_t buffer[2][kValues + 2 * kGuard + 8];
                   if (isa.flags)
                     forEachPattern("clear segment", isa, [&](std::mt19937& rng, int pattern) -> std::string {
                       for (int t = 0; t < 200; ++t) {
                         for (int16_t& x : buffer[0]) x = value16(rng, pattern, 1024);
                         std::memcpy(buffer[1], buffer[0], sizeof buffer[0]);
                         const int at = kGuard + ((t & 1) ? 8 : 0);  // 16 bytes past a 32-byte boundary, or on one
                         tsr::dv::clearSegmentScalar(buffer[0] + at);
                         dsp.clearSegment(buffer[1] + at);
                         const int n = int(sizeof buffer[0] / sizeof(int16_t));
                         if (std::string d = firstDifference(buffer[0], buffer[1], n, t); !d.empty()) return d;
                       }
                       return "";
                     });
                   bench("clear segment", isa, [&] { dsp.clearSegment(buffer[0] + kGuard + 8); });
                 });
}

}  // namespace
