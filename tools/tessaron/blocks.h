// tessaron host: memory for pictures and frames.  A picture of 1080 lines is
// 6 to 8 MB: taken from the system in small pages, its first use faults in two
// thousand of them (and its release takes them away one by one), which for a
// short run costs as much as several frames of decoding.  Such blocks are
// therefore mapped on their own, aligned to huge pages and advised into them
// where the system gives them (the advice changes nothing else: without it the
// pages are small); a mapped block comes already zero.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TSR_BLOCK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TSR_BLOCK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TSR_BLOCK_POISON(p, n) ((void)(p), (void)(n))
#define TSR_BLOCK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace host {

constexpr size_t kHugePage = size_t(2) << 20;

// The size a mapped block of n bytes takes.
inline size_t mappedSize(size_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// A zeroed block of n bytes (mappedSize(n) mapped) on a huge-page boundary;
// throws std::bad_alloc.  Under AddressSanitizer the bytes past n are poisoned,
// as those past a block of malloc's are.
inline uint8_t* mapBlock(size_t n) {
  const size_t size = mappedSize(n);
  void* p = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Trim the mapping to the aligned block.
  uint8_t* const base = static_cast<uint8_t*>(p);
  uint8_t* const start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
  uint8_t* const end = start + size;
  if (start > base) ::munmap(base, size_t(start - base));
  if (end < base + size + kHugePage) ::munmap(end, size_t(base + size + kHugePage - end));
  ::madvise(start, size, MADV_HUGEPAGE);
  TSR_BLOCK_POISON(start + n, size - n);
  return start;
}
inline void unmapBlock(uint8_t* p, size_t n) {
  if (!p) return;
  TSR_BLOCK_UNPOISON(p + n, mappedSize(n) - n);
  ::munmap(p, mappedSize(n));
}

}  // namespace host
