// Placeholder for the compression handlers until they land.
#include "common/common.h"
#include "compress/compress.h"

namespace tsr {
// Turns compression away: size, format, query, begin and frame requests return ICERR_UNSUPPORTED
// without reading their arguments. CXINFO and CXEND return ICERR_OK and releaseCompressInstance
// does nothing, since no state is ever set up.
intptr_t CXGETFORMAT(const vfw::BITMAPINFOHEADER*, vfw::BITMAPINFOHEADER*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t CXGETSIZE(const vfw::BITMAPINFOHEADER*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t CXQUERY(const vfw::BITMAPINFOHEADER*, const vfw::BITMAPINFOHEADER*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t CXINFO() { return vfw::ICERR_OK; }
intptr_t CXBEGIN(CodecInstance*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t CX(CodecInstance*, vfw::ICCOMPRESS*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t CXEND(CodecInstance*) { return vfw::ICERR_OK; }
void releaseCompressInstance(CodecInstance*) {}
}  // namespace tsr
