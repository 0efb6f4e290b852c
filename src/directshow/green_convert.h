// Conversion of the outside decoder's YUY2 pictures into the host's bitmap.
#pragma once

#include <cstdint>

namespace tsr::directshow {

struct ConvertParams {
  uint8_t* outputBits = nullptr;
  int outputWidth = 0;
  int ratio = 1;  // 1, 2 or 4
  bool nativeWidth = false;
  bool yuy2Output = false;
  int bytesPerPixel = 3;
  bool rotate = false;
  bool bottomUp = true;
  int formatIndex = 1;
  int outputRows = 0;  // rows the bitmap holds; 0 = as many as the conversion produces
};

// input: YUY2 rows from the top, the coded width and line count of the format.
// Writes at most outputWidth pixels per row: a case whose natural width is wider
// than the bitmap is cut at the bitmap's edge, a narrower one leaves the rest.
// rowScratch: at least coded width * 2 bytes (the mirrored row when rotating).
void convertGreenPicture(const uint8_t* input, const ConvertParams& p, uint8_t* rowScratch);

}  // namespace tsr::directshow
