// Tessaron compression: negotiation, render bracket, per-frame handler, and the
// frame encoder the handler calls.
#pragma once

#include <cstdint>

#include "tessaron/vfw.h"

namespace tsr {
struct CodecInstance;

intptr_t CXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output);
intptr_t CXGETSIZE(const vfw::BITMAPINFOHEADER* input);
intptr_t CXQUERY(const vfw::BITMAPINFOHEADER* input, const vfw::BITMAPINFOHEADER* output);
intptr_t CXINFO();
intptr_t CXBEGIN(CodecInstance* inst);
intptr_t CX(CodecInstance* inst, vfw::ICCOMPRESS* params);
intptr_t CXEND(CodecInstance* inst);
// Completes and closes what a render of this instance still holds (DRV_CLOSE).
void releaseCompressInstance(CodecInstance* inst);

// The frame encoder: one complete DVCPRO HD frame of formatIndex into destination.
// Returns false when the frame could not be finished (a worker could not start).
bool encodeFrame(uint8_t* destination, uint8_t* tempBuffer, const uint8_t* picture, int width,
                 int height, int formatIndex, int bytesPerPixel, bool rotate, bool fullQuality);

// Forward DCT (in place, raster order).
void forwardDct(int16_t* block);
void forwardDctScalar(int16_t* block);

}  // namespace tsr
