// tessaron_compare: Tessaron beside FFmpeg on the same frames, in the same run.
//
// Two materials: lavfi testsrc2 from the ffmpeg binary, and a dense scene made
// here (dense_material.h) that codes like camera footage; the ffmpeg binary
// codes each with its dvvideo encoder, and the pictures are kept as 24-bit rows.  Each thread count is measured
// in a child process whose affinity is set before the codec is loaded, so the
// codec's worker count follows it (the child takes the processors that were idlest
// as it started); in that child Tessaron runs through DriverProc
// of build/tessaronCodec.so as a host drives it, and FFmpeg through libavcodec
// and libswscale with the same thread count, making the same output.
//
// Each child also reports its peak resident set size, and the allocations per
// frame of every Tessaron row (malloc and its kin are counted in this program,
// which the codec's allocations reach too, over the timed frames after warm-up).
//
//   tessaron_compare [--json] [--seconds S] [--threads N] [--codec PATH] [--ceiling]
//                    [--material testsrc2|dense|both] [--keep DIR] [--rows WORDS] [--tessaron-only]
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dense_material.h"
#include "tessaron/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace tsr::vfw;

// ---- Counting allocator -----------------------------------------------------------
// Every allocation of the process (the codec's operator new and platform
// allocations, FFmpeg's, the C library's) passes through these; free is the C
// library's own.
std::atomic<uint64_t> gAllocations{0};
#if defined(__GLIBC__)
#define TSR_COUNT_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

// ---- Material -----------------------------------------------------------------
// The same rows run on each material: testsrc2 (FFmpeg's test pattern, easy to
// code) and dense (a detailed scene panned with grain, which codes like camera
// footage and fills every segment).
const char* const kMaterials[] = {"testsrc2", "dense"};
constexpr int kMaterialCount = 2;

struct Clip {
  std::vector<std::vector<uint8_t>> dv1080, dv720;   // DVCPRO HD frames (padded for libavcodec)
  std::vector<std::vector<uint8_t>> rgb1080, rgb720; // 24-bit B, G, R rows, bottom-up, 4-byte pitch
};
struct Material {
  Clip clips[kMaterialCount];
  bool used[kMaterialCount] = {true, true};
  size_t bytes1080 = 480000, bytes720 = 240000;
};

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The first `limit` chunks of `chunk` bytes of a file, each followed by `padding` zero bytes.
std::vector<std::vector<uint8_t>> readChunks(const std::string& path, size_t chunk, size_t padding,
                                             size_t limit = SIZE_MAX) {
  std::vector<std::vector<uint8_t>> out;
  std::ifstream in(path, std::ios::binary);
  while (out.size() < limit) {
    std::vector<uint8_t> c(chunk + padding, 0);
    if (!in.read(reinterpret_cast<char*>(c.data()), std::streamsize(chunk))) break;
    out.push_back(std::move(c));
  }
  return out;
}

// Writes `frames` pictures of a dense scene of w x h to `path` as bottom-up
// 24-bit rows (the layout of a DIB, as FFmpeg's vflip makes of testsrc2).
bool writeDense(const std::string& path, int w, int h, int frames) {
  const dense::Scene scene(w, h, frames);
  std::vector<uint8_t> picture(size_t(w) * 3 * h);
  std::ofstream out(path, std::ios::binary);
  for (int k = 0; k < frames && out; ++k) {
    scene.picture(k, picture.data(), size_t(w) * 3, true);
    out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  }
  return bool(out);
}

// Makes the material in `dir`: for each used material NAME, NAME1080.dv and
// NAME720.dv (`frames` frames coded by FFmpeg's dvvideo encoder) and
// NAME1080.bgr and NAME720.bgr (bottom-up 24-bit pictures; 8 of testsrc2,
// `frames` of the dense scene, of which the first 24 are kept in memory).
bool makeMaterial(const std::string& dir, int frames, Material& m) {
  const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  const std::string n = std::to_string(frames);
  struct Format {
    const char* name;
    int w, h, codedW;
    const char* rate;
  } const formats[] = {{"1080", 1920, 1080, 1280, "30000/1001"}, {"720", 1280, 720, 960, "60000/1001"}};
  for (int k = 0; k < kMaterialCount; ++k) {
    if (!m.used[k]) continue;
    const std::string material = kMaterials[k];
    for (const Format& f : formats) {
      const std::string size = std::to_string(f.w) + "x" + std::to_string(f.h);
      const std::string base = dir + "/" + material + f.name;
      const std::string scale = "scale=" + std::to_string(f.codedW) + ":" + std::to_string(f.h) + ",format=yuv422p";
      bool ok;
      if (k == 0) {
        const std::string source = std::string("-f lavfi -i testsrc2=size=") + size + ":rate=" + f.rate;
        ok = run(ff + source + " -frames:v " + n + " -vf " + scale + " -c:v dvvideo -f dv " + base + ".dv") &&
             run(ff + source + " -frames:v 8 -vf vflip -pix_fmt bgr24 -f rawvideo " + base + ".bgr");
      } else {
        ok = writeDense(base + ".bgr", f.w, f.h, frames) &&
             run(ff + "-f rawvideo -pix_fmt bgr24 -s " + size + " -r " + f.rate + " -i " + base +
                 ".bgr -vf vflip," + scale + " -c:v dvvideo -f dv " + base + ".dv");
      }
      if (!ok) return false;
    }
    Clip& c = m.clips[k];
    c.dv1080 = readChunks(dir + "/" + material + "1080.dv", m.bytes1080, AV_INPUT_BUFFER_PADDING_SIZE);
    c.dv720 = readChunks(dir + "/" + material + "720.dv", m.bytes720, AV_INPUT_BUFFER_PADDING_SIZE);
    c.rgb1080 = readChunks(dir + "/" + material + "1080.bgr", size_t(1920) * 3 * 1080, 0, 24);
    c.rgb720 = readChunks(dir + "/" + material + "720.bgr", size_t(1280) * 3 * 720, 0, 24);
    if (c.dv1080.empty() || c.dv720.empty() || c.rgb1080.empty() || c.rgb720.empty()) return false;
  }
  return true;
}

