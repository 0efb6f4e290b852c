// Tessaron MXF clip access: the KLV reader behind the two private messages.
#pragma once

#include <cstdint>

namespace tsr::mxf {
// 0x3FF6: lParam1 = path text, lParam2 = MxfClipInfo to fill.  Returns 0.
intptr_t openClipMessage(intptr_t lParam1, intptr_t lParam2);
// 0x3FF8: lParam1 = frame number, lParam2 = record of at least four 32-bit words.  Returns 0.
intptr_t readFrameMessage(intptr_t lParam1, intptr_t lParam2);
}  // namespace tsr::mxf
