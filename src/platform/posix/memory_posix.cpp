// Large process buffers on POSIX: anonymous mappings on 2 MiB boundaries,
// advised into transparent huge pages.
#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSR_PLAIN_LARGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSR_PLAIN_LARGE 1
#endif
#endif

namespace tsr::platform {
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this a buffer is allocate's: a huge page would mostly hold nothing.
constexpr size_t kLargeBytes = size_t(1) << 20;

size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

bool plain(size_t bytes) {
#ifdef TSR_PLAIN_LARGE
  // AddressSanitizer sees overruns of heap blocks, not of a mapping's slack.
  (void)bytes;
  return true;
#else
  return bytes < kLargeBytes;
#endif
}
}  // namespace

void* allocateLarge(size_t bytes) {
  if (plain(bytes)) return allocate(bytes);
  if (injectFault(faults().allocation)) return nullptr;
  // Map one huge page more than needed, then give back the head and tail
  // around the first 2 MiB boundary.  Anonymous memory comes zero-filled.
  const size_t size = mappedBytes(bytes);
  void* map = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(map, aligned - start);
  if (const size_t tail = start + kHugePage - aligned) munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);  // advice only: where it is refused, small pages serve
#endif
  return p;
}

void releaseLarge(void* p, size_t bytes) {
  if (plain(bytes)) return release(p);
  if (p) munmap(p, mappedBytes(bytes));
}

}  // namespace tsr::platform
