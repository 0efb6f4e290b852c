// The platform layer's fault injection and the allocation it can refuse,
// shared by every backend.
#include <cstdlib>

#include "platform/platform.h"

namespace tsr::platform {

// ---- Faults ------------------------------------------------------------
Faults& faults() {
  static Faults f;
  return f;
}

bool injectFault(std::atomic<int>& counter) {
  int v = counter.load(std::memory_order_relaxed);
  while (v >= 0) {
    if (v == 0) {
      if (!faults().sticky.load(std::memory_order_relaxed)) counter.store(-1, std::memory_order_relaxed);
      return true;
    }
    if (counter.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

// ---- Memory ------------------------------------------------------------
// Zero-filled: the decoders leave bytes of their intermediate pictures unwritten
// (the fourth byte of 32-bit pixels at half size) that later stages copy into
// the host's picture, which must then not show whatever the memory held before.
void* allocate(size_t bytes) {
  if (injectFault(faults().allocation)) return nullptr;
  return std::calloc(bytes ? bytes : 1, 1);
}
void release(void* p) { std::free(p); }

}  // namespace tsr::platform
