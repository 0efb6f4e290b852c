// Tessaron Green level: decoding through an outside DVCPRO HD decoder in a
// small filter graph.
#pragma once

#include <cstdint>
#include <string>

namespace tsr::directshow {
// The message a failed graph build leaves for the frame's handler, which shows
// it with no owner window, the caption kGreenCaption and the error icon.
struct GreenMessage {
  const char* format = nullptr;  // nullptr: nothing to show; else one "%x" for the HRESULT
  int32_t hr = 0;
};
constexpr const char* kGreenCaption = "GreenPlay Message";
// The message's text: its format given the HRESULT, at most 511 characters.
std::string greenMessageText(const GreenMessage& m);

void prepareGreenPlayers();
void releaseGreenPlayers();
// 0 = picture delivered; 1 = ratio not 1, 2, 4; 2 = YUY2 at reduced size;
// 3 = frame could not be awaited; negative = graph build or start failure.
// outputHeight: rows of the output bitmap (|biHeight|); nothing is written past
// them.  -1 trusts the ratio.  message (when given) receives the message of
// the build that failed in this call; a later call that returns the stored
// failure leaves it empty.
int GreenDecode(const uint8_t* frame, int formatIndex, bool yuy2Output, int signedRatio,
                int outputWidth, uint8_t* outputBits, int bytesPerPixel, bool rotate, int outputHeight = -1,
                GreenMessage* message = nullptr);
// How long GreenDecode waits for a picture before it gives the frame up (result 3).
constexpr int kFrameWaitMilliseconds = 2000;
}  // namespace tsr::directshow
