// A buffer the fuzz targets keep from input to input, since allocating and
// clearing megabytes per input costs more than decoding many of the frames:
// take(n) hands out its first n bytes and poisons the rest, so that
// AddressSanitizer still reports any access past n.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class KeptBuffer {
 public:
  uint8_t* take(size_t n) {
    if (n > capacity_) {
      ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), capacity_);
      bytes_.reset(new uint8_t[n]);
      capacity_ = n;
    }
    ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), n);
    ASAN_POISON_MEMORY_REGION(bytes_.get() + n, capacity_ - n);
    return bytes_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};
