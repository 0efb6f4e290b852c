// SSE2 entries of the proxy decoder: the scalar entries' bytes.
#include "platform/cpu.h"

#if TSR_X86
#include <emmintrin.h>

#include "picture/pixel_pack.h"
#include "record/proxy_decoder_dsp.h"

namespace tsr::record {

namespace {

using picture::packPixels24;
using picture::store12;

// 16-bit samples + 128, clamped to bytes: the saturating add and pack give the
// clamp of the exact sum for every 16-bit sample.
TSR_SSE2 inline __m128i samplesToBytes(const int16_t* p) {
  const __m128i v = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(128));
  return _mm_packus_epi16(v, v);
}

TSR_SSE2 inline void writeBlockSse2(uint8_t* out, size_t pitch, const int16_t (*blocks)[64]) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, out += pitch) {
    const __m128i b = samplesToBytes(blocks[0] + 8 * r), g = samplesToBytes(blocks[1] + 8 * r);
    const __m128i red = _mm_unpacklo_epi8(samplesToBytes(blocks[2] + 8 * r), zero);
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    store12(out, packPixels24(_mm_unpacklo_epi16(bg, red)));
    store12(out + 12, packPixels24(_mm_unpackhi_epi16(bg, red)));
  }
}

TSR_SSE2 TSR_REALIGN void writeBlocksSse2(uint8_t* out, size_t pitch, const int16_t (*blocks)[3][64], int n) {
  for (int b = 0; b < n; ++b) writeBlockSse2(out + 24 * b, pitch, blocks[b]);
}

}  // namespace

void initDecoderSse2(ProxyDecoderDsp& dsp) {
  dsp.writeBlocks = &writeBlocksSse2;
  dsp.chunkReader = true;
}

}  // namespace tsr::record
#endif
