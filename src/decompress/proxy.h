// Tessaron proxy pictures: decoding the compressed ProxyPicture of a
// ReferenceRecord and scaling a 24-bit proxy to the host's output bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr {

// Decodes the compressed ProxyPicture at the start of record into target as a
// 24-bit picture (B, G, R; first row in memory = bottom row; pitch = width * 3
// rounded up to a multiple of 4).  false for a malformed proxy: geometry that
// would decode past targetBytes, coded data reaching past recordBytes, a
// quantiser index above 10 or a chunk longer than 12 bytes.
bool DecodeProxy(uint8_t* target, size_t targetBytes, const uint8_t* record, size_t recordBytes);

// Draws a 24-bit source picture into the output bitmap (dstHeight signed:
// negative = top-down), mirrored when rotate180, with the red fidelity mark
// around the whole output when markFidelity.
void ProxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity);

// Instruction sets of the proxy kernels (the scaler's rows, the decoder's pixel
// writing), in order; the best one this processor and build offer is chosen at
// load.  setProxyIsa forces one (false, and no change, when it is not offered);
// kScalar is the plain reference every other level matches byte for byte.
enum class ProxyIsa { kScalar, kSse2, kAvx2 };
bool setProxyIsa(ProxyIsa isa);
ProxyIsa proxyIsa();
ProxyIsa bestProxyIsa();

}  // namespace tsr
