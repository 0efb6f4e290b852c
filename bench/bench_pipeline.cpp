// Decode pipeline timings: one 1080/60 frame through FrameDecode (segment
// decoders on the worker team, then the stretch stage) at Blue into a 1920 x
// 1080 32-bit output and at Yellow into 960 x 540, with one worker and with
// every processor; and the stretch stage alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "compress/compress.h"
#include "decompress/decompress.h"
#include "decompress/frame_decode.h"
#include "decompress/stretch.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace {

using namespace tsr;

// A 1080/60 frame made by the codec's own encoder from a busy synthetic picture.
const std::vector<uint8_t>& frame1080() {
  static std::vector<uint8_t> frame = [] {
    dv::CodecTablesInit();
    const int w = 1920, h = 1080;
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint8_t* p = &picture[(size_t(y) * w + x) * 4];
        p[0] = uint8_t((x * 255) / w + ((seed >> 24) & 15));
        p[1] = uint8_t((y * 255) / h + ((seed >> 16) & 15));
        p[2] = uint8_t(((x ^ y) & 0x3F) * 3 + ((seed >> 8) & 15));
        p[3] = 0;
      }
    std::vector<uint8_t> out(size_t(dv::FormatTable[1].frameBytes));
    std::vector<uint8_t> temp(kTempBufferBytes);
    encodeFrame(out.data(), temp.data(), picture.data(), w, h, 1, 4, false, true);
    return out;
  }();
  return frame;
}

void useWorkers(int n) {
  platform::setWorkerCountOverride(n);
  dv::CodecTablesInit();
}

void decodeBench(benchmark::State& state, int width, int height, bool fullQuality) {
  const auto& frame = frame1080();
  useWorkers(int(state.range(0)));
  std::vector<uint8_t> temp(kTempBufferBytes), out(size_t(width) * height * 4);
  vfw::BITMAPINFOHEADER in{}, oh{};
  in.biSize = oh.biSize = 40;
  in.biWidth = 1920;
  in.biHeight = 1080;
  in.biCompression = vfw::FOURCC_dvh1;
  oh.biWidth = width;
  oh.biHeight = height;
  oh.biBitCount = 32;
  for (auto _ : state) {
    if (!FrameDecode(&oh, out.data(), &in, frame.data(), frame.size(), temp.data(), temp.size(), false,
                     fullQuality, false))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["workers"] = dv::WorkerCount();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  useWorkers(0);
}

void BM_Blue1080To1920x1080x32(benchmark::State& state) { decodeBench(state, 1920, 1080, true); }
void BM_Yellow1080To960x540x32(benchmark::State& state) { decodeBench(state, 960, 540, false); }

void BM_StretchBlue1080(benchmark::State& state) {
  useWorkers(int(state.range(0)));
  std::vector<uint8_t> src(kTempBufferBytes, 90), dst(kTempBufferBytes);
  StretchParams p;
  p.destination = dst.data();
  p.source = src.data();
  p.width = 1920;
  p.height = 1080;
  p.bytesPerPixel = 4;
  p.formatIndex = 1;
  p.stretch = true;
  for (auto _ : state) {
    runStretch(p);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["workers"] = dv::WorkerCount();
  useWorkers(0);
}

// Arg 1 = one worker; arg 0 = every processor (the affinity mask, at most 8).
BENCHMARK(BM_Blue1080To1920x1080x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Yellow1080To960x540x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StretchBlue1080)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
