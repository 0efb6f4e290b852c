// platform::allocateLarge, the process buffers' allocation: zero-filled and
// usable to its last byte at every size, refused by fault injection as
// allocate is, and on POSIX (outside AddressSanitizer) on 2 MiB boundaries
// from a megabyte up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "picture/buffers.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSR_TEST_ASAN 1
#endif
#endif

namespace {

namespace platform = tsr::platform;

TEST(LargeAllocation, ZeroFilledWritableAndAlignedAtEverySize) {
  constexpr size_t kMiB = size_t(1) << 20;
  const size_t sizes[] = {1,           kMiB - 1, kMiB,   2 * kMiB, 2 * kMiB + 1, size_t(tsr::picture::kFastBufferBytes),
                          size_t(tsr::picture::kTempBufferBytes)};
  for (int round = 0; round < 2; ++round)  // the second round gets memory given back by the first
    for (size_t bytes : sizes) {
      SCOPED_TRACE(bytes);
      auto* p = static_cast<uint8_t*>(platform::allocateLarge(bytes));
      ASSERT_NE(p, nullptr);
      size_t nonZero = 0;
      for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
      EXPECT_EQ(nonZero, 0u);
      std::memset(p, 0xA5, bytes);
#if !defined(_WIN32) && !defined(TSR_TEST_ASAN)
      if (bytes >= kMiB) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
      }
#endif
      platform::releaseLarge(p, bytes);
    }
  platform::releaseLarge(nullptr, tsr::picture::kTempBufferBytes);
}

TEST(LargeAllocation, RefusedByTheAllocationFault) {
  for (size_t bytes : {size_t(1000), size_t(tsr::picture::kTempBufferBytes)}) {
    platform::faults().reset();
    platform::faults().allocation = 1;  // the second allocation of either kind fails
    void* first = platform::allocate(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(platform::allocateLarge(bytes), nullptr);
    void* again = platform::allocateLarge(bytes);  // the fault was not sticky
    EXPECT_NE(again, nullptr);
    platform::releaseLarge(again, bytes);
    platform::release(first);
  }
  platform::faults().reset();
}

}  // namespace
