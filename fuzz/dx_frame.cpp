// Fuzz target: one decompressed frame.  The first bytes choose the input and
// output headers and the fidelity flags; the rest is the input (a frame,
// tiled to the format's frame size or taken as it is, or a ReferenceRecord that
// may point at a reference file holding a frame made of the same bytes).  The
// input and output buffers are exactly as large as their headers say, so any
// access outside them is reported.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "decompress/decompress.h"
#include "dvcprohd/dvcprohd.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
};

const int kHeights[] = {1080, 720, 540, 360, 270, 180, 135, 90, 1};
const int kWidths[] = {1920, 1280, 1440, 960, 640, 480, 720, 320, 240, 160};

std::string referencePath() {
  static std::string path = [] {
    char name[] = "/tmp/tsr_fuzz_dx_XXXXXX.tsrn";
    int fd = mkstemps(name, 5);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

// bytes copies of pattern, end to end.
void tile(std::vector<uint8_t>& out, const std::vector<uint8_t>& pattern, size_t bytes) {
  out.resize(bytes);
  size_t done = std::min(bytes, pattern.size());
  std::memcpy(out.data(), pattern.data(), done);
  while (done < bytes) {
    const size_t n = std::min(done, bytes - done);
    std::memcpy(out.data() + done, out.data(), n);
    done += n;
  }
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tsr;
  static tsr::CodecInstance* inst = [] {
    // No outside decoder: the Green level (reached through autoQuality) fails fast.
    static char empty[] = "/tmp/tsr_fuzz_dx_filtersXXXXXX";
    if (mkdtemp(empty)) setenv("TESSARON_GREEN_FILTERS", empty, 1);
    unsetenv("TESSARON_GREEN_DECODER");
    dv::CodecTablesInit();
    return new tsr::CodecInstance;
  }();
  inst->lastSettingsReload = INT64_MAX / 2;  // flags come from the input, not the registry

  Reader r{data, size};
  const uint8_t mode = r.byte();
  const uint8_t flags = r.byte();
  const uint8_t geometry = r.byte();
  const uint16_t rawWidth = r.word();
  const uint16_t rawHeight = r.word();
  const uint32_t offsetLow = uint32_t(r.word()) | (uint32_t(r.word()) << 16);

  CodecSettings& s = codecSettings();
  const int levelPick = flags & 3;  // blue, yellow, red (Green needs an outside decoder)
  s.blue = levelPick == 0;
  s.green = 0;
  s.yellow = levelPick == 1 || levelPick == 3;
  s.red = levelPick == 2 || (levelPick == 3 && (flags & 0x80));
  s.rotate180 = (flags >> 2) & 1;
  s.suppressRecomp = (flags >> 3) & 1;
  s.markFidelity = (flags >> 4) & 1;
  s.burnTimecode = (flags >> 5) & 1;
  s.burnSourceFile = (flags >> 6) & 1;
  s.autoQuality = (mode >> 7) & 1;

  // Geometry: plausible sizes mostly, any small size sometimes.
  const int srcHeight = (geometry & 0x80) ? int(int16_t(rawHeight)) : kHeights[(geometry >> 4) & 1];
  int dstW = kWidths[rawWidth % 10], dstH = kHeights[(rawHeight >> 4) % 9];
  if (geometry & 0x40) dstW = 1 + rawWidth % 2000, dstH = 1 + (rawHeight >> 4) % 1200;
  if (geometry & 0x20) dstH = -dstH;
  const int bitCounts[] = {24, 32, 16, 8};
  const int bitCount = bitCounts[geometry & 3];
  if (size_t(dstW) * size_t(dstH < 0 ? -dstH : dstH) > 1920u * 1200u) return 0;

  const std::vector<uint8_t> payload(r.p, r.p + r.n);
  std::vector<uint8_t> input;
  switch (mode & 3) {
    case 0:
    case 1: {  // a frame of the format the height names, tiled from the payload
      if (payload.empty()) return 0;
      const int f = srcHeight == 720 || srcHeight == -720 ? 2 : 1;
      size_t bytes = size_t(dv::FormatTable[(payload[0] & 0x80) ? f + 2 : f].frameBytes);
      if (mode & 1) bytes -= (mode >> 2) & 0x1F;  // sometimes a little short
      tile(input, payload, bytes);
      if (input.size() > 2 && input[0] == input[1] && input[1] == input[2]) input[2] ^= 0xFF;
      break;
    }
    case 2:  // the payload exactly as given (records, short frames)
      input = payload;
      break;
    case 3: {  // a ReferenceRecord naming the fuzz reference file
      const int f = 1 + ((mode >> 2) & 3);
      const uint8_t format = uint8_t(((mode >> 4) & 1 ? 0x10 : 0) + f);
      std::vector<uint8_t> frame;
      tile(frame, payload.empty() ? std::vector<uint8_t>{0} : payload, size_t(dv::FormatTable[f].frameBytes));
      {
        std::ofstream out(referencePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
      }
      const size_t proxyBytes = (format & 0x10) ? 2048 : size_t(dv::FormatTable[f].proxyWidth) *
                                                             size_t(dv::FormatTable[f].proxyHeight) * 3;
      input.assign(proxyBytes + 264, 0);
      for (size_t i = 0; i < proxyBytes && !payload.empty(); ++i) input[i] = payload[(i * 7) % payload.size()];
      input[0] = input[1] = input[2] = format;
      if (format & 0x10) {
        const uint32_t sz = uint32_t(proxyBytes) + (offsetLow & 0x100 ? (offsetLow >> 24) : 0);
        std::memcpy(&input[12], &sz, 4);
      }
      const uint32_t m0 = le32(&input[1960]) ^ 0x6B1D47E3u, m1 = le32(&input[1964]) ^ 0x6B1D47E3u;
      const uint32_t lo = (offsetLow & 0xFF) ^ m0, hi = 0 ^ m1;
      std::memcpy(&input[proxyBytes], &lo, 4);
      std::memcpy(&input[proxyBytes + 4], &hi, 4);
      const std::string path = referencePath();
      std::memcpy(&input[proxyBytes + 8], path.data(), path.size());
      break;
    }
  }
  if (input.empty()) return 0;

  // Exactly-sized buffers, so that any access past them is caught.
  std::vector<uint8_t> in(input);
  const int bpp = bitCount / 8 ? bitCount / 8 : 1;
  size_t pitch = size_t(dstW) * size_t(bpp);
  if (bpp == 3) pitch = (pitch + 3) & ~size_t(3);
  std::vector<uint8_t> out(pitch * size_t(dstH < 0 ? -dstH : dstH));

  vfw::BITMAPINFOHEADER src{}, dst{};
  src.biSize = dst.biSize = 40;
  src.biWidth = 1920;
  src.biHeight = srcHeight;
  src.biCompression = vfw::FOURCC_TSRN;
  src.biSizeImage = uint32_t(in.size());
  dst.biWidth = dstW;
  dst.biHeight = dstH;
  dst.biBitCount = uint16_t(bitCount);
  dst.biSizeImage = uint32_t(out.size());
  vfw::ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpSrc = in.data();
  ex.lpbiDst = &dst;
  ex.lpDst = out.data();
  if (DX(inst, &ex) != vfw::ICERR_OK) __builtin_trap();
  return 0;
}