// ---- Timing -------------------------------------------------------------------
double gSeconds = 1.0;

// Allocations per frame over the timed frames of the last rate() (after the
// warm-up frames), -1 when not counted.
double gAllocationsPerFrame = -1;

// Frames per second of step(i) run over and over (after two frames of warm-up)
// in three windows of gSeconds / 3 each: the best window's rate, which a busy
// machine disturbs least.  0 when a step fails.
double rate(const std::function<bool(size_t)>& step) {
  gAllocationsPerFrame = -1;
  for (size_t i = 0; i < 2; ++i)
    if (!step(i)) return 0;
  double best = 0;
  size_t i = 0;
  const uint64_t allocationsBefore = gAllocations.load();
  for (int window = 0; window < 3; ++window) {
    const auto t0 = std::chrono::steady_clock::now();
    size_t frames = 0;
    double elapsed = 0;
    do {
      if (!step(i++)) return 0;
      ++frames;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < gSeconds / 3 || frames < 5);
    best = std::max(best, double(frames) / elapsed);
  }
#if TSR_COUNT_ALLOCATIONS
  gAllocationsPerFrame = double(gAllocations.load() - allocationsBefore) / double(i);
#else
  (void)allocationsBefore;
#endif
  return best;
}

// ---- Resident size --------------------------------------------------------------
// A field of /proc/self/status in KiB (VmRSS, VmHWM), -1 when not there.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Starts a new peak (VmHWM back to the current resident size); false where the
// kernel does not offer it.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

// ---- Tessaron through DriverProc --------------------------------------------------
struct Codec {
  DriverProcFn proc = nullptr;
  std::string registry;
  intptr_t send(uintptr_t id, uint32_t msg, intptr_t a = 0, intptr_t b = 0) const {
    return proc(id, nullptr, msg, a, b);
  }
  // An instance at the level (0 Blue, 2 Yellow) rendering self-contained 60 Hz frames.
  uintptr_t open(int level) {
    std::string flags[4] = {"0", "0", "0", "0"};
    flags[level] = "1";
    return openWith("4 " + flags[0] + " " + flags[1] + " " + flags[2] + " " + flags[3] + " 1 0 1 0 0 0 0 0 0 0 0 /tmp/");
  }
  // An instance with these stored settings.
  uintptr_t openWith(const std::string& settings) {
    std::ofstream(registry, std::ios::binary)
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n\"strSettings\"=\""
        << settings << "\"\n";
    ICOPEN o{};
    o.dwSize = sizeof o;
    o.fccType = FOURCC_vidc;
    o.fccHandler = FOURCC_TSRN;
    return uintptr_t(send(0, DRV_OPEN, 0, intptr_t(&o)));
  }
};

BITMAPINFOHEADER header(int w, int h, int bits, uint32_t compression, uint32_t size) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(bits);
  b.biCompression = compression;
  b.biSizeImage = size;
  return b;
}

int pitchOf(int w, int bits) { return ((w * bits / 8) + 3) & ~3; }

double tessaronDecode(Codec& codec, int level, const std::vector<std::vector<uint8_t>>& frames, size_t frameBytes,
                      int srcWidth, int srcHeight, int w, int h, int bits) {
  const uintptr_t id = codec.open(level);
  if (!id) return 0;
  std::vector<uint8_t> out(size_t(pitchOf(w, bits)) * h);
  BITMAPINFOHEADER src = header(srcWidth, srcHeight, 24, FOURCC_dvh1, uint32_t(frameBytes));
  BITMAPINFOHEADER dst = header(w, h, bits, bits == 16 ? FOURCC_YUY2 : BI_RGB, uint32_t(out.size()));
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpbiDst = &dst;
  dx.lpDst = out.data();
  dx.dxDst = w, dx.dyDst = h, dx.dxSrc = srcWidth, dx.dySrc = srcHeight;
  // YUY2 is played without the session bracket, as the hosts that ask for it do.
  const bool bracket = bits != 16;
  dx.lpSrc = const_cast<uint8_t*>(frames[0].data());
  if (bracket && codec.send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx) != ICERR_OK) {
    codec.send(id, DRV_CLOSE);
    return 0;
  }
  const double fps = rate([&](size_t i) {
    dx.lpSrc = const_cast<uint8_t*>(frames[i % frames.size()].data());
    return codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx) == ICERR_OK;
  });
  if (bracket) codec.send(id, ICM_DECOMPRESSEX_END);
  codec.send(id, DRV_CLOSE);
  return fps;
}

