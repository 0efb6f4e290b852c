// Tessaron proxy scaler: a 24-bit proxy picture drawn into the host's output
// bitmap at the Red level.
#pragma once

#include <cstdint>

namespace tsr::picture {

// Draws a 24-bit source picture into the output bitmap (dstHeight signed:
// negative = top-down), mirrored when rotate180, with the red fidelity mark
// around the whole output when markFidelity.
void proxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity);

}  // namespace tsr::picture
