// The proxy decoder's kernels: one table filled from the scalar entries
// (proxy_decoder.cpp, the reference) and then by each instruction set the
// processor offers (x86/proxy_decoder_sse2.cpp).  Every entry gives the
// scalar entry's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::record {

// ProxyBlocks the decoder writes at once (a block row's whole blocks in batches).
inline constexpr int kProxyBatch = 8;

struct ProxyDecoderDsp {
  // The 8 x 8 pixels of n (1..kProxyBatch) decoded ProxyBlocks side by side
  // (each its blue, green and red blocks of inverse DCT outputs) as 24-bit
  // pixels: block b at out + 24 b, rows pitch bytes apart.
  void (*writeBlocks)(uint8_t* out, size_t pitch, const int16_t (*blocks)[3][64], int n);
  // Set by the instruction sets: coded chunks go through the decoder's own
  // chunk reader (on the shared code table, a 96-bit window) rather than the
  // shared block decoder, the reference.
  bool chunkReader;
};

// Fills dsp for the instruction sets in cpuFlags (platform/cpu.h).
void proxyDecoderDspInit(ProxyDecoderDsp& dsp, unsigned cpuFlags);
// The process's table, for platform::cpuFlags().
const ProxyDecoderDsp& proxyDecoderDsp();

// The scalar pixels, `pixels` (0..8) of each row kept (a row's end).
void writeBlockScalar(uint8_t* out, size_t pitch, const int16_t (*blocks)[64], int pixels);
void initDecoderSse2(ProxyDecoderDsp& dsp);
}  // namespace tsr::record
