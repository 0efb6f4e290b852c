// The platform layer's fault injection and the allocation it can refuse,
// shared by every backend.
#include <cstdint>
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
// Each block has cache lines of its own, the first starting where the block
// does (the C library's large blocks start 16 bytes into a line): the workers
// of a team write an intermediate picture in column groups and row bands that
// keep each line to one worker only when its rows start on a line, and the
// worker slots' buffers then share no line with each other.  The C library's
// block is found again from the word before the one handed out.
constexpr size_t kLine = 64;
void* allocate(size_t bytes) {
  if (injectFault(faults().allocation)) return nullptr;
  const size_t lines = (bytes + kLine - 1) & ~(kLine - 1);
  void* raw = std::calloc(lines + 2 * kLine, 1);
  if (!raw) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kLine - 1) & ~uintptr_t(kLine - 1);
  void** p = reinterpret_cast<void**>(start);
  p[-1] = raw;
  return p;
}
void release(void* p) {
  if (p) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace tsr::platform