double tessaronEncode(Codec& codec, const std::vector<std::vector<uint8_t>>& pictures, int w, int h) {
  const uintptr_t id = codec.open(0);
  if (!id) return 0;
  BITMAPINFOHEADER in = header(w, h, 24, BI_RGB, uint32_t(pitchOf(w, 24) * h)), out{};
  if (codec.send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&out)) != ICERR_OK ||
      codec.send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)) != ICERR_OK) {
    codec.send(id, DRV_CLOSE);
    return 0;
  }
  std::vector<uint8_t> frame(size_t(codec.send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&out))));
  uint32_t ckid = 0, flags = 0;
  BITMAPINFOHEADER o{};
  ICCOMPRESS c{};
  c.lpbiOutput = &o;
  c.lpOutput = frame.data();
  c.lpbiInput = &in;
  c.lpckid = &ckid;
  c.lpdwFlags = &flags;
  const double fps = rate([&](size_t i) {
    o = out;
    o.biSizeImage = uint32_t(frame.size());
    c.lpInput = const_cast<uint8_t*>(pictures[i % pictures.size()].data());
    c.lFrameNum = int32_t(i);
    return codec.send(id, ICM_COMPRESS, intptr_t(&c), sizeof c) == ICERR_OK;
  });
  codec.send(id, ICM_COMPRESS_END);
  codec.send(id, DRV_CLOSE);
  return fps;
}

// Red: proxy-only ReferenceRecords of the 24-bit pictures (made by the codec at
// the Red level, their reference file in `folder`), each played into a w x h
// 32-bit output, which shows the record's proxy picture scaled up.
double tessaronRed(Codec& codec, const std::vector<std::vector<uint8_t>>& pictures, int pw, int ph, int w, int h,
                   const std::string& folder) {
  const std::string settings = "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 " + folder;
  const uintptr_t id = codec.openWith(settings);
  if (!id) return 0;
  BITMAPINFOHEADER in = header(pw, ph, 24, BI_RGB, uint32_t(pitchOf(pw, 24) * ph)), out{};
  std::vector<std::vector<uint8_t>> records;
  if (codec.send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&out)) == ICERR_OK &&
      codec.send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)) == ICERR_OK) {
    const size_t size = size_t(codec.send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&out)));
    for (size_t k = 0; k < std::min<size_t>(4, pictures.size()); ++k) {
      std::vector<uint8_t> record(size);
      uint32_t ckid = 0, flags = 0;
      BITMAPINFOHEADER o = out;
      o.biSizeImage = uint32_t(size);
      ICCOMPRESS c{};
      c.lpbiOutput = &o;
      c.lpOutput = record.data();
      c.lpbiInput = &in;
      c.lpInput = const_cast<uint8_t*>(pictures[k].data());
      c.lpckid = &ckid;
      c.lpdwFlags = &flags;
      c.lFrameNum = int32_t(k);
      if (codec.send(id, ICM_COMPRESS, intptr_t(&c), sizeof c) != ICERR_OK) break;
      record.resize(o.biSizeImage);
      records.push_back(std::move(record));
    }
    codec.send(id, ICM_COMPRESS_END);
  }
  codec.send(id, DRV_CLOSE);
  if (records.empty()) return 0;

  const uintptr_t player = codec.openWith(settings);
  if (!player) return 0;
  std::vector<uint8_t> picture(size_t(pitchOf(w, 32)) * h);
  BITMAPINFOHEADER src = header(pw, ph, 24, FOURCC_TSRN, uint32_t(records[0].size()));
  BITMAPINFOHEADER dst = header(w, h, 32, BI_RGB, uint32_t(picture.size()));
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpbiDst = &dst;
  dx.lpSrc = records[0].data();
  dx.lpDst = picture.data();
  dx.dxDst = w, dx.dyDst = h, dx.dxSrc = pw, dx.dySrc = ph;
  double fps = 0;
  if (codec.send(player, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx) == ICERR_OK) {
    fps = rate([&](size_t i) {
      const std::vector<uint8_t>& r = records[i % records.size()];
      src.biSizeImage = uint32_t(r.size());
      dx.lpSrc = const_cast<uint8_t*>(r.data());
      return codec.send(player, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx) == ICERR_OK;
    });
    codec.send(player, ICM_DECOMPRESSEX_END);
  }
  codec.send(player, DRV_CLOSE);
  return fps;
}

// ---- FFmpeg ---------------------------------------------------------------------
SwsContext* scaler(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, int threads) {
  SwsContext* s = sws_alloc_context();
  if (!s) return nullptr;
  av_opt_set_int(s, "srcw", sw, 0);
  av_opt_set_int(s, "srch", sh, 0);
  av_opt_set_int(s, "src_format", sf, 0);
  av_opt_set_int(s, "dstw", dw, 0);
  av_opt_set_int(s, "dsth", dh, 0);
  av_opt_set_int(s, "dst_format", df, 0);
  av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(s, "threads", threads, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) {
    sws_freeContext(s);
    return nullptr;
  }
  return s;
}

AVFrame* pictureFrame(int w, int h, AVPixelFormat f) {
  AVFrame* p = av_frame_alloc();
  p->width = w;
  p->height = h;
  p->format = f;
  if (av_frame_get_buffer(p, 32) < 0) av_frame_free(&p);
  return p;
}

