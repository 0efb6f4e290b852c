// Tessaron Green level: decoding through an outside DVCPRO HD decoder in a
// small filter graph.
#pragma once

#include <cstdint>

namespace tsr::directshow {
void prepareGreenPlayers();
void releaseGreenPlayers();
// 0 = picture delivered; 1 = ratio not 1, 2, 4; 2 = YUY2 at reduced size;
// 3 = frame could not be awaited; negative = graph build or start failure.
// outputHeight: rows of the output bitmap (|biHeight|); nothing is written past
// them.  -1 trusts the ratio.
int GreenDecode(const uint8_t* frame, int formatIndex, bool yuy2Output, int signedRatio,
                int outputWidth, uint8_t* outputBits, int bytesPerPixel, bool rotate, int outputHeight = -1);
// How long GreenDecode waits for a picture before it gives the frame up (result 3).
constexpr int kFrameWaitMilliseconds = 2000;
}  // namespace tsr::directshow
