// Internal to the DVCPRO HD core: the half decoder's SSE2 row writing, shared
// by its SSE2 and AVX2 kernels.  A row's four 32-bit units (pixels or YUY2
// pixel pairs) are repeated by a pattern and stored inside the block's own
// columns.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "dvcprohd/half_dsp.h"

namespace tsr::dv::half::rows {

// The first 16 units of a row: the four units repeated by the pattern, then
// the last one.
template <int P>
inline void expand(__m128i v, __m128i e[4]) {
  const __m128i last = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
  e[1] = e[2] = e[3] = last;
  if (P == k1111) {
    e[0] = v;
  } else if (P == k2121 || P == k2122) {  // the same first seven units; the last one repeats anyway
    e[0] = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 1, 0, 0));
    e[1] = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2));
  } else if (P == k2222) {
    e[0] = _mm_unpacklo_epi32(v, v);
    e[1] = _mm_unpackhi_epi32(v, v);
  } else if (P == k3333) {
    e[0] = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0));
    e[1] = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1));
    e[2] = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2));
  } else {  // k3233
    e[0] = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0));
    e[1] = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 1));
  }
}

// Units in a row of each pattern before the last one repeats.
constexpr int unitsOf(int p) {
  return p == k1111 ? 4 : p == k2121 ? 6 : p == k2222 ? 8 : p == k3333 ? 12 : p == k3233 ? 11 : 7;
}

// Four BGR0 pixels packed to 12 bytes at the bottom of the register.
inline __m128i pack24(__m128i v) {
  const __m128i even = _mm_and_si128(v, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
  const __m128i odd = _mm_and_si128(v, _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0));
  const __m128i q = _mm_or_si128(even, _mm_srli_epi64(odd, 8));  // 6 bytes in each 64-bit half
  return _mm_or_si128(_mm_and_si128(q, _mm_set_epi32(0, 0, 0x0000FFFF, static_cast<int>(0xFFFFFFFFu))),
                      _mm_srli_si128(_mm_and_si128(q, _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFFFFFFFFu), 0, 0)), 2));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void store4(uint8_t* p, __m128i v) {
  const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &w, 4);
}
inline void store2(uint8_t* p, __m128i v) {
  const uint16_t w = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &w, 2);
}

// Copies len bytes (1 to 64) with stores that stay inside [dst, dst + len).
inline void copyBytes(uint8_t* dst, const uint8_t* src, int len) {
  if (len >= 16) {
    int i = 0;
    for (; i + 16 <= len; i += 16) store16(dst + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    if (i < len) store16(dst + len - 16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + len - 16)));
  } else if (len >= 8) {
    store8(dst, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    store8(dst + len - 8, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + len - 8)));
  } else if (len >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + len - 4, src + len - 4, 4);
  } else {
    for (int i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// Stores four (two) pixels of BGR0 units, keeping the fourth byte of each.
inline __m128i keepFourth(__m128i old, __m128i v) {
  return _mm_or_si128(_mm_and_si128(old, _mm_set1_epi32(static_cast<int>(0xFF000000u))), v);
}
inline void blend4(uint8_t* dst, __m128i v) {
  store16(dst, keepFourth(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst)), v));
}
inline void blend2(uint8_t* dst, __m128i v) {
  store8(dst, keepFourth(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), v));
}

// Four (two) units at dst: 32-bit pixels keep their fourth byte, YUY2 pixel
// pairs are stored as they are.
template <int G>
inline void put4(uint8_t* dst, __m128i v) {
  if (G == 4)
    blend4(dst, v);
  else
    store16(dst, v);
}
template <int G>
inline void put2(uint8_t* dst, __m128i v) {
  if (G == 4)
    blend2(dst, v);
  else
    store8(dst, v);
}

// A whole row of the pattern's own length.
template <int G, int P>
inline void fullRow(uint8_t* dst, __m128i v, const __m128i e[4]) {
  if (G == 3) {
    const __m128i s0 = pack24(e[0]);
    if (P == k1111) {
      store8(dst, s0);
      store4(dst + 8, _mm_srli_si128(s0, 8));
      return;
    }
    const __m128i s1 = pack24(e[1]);
    store16(dst, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
    if (P == k2121) store2(dst + 16, _mm_srli_si128(s1, 4));
    if (P == k2122) {  // 21 bytes: units 4..6
      store4(dst + 16, _mm_srli_si128(s1, 4));
      dst[20] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(s1, 8)));
    }
    if (P == k2222) store8(dst + 16, _mm_srli_si128(s1, 4));
    if (P == k3333 || P == k3233) {
      const __m128i s2 = pack24(e[2]);
      store16(dst + 16, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
      if (P == k3333)
        store4(dst + 32, _mm_srli_si128(s2, 8));
      else
        dst[32] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(s2, 8)));
    }
    return;
  }
  // Units of 4 bytes: 32-bit pixels or YUY2 pixel pairs.
  constexpr int b = 4;  // bytes per unit
  put4<G>(dst, e[0]);
  if (P == k2121) put2<G>(dst + 4 * b, e[1]);
  if (P == k2122) put4<G>(dst + 3 * b, _mm_unpackhi_epi32(v, v));  // units 3..6
  if (P == k2222 || P == k3333 || P == k3233) put4<G>(dst + 4 * b, e[1]);
  if (P == k3333) put4<G>(dst + 8 * b, e[2]);
  if (P == k3233) put4<G>(dst + 7 * b, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2)));  // units 7..10
}

