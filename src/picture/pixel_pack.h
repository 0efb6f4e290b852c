// Small pixel helpers of the proxy picture's decoder and scaler: the clamp of
// a colour value, and four 32-bit pixels packed to twelve 24-bit bytes.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsr::picture {

inline uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

#if defined(__SSE2__)
// Four 32-bit pixels B, G, R, 0 as 12 bytes B, G, R (bytes 12..15 zero).
inline __m128i packPixels24(__m128i v) {
  const __m128i even = _mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1));
  const __m128i odd = _mm_srli_epi64(_mm_and_si128(v, _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0)), 8);
  const __m128i q = _mm_or_si128(even, odd);  // 6 bytes in each half
  return _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
}

inline void store12(uint8_t* out, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
  const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(out + 8, &last, 4);
}
#endif

}  // namespace tsr::picture
