// Shared pieces of the decode pipeline tests: synthetic DVCPRO HD frames and
// guarded output bitmaps.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsrtest {

// A frame of the format: random DIF block payloads (any bit pattern must decode
// without harm) with the header bits that name the format, and no VAUX source
// pack at byte 448 unless asked for.
inline std::vector<uint8_t> syntheticFrame(int formatIndex, unsigned seed, bool channels01 = true) {
  const int bytes = tsr::dv::FormatTable[formatIndex].frameBytes;
  std::vector<uint8_t> f(static_cast<size_t>(bytes));
  std::mt19937 rng(seed);
  for (auto& b : f) b = uint8_t(rng());
  f[0] = 0x1F;
  f[1] = uint8_t((f[1] & ~0x04) | (channels01 ? 0x04 : 0));
  f[3] = uint8_t((f[3] & 0x7F) | (formatIndex == 3 || formatIndex == 4 ? 0x80 : 0));
  f[448] = 0;
  return f;
}

inline tsr::vfw::BITMAPINFOHEADER header(int width, int height, int bitCount, uint32_t compression,
                                         uint32_t sizeImage) {
  tsr::vfw::BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bitCount);
  h.biCompression = compression;
  h.biSizeImage = sizeImage;
  return h;
}

inline tsr::vfw::BITMAPINFOHEADER inputHeaderFor(int formatIndex) {
  const auto& row = tsr::dv::FormatTable[formatIndex];
  return header(row.displayWidth, row.height, 24, tsr::vfw::FOURCC_dvh1, uint32_t(row.frameBytes));
}

inline int rowPitch(int width, int bitCount) {
  const int b = bitCount / 8;
  return b == 3 ? (width * 3 + 3) & ~3 : width * b;
}

// An output bitmap with guard bytes on both sides.
struct GuardedBitmap {
  static constexpr size_t kGuard = 64 * 1024;
  static constexpr uint8_t kGuardByte = 0xCD;
  int width, height, bitCount;  // height signed
  std::vector<uint8_t> storage;
  GuardedBitmap(int w, int h, int bits, uint8_t fill = 0)
      : width(w), height(h), bitCount(bits), storage(2 * kGuard + bytes(), kGuardByte) {
    std::memset(pixels(), fill, bytes());
  }
  size_t bytes() const { return size_t(rowPitch(width, bitCount)) * size_t(height < 0 ? -height : height); }
  uint8_t* pixels() { return storage.data() + kGuard; }
  const uint8_t* pixels() const { return storage.data() + kGuard; }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (storage[i] != kGuardByte || storage[kGuard + bytes() + i] != kGuardByte) return false;
    return true;
  }
  tsr::vfw::BITMAPINFOHEADER header() const {
    return tsrtest::header(width, height, bitCount, bitCount == 16 ? tsr::vfw::FOURCC_YUY2 : tsr::vfw::BI_RGB,
                           uint32_t(bytes()));
  }
};

inline void setWorkers(int n) {
  tsr::platform::setWorkerCountOverride(n);
  tsr::dv::CodecTablesInit();
}

}  // namespace tsrtest