// Any other length n: the first n pixels of the expanded row.
template <int G>
inline void partRow(uint8_t* dst, const __m128i e[4], int n) {
  if (G == 4) {
    alignas(16) uint32_t all[16];
    for (int q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(all + 4 * q), e[q]);
    if (n >= 4) {
      int x = 0;
      for (; x + 4 <= n; x += 4) blend4(dst + 4 * x, e[x / 4]);
      if (x < n) blend4(dst + 4 * (n - 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(all + n - 4)));
    } else {
      for (int x = 0; x < n; ++x) std::memcpy(dst + 4 * x, all + x, 3);
    }
  } else if (G == 3) {
    alignas(16) uint8_t bytes[64];
    for (int q = 0; q < 4; ++q) store16(bytes + 12 * q, pack24(e[q]));
    copyBytes(dst, bytes, 3 * n);
  } else {
    alignas(16) uint8_t bytes[64];
    for (int q = 0; q < 4; ++q) store16(bytes + 16 * q, e[q]);
    copyBytes(dst, bytes, 2 * n);
  }
}

// Units with their chroma bytes exchanged for runs that start on an odd column.
inline __m128i swapChroma(__m128i v) {
  const __m128i turned = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  const __m128i luma = _mm_set1_epi32(0x00FF00FF);
  return _mm_or_si128(_mm_and_si128(v, luma), _mm_andnot_si128(luma, turned));
}

template <int G, int P>
__attribute__((noinline)) void writePartRows(uint8_t* dst, uint8_t* dst2, __m128i v, int n) {
  __m128i e[4];
  expand<P>(v, e);
  partRow<G>(dst, e, n);
  if (dst2) partRow<G>(dst2, e, n);
}

template <int G, int P>
inline void writeRow(uint8_t* dst, uint8_t* dst2, __m128i v, int n) {
  const int whole = G == 2 ? 2 * unitsOf(P) : unitsOf(P);
  if (n == whole) {
    __m128i e[4];
    expand<P>(v, e);
    fullRow<G, P>(dst, v, e);
    if (dst2) fullRow<G, P>(dst2, v, e);
  } else {
    writePartRows<G, P>(dst, dst2, v, n);
  }
}

// n pixels (n >= 0) of one unit v, held in all four 32-bit lanes: 32-bit
// pixels keeping their fourth byte, 24-bit pixels, or YUY2 pixels (a unit is a
// pixel pair, so pixel x takes the unit's half x & 1).  Runs longer than a
// store end with one that overlaps the last, which writes the same bytes again.
template <int G>
inline void uniformRun(uint8_t* dst, __m128i v, int n) {
  if (n <= 0) return;
  if (G == 4) {
    if (n >= 4) {
      int x = 0;
      for (; x + 4 <= n; x += 4) blend4(dst + 4 * x, v);
      if (x < n) blend4(dst + 4 * (n - 4), v);
    } else if (n >= 2) {
      blend2(dst, v);
      if (n == 3) blend2(dst + 4, v);
    } else {
      const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
      std::memcpy(dst, &w, 3);
    }
    return;
  }
  if (G == 3) {
    // The row's bytes repeat every 3: the 16 bytes from phase 0, 1 and 2 of
    // the pixel, for stores starting at offsets of each phase.
    const __m128i q = pack24(v);  // four pixels in bytes 0..11
    const __m128i p0 = _mm_or_si128(q, _mm_slli_si128(q, 12));
    const __m128i p1 = _mm_or_si128(_mm_srli_si128(q, 1), _mm_slli_si128(q, 11));
    const __m128i p2 = _mm_or_si128(_mm_srli_si128(q, 2), _mm_slli_si128(q, 10));
    const int len = 3 * n;
    if (len >= 16) {
      int o = 0;
      for (; o + 16 <= len; o += 12) store16(dst + o, p0);
      if (o < len) store16(dst + len - 16, p2);  // len - 16 is 2 past a multiple of 3
    } else if (len >= 8) {
      store8(dst, p0);
      const int t = len - 8;  // 1, 4 or 7: one past a multiple of 3
      store8(dst + t, p1);
    } else if (n == 2) {
      store4(dst, p0);
      store4(dst + 2, p2);
    } else {
      store2(dst, p0);
      dst[2] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(p0, 2)));
    }
    return;
  }
  // YUY2: 2 n bytes repeating every 4; a store starting 2 bytes into a unit
  // takes the unit turned by 16 bits.
  const __m128i turned = _mm_or_si128(_mm_srli_epi32(v, 16), _mm_slli_epi32(v, 16));
  const int len = 2 * n;
  const __m128i tail = (n & 1) ? turned : v;
  if (len >= 16) {
    int o = 0;
    for (; o + 16 <= len; o += 16) store16(dst + o, v);
    if (o < len) store16(dst + len - 16, tail);
  } else if (len >= 8) {
    store8(dst, v);
    store8(dst + len - 8, tail);
  } else if (len >= 4) {
    store4(dst, v);
    store4(dst + len - 4, tail);
  } else {
    store2(dst, v);
  }
}

