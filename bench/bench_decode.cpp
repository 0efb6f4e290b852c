// DVCPRO HD decoding core: coefficient decoding of a segment, inverse DCT per
// block, placement per macroblock, and a whole 1080/60 frame on one thread,
// beside libavcodec's single-threaded decode of the same frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/idct_dsp.h"

#if TSR_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

using namespace tsr::dv;

namespace {

// One 1080/60 frame made by the ffmpeg binary from a synthetic source (or, when
// that is unavailable, random data, which decodes as a busy picture).
const std::vector<uint8_t>& frame1080() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(480000);
    const std::string path = "/tmp/tessaron-bench-1080_60.dv";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i mandelbrot=size=1920x1080:rate=30000/1001 "
        "-frames:v 1 -vf scale=1280:1080 -c:v dvvideo -pix_fmt yuv422p -f dv " + path;
    bool ok = std::system(cmd.c_str()) == 0;
    if (ok) {
      FILE* fp = std::fopen(path.c_str(), "rb");
      ok = fp && std::fread(f.data(), 1, f.size(), fp) == f.size();
      if (fp) std::fclose(fp);
      std::remove(path.c_str());
    }
    if (!ok) {
      std::mt19937 rng(1);
      for (auto& v : f) v = static_cast<uint8_t>(rng());
    }
    CodecTablesInit();
    return f;
  }();
  return frame;
}

void BM_SegmentCoefficients(benchmark::State& state) {
  const auto& frame = frame1080();
  SegmentDecoder& d = segmentDecoder(0);
  int u = 0;
  for (auto _ : state) {
    decodeSegmentCoefficients(d, u & 3, (u >> 2) % 10, (u >> 2) / 10 % 27, frame.data(), 1);
    benchmark::DoNotOptimize(d.coefficients[0]);
    ++u;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentCoefficients);

void BM_SegmentFastBlocks(benchmark::State& state) {
  const auto& frame = frame1080();
  alignas(16) int16_t blk[64];
  int u = 0;
  for (auto _ : state) {
    const int c = u & 3, a = (u >> 2) % 10, k = (u >> 2) / 10 % 27;
    for (int m = 0; m < 5; ++m) {
      const uint8_t* dif = frame.data() + difLocation(1, c, a, m, k).offset;
      for (int b = 0; b < 8; ++b)
        decodeBlockFast(dif + (b <= 6 ? 5 + 10 * b : 73), 8, b < 6 ? 68 : 52, blk, true, 1);
    }
    benchmark::DoNotOptimize(blk[0]);
    ++u;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentFastBlocks);

template <void (*Kernel)(int16_t*)>
void BM_InverseDct(benchmark::State& state) {
  std::mt19937 rng(4);
  alignas(16) int16_t blocks[16][64];
  for (auto& b : blocks)
    for (auto& v : b) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
  alignas(16) int16_t work[64];
  int i = 0;
  for (auto _ : state) {
    std::memcpy(work, blocks[i++ & 15], sizeof work);
    Kernel(work);
    benchmark::DoNotOptimize(work[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InverseDct<inverseDct>)->Name("BM_InverseDct/dispatched");
BENCHMARK(BM_InverseDct<inverseDctScalar>)->Name("BM_InverseDct/scalar");

// The inverse DCT of two blocks at once as the full decoder calls it (the
// processor's best pair kernel), on whole blocks and on DC-only blocks; items
// are blocks.
void BM_InverseDctPair(benchmark::State& state) {
  const bool dcOnly = state.range(0) != 0;
  std::mt19937 rng(4);
  alignas(16) int16_t blocks[16][64];
  for (auto& b : blocks)
    for (int i = 0; i < 64; ++i)
      b[i] = (dcOnly && i > 0) ? int16_t(0) : static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
  alignas(16) int16_t work[2][64];
  const auto kernel = idctDsp().pair;
  int i = 0;
  for (auto _ : state) {
    std::memcpy(work[0], blocks[i & 15], sizeof work[0]);
    std::memcpy(work[1], blocks[(i + 7) & 15], sizeof work[1]);
    ++i;
    kernel(work[0], work[1]);
    benchmark::DoNotOptimize(work[0][0]);
    benchmark::DoNotOptimize(work[1][0]);
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_InverseDctPair)->Arg(0)->Arg(1)->ArgName("dcOnly");

// Placement of one macroblock (already transformed) in the form given by the
// arguments: 0 YUY2, 1 planar rows, 2 RGB32 at scale 2.
void BM_PlaceMacroblock(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const auto& frame = frame1080();
  SegmentDecoder& d = segmentDecoder(1);
  const int scale = form == 2 ? 2 : 1;
  const int bpp = form == 0 ? 16 : 32;
  startFrame(d, false, scale, false, bpp);
  std::vector<uint8_t> out(1280 * 4 * 1080);
  const OutputTarget t = makeTarget(d, out.data(), 1280 / scale, 1080 / scale, form == 0, 1);
  decodeSegmentCoefficients(d, 0, 3, 5, frame.data(), 1);
  for (int m = 0; m < 5; ++m) placeMacroblock(t, d, m, picturePosition(1, 0, m, 3, 5), true);
  int m = 0;
  for (auto _ : state) {
    placeMacroblock(t, d, m, picturePosition(1, 0, m, 3, 5), false);
    m = (m + 1) % 5;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceMacroblock)->Arg(0)->Arg(1)->Arg(2)->ArgName("form");

// Whole 1080/60 frame on the calling thread: 0 Blue planar rows (RGB32),
// 1 Blue YUY2, 2 Yellow RGB32 at 1280 x 1080.
void BM_Frame1080_60(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto& frame = frame1080();
  std::vector<uint8_t> out(1280 * 4 * 1080);
  for (auto _ : state) {
    decodeFrameSingleThread(frame.data(), 1, out.data(), 1280, 1080, mode == 1 ? 16 : 32, mode == 1, false, 1,
                            mode != 2, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame1080_60)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond);

#if TSR_HAVE_AV
// libavcodec's DV decoder, one thread, on the same frame (yuv422p output).
void BM_FfmpegFrame1080_60(benchmark::State& state) {
  const auto& frame = frame1080();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no DV decoder in libavcodec");
    return;
  }
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("cannot open the DV decoder");
    avcodec_free_context(&ctx);
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  std::vector<uint8_t> data(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(data.data(), frame.data(), frame.size());
  for (auto _ : state) {
    pkt->data = data.data();
    pkt->size = static_cast<int>(frame.size());
    if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) {
      state.SkipWithError("decode failed");
      break;
    }
    av_frame_unref(pic);
  }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_FfmpegFrame1080_60)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
