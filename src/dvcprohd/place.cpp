// Placement at scale 1: the scalar entries, and the table's init.
#include <cstring>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/place_dsp.h"
#include "platform/cpu.h"

namespace tsr::dv {

// Writes inverse DCT rows into the output as YUY2 pixels or as planar luma bytes with 16-bit
// chroma, and sets up the dispatch table for that work. Both scalar kernels go through
// placeRowScalar, so a change to its arithmetic reaches the 8-pixel row and the 16-pixel pair
// alike. placeDspInit starts from the scalar table and then lets the instruction sets replace
// entries.
void placeRowScalar(bool yuy2, uint8_t* row, int width, int c0, int n, const int16_t* y, const int16_t* vr,
                    const int16_t* vb) {
  if (yuy2) {
    uint8_t* px = row + 2 * c0;
    for (int j = 0; j < n; ++j) {
      px[2 * j] = clampByte(y[j] + 128);
      px[2 * j + 1] = clampByte(((j & 1) ? vr[j >> 1] : vb[j >> 1]) + 128);
    }
    return;
  }
  uint8_t* luma = row + c0;
  for (int j = 0; j < n; ++j) {
    // With y = 100 this gives 2900, then 2916 with the rounding term, 91 after the shift and 203
    // as luma.
    const int16_t p = static_cast<int16_t>(29 * y[j]);
    const int16_t q = sat16i(p + 16);
    luma[j] = clampByte(static_cast<int16_t>((q >> 5) + 112));
  }
  uint8_t* crRow = row + width + c0;
  uint8_t* cbRow = row + 2 * width + c0;
  for (int j = 0; j < n; j += 2) {
    // Sample j / 2 fills the two bytes under pixels j and j + 1; memcpy is used because that
    // address may be odd.
    std::memcpy(crRow + j, &vr[j >> 1], 2);
    std::memcpy(cbRow + j, &vb[j >> 1], 2);
  }
}

namespace {

template <bool Yuy2>
void row8Scalar(uint8_t* row, int width, int c0, const int16_t* y, const int16_t* vr, const int16_t* vb) {
  placeRowScalar(Yuy2, row, width, c0, 8, y, vr, vb);
}

template <bool Yuy2>
void pair16Scalar(uint8_t* row, long step, int width, int c0, const int16_t* y0, const int16_t* y1, const int16_t* cr,
                  const int16_t* cb) {
  for (int r = 0; r < 8; ++r, row += step) {
    placeRowScalar(Yuy2, row, width, c0, 8, y0 + 8 * r, cr + 8 * r, cb + 8 * r);
    // The right luma block takes samples 4 to 7 of the same chroma row.
    placeRowScalar(Yuy2, row, width, c0 + 8, 8, y1 + 8 * r, cr + 8 * r + 4, cb + 8 * r + 4);
  }
}

constexpr PlaceDsp kScalar = {{&row8Scalar<false>, &row8Scalar<true>},
                               {&pair16Scalar<false>, &pair16Scalar<true>},
                               {nullptr, nullptr}};

}  // namespace

void placeDspInit(PlaceDsp& dsp, unsigned cpuFlags) {
  dsp = kScalar;
#if TSR_X86
  // SSE2 goes before AVX2, so AVX2 wins wherever both set an entry.
  if (cpuFlags & platform::kCpuSse2) place::initSse2(dsp);
#endif
#if TSR_X86_64
  if (cpuFlags & platform::kCpuAvx2) place::initAvx2(dsp);
#endif
}

constinit PlaceDsp place::gDsp = kScalar;

namespace {
void fillTable(unsigned flags) { placeDspInit(place::gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

}  // namespace tsr::dv
