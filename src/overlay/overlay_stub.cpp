// Placeholder for the overlays until they land.
#include "overlay/overlay.h"

namespace tsr::overlay {
Timecode ReadTimecode(const uint8_t*) { return {}; }
void BurnIn(uint8_t*, const uint8_t*, int, int, int, const std::string&, bool, bool) {}
void DrawFidelityMark(uint8_t*, int, int, int, Level) {}
void DrawErrorScreen(uint8_t*, int, int, int, const std::string&, const std::string&, const std::string&,
                     const std::string&) {}
}  // namespace tsr::overlay
