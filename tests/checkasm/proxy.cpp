// The proxy scaler's and the proxy decoder's tables (picture/proxy_dsp.h,
// record/proxy_decoder_dsp.h), through the whole scaler and decoder under the
// CPU mask (their rows depend on plans the stages make).
#include <cstdlib>
#include <vector>

#include "checkasm.h"
#include "picture/proxy_dsp.h"
#include "picture/proxy_scaler.h"
#include "record/proxy.h"
#include "record/proxy_decoder_dsp.h"

namespace {

using namespace checkasm;

int pitchOf(int width, int bpp) { return bpp == 3 ? (width * 3 + 3) & ~3 : width * bpp; }

// The proxy kernels, through proxyScaler and decodeProxy with the scalar entries
// and with those of the instruction set under test.  Sources are exactly as large as their rows (a last
// row with no padding ends the buffer), outputs are pre-filled so that bytes the
// reference leaves alone (row padding) must be left alone too.

struct ScalerCase {
  int dstWidth, dstHeight, srcWidth, srcHeight, bits;
  bool rotate;
};

std::string checkProxyScaler(std::mt19937& rng, int pattern, const Isa& isa, const std::vector<ScalerCase>& cases) {
  for (const ScalerCase& c : cases) {
    const size_t srcPitch = (size_t(c.srcWidth) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> src(srcPitch * size_t(c.srcHeight - 1) + size_t(c.srcWidth) * 3);
    for (auto& b : src) b = value8(rng, pattern);
    const size_t dstPitch = size_t(pitchOf(c.dstWidth, c.bits / 8));
    const size_t bytes = dstPitch * size_t(std::abs(c.dstHeight));
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(bytes, 0x5A), std::vector<uint8_t>(bytes, 0x5A)};
    for (int s = 0; s < 2; ++s) {
      CpuMask mask(s == 0 ? 0u : isa.flags);
      tsr::picture::proxyScaler(out[s].data(), src.data(), c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, c.bits, 3,
                                c.rotate, false);
    }
    if (std::string d = firstByteDifference(out[0], out[1]); !d.empty())
      return std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + " to " + std::to_string(c.dstWidth) +
             "x" + std::to_string(c.dstHeight) + "x" + std::to_string(c.bits) + (c.rotate ? " rotated" : "") + ": " + d;
  }
  return "";
}

// Outputs 720 wide or wider and reductions: one source pixel per output pixel.
const std::vector<ScalerCase> kNearestCases = {
    {1920, 1080, 480, 270, 32, false}, {1920, -1080, 480, 270, 24, true}, {720, 480, 480, 270, 24, false},
    {240, 135, 480, 270, 32, true},    {1, 1, 1, 1, 32, false},           {1, -9, 1, 4, 24, true},
    {800, 3, 1, 2, 24, true},          {801, -3, 1, 2, 32, false},        {1001, 7, 333, 5, 32, true},
    {999, -9, 41, 3, 24, false},       {13, 11, 17, 9, 24, true},         {3, 2, 5, 5, 32, false},
    {3, 2, 4, 3, 24, false},           {2000, 2, 4, 2, 32, true},         {4, 4, 4, 4, 24, true}};
// Outputs wider than the source and narrower than 720: two by two source pixels each.
const std::vector<ScalerCase> kBilinearCases = {
    {640, 360, 480, 270, 32, false}, {640, -360, 480, 270, 24, true}, {719, 5, 718, 3, 32, true},
    {7, -5, 1, 3, 24, true},         {2, 1, 1, 1, 32, false},         {9, 13, 2, 2, 24, false},
    {33, 9, 31, 20, 24, true},       {100, 1, 99, 1, 32, false},      {5, 7, 3, 1, 24, true},
    {11, 3, 4, 9, 32, true},         {13, -2, 4, 2, 24, false},       {715, 301, 5, 300, 24, false}};

// The proxy decoder's vector entries (its own chunk reader and the pixels written
// 8 at a time) against the reference (the shared block decoder, pixel by pixel):
// records of coded ProxyBlocks with random DC bytes, quantiser indexes and
// chunks of random code bits (codes of every kind, cut codes at chunk ends,
// coefficients of any size, so the pixels saturate both ways), the last chunks
// ending the record, at geometries whose last block column is cut by the row's end.
std::string checkProxyDecode(std::mt19937& rng, int pattern, const Isa& isa) {
  struct Geometry {
    int width, height;
  };
  static const Geometry geometries[] = {{17, 9}, {8, 8}, {1, 1}, {24, 16}, {5, 3}, {61, 23}, {480, 40}};
  for (const Geometry& g : geometries) {
    const int columns = (g.width + 7) / 8, rows = (g.height + 7) / 8;
    std::vector<uint8_t> record(16, 0);
    record[4] = 0;
    record[5] = 2;
    record[6] = uint8_t(columns);
    record[7] = uint8_t(rows);
    record[8] = uint8_t(g.width), record[9] = uint8_t(g.width >> 8);
    record[10] = uint8_t(g.height), record[11] = uint8_t(g.height >> 8);
    for (int b = 0; b < 3 * columns * rows; ++b) {
      const int dc = pattern == kExtreme ? ((rng() & 1) ? 2047 : -2048) : int(rng() % 4096) - 2048;
      record.push_back(uint8_t(dc & 0xFF));
      record.push_back(uint8_t(((dc >> 8) & 0x0F) | ((rng() % 11) << 4)));
      const int chunks = int(rng() % 4);
      for (int k = 0; k <= chunks; ++k) {
        const int n = k == chunks && rng() % 3 == 0 ? 0 : int(rng() % 13);
        record.push_back(uint8_t(n | (k == chunks ? 0x80 : 0)));
        for (int i = 0; i < n; ++i) record.push_back(value8(rng, pattern));
      }
    }
    const size_t pitch = (size_t(g.width) * 3 + 3) & ~size_t(3);
    const size_t bytes = size_t(rows) * 8 * pitch;
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(bytes, 0x5A), std::vector<uint8_t>(bytes, 0x5A)};
    for (int s = 0; s < 2; ++s) {
      CpuMask mask(s == 0 ? 0u : isa.flags);
      if (!tsr::record::decodeProxy(out[s].data(), bytes, record.data(), record.size())) return "the proxy did not decode";
    }
    if (std::string d = firstByteDifference(out[0], out[1]); !d.empty())
      return std::to_string(g.width) + "x" + std::to_string(g.height) + ": " + d;
  }
  return "";
}