// Full decode to yuv422p, then (outW > 0) conversion to BGRA of outW x outH.
double ffmpegDecode(const std::vector<std::vector<uint8_t>>& frames, size_t frameBytes, int outW, int outH,
                    int threads) {
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
  if (!ctx) return 0;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx, dec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return 0;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  AVFrame* out = outW > 0 ? pictureFrame(outW, outH, AV_PIX_FMT_BGRA) : nullptr;
  SwsContext* sws = nullptr;
  const double fps = rate([&](size_t i) {
    pkt->data = const_cast<uint8_t*>(frames[i % frames.size()].data());
    pkt->size = int(frameBytes);
    if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, pic) < 0) return false;
    bool ok = true;
    if (out) {
      if (!sws) sws = scaler(pic->width, pic->height, AVPixelFormat(pic->format), outW, outH, AV_PIX_FMT_BGRA, threads);
      ok = sws && sws_scale_frame(sws, out, pic) >= 0;
    }
    av_frame_unref(pic);
    return ok;
  });
  sws_freeContext(sws);
  av_frame_free(&out);
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return fps;
}

// 24-bit rows to yuv422p at the coded size, then dvvideo's encoder.
double ffmpegEncode(const std::vector<std::vector<uint8_t>>& pictures, int w, int h, int codedW, AVRational tb,
                    int threads) {
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = enc ? avcodec_alloc_context3(enc) : nullptr;
  if (!ctx) return 0;
  ctx->width = codedW;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P;
  ctx->time_base = tb;
  ctx->framerate = AVRational{tb.den, tb.num};
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx, enc, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return 0;
  }
  SwsContext* sws = scaler(w, h, AV_PIX_FMT_BGR24, codedW, h, AV_PIX_FMT_YUV422P, threads);
  AVFrame* src = av_frame_alloc();
  AVFrame* yuv = pictureFrame(codedW, h, AV_PIX_FMT_YUV422P);
  AVPacket* pkt = av_packet_alloc();
  double fps = 0;
  if (sws && yuv) {
    fps = rate([&](size_t i) {
      av_frame_unref(src);
      src->width = w;
      src->height = h;
      src->format = AV_PIX_FMT_BGR24;
      src->data[0] = const_cast<uint8_t*>(pictures[i % pictures.size()].data());
      src->linesize[0] = w * 3;
      if (sws_scale_frame(sws, yuv, src) < 0) return false;
      yuv->pts = int64_t(i);
      if (avcodec_send_frame(ctx, yuv) < 0 || avcodec_receive_packet(ctx, pkt) < 0) return false;
      av_packet_unref(pkt);
      return true;
    });
    src->data[0] = nullptr;
  }
  av_packet_free(&pkt);
  av_frame_free(&yuv);
  av_frame_free(&src);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
  return fps;
}

// ---- Rows ---------------------------------------------------------------------
struct Row {
  const char* name;
  const char* ffmpegSide;  // what FFmpeg does for the same output
};
const Row kRows[] = {
    {"Blue 1080/60 -> 1920x1080 32-bit", "decode + swscale to BGRA 1920x1080"},
    {"Blue 720/60 -> 1280x720 32-bit", "decode + swscale to BGRA 1280x720"},
    {"Yellow 1080/60 -> 960x540 32-bit", "full decode + swscale to BGRA 960x540"},
    {"Blue 1080/60 -> YUY2 1280x1080 (coded)", "decode to yuv422p"},
    {"Blue 720/60 -> YUY2 960x720 (coded)", "decode to yuv422p"},
    {"Encode 1920x1080 24-bit -> 1080/60", "swscale to yuv422p 1280x1080 + dvvideo"},
    {"Encode 1280x720 24-bit -> 720/60", "swscale to yuv422p 960x720 + dvvideo"},
    {"Red 1080 record -> 1920x1080 32-bit", "n/a (no counterpart: the record's 480x270 proxy)"},
};
constexpr int kRedRow = 7;  // Tessaron only
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
// The rows measured (--rows): all unless some were chosen.
bool gRowUsed[kRowCount] = {true, true, true, true, true, true, true, true};

