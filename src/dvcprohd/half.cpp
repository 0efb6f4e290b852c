// Half-resolution segment decoder.
#include "dvcprohd/decoder_internal.h"

namespace tsr::dv {

void decodeSegmentHalf(SegmentDecoder&, int, int, int, uint8_t*, int, int, const uint8_t*, bool, int) {}

}  // namespace tsr::dv
