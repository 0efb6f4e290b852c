// Tessaron's process-wide frame buffers, which both directions share, and the
// signature by which the compressor recognises pictures the decoder made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::picture {

// Signature of a 24- or 32-bit picture, used to recognise decoded pictures on recompression.
uint64_t pictureSignature(const uint8_t* picture, int width, int height, int bitCount);

// Process-wide buffers (guarded by codecMutex()), each from platform::allocateLarge
// and given back by platform::releaseLarge with its size.
constexpr int kFrameBufferBytes = 576000;
constexpr int kTempBufferBytes = 8294400;
constexpr int kFastSlotBytes = 576016;
constexpr int kFastBufferBytes = 3 * kFastSlotBytes;
struct SharedBuffers {
  uint8_t* frameBuffer = nullptr;
  uint8_t* tempBuffer = nullptr;
  // Leading bytes of tempBuffer whose every fourth byte is 0, as the frame
  // decoder keeps them for its 32-bit intermediate pictures; whatever else
  // writes tempBuffer, or gives it back, sets this to 0.
  size_t tempFourthClear = 0;
  uint8_t* fastBuffer = nullptr;
  int fastWritePosition = 0;
  // Buffers still held when the library is unloaded (a render ends without
  // freeing FrameBuffer and tempBuffer) go back with it.
  ~SharedBuffers();
};
SharedBuffers& sharedBuffers();

}  // namespace tsr::picture