// Runs every row on each used material at `threads` processors (in the child),
// both sides, or with tessaronOnly Tessaron's sides alone (FFmpeg's rates then
// read 0); writes a line "row ROW MATERIAL tessaron ffmpeg allocations..." for each.
void measure(const Material& m, const std::string& codecPath, const std::string& registry, int threads, FILE* out,
             bool tessaronOnly = false) {
  setenv("TESSARON_REGISTRY", registry.c_str(), 1);
  setenv("TESSARON_DIALOG", "none", 1);
  void* h = dlopen(codecPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "tessaron_compare: %s\n", dlerror());
    return;
  }
  Codec codec;
  codec.proc = reinterpret_cast<DriverProcFn>(dlsym(h, "DriverProc"));
  codec.registry = registry;
  if (!codec.proc || codec.send(0, DRV_LOAD) != 1 || codec.send(0, DRV_ENABLE) != 1) {
    std::fprintf(stderr, "tessaron_compare: the codec did not load\n");
    return;
  }
  av_log_set_level(AV_LOG_ERROR);
  // The child's resident size with the material and both libraries loaded, before any row.
  const long baseKiB = statusKiB("VmRSS");
  long tessaronPeakKiB = -1;
  double tessaronAllocs = -1, ffmpegAllocs = -1;
  // Tessaron's side of a row, with the peak resident size it reaches.
  auto tessaron = [&](double fps) {
    tessaronAllocs = gAllocationsPerFrame;
    tessaronPeakKiB = std::max(tessaronPeakKiB, statusKiB("VmHWM"));
    return fps;
  };
  auto ffmpeg = [&](double fps) {
    ffmpegAllocs = gAllocationsPerFrame;
    return fps;
  };
  // FFmpeg's side of a row, skipped for a Tessaron-only measurement.
  auto side = [&](auto run) { return tessaronOnly ? 0.0 : ffmpeg(run()); };
  const bool peaks = resetPeak();
  for (int r = 0; r < kRowCount; ++r)
    for (int k = 0; k < kMaterialCount; ++k) {
      if (!m.used[k] || !gRowUsed[r]) continue;
      const Clip& c = m.clips[k];
      double t = 0, f = 0;
      if (peaks) resetPeak();
      switch (r) {
        case 0:
          t = tessaron(tessaronDecode(codec, 0, c.dv1080, m.bytes1080, 1920, 1080, 1920, 1080, 32));
          f = side([&] { return ffmpegDecode(c.dv1080, m.bytes1080, 1920, 1080, threads); });
          break;
        case 1:
          t = tessaron(tessaronDecode(codec, 0, c.dv720, m.bytes720, 1280, 720, 1280, 720, 32));
          f = side([&] { return ffmpegDecode(c.dv720, m.bytes720, 1280, 720, threads); });
          break;
        case 2:
          t = tessaron(tessaronDecode(codec, 2, c.dv1080, m.bytes1080, 1920, 1080, 960, 540, 32));
          f = side([&] { return ffmpegDecode(c.dv1080, m.bytes1080, 960, 540, threads); });
          break;
        case 3:
          t = tessaron(tessaronDecode(codec, 0, c.dv1080, m.bytes1080, 1280, 1080, 1280, 1080, 16));
          f = side([&] { return ffmpegDecode(c.dv1080, m.bytes1080, 0, 0, threads); });
          break;
        case 4:
          t = tessaron(tessaronDecode(codec, 0, c.dv720, m.bytes720, 960, 720, 960, 720, 16));
          f = side([&] { return ffmpegDecode(c.dv720, m.bytes720, 0, 0, threads); });
          break;
        case 5:
          t = tessaron(tessaronEncode(codec, c.rgb1080, 1920, 1080));
          f = side([&] { return ffmpegEncode(c.rgb1080, 1920, 1080, 1280, AVRational{1001, 30000}, threads); });
          break;
        case 6:
          t = tessaron(tessaronEncode(codec, c.rgb720, 1280, 720));
          f = side([&] { return ffmpegEncode(c.rgb720, 1280, 720, 960, AVRational{1001, 60000}, threads); });
          break;
        case kRedRow:
          t = tessaron(
              tessaronRed(codec, c.rgb1080, 1920, 1080, 1920, 1080, registry.substr(0, registry.rfind('/') + 1)));
          ffmpegAllocs = -1;
          break;
      }
      std::fprintf(out, "row %d %d %.3f %.3f %.4f %.4f\n", r, k, t, f, tessaronAllocs, ffmpegAllocs);
      std::fflush(out);
    }
  codec.send(0, DRV_DISABLE);
  codec.send(0, DRV_FREE);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(out, "memory %ld %ld %ld\n", long(usage.ru_maxrss), baseKiB, peaks ? tessaronPeakKiB : -1L);
}

struct Result {
  int row, material, threads;
  double tessaron, ffmpeg;
  double tessaronAllocs, ffmpegAllocs;  // per frame after the warm-up, -1 when not counted
};

// The resident sizes of one measuring child, in KiB (-1 when not known).
struct Memory {
  int threads;
  long peak;          // the child's peak (getrusage ru_maxrss): both sides, the material, the libraries
  long base;          // its resident size before the first row
  long tessaronPeak;  // the highest peak of Tessaron's sides (VmHWM, reset before each row)
};

// The `n` processors of `cpus` that were idle longest over a quarter of a second
// (from /proc/stat), in the order of `cpus`; the first n when that cannot be read.
// On a shared machine the first processors may be busy with other work, which
// would slow the 1-thread child most.
std::vector<int> idlestProcessors(const std::vector<int>& cpus, int n) {
  auto idleTimes = [] {
    std::vector<std::pair<int, unsigned long long>> idle;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
      int cpu;
      unsigned long long user, nice, system, idleTime, iowait;
      if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idleTime,
                      &iowait) == 6)
        idle.push_back({cpu, idleTime + iowait});
    }
    return idle;
  };
  const auto before = idleTimes();
  usleep(250000);
  const auto after = idleTimes();
  std::vector<std::pair<unsigned long long, int>> ranked;  // idle time, processor
  for (int c : cpus) {
    unsigned long long a = 0, b = 0;
    bool seen = false;
    for (const auto& e : before)
      if (e.first == c) a = e.second;
    for (const auto& e : after)
      if (e.first == c) b = e.second, seen = true;
    if (seen) ranked.push_back({b >= a ? b - a : 0, c});
  }
  std::vector<int> chosen;
  if (ranked.size() != cpus.size()) {
    chosen.assign(cpus.begin(), cpus.begin() + n);
    return chosen;
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (int i = 0; i < n; ++i) chosen.push_back(ranked[size_t(i)].second);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// A measuring child: its process and the read end of the pipe it writes its
// lines to.
struct Child {
  pid_t pid = -1;
  FILE* lines = nullptr;
};

// Starts a child restricted to the processors `on` that measures at `threads`
// (Tessaron's sides only with tessaronOnly); pid -1 when it cannot start.
Child startChild(const Material& m, const std::string& codecPath, const std::string& registry, int threads,
                 const std::vector<int>& on, bool tessaronOnly) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : on) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
    FILE* out = fdopen(fds[1], "w");
    measure(m, codecPath, registry, threads, out, tessaronOnly);
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

