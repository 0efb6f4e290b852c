// Tessaron decompression: format negotiation, the per-frame handler and its
// session bracket.
#pragma once

#include <cstdint>

#include "tessaron/vfw.h"

namespace tsr::common {
struct CodecInstance;
}

namespace tsr::decompress {

// Negotiation (host thread, no lock).
intptr_t DXQUERYFMT(const vfw::BITMAPINFOHEADER* input);
intptr_t DXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output);
intptr_t DXQUERY(const vfw::ICDECOMPRESSEX* params);

// Session bracket and per-frame handler.
intptr_t DXBEGIN(common::CodecInstance* inst, vfw::ICDECOMPRESSEX* params);
intptr_t DX(common::CodecInstance* inst, vfw::ICDECOMPRESSEX* params);
intptr_t DXEND(common::CodecInstance* inst);
// Closes what a decompression session of this instance still holds (DRV_CLOSE).
void releaseDecompressInstance(common::CodecInstance* inst);


}  // namespace tsr::decompress
