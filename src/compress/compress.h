// Tessaron compression: negotiation, render bracket, per-frame handler, and the
// frame encoder the handler calls.
#pragma once

#include <cstdint>

#include "tessaron/vfw.h"

namespace tsr::common {
struct CodecInstance;
struct StageNotices;
}

namespace tsr::compress {

intptr_t CXGETFORMAT(const vfw::BITMAPINFOHEADER* input, vfw::BITMAPINFOHEADER* output);
intptr_t CXGETSIZE(const vfw::BITMAPINFOHEADER* input);
intptr_t CXQUERY(const vfw::BITMAPINFOHEADER* input, const vfw::BITMAPINFOHEADER* output);
intptr_t CXINFO();
intptr_t CXBEGIN(common::CodecInstance* inst);
intptr_t CX(common::CodecInstance* inst, vfw::ICCOMPRESS* params);
intptr_t CXEND(common::CodecInstance* inst);
// Completes and closes what a render of this instance still holds (DRV_CLOSE).
void releaseCompressInstance(common::CodecInstance* inst);

// How the frame encoder ended.  It shows nothing itself: the compression
// handler tells the user what the encoder adds to its notices (an old
// processor found by the tables' first initialisation, bit buffers refused
// storage, whose segments are written empty), then of a worker that could not
// be started.  On any result but kDone the frame is unfinished.
enum class EncodeResult {
  kDone,
  kRefused,          // a picture the encoder cannot read
  kNoStretchThread,  // a worker of the narrowing or rotation could not start
  kNoEncodeThread,   // a worker of the segments could not start
};

// The frame encoder: one complete DVCPRO HD frame of formatIndex into destination.
EncodeResult encodeFrame(uint8_t* destination, uint8_t* tempBuffer, const uint8_t* picture, int width,
                         int height, int formatIndex, int bytesPerPixel, bool rotate, bool fullQuality,
                         common::StageNotices* notices = nullptr);

// Forward DCT (in place, raster order).
void forwardDct(int16_t* block);
void forwardDctScalar(int16_t* block);

}  // namespace tsr::compress
