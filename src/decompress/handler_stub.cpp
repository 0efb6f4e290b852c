// Placeholder for the decompress frame handler until it lands.
#include "common/common.h"
#include "decompress/decompress.h"

namespace tsr {
intptr_t DXBEGIN(CodecInstance*, vfw::ICDECOMPRESSEX*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t DX(CodecInstance*, vfw::ICDECOMPRESSEX*) { return vfw::ICERR_UNSUPPORTED; }
intptr_t DXEND(CodecInstance*) { return vfw::ICERR_OK; }
void releaseDecompressInstance(CodecInstance*) {}
uint64_t PictureSignature(const uint8_t*, int, int, int) { return 0; }
SharedBuffers& sharedBuffers() {
  static SharedBuffers b;
  return b;
}
}  // namespace tsr
