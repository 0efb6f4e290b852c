// Placeholder for the proxy decoder and scaler until they land.
#include "decompress/proxy.h"
namespace tsr {
bool DecodeProxy(uint8_t*, size_t, const uint8_t*, size_t) { return false; }
void ProxyScaler(uint8_t*, const uint8_t*, int, int, int, int, int, int, bool, bool) {}
}  // namespace tsr
