// Placeholder for the Green level until it lands: behaves as a machine
// without the outside filters.
#include "directshow/green.h"

namespace tsr::green {
void prepareGreenPlayers() {}
void releaseGreenPlayers() {}
int GreenDecode(const uint8_t*, int, bool, int, int, uint8_t*, int, bool) { return int(0x80040154u); }
}  // namespace tsr::green
