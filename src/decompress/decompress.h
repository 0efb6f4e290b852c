// Tessaron decompression: format negotiation, the per-frame handler and its
// session bracket.
#pragma once

#include <cstdint>

#include "tessaron/vfw.h"

namespace tsr {
struct CodecInstance;

// Negotiation (host thread, no lock).
intptr_t DXQUERYFMT(const vfw::BITMAPINFOHEADER* input);
intptr_t DXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output);
intptr_t DXQUERY(const vfw::ICDECOMPRESSEX* params);

// Session bracket and per-frame handler.
intptr_t DXBEGIN(CodecInstance* inst, vfw::ICDECOMPRESSEX* params);
intptr_t DX(CodecInstance* inst, vfw::ICDECOMPRESSEX* params);
intptr_t DXEND(CodecInstance* inst);
// Closes what a decompression session of this instance still holds (DRV_CLOSE).
void releaseDecompressInstance(CodecInstance* inst);


}  // namespace tsr
