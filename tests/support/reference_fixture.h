// Test fixture: writes ReferenceRecords and the files they point at, from the
// record layout alone.
//
// A record is a proxy part of S bytes (a raw 24-bit proxy picture, or a
// ProxyHeader followed by coded blocks) and a 264-byte tail: the frame offset
// XOR-ed with a mask made from record bytes 1960..1967, a 250-byte path field
// and six trailer bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace reftest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMaskConstant = 0x6B1D47E3u;
constexpr int kTailBytes = 264;

struct ProxySize {
  int width, height;
};
inline ProxySize rawProxySize(int formatIndex) {
  switch (formatIndex) {
    case 1: return {160, 135};
    case 3: return {180, 135};
    default: return {240, 180};
  }
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The tail at S: masked offset, path (at most 250 bytes copied), trailer.
inline void writeTail(Bytes& record, size_t s, uint64_t offset, const std::string& path, int formatIndex) {
  std::memset(record.data() + s, 0, kTailBytes);
  const uint32_t m0 = le32(record.data() + 1960) ^ kMaskConstant;
  const uint32_t m1 = le32(record.data() + 1964) ^ kMaskConstant;
  put32(record.data() + s, uint32_t(offset) ^ m0);
  put32(record.data() + s + 4, uint32_t(offset >> 32) ^ m1);
  std::memcpy(record.data() + s + 8, path.data(), std::min<size_t>(path.size(), 250));
  const uint8_t trailer[6] = {1, 0, 4, uint8_t(formatIndex), 0, 0};
  std::memcpy(record.data() + s + 258, trailer, 6);
}

// Raw-proxy record (format byte = formatIndex): a picture of gradients whose
// first pixel carries the three format bytes.
inline Bytes rawRecord(int formatIndex, uint64_t offset, const std::string& path, uint8_t formatByte = 0) {
  const ProxySize ps = rawProxySize(formatIndex);
  const size_t s = size_t(ps.width) * ps.height * 3;
  Bytes r(s + kTailBytes);
  for (int y = 0; y < ps.height; ++y)
    for (int x = 0; x < ps.width; ++x) {
      uint8_t* p = r.data() + (size_t(y) * ps.width + x) * 3;
      p[0] = uint8_t(x * 255 / ps.width);
      p[1] = uint8_t(y * 255 / ps.height);
      p[2] = uint8_t((x + y) & 0xFF);
    }
  const uint8_t fb = formatByte ? formatByte : uint8_t(formatIndex);
  r[0] = r[1] = r[2] = fb;
  writeTail(r, s, offset, path, formatIndex);
  return r;
}

// Compressed-form record: a ProxyHeader naming proxySize bytes (header
// included) of which the coded part is filler, so it serves the reference path
// but not a proxy decode.
inline Bytes compressedRecord(int formatIndex, uint64_t offset, const std::string& path, int proxyBytes = 4000,
                              uint8_t formatByte = 0) {
  const size_t s = proxyBytes < 16 ? 16 : size_t(proxyBytes);
  Bytes r(s + kTailBytes);
  for (size_t i = 16; i < s; ++i) r[i] = uint8_t(i * 37 + 11);
  const uint8_t fb = formatByte ? formatByte : uint8_t(0x10 + formatIndex);
  r[0] = r[1] = r[2] = fb;
  r[3] = 1;
  r[4] = 0;
  r[5] = 2;
  const int w = formatIndex == 2 || formatIndex == 4 ? 320 : 480, h = formatIndex == 2 || formatIndex == 4 ? 180 : 270;
  r[6] = uint8_t((w + 7) / 8);
  r[7] = uint8_t((h + 7) / 8);
  put16(r.data() + 8, w);
  put16(r.data() + 10, h);
  put32(r.data() + 12, uint32_t(proxyBytes));
  writeTail(r, s, offset, path, formatIndex);
  return r;
}

// A reference file: `lead` bytes of filler, the frame, a little filler after it.
inline uint64_t writeReferenceFile(const std::string& path, const Bytes& frame, size_t lead = 12345) {
  std::ofstream out(path, std::ios::binary);
  Bytes filler(lead, 0x77);
  out.write(reinterpret_cast<const char*>(filler.data()), std::streamsize(filler.size()));
  out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  out.write(reinterpret_cast<const char*>(filler.data()), std::streamsize(std::min<size_t>(lead, 100)));
  return lead;
}

}  // namespace reftest