// Reads a child's lines to the end into results and memory and waits for it;
// true when it gave all `expected` rows and exited cleanly.
bool finishChild(const Child& child, int threads, int expected, std::vector<Result>& results,
                 std::vector<Memory>& memory) {
  int got = 0;
  char line[256];
  while (std::fgets(line, sizeof line, child.lines)) {
    int r, k;
    double t, f, ta, fa;
    long peak, base, tessaronPeak;
    if (std::sscanf(line, "row %d %d %lf %lf %lf %lf", &r, &k, &t, &f, &ta, &fa) == 6 && r >= 0 && r < kRowCount &&
        k >= 0 && k < kMaterialCount) {
      results.push_back({r, k, threads, t, f, ta, fa});
      ++got;
    } else if (std::sscanf(line, "memory %ld %ld %ld", &peak, &base, &tessaronPeak) == 3) {
      memory.push_back({threads, peak, base, tessaronPeak});
    }
  }
  std::fclose(child.lines);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return got == expected && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The rows a measuring child gives: every chosen row on each used material.
int rowsMeasured(const Material& m) {
  int used = 0, rows = 0;
  for (bool u : m.used) used += u ? 1 : 0;
  for (bool u : gRowUsed) rows += u ? 1 : 0;
  return rows * used;
}

// Lower case, for matching row names.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Chooses the rows whose names contain one of the comma-separated words of
// `list` (case ignored); false when a word matches no row.
bool chooseRows(const std::string& list) {
  bool chosen[kRowCount] = {};
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string word = lower(list.substr(from, comma - from));
    from = comma + 1;
    if (word.empty()) continue;
    bool any = false;
    for (int r = 0; r < kRowCount; ++r)
      if (lower(kRows[r].name).find(word) != std::string::npos) chosen[r] = any = true;
    if (!any) return false;
  }
  std::copy(chosen, chosen + kRowCount, gRowUsed);
  return true;
}

// Measures at `threads` processors in a child process restricted to the
// `threads` idlest of the processors this process may use.
bool measureInChild(const Material& m, const std::string& codecPath, const std::string& registry, int threads,
                    const std::vector<int>& cpus, bool tessaronOnly, std::vector<Result>& results,
                    std::vector<Memory>& memory) {
  const Child child = startChild(m, codecPath, registry, threads, idlestProcessors(cpus, threads), tessaronOnly);
  return child.pid >= 0 && finishChild(child, threads, rowsMeasured(m), results, memory);
}

// What the machine gives independent work: `copies` single-worker measuring
// children at once, each on one of the idlest processors and with a folder of
// its own, measuring Tessaron's sides only.  total[row * kMaterialCount +
// material] is the sum of their rates; false when a copy did not complete.
bool measureCopies(const Material& m, const std::string& codecPath, const std::string& dir, int copies,
                   const std::vector<int>& cpus, std::vector<double>& total) {
  const std::vector<int> chosen = idlestProcessors(cpus, copies);
  std::vector<Child> children;
  for (int k = 0; k < copies; ++k) {
    const std::string folder = dir + "/copy" + std::to_string(k);
    if (mkdir(folder.c_str(), 0700) != 0) break;
    const Child child = startChild(m, codecPath, folder + "/registry.reg", 1, {chosen[size_t(k)]}, true);
    if (child.pid < 0) break;
    children.push_back(child);
  }
  bool ok = int(children.size()) == copies;
  std::vector<Result> rows;
  std::vector<Memory> memory;
  for (const Child& child : children) ok = finishChild(child, 1, rowsMeasured(m), rows, memory) && ok;
  total.assign(size_t(kRowCount) * kMaterialCount, 0.0);
  for (const Result& r : rows) total[size_t(r.row) * kMaterialCount + size_t(r.material)] += r.tessaron;
  return ok;
}

