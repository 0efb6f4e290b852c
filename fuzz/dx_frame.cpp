// Fuzz target: one decompressed frame.  The first bytes choose the input and
// output headers and the fidelity flags; the rest is the input (a frame,
// tiled to the format's frame size or taken as it is, or a ReferenceRecord that
// may point at a reference file holding a frame made of the same bytes).  A
// tiled frame has the payload in the first DIF sequence of every channel and
// quiet blocks elsewhere, or (geometry bits 2-3 both set) the payload all over.
// The input and output buffers are exactly as large as their headers say, so
// any access outside them is reported.
//
// One decode worker: the frame's team runs the same code with one member as
// with eight, and eight only add the scheduling's cost under the sanitizer.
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
#include "platform/platform.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"
#include "kept_buffer.h"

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

// bytes copies of pattern (not empty), end to end.
void tile(uint8_t* out, const std::vector<uint8_t>& pattern, size_t bytes) {
  size_t done = std::min(bytes, pattern.size());
  std::memcpy(out, pattern.data(), done);
  while (done < bytes) {
    const size_t n = std::min(done, bytes - done);
    std::memcpy(out + done, out, n);
    done += n;
  }
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tsr;
  static tsr::common::CodecInstance* inst = [] {
    // No outside decoder: the Green level (reached through autoQuality) fails fast.
    static char empty[] = "/tmp/tsr_fuzz_dx_filtersXXXXXX";
    if (mkdtemp(empty)) setenv("TESSARON_GREEN_FILTERS", empty, 1);
    unsetenv("TESSARON_GREEN_DECODER");
    tsr::platform::setWorkerCountOverride(1);
    dv::CodecTablesInit();
    return new tsr::common::CodecInstance;
  }();
  inst->lastSettingsReload = INT64_MAX / 2;  // flags come from the input, not the registry

  Reader r{data, size};
  const uint8_t mode = r.byte();
  const uint8_t flags = r.byte();
  const uint8_t geometry = r.byte();
  const uint16_t rawWidth = r.word();
  const uint16_t rawHeight = r.word();
  const uint32_t offsetLow = uint32_t(r.word()) | (uint32_t(r.word()) << 16);

  settings::CodecSettings& s = settings::codecSettings();
  // Blue, Yellow, Red (Green needs an outside decoder).  Blue decodes every
  // coefficient of the whole frame, some five times the work of the reduced
  // levels: it is one input in eight (level 0 with bit 7), the rest of level 0
  // is Yellow, so the reduced levels' many output forms get their share.
  const int levelPick = flags & 3;
  s.blue = levelPick == 0 && (flags & 0x80);
  s.green = 0;
  s.yellow = (levelPick == 0 && !s.blue) || levelPick == 1 || levelPick == 3;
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

  static KeptBuffer inBuffer, outBuffer;
  static std::vector<uint8_t> frame;
  const std::vector<uint8_t> payload(r.p, r.p + r.n);
  std::vector<uint8_t> input;  // the input when it is not a tiled frame
  uint8_t* in = nullptr;
  size_t inBytes = 0;
  switch (mode & 3) {
    case 0:
    case 1: {  // a frame of the format the height names, tiled from the payload
      if (payload.empty()) return 0;
      const int h = srcHeight == 720 || srcHeight == -720 ? 2 : 1;
      const int f = (payload[0] & 0x80) ? h + 2 : h;
      size_t bytes = size_t(dv::FormatTable[f].frameBytes);
      if (mode & 1) bytes -= (mode >> 2) & 0x1F;  // sometimes a little short
      in = inBuffer.take(bytes);
      inBytes = bytes;
      if ((geometry & 0x0C) == 0x0C) {
        tile(in, payload, bytes);
      } else {
        // The payload in the first DIF sequence of each channel, the rest
        // quiet: 0x66 makes every block a DC coefficient and an end of block,
        // so that the frame costs a fraction of a dense one and the payload's
        // segments still land in every channel, beside quiet neighbours.
        std::memset(in, 0x66, bytes);
        const size_t channel = size_t(dv::channelBytes(f));
        const size_t sequence = channel / size_t(dv::sequencesPerChannel(f));
        for (size_t at = 0; at < bytes; at += channel) tile(in + at, payload, std::min(sequence, bytes - at));
      }
      if (bytes > 2 && in[0] == in[1] && in[1] == in[2]) in[2] ^= 0xFF;
      break;
    }
    case 2:  // the payload exactly as given (records, short frames)
      input = payload;
      break;
    case 3: {  // a ReferenceRecord naming the fuzz reference file
      const int f = 1 + ((mode >> 2) & 3);
      const uint8_t format = uint8_t(((mode >> 4) & 1 ? 0x10 : 0) + f);
      frame.resize(size_t(dv::FormatTable[f].frameBytes));
      tile(frame.data(), payload.empty() ? std::vector<uint8_t>{0} : payload, frame.size());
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
  if (!in) {
    if (input.empty()) return 0;
    inBytes = input.size();
    in = inBuffer.take(inBytes);
    std::memcpy(in, input.data(), inBytes);
  }

  // Buffers exactly as large as their headers say, so that any access past them is caught.
  const int bpp = bitCount / 8 ? bitCount / 8 : 1;
  size_t pitch = size_t(dstW) * size_t(bpp);
  if (bpp == 3) pitch = (pitch + 3) & ~size_t(3);
  const size_t outBytes = pitch * size_t(dstH < 0 ? -dstH : dstH);
  uint8_t* out = outBuffer.take(outBytes);

  vfw::BITMAPINFOHEADER src{}, dst{};
  src.biSize = dst.biSize = 40;
  src.biWidth = 1920;
  src.biHeight = srcHeight;
  src.biCompression = vfw::FOURCC_TSRN;
  src.biSizeImage = uint32_t(inBytes);
  dst.biWidth = dstW;
  dst.biHeight = dstH;
  dst.biBitCount = uint16_t(bitCount);
  dst.biSizeImage = uint32_t(outBytes);
  vfw::ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpSrc = in;
  ex.lpbiDst = &dst;
  ex.lpDst = out;
  if (decompress::DX(inst, &ex) != vfw::ICERR_OK) __builtin_trap();
  return 0;
}
