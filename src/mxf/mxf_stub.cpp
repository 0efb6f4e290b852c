// Placeholder for the MXF reader until it lands.
#include "mxf/mxf.h"

namespace tsr::mxf {
intptr_t openClipMessage(intptr_t, intptr_t) { return 0; }
intptr_t readFrameMessage(intptr_t, intptr_t) { return 0; }
}  // namespace tsr::mxf
