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
void* allocate(size_t bytes) {
  if (injectFault(faults().allocation)) return nullptr;
  return std::malloc(bytes ? bytes : 1);
}
void release(void* p) { std::free(p); }

}  // namespace tsr::platform