std::string jsonEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, ceiling = false, tessaronOnly = false;
  int maxThreads = 0;
  Material m;
  std::string keep;  // a folder to make the material in and leave it
  std::string codecPath = TSR_BUILD_DIR "/tessaronCodec.so";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      gSeconds = std::max(0.05, std::atof(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      maxThreads = std::atoi(argv[++i]);
    } else if (a == "--codec" && i + 1 < argc) {
      codecPath = argv[++i];
    } else if (a == "--ceiling") {
      ceiling = true;
    } else if (a == "--material" && i + 1 < argc) {
      const std::string which = argv[++i];
      for (int k = 0; k < kMaterialCount; ++k) m.used[k] = which == "both" || which == kMaterials[k];
      if (!m.used[0] && !m.used[1]) {
        std::fprintf(stderr, "tessaron_compare: --material takes testsrc2, dense or both\n");
        return 2;
      }
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--rows" && i + 1 < argc) {
      if (!chooseRows(argv[++i])) {
        std::fprintf(stderr, "tessaron_compare: --rows %s: a word that names no row\n", argv[i]);
        return 2;
      }
    } else if (a == "--tessaron-only") {
      tessaronOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: tessaron_compare [--json] [--seconds S] [--threads N] [--codec PATH] [--ceiling]\n"
                   "                        [--material testsrc2|dense|both] [--keep DIR] [--rows WORDS]\n"
                   "                        [--tessaron-only]\n"
                   "  Tessaron (through DriverProc) beside FFmpeg (libavcodec, libswscale) on the same\n"
                   "  frames, at 1 thread and at N threads (default: the processors this process may\n"
                   "  use, at most the codec's 8 worker slots).  Every row runs on two materials:\n"
                   "  testsrc2 (FFmpeg's test pattern) and dense (a detailed scene panned across the\n"
                   "  frame with grain, which codes like camera footage).\n"
                   "  --material M  run the rows on one material only (default both)\n"
                   "  --keep DIR    make the material in DIR and leave it there: NAME1080.dv, NAME720.dv\n"
                   "                (DIF streams) and NAME1080.bgr, NAME720.bgr (bottom-up 24-bit pictures)\n"
                   "  --seconds S   time each measurement for at least S seconds (default 1), in three\n"
                   "                windows of which the best rate is shown\n"
                   "  --ceiling     also run N single-worker copies of Tessaron at once, one per\n"
                   "                processor, and show their total over one copy alone: the scaling\n"
                   "                this machine gives work that shares nothing\n"
                   "  --rows WORDS  only the rows whose names contain one of the comma-separated words\n"
                   "                (case ignored): --rows \"blue 1080,yellow\"\n"
                   "  --tessaron-only  leave out FFmpeg's sides (their rates and ratios read 0)\n"
                   "  The processors are those of this process's affinity: taskset -c 0-7 bench/compare\n"
                   "  keeps every measuring child on processors 0-7.\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  const int cores = int(cpus.size());
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The codec counts processors 0..15 of its mask and keeps 8 worker slots.
  int all = std::min(cores, 8);
  if (maxThreads > 0) all = std::min(maxThreads, cores);
  std::vector<int> threadCounts = {1};
  if (all > 1) threadCounts.push_back(all);

  char pattern[] = "/tmp/tessaron-compare.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  if (!keep.empty() && mkdir(keep.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tessaron_compare: cannot make %s\n", keep.c_str());
    return 1;
  }
  if (!makeMaterial(keep.empty() ? dir : keep, 30, m)) {
    std::fprintf(stderr, "tessaron_compare: the ffmpeg binary could not make the frames\n");
    run("rm -rf " + dir);
    return 1;
  }
  std::vector<Result> results;
  std::vector<Memory> memory;
  bool ok = true;
  for (int t : threadCounts)
    ok = measureInChild(m, codecPath, dir + "/registry.reg", t, cpus, tessaronOnly, results, memory) && ok;
  std::vector<double> copiesTotal;
  const int copies = threadCounts.back();
  if (ceiling && copies > 1) ok = measureCopies(m, codecPath, dir, copies, cpus, copiesTotal) && ok;
  run("rm -rf " + dir);
  if (!ok) std::fprintf(stderr, "tessaron_compare: a measurement did not complete\n");

  auto find = [&](int row, int material, int threads) -> const Result* {
    for (const Result& r : results)
      if (r.row == row && r.material == material && r.threads == threads) return &r;
    return nullptr;
  };
  auto mib = [](long kib) { return kib < 0 ? -1.0 : double(kib) / 1024.0; };
  auto ratio = [](const Result& r) { return r.ffmpeg > 0 ? r.tessaron / r.ffmpeg : 0.0; };
  if (json) {
    std::printf("{\n  \"cores\": %d,\n  \"online_processors\": %ld,\n  \"ffmpeg\": \"%s\",\n  \"seconds\": %.2f,\n"
                "  \"rows\": [\n",
                cores, online, av_version_info(), gSeconds);
    for (size_t i = 0; i < results.size(); ++i) {
      const Result& r = results[i];
      const Result* one = find(r.row, r.material, 1);
      // No FFmpeg side (the Red row): its fps and ratio are null.
      char ffmpegFps[32] = "null", ratioText[32] = "null", ffmpegAllocs[32] = "null", tessaronAllocs[32] = "null";
      if (r.row != kRedRow) {
        std::snprintf(ffmpegFps, sizeof ffmpegFps, "%.2f", r.ffmpeg);
        std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio(r));
      }
      if (r.ffmpegAllocs >= 0) std::snprintf(ffmpegAllocs, sizeof ffmpegAllocs, "%.3f", r.ffmpegAllocs);
      if (r.tessaronAllocs >= 0) std::snprintf(tessaronAllocs, sizeof tessaronAllocs, "%.3f", r.tessaronAllocs);
      std::printf("    {\"row\": \"%s\", \"material\": \"%s\", \"ffmpeg_does\": \"%s\", \"threads\": %d, "
                  "\"tessaron_fps\": %.2f, "
                  "\"ffmpeg_fps\": %s, \"ratio\": %s, \"scaling\": %.3f, "
                  "\"tessaron_allocations_per_frame\": %s, \"ffmpeg_allocations_per_frame\": %s}%s\n",
                  jsonEscape(kRows[r.row].name).c_str(), kMaterials[r.material],
                  jsonEscape(kRows[r.row].ffmpegSide).c_str(), r.threads,
                  r.tessaron, ffmpegFps, ratioText, one && one->tessaron > 0 ? r.tessaron / one->tessaron : 0.0,
                  tessaronAllocs, ffmpegAllocs, i + 1 < results.size() ? "," : "");
    }
    std::printf("  ],\n  \"memory\": [\n");
    for (size_t i = 0; i < memory.size(); ++i) {
      const Memory& e = memory[i];
      std::printf("    {\"threads\": %d, \"peak_resident_mib\": %.1f, \"resident_before_rows_mib\": %.1f, "
                  "\"tessaron_rows_peak_resident_mib\": %.1f}%s\n",
                  e.threads, mib(e.peak), mib(e.base), mib(e.tessaronPeak), i + 1 < memory.size() ? "," : "");
    }
    std::printf("  ]");
    if (!copiesTotal.empty()) {
      std::printf(",\n  \"ceiling\": [\n");
      bool first = true;
      for (int row = 0; row < kRowCount; ++row)
        for (int k = 0; k < kMaterialCount; ++k) {
          if (!m.used[k] || !gRowUsed[row]) continue;
          const Result* one = find(row, k, 1);
          const Result* team = find(row, k, copies);
          const double total = copiesTotal[size_t(row) * kMaterialCount + size_t(k)];
          std::printf("%s    {\"row\": \"%s\", \"material\": \"%s\", \"copies\": %d, \"total_fps\": %.2f, "
                      "\"over_one\": %.3f, \"team_over_ceiling\": %.3f}",
                      first ? "" : ",\n", jsonEscape(kRows[row].name).c_str(), kMaterials[k], copies, total,
                      one && one->tessaron > 0 ? total / one->tessaron : 0.0,
                      team && total > 0 ? team->tessaron / total : 0.0);
          first = false;
        }
      std::printf("\n");
      std::printf("  ]");
    }
    std::printf("\n}\n");
  } else {
    std::printf("Tessaron vs FFmpeg %s (libavcodec dvvideo, libswscale bilinear, slice threads)\n",
                av_version_info());
    std::printf("%d processors usable (%ld online); materials: testsrc2 and dense (a detailed scene panned with\n"
                "grain); each figure the best of 3 windows of %.2f s;\n"
                "each measuring child on the processors that were idlest when it started\n\n",
                cores, online, gSeconds / 3);
    std::printf("%-40s %-8s %7s %12s %12s %7s %9s %13s\n", "row", "material", "threads", "Tessaron fps",
                "FFmpeg fps", "ratio", "scaling", "allocs/frame");
    for (int row = 0; row < kRowCount; ++row)
      for (int k = 0; k < kMaterialCount; ++k)
      for (int t : threadCounts) {
        const Result* r = find(row, k, t);
        if (!r) continue;
        const Result* one = find(row, k, 1);
        char ffmpegFps[32] = "n/a", ratioText[32] = "n/a", allocs[32] = "n/a";
        if (row != kRedRow) {
          std::snprintf(ffmpegFps, sizeof ffmpegFps, "%.1f", r->ffmpeg);
          std::snprintf(ratioText, sizeof ratioText, "%.2fx", ratio(*r));
        }
        if (r->tessaronAllocs >= 0) std::snprintf(allocs, sizeof allocs, "%.3f", r->tessaronAllocs);
        std::printf("%-40s %-8s %7d %12.1f %12s %7s %8.2fx %13s\n", kRows[row].name, kMaterials[k], t, r->tessaron,
                    ffmpegFps, ratioText, one && one->tessaron > 0 ? r->tessaron / one->tessaron : 0.0, allocs);
      }
    if (!copiesTotal.empty()) {
      std::printf("\nceiling: %d single-worker copies at once, one per processor, sharing nothing\n", copies);
      std::printf("%-40s %-8s %12s %9s %14s %14s\n", "row", "material", "total fps", "over one", "team scaling",
                  "team/ceiling");
      for (int row = 0; row < kRowCount; ++row)
        for (int k = 0; k < kMaterialCount; ++k) {
          if (!m.used[k] || !gRowUsed[row]) continue;
          const Result* one = find(row, k, 1);
          const Result* team = find(row, k, copies);
          const double base = one && one->tessaron > 0 ? one->tessaron : 0.0;
          const double total = copiesTotal[size_t(row) * kMaterialCount + size_t(k)];
          std::printf("%-40s %-8s %12.1f %8.2fx %13.2fx %13.2fx\n", kRows[row].name, kMaterials[k], total,
                      base > 0 ? total / base : 0.0, base > 0 && team ? team->tessaron / base : 0.0,
                      team && total > 0 ? team->tessaron / total : 0.0);
        }
    }
    std::printf("\n");
    for (const Memory& e : memory) {
      std::printf("peak resident size: %.0f MiB at %d thread%s (the whole measuring child: %.0f MiB before its first "
                  "row, with the frames and both libraries loaded",
                  mib(e.peak), e.threads, e.threads == 1 ? "" : "s", mib(e.base));
      if (e.tessaronPeak >= 0) std::printf("; highest during Tessaron's sides: %.0f MiB", mib(e.tessaronPeak));
      std::printf(")\n");
    }
    std::printf("\nFFmpeg's side of each row:\n");
    for (const Row& r : kRows) std::printf("  %-40s %s\n", r.name, r.ffmpegSide);
    std::printf("scaling: Tessaron's rate at that thread count over its rate at 1 thread\n");
    std::printf("allocs/frame: Tessaron's allocations (malloc and its kin, in every thread) per frame over the timed\n"
                "  frames after two frames of warm-up; a decode re-reads the stored settings when the wall-clock\n"
                "  second has changed, which allocates, so short windows show a fraction above 0\n");
  }
  return ok ? 0 : 1;
}
