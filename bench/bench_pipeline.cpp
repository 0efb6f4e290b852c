// Decode pipeline timings: one 1080/60 frame through FrameDecode (segment
// decoders on the worker team, then the stretch stage) at Blue into a 1920 x
// 1080 32-bit output and at Yellow into 960 x 540, with one worker and with
// every processor; and the stretch stage alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compress/compress.h"
#include "picture/buffers.h"
#include "decompress/frame_decode.h"
#include "picture/stretch.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

#if TSR_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <cstring>
#endif

namespace {

using namespace tsr;

// A 1080/60 frame made by the codec's own encoder from a busy synthetic picture.
const std::vector<uint8_t>& frame1080() {
  // Encoded once, on the first call, and shared by the decode benchmarks and the FFmpeg ones, so
  // both sides decode the same bytes.
  static std::vector<uint8_t> frame = [] {
    dv::CodecTablesInit();
    const int w = 1920, h = 1080;
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Each channel takes its noise from different bits of the one random value, so the three
        // do not move together.
        seed = seed * 1664525u + 1013904223u;
        uint8_t* p = &picture[(size_t(y) * w + x) * 4];
        // The sum may pass 255 and wrap: 254 + 15 = 269 is stored as 13. That only makes the
        // picture busier. The third channel peaks at 63 * 3 + 15 = 204 and cannot wrap.
        p[0] = uint8_t((x * 255) / w + ((seed >> 24) & 15));
        p[1] = uint8_t((y * 255) / h + ((seed >> 16) & 15));
        p[2] = uint8_t(((x ^ y) & 0x3F) * 3 + ((seed >> 8) & 15));
        p[3] = 0;
      }
    // Entry 1 of the format table gives the size of the coded frame, and the same index is passed
    // to encodeFrame below.
    std::vector<uint8_t> out(size_t(dv::FormatTable[1].frameBytes));
    std::vector<uint8_t> temp(picture::kTempBufferBytes);
    compress::encodeFrame(out.data(), temp.data(), picture.data(), w, h, 1, 4, false, true);
    return out;
  }();
  return frame;
}

// Keeps the two calls together and in this order, so that CodecTablesInit runs after each change
// of the worker count. Benchmarks call it with their argument first and with 0 when done.
void useWorkers(int n) {
  platform::setWorkerCountOverride(n);
  dv::CodecTablesInit();
}

void decodeBench(benchmark::State& state, int width, int height, bool fullQuality) {
  // Fetched ahead of useWorkers and the loop, so the one-time encoding is not part of any timing.
  const auto& frame = frame1080();
  useWorkers(int(state.range(0)));
  // Rows of 32-bit pixels are always a multiple of four bytes, so width * height * 4 is exact:
  // 8294400 bytes at 1920 x 1080.
  std::vector<uint8_t> temp(picture::kTempBufferBytes), out(size_t(width) * height * 4);
  // Zeroing matters for the output header: its biCompression is never assigned and stays 0, which
  // is BI_RGB.
  vfw::BITMAPINFOHEADER in{}, oh{};
  in.biSize = oh.biSize = 40;
  in.biWidth = 1920;
  in.biHeight = 1080;
  in.biCompression = vfw::FOURCC_dvh1;
  oh.biWidth = width;
  oh.biHeight = height;
  oh.biBitCount = 32;
  for (auto _ : state) {
    if (decompress::FrameDecode(&oh, out.data(), &in, frame.data(), frame.size(), temp.data(), temp.size(), false,
                                fullQuality, false) != decompress::DecodeResult::kDone)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Read before the reset below, so the counter shows the workers this run had.
  state.counters["workers"] = dv::WorkerCount();
  // A kIsRate counter is divided by the elapsed time when reported, which turns the iteration
  // count into frames per second.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  useWorkers(0);
}

void BM_Blue1080To1920x1080x32(benchmark::State& state) { decodeBench(state, 1920, 1080, true); }
void BM_Yellow1080To960x540x32(benchmark::State& state) { decodeBench(state, 960, 540, false); }

// Times the stretch without any decoding: the source is a flat buffer of the value 90, and the
// parameters are filled once and reused by each iteration.
void BM_StretchBlue1080(benchmark::State& state) {
  useWorkers(int(state.range(0)));
  std::vector<uint8_t> src(picture::kTempBufferBytes, 90), dst(picture::kTempBufferBytes);
  picture::StretchParams p;
  p.destination = dst.data();
  p.source = src.data();
  p.width = 1920;
  p.height = 1080;
  p.bytesPerPixel = 4;
  p.formatIndex = 1;
  p.stretch = true;
  for (auto _ : state) {
    picture::runStretch(p);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["workers"] = dv::WorkerCount();
  useWorkers(0);
}

// Arg 1 = one worker; arg 0 = every processor (the affinity mask, at most 8).
BENCHMARK(BM_Blue1080To1920x1080x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Yellow1080To960x540x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StretchBlue1080)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#if TSR_HAVE_AV
// The same frame through libavcodec's DV decoder and swscale to a BGRA output
// of the same size (bilinear), one thread or every processor.
void ffmpegBench(benchmark::State& state, int width, int height) {
  const auto& frame = frame1080();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no DV decoder in libavcodec");
    return;
  }
  // Argument 1 means one thread. Otherwise the processor count is limited to 1..8, so 12
  // processors give 8 threads, the same limit as on the codec's side.
  ctx->thread_count = state.range(0) == 1 ? 1 : std::clamp(platform::affinityProcessorCount(), 1, 8);
  ctx->thread_type = FF_THREAD_SLICE;  // one frame in, one picture out
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("cannot open the DV decoder");
    avcodec_free_context(&ctx);
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  // libavcodec requires zeroed padding after the input because its bit readers may read past the
  // end, so the frame is copied into a larger buffer.
  std::vector<uint8_t> data(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(data.data(), frame.data(), frame.size());
  std::vector<uint8_t> out(size_t(width) * height * 4);
  SwsContext* sws = nullptr;
  for (auto _ : state) {
    // The packet only borrows the vector's memory and has no buffer reference of its own, so
    // freeing the packet leaves the data alone.
    pkt->data = data.data();
    pkt->size = int(frame.size());
    if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
      state.SkipWithError("decode failed");
      break;
    }
    // The scaler needs the decoded size and pixel format, which are known only once a picture has
    // come out. It is made in the first iteration and then reused.
    if (!sws)
      sws = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), width, height, AV_PIX_FMT_BGRA,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[1] = {out.data()};
    int stride[1] = {width * 4};
    sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
    av_frame_unref(pic);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // Accepts null, which is what sws still is if the first decode failed.
  sws_freeContext(sws);
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
void BM_FfmpegTo1920x1080x32(benchmark::State& state) { ffmpegBench(state, 1920, 1080); }
void BM_FfmpegTo960x540x32(benchmark::State& state) { ffmpegBench(state, 960, 540); }
BENCHMARK(BM_FfmpegTo1920x1080x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegTo960x540x32)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
