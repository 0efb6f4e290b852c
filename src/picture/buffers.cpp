/*
 * Owns the process's one set of large buffers and sums a sparse grid of pixels into a picture's
 * signature.
 */
#include "picture/buffers.h"

#include "platform/platform.h"

namespace tsr::picture {

SharedBuffers& sharedBuffers() {
  static SharedBuffers b;
  return b;
}

SharedBuffers::~SharedBuffers() {
  platform::releaseLarge(frameBuffer, kFrameBufferBytes);
  platform::releaseLarge(tempBuffer, kTempBufferBytes);
  platform::releaseLarge(fastBuffer, kFastBufferBytes);
}

uint64_t pictureSignature(const uint8_t* picture, int width, int height, int bitCount) {
  const size_t b = bitCount == 32 ? 4 : 3;
  // Rows count as packed, without padding at 24 bits.
  const size_t pitch = size_t(width) * b;
  uint64_t sum = 0;
  // A picture 20 or fewer pixels wide or high has no samples and gives 0.
  for (int y = 8; y < height - 12; y += 8)
    for (int x = 8; x < width - 12; x += 8) {
      const uint8_t* p = picture + size_t(y) * pitch + size_t(x) * b;
      sum += uint64_t(p[0]) + 256u * uint64_t(p[1]) + 65536u * uint64_t(p[2]);
    }
  return sum;
}

}  // namespace tsr::picture
