// Frame encoder speed: encodeFrame for 1080/60 from a 1920x1080 24-bit picture
// (narrowing included) at one worker and at all workers, beside FFmpeg's
// dvvideo encoder on the same picture in the same run (its scaler to
// 1280x1080 yuv422p included). At exit the throughput ratios are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

#if TSR_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

// Both encoders start from a picture of this size. A row is 1920 * 3 = 5760 bytes, already a
// multiple of four, so the rows need no padding.
constexpr int kWidth = 1920, kHeight = 1080;

// A picture with smooth gradients, edges and fine texture, 24-bit B, G, R, bottom-up.
const std::vector<uint8_t>& picture() {
  // Built on the first call and kept, so both encoders and both thread counts work on identical
  // bytes.
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(size_t(kWidth) * kHeight * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // A linear congruential step that wraps modulo 2^32. The fixed seed gives the same picture
        // in every run.
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0..15, so the grain is -8..7. The low bits of such a generator
        // repeat after short periods and would show as a pattern.
        const int grain = int(seed >> 28) - 8;
        const double r = std::hypot(x - 900.0, y - 500.0);
        const int ring = int(127 + 100 * std::sin(r / 9.0));
        const int block = ((x / 160 + y / 120) & 1) ? 200 : 40;
        uint8_t* px = &v[(size_t(y) * kWidth + x) * 3];
        // Clamping has to come before the narrowing: at x = 0 with grain -8 the sum is -8, which
        // as a byte would become 248.
        px[0] = uint8_t(std::clamp(x * 255 / kWidth + grain, 0, 255));
        // The left half shows the rings (27..227 before grain), the right half the 160 x 120
        // checker with its hard edges.
        px[1] = uint8_t(std::clamp((x < kWidth / 2 ? ring : block) + grain, 0, 255));
        px[2] = uint8_t(std::clamp(y * 255 / kHeight + grain, 0, 255));
      }
    return v;
  }();
  return p;
}

int allThreads() { return std::clamp(tsr::platform::affinityProcessorCount(), 1, tsr::dv::kWorkerSlots); }

// Never destroyed: the ratio printer reads it at exit.
std::map<std::string, double>& framesPerSecond() {
  static auto* m = new std::map<std::string, double>;
  return *m;
}

// Keeps the best rate seen for a benchmark (repetitions and short calibration runs
// call it several times).
void record(benchmark::State& state, const std::string& name, double seconds) {
  // Guards the division below against runs that timed nothing.
  if (state.iterations() == 0 || seconds <= 0) return;
  const double fps = double(state.iterations()) / seconds;
  state.counters["fps"] = fps;
  // Argument 0 is replaced by the real thread count, so the key (say "ffmpeg/8") is the one the
  // ratio printer builds. A new key starts at 0.0, so the first rate always replaces it.
  double& best = framesPerSecond()[name + "/" + std::to_string(state.range(0) == 0 ? allThreads() : int(state.range(0)))];
  best = std::max(best, fps);
}

// The override is set before CodecTablesInit, and the same pair runs again with 0 at the end, so
// that this run's worker count does not carry over to the next benchmark.
void BM_EncodeFrame1080_60(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
  tsr::platform::setWorkerCountOverride(threads);
  tsr::dv::CodecTablesInit();
  std::vector<uint8_t> frame(480000), temp(8294400);
  // Fetched before the clock starts, since the first call computes a hypot and a sine for each
  // pixel.
  const auto& pic = picture();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = tsr::compress::encodeFrame(frame.data(), temp.data(), pic.data(), kWidth, kHeight, 1, 3, false, true) ==
              tsr::compress::EncodeResult::kDone;
    if (!ok) state.SkipWithError("encodeFrame failed");
    benchmark::DoNotOptimize(frame.data());
  }
  record(state, "tessaron", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  tsr::platform::setWorkerCountOverride(0);
  tsr::dv::CodecTablesInit();
}
// Real time is needed because the library otherwise goes by the main thread's CPU time, which
// leaves out work done on other threads.
BENCHMARK(BM_EncodeFrame1080_60)->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Unit(benchmark::kMillisecond)->UseRealTime();

#if TSR_HAVE_AV
void BM_FfmpegDvvideo1080_60(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no dvvideo encoder");
    return;
  }
  ctx->width = 1280;
  ctx->height = 1080;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P;
  // Seconds per frame, the reciprocal of the frame rate below. The dvvideo encoder picks its DV
  // profile from the size, pixel format and time base together, so these must agree.
  ctx->time_base = AVRational{1001, 30000};
  ctx->framerate = AVRational{30000, 1001};
  ctx->thread_count = threads;
  // Slice threads divide a single frame, so each frame sent yields its packet at once, as the send
  // and receive pair in the loop expects.
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("dvvideo would not open");
    return;
  }
  // Only the encoder is given the thread count; sws_getContext takes none.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, 1280, 1080, AV_PIX_FMT_YUV422P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
  AVFrame* f = av_frame_alloc();
  f->width = 1280;
  f->height = 1080;
  f->format = AV_PIX_FMT_YUV422P;
  // Width, height and format must be set before this call, which sizes the planes from them.
  av_frame_get_buffer(f, 32);
  AVPacket* pkt = av_packet_alloc();
  const auto& pic = picture();
  // Bottom-up rows, as the host hands them to us.
  const uint8_t* src[1] = {pic.data() + size_t(kHeight - 1) * kWidth * 3};
  // With a negative stride swscale starts at the last stored row, 1079 * 5760 = 6215040 bytes in,
  // and steps backwards, which turns the picture upright.
  const int srcStride[1] = {-kWidth * 3};
  int64_t pts = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The encoder may still hold a reference to the planes of the previous frame; this gives the
    // frame its own copy in that case, before sws_scale writes into it.
    av_frame_make_writable(f);
    sws_scale(sws, src, srcStride, 0, kHeight, f->data, f->linesize);
    f->pts = pts++;
    if (avcodec_send_frame(ctx, f) < 0 || avcodec_receive_packet(ctx, pkt) < 0) {
      state.SkipWithError("dvvideo encode failed");
      break;
    }
    benchmark::DoNotOptimize(pkt->data);
    av_packet_unref(pkt);
  }
  record(state, "ffmpeg", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  av_packet_free(&pkt);
  av_frame_free(&f);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_FfmpegDvvideo1080_60)->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Throughput ratios of the run, printed once the benchmarks are done.
const bool kRatioPrinter = [] {
  // Registered during static initialisation and run at normal exit, after the benchmarks have
  // filled the map.
  std::atexit([] {
    auto& m = framesPerSecond();
    for (int threads : {1, allThreads()}) {
      const std::string t = "/" + std::to_string(threads);
      // Both sides must have run, so a filter that leaves one out prints no ratio. Testing with
      // count avoids operator[], which would insert a rate of 0.
      if (m.count("tessaron" + t) && m.count("ffmpeg" + t))
        std::printf("encode 1080/60, %d thread(s): tessaron %.1f fps, ffmpeg dvvideo %.1f fps, ratio %.2fx\n", threads,
                    m["tessaron" + t], m["ffmpeg" + t], m["tessaron" + t] / m["ffmpeg" + t]);
    }
  });
  return true;
}();

}  // namespace
