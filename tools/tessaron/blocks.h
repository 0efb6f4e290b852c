// tessaron host: memory for pictures and frames.  A picture of 1080 lines is
// 6 to 8 MB: taken from the system in small pages, its first use faults in two
// thousand of them (and its release takes them away one by one), which for a
// short run costs as much as several frames of decoding.  Blocks of a megabyte
// or more are therefore mapped on their own, aligned to huge pages and advised
// into them where the system gives them (the advice changes nothing else:
// without it the pages are small).  Every block comes zero.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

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
constexpr size_t kMappedBlock = size_t(1) << 20;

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

// A zeroed block of n bytes: mapped as above from a megabyte on, else from
// calloc; throws std::bad_alloc.  freeBlock takes the same n.
inline uint8_t* allocateBlock(size_t n) {
  if (n >= kMappedBlock) return mapBlock(n);
  void* p = std::calloc(n ? n : 1, 1);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}
inline void freeBlock(uint8_t* p, size_t n) {
  if (n >= kMappedBlock) unmapBlock(p, n);
  else std::free(p);
}

// The allocator of picture bytes: blocks from allocateBlock, and bytes left as
// they are when a vector grows into its block, so that a picture is neither
// cleared nor faulted in before it is read into, and what a reader leaves
// unwritten (the padding of its rows) is zero.
template <class T>
struct PictureAllocator {
  using value_type = T;
  PictureAllocator() = default;
  template <class U>
  PictureAllocator(const PictureAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return reinterpret_cast<T*>(allocateBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { freeBlock(reinterpret_cast<uint8_t*>(p), n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: not cleared
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const PictureAllocator<U>&) const noexcept { return true; }
};

// Bytes of a picture or frame.
using PixelBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

}  // namespace host
