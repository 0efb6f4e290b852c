// Tessaron proxy scaler: a 24-bit proxy picture drawn into the host's output
// bitmap at the Red level.
#pragma once

#include <cstdint>

namespace tsr {

// Draws a 24-bit source picture into the output bitmap (dstHeight signed:
// negative = top-down), mirrored when rotate180, with the red fidelity mark
// around the whole output when markFidelity.
void ProxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity);

// Instruction sets of the proxy kernels (the scaler's rows, the proxy decoder's
// pixel writing), in order; the best one this processor and build offer is
// chosen at load.  setProxyIsa forces one (false, and no change, when it is not
// offered); kScalar is the plain reference every other level matches byte for byte.
enum class ProxyIsa { kScalar, kSse2, kAvx2 };
bool setProxyIsa(ProxyIsa isa);
ProxyIsa proxyIsa();
ProxyIsa bestProxyIsa();

}  // namespace tsr
