// Placeholder for decompression negotiation until it lands.
#include "decompress/decompress.h"

namespace tsr {
intptr_t DXQUERYFMT(const vfw::BITMAPINFOHEADER*) { return vfw::ICERR_BADFORMAT; }
intptr_t DXGETFORMAT(const vfw::BITMAPINFOHEADER*, vfw::BITMAPINFOHEADER*) { return vfw::ICERR_BADFORMAT; }
intptr_t DXQUERY(const vfw::ICDECOMPRESSEX*) { return vfw::ICERR_BADFORMAT; }
}  // namespace tsr
