// Red level timings: the proxy picture of a 1920 x 1080 record (480 x 270,
// coded by the codec's own proxy encoder) decoded and drawn into a 1920 x 1080
// 32-bit output (nearest neighbour), into 640 x 360 (bilinear) and into
// 1920 x 1080 24-bit top-down with rotate180; decoding and scaling alone.
// No FFmpeg counterpart: the Red level has none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "compress/proxy_encoder.h"
#include "picture/proxy_scaler.h"
#include "record/proxy.h"
#include "dvcprohd/dvcprohd.h"

namespace {

using namespace tsr;

// A quarter of 1920 x 1080 in each direction.
constexpr int kProxyWidth = 480, kProxyHeight = 270;
// The capacity passed to decodeProxy, shared by the cached picture and the timed loops.
constexpr size_t kDecodedBytes = 576000;

// Makes the coded proxy once: synthetic picture, reduction to 480 x 270, then the proxy encoder.
// An empty vector marks a failed encoding, and since the result is cached, each caller has to test
// for it.
const std::vector<uint8_t>& proxyRecord() {
  static std::vector<uint8_t> record = [] {
    dv::CodecTablesInit();
    const int w = 1920, h = 1080;
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    uint32_t seed = 777;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint8_t* p = &picture[(size_t(y) * w + x) * 4];
        // The noise may carry the sum past 255, where it wraps: 254 + 31 = 285 is stored as 29.
        p[0] = uint8_t((x * 255) / w + ((seed >> 24) & 31));
        p[1] = uint8_t((y * 255) / h + ((seed >> 16) & 31));
        p[2] = uint8_t(((x ^ y) & 0x3F) * 3 + ((seed >> 8) & 15));
        p[3] = 0;
      }
    std::vector<uint8_t> reduced(size_t(kProxyWidth) * kProxyHeight * 4);
    compress::reducePicture(reduced.data(), picture.data(), kProxyWidth, kProxyHeight, w, h, 4);
    // One MiB of room for the coded proxy. The vector is not cut to the coded length, so the
    // decoder is handed all 1048576 bytes, zeros after the coded part.
    std::vector<uint8_t> out(1 << 20);
    if (compress::encodeProxy(out.data(), out.size(), reduced.data(), kProxyWidth, kProxyHeight, 4, 1) !=
        compress::ProxyResult::kDone)
      out.clear();
    return out;
  }();
  return record;
}

const std::vector<uint8_t>& decodedProxy() {
  static std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> p(kDecodedBytes);
    const auto& r = proxyRecord();
    // A failed encoding and a failed decoding both end as an empty picture; the emptiness test
    // comes first, so the decoder is not run without a record.
    if (r.empty() || !record::decodeProxy(p.data(), p.size(), r.data(), r.size())) p.clear();
    return p;
  }();
  return picture;
}

// Decode and scale, as the Red level does for each frame of a compressed proxy.
void BM_Red1080Proxy(benchmark::State& state, int w, int h, int bits, bool rotate) {
  const auto& record = proxyRecord();
  if (record.empty()) return state.SkipWithError("the proxy encoder failed");
  // Rows are rounded up to four bytes as in a DIB: 5 pixels of 24 bits take 15 bytes and are
  // stored in 16. A negative height means top-down, so its magnitude gives the row count.
  std::vector<uint8_t> decoded(kDecodedBytes), out(size_t((w * bits / 8 + 3) & ~3) * size_t(h < 0 ? -h : h));
  for (auto _ : state) {
    record::decodeProxy(decoded.data(), decoded.size(), record.data(), record.size());
    picture::proxyScaler(out.data(), decoded.data(), w, h, kProxyWidth, kProxyHeight, bits, 3, rotate, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Red1080Proxy, To1920x1080x32, 1920, 1080, 32, false)->Unit(benchmark::kMillisecond);
// The height of -1080 asks for top-down rows, and the buffer still holds 1080 of them.
BENCHMARK_CAPTURE(BM_Red1080Proxy, To1920x1080x24TopDownRotated, 1920, -1080, 24, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Red1080Proxy, To640x360x32, 640, 360, 32, false)->Unit(benchmark::kMillisecond);

// Decoding alone. Together with BM_ProxyScaler it shows how the time of BM_Red1080Proxy divides
// between its two steps.
void BM_ProxyDecode(benchmark::State& state) {
  const auto& record = proxyRecord();
  if (record.empty()) return state.SkipWithError("the proxy encoder failed");
  std::vector<uint8_t> decoded(kDecodedBytes);
  for (auto _ : state) {
    record::decodeProxy(decoded.data(), decoded.size(), record.data(), record.size());
    benchmark::DoNotOptimize(decoded.data());
  }
}
BENCHMARK(BM_ProxyDecode)->Unit(benchmark::kMicrosecond);

void BM_ProxyScaler(benchmark::State& state, int w, int h, int bits, bool rotate) {
  // Decoded once and cached, so the loop below times nothing but the scaler.
  const auto& decoded = decodedProxy();
  if (decoded.empty()) return state.SkipWithError("the proxy did not decode");
  std::vector<uint8_t> out(size_t((w * bits / 8 + 3) & ~3) * size_t(h < 0 ? -h : h));
  for (auto _ : state) {
    picture::proxyScaler(out.data(), decoded.data(), w, h, kProxyWidth, kProxyHeight, bits, 3, rotate, false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_ProxyScaler, To1920x1080x32, 1920, 1080, 32, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProxyScaler, To1920x1080x24TopDownRotated, 1920, -1080, 24, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProxyScaler, To640x360x32, 640, 360, 32, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProxyScaler, To640x360x24Rotated, 640, 360, 24, true)->Unit(benchmark::kMicrosecond);
// The only output smaller than the proxy, half of 480 x 270 in each direction; the others enlarge
// it.
BENCHMARK_CAPTURE(BM_ProxyScaler, To240x135x32, 240, 135, 32, false)->Unit(benchmark::kMicrosecond);

}  // namespace