void benchScaler(const Isa& isa, const char* what, int dstWidth, int dstHeight) {
  if (!benchmarking()) return;
  const int srcWidth = 480, srcHeight = 270;
  std::vector<uint8_t> src(size_t(pitchOf(srcWidth, 3)) * srcHeight, 0x40);
  std::vector<uint8_t> out(size_t(pitchOf(dstWidth, 4)) * dstHeight);
  CpuMask mask(isa.flags);
  bench(what, isa, [&] {
    tsr::picture::proxyScaler(out.data(), src.data(), dstWidth, dstHeight, srcWidth, srcHeight, 32, 3, false, false);
  });
}

TEST(CheckasmProxy, ScalerNearest) {
  for (const Isa& isa : offeredIsas()) {
    if (isa.flags)
      forEachPattern("proxy nearest", isa, [&](std::mt19937& rng, int p) { return checkProxyScaler(rng, p, isa, kNearestCases); });
    benchScaler(isa, "proxy nearest 480x270 to 1920x1080x32", 1920, 1080);
  }
}

TEST(CheckasmProxy, ScalerBilinear) {
  for (const Isa& isa : offeredIsas()) {
    if (isa.flags)
      forEachPattern("proxy bilinear", isa, [&](std::mt19937& rng, int p) { return checkProxyScaler(rng, p, isa, kBilinearCases); });
    benchScaler(isa, "proxy bilinear 480x270 to 640x360x32", 640, 360);
  }
}

TEST(CheckasmProxy, Decode) {
  forEachVersion(&tsr::record::proxyDecoderDspInit, [](const tsr::record::ProxyDecoderDsp& d) { return d.writeBlocks; },
                 [](const Isa& isa, const tsr::record::ProxyDecoderDsp&) {
                   if (isa.flags)
                     forEachPattern("proxy decode", isa, [&](std::mt19937& rng, int p) { return checkProxyDecode(rng, p, isa); });
                 });
}

}  // namespace
