// Segment decoders: placeholder until the full-quality and half-resolution
// decoders land.
#include "dvcprohd/dvcprohd.h"

namespace tsr::dv {

struct SegmentDecoder {
  int unused = 0;
};

// The array is built on the first call and shared process-wide, so a given slot returns the same
// object every time.
SegmentDecoder& segmentDecoder(int slot) {
  static SegmentDecoder d[kWorkerSlots];
  // Unchecked index: callers must keep slot within 0..7.
  return d[slot];
}
void startFrame(SegmentDecoder&, bool, int, bool, int) {}
void decodeSegmentFull(SegmentDecoder&, int, int, int, uint8_t*, int, int, const uint8_t*, bool, int) {}
void decodeSegmentHalf(SegmentDecoder&, int, int, int, uint8_t*, int, int, const uint8_t*, bool, int) {}
void decodeFrameSingleThread(const uint8_t*, int, uint8_t*, int, int, int, bool, bool, int, bool, bool) {}

}  // namespace tsr::dv