// A row whose units are all v.
template <int G, int P>
inline void writeUniformRow(uint8_t* dst, uint8_t* dst2, __m128i v, int n) {
  const __m128i e[4] = {v, v, v, v};
  const int whole = G == 2 ? 2 * unitsOf(P) : unitsOf(P);
  if (n == whole) {
    fullRow<G, P>(dst, v, e);
    if (dst2) fullRow<G, P>(dst2, v, e);
  } else {
    uniformRun<G>(dst, v, n);
    if (dst2) uniformRun<G>(dst2, v, n);
  }
}

// Calls put(row, i) for a block's four rows i at dst + i rowStep and, when
// pairStep is not 0, at pairStep further on.
template <typename Put>
inline void forBlockRows(uint8_t* dst, long rowStep, long pairStep, Put put) {
  if (pairStep) {
    for (int i = 0; i < 4; ++i) {
      put(dst + rowStep * i, i);
      put(dst + rowStep * i + pairStep, i);
    }
  } else {
    for (int i = 0; i < 4; ++i) put(dst + rowStep * i, i);
  }
}

// A block's four rows i of uniform units (unit i of v), placed as
// forBlockRows places them: the stores of a run of n pixels worked out once
// for all rows.
template <int G, int P>
inline void uniformBlock(uint8_t* dst, long rowStep, long pairStep, __m128i v, int n) {
  const __m128i units[4] = {_mm_shuffle_epi32(v, 0x00), _mm_shuffle_epi32(v, 0x55), _mm_shuffle_epi32(v, 0xAA),
                            _mm_shuffle_epi32(v, 0xFF)};
  if (G == 4 && n >= 4 && n <= 8) {
    // Blends at pixel 0 and ending at pixel n.
    const long tail = 4L * (n - 4);
    forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) {
      blend4(row, units[i]);
      blend4(row + tail, units[i]);
    });
    return;
  }
  if (G == 4 && n > 8 && n <= 12) {
    const long tail = 4L * (n - 4);
    forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) {
      blend4(row, units[i]);
      blend4(row + 16, units[i]);
      blend4(row + tail, units[i]);
    });
    return;
  }
  if (G == 3 && n >= 6 && n <= 16 && n != unitsOf(P)) {
    // 18 to 48 bytes: 16 from phase 0 at 0, 12 and 24 as far as they fit,
    // and 16 from phase 2 ending at 3 n.
    const long len = 3L * n, tail = len - 16;
    forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) {
      const __m128i q = pack24(units[i]);
      const __m128i p0 = _mm_or_si128(q, _mm_slli_si128(q, 12));
      store16(row, p0);
      if (len >= 28) store16(row + 12, p0);
      if (len >= 40) store16(row + 24, p0);
      store16(row + tail, _mm_or_si128(_mm_srli_si128(q, 2), _mm_slli_si128(q, 10)));
    });
    return;
  }
  if (G == 2 && n >= 8 && n <= 16 && n != 2 * unitsOf(P)) {
    // 16 to 32 bytes: 16 at 0 and 16 ending at 2 n, which starts 2 bytes
    // into a unit when n is odd.
    const long tail = 2L * n - 16;
    const bool odd = n & 1;
    forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) {
      const __m128i v = units[i];
      store16(row, v);
      store16(row + tail, odd ? _mm_or_si128(_mm_srli_epi32(v, 16), _mm_slli_epi32(v, 16)) : v);
    });
    return;
  }
  if (n == (G == 2 ? 2 * unitsOf(P) : unitsOf(P))) {
    forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) {
      const __m128i e[4] = {units[i], units[i], units[i], units[i]};
      fullRow<G, P>(row, units[i], e);
    });
    return;
  }
  forBlockRows(dst, rowStep, pairStep, [&](uint8_t* row, int i) { uniformRun<G>(row, units[i], n); });
}

}  // namespace tsr::dv::half::rows
