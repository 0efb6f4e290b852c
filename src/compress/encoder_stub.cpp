// Placeholder for the frame encoder until it lands.
#include "compress/compress.h"

namespace tsr {
bool encodeFrame(uint8_t*, uint8_t*, const uint8_t*, int, int, int, int, bool, bool) { return false; }
void forwardDct(int16_t*) {}
void forwardDctScalar(int16_t*) {}
}  // namespace tsr
