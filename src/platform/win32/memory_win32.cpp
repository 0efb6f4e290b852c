// Large process buffers on Windows: large pages need a privilege that a codec
// in a host's process does not hold, so these are ordinary allocations.
#include "platform/platform.h"

namespace tsr::platform {

void* allocateLarge(size_t bytes) { return allocate(bytes); }
void releaseLarge(void* p, size_t) { release(p); }

}  // namespace tsr::platform
