// Placeholder for the stretch stage until it lands.
#include "decompress/stretch.h"
namespace tsr {
bool runStretch(const StretchParams&) { return false; }
}  // namespace tsr
