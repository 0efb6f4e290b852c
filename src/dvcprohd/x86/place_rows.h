// Internal to placement: the row step its SSE2 and AVX2 entries share.
// Include after <emmintrin.h> (or <immintrin.h>).
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace tsr::dv::place {

// One row of a luma pair in YUY2: 16 pixels from their luma bytes yb (in
// order) and the 8 Cb and 8 Cr samples of the row, the chroma offset and
// clamped as the scalar entry does.
TSR_SSE2 __attribute__((always_inline)) inline void storeYuy2Row16(uint8_t* px, __m128i yb, __m128i cb, __m128i cr) {
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i cbytes = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi16(cb, cr), k128),
                                          _mm_adds_epi16(_mm_unpackhi_epi16(cb, cr), k128));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi8(yb, cbytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px) + 1, _mm_unpackhi_epi8(yb, cbytes));
}

}  // namespace tsr::dv::place
