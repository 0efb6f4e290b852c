// The processor's instruction sets for the kernel tables, and their mask.
#include "platform/cpu.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace tsr::platform {

namespace {

constinit std::atomic<unsigned> gMask{~0u};

unsigned offered() {
  static const unsigned flags = [] {
    const CpuFeatures f = cpuFeatures();
    unsigned r = 0;
#if TSR_X86
    if (f.sse2) r |= kCpuSse2;
    if (f.sse2 && f.avx2) r |= kCpuAvx2;
#endif
    return r;
  }();
  return flags;
}

struct Tables {
  std::mutex lock;
  std::vector<void (*)(unsigned)> fills;
};
Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

unsigned cpuFlags() { return offered() & gMask.load(std::memory_order_relaxed); }

void setCpuFlagsMask(unsigned mask) {
  Tables& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  gMask.store(mask, std::memory_order_relaxed);
  const unsigned flags = cpuFlags();
  for (auto fill : t.fills) fill(flags);
}

bool addKernelTable(void (*fill)(unsigned flags)) {
  Tables& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  t.fills.push_back(fill);
  fill(cpuFlags());
  return true;
}

}  // namespace tsr::platform
