// Once the first frame of a render or a playback has been handled, further
// frames allocate nothing: no heap allocation in any thread (the codec's own
// allocations, the C++ runtime's and the C library's), counted by a malloc
// interposed in this test binary, through the driver's dispatch as a host
// drives it.  The one exception is by design: a decode re-reads the stored
// settings when the wall-clock second has changed since the last read.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"
#include "support/frames.h"
#include "support/registry_scope.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TSR_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TSR_COUNT_MALLOC 0
#endif
#endif
#if !defined(TSR_COUNT_MALLOC) && defined(__GLIBC__)
#define TSR_COUNT_MALLOC 1
#endif
#if !defined(TSR_COUNT_MALLOC)
#define TSR_COUNT_MALLOC 0
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
inline void counted() {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if TSR_COUNT_MALLOC
// Every allocation of the process goes through these (operator new included):
// counted, then served by the C library's allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  counted();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  counted();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  counted();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  counted();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  counted();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  counted();
  void* p = __libc_memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

using namespace tsr::vfw;

intptr_t send(uintptr_t id, uint32_t message, intptr_t a = 0, intptr_t b = 0) {
  return tsr::driver::dispatch(id, nullptr, message, a, b);
}

// Settings text: level flags, 60 Hz system, self-contained frames; output folder.
std::string settingsFor(int level, const std::string& folder) {
  std::string flags[4] = {"0", "0", "0", "0"};
  flags[level] = "1";
  return "4 " + flags[0] + " " + flags[1] + " " + flags[2] + " " + flags[3] + " 1 0 1 0 0 0 0 0 0 0 0 " + folder;
}
enum Level { kBlue = 0, kYellow = 2 };

class PerFrameAllocations : public testing::Test {
 protected:
  tsrtest::RegistryScope registry;
  uintptr_t id = 0;

  void SetUp() override {
#if !TSR_COUNT_MALLOC
    GTEST_SKIP() << "allocations are counted only in builds without a sanitizer's allocator";
#endif
    tsrtest::setWorkers(4);
    ASSERT_EQ(send(0, DRV_LOAD), 1);
    ASSERT_EQ(send(0, DRV_ENABLE), 1);
  }
  void TearDown() override {
    // The YUY2 playback has no session bracket, so its buffers are still the
    // process's: the session is ended here, as a host ending playback does.
    if (id) send(id, ICM_DECOMPRESSEX_END);
    if (id) send(id, DRV_CLOSE);
    send(0, DRV_DISABLE);
    send(0, DRV_FREE);
    tsr::platform::setWorkerCountOverride(0);
    tsr::dv::CodecTablesInit();
  }

  void openAt(Level level) {
    if (id) send(id, DRV_CLOSE);
    registry.write(std::string("REGEDIT4\n\n") + tsrtest::kSection + "\n\"strSettings\"=\"" +
                   settingsFor(level, "/tmp/") + "\"\n");
    ICOPEN icopen{};
    icopen.dwSize = sizeof icopen;
    icopen.fccType = FOURCC_vidc;
    icopen.fccHandler = FOURCC_TSRN;
    id = uintptr_t(send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&icopen)));
    ASSERT_NE(id, 0u);
  }

  // Allocations made by the frames after the first (which may set up buffers)
  // that the codec's once-a-second settings reload cannot have reached: a frame
  // ending in the second its predecessor began in finds the settings loaded in
  // that second.  -1 when a frame fails or no frame could be judged.
  template <typename Frame>
  long allocationsAfterTheFirst(Frame frame) {
    int64_t previousStart = tsr::platform::wallClockSeconds();
    if (!frame()) return -1;
    long total = 0;
    int judged = 0;
    for (int n = 0; n < 8; ++n) {
      const int64_t start = tsr::platform::wallClockSeconds();
      gAllocations = 0;
      gCounting = true;
      const bool ok = frame();
      gCounting = false;
      const int64_t end = tsr::platform::wallClockSeconds();
      if (!ok) return -1;
      if (end == previousStart) {
        total += gAllocations.load();
        ++judged;
      }
      previousStart = start;
    }
    return judged >= 2 ? total : -1;
  }
};

// A smooth picture with some detail, B, G, R bottom-up rows.
std::vector<uint8_t> picture(int width, int height) {
  const int pitch = (width * 3 + 3) & ~3;
  std::vector<uint8_t> p(size_t(pitch) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p[size_t(y) * pitch + size_t(x) * 3];
      px[0] = uint8_t(x * 255 / width);
      px[1] = uint8_t(y * 255 / height);
      px[2] = uint8_t(((x / 8) ^ (y / 8)) & 1 ? 200 : 40);
    }
  return p;
}

struct Render {
  int width, height, formatIndex;
};

TEST_F(PerFrameAllocations, EncodeAndDecodeAllocateNothingAfterTheFirstFrame) {
  const Render renders[] = {{1920, 1080, 1}, {1280, 720, 2}};
  for (const Render& r : renders) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    // ---- Encode: a self-contained render of 24-bit pictures.
    openAt(kBlue);
    std::vector<uint8_t> pixels = picture(r.width, r.height);
    BITMAPINFOHEADER in = tsrtest::header(r.width, r.height, 24, BI_RGB, uint32_t(pixels.size())), out{};
    ASSERT_EQ(send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&out)), ICERR_OK);
    ASSERT_EQ(send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)), ICERR_OK);
    std::vector<uint8_t> frame(size_t(send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&out))));
    uint32_t ckid = 0, flags = 0;
    BITMAPINFOHEADER o = out;
    ICCOMPRESS c{};
    c.lpbiOutput = &o;
    c.lpOutput = frame.data();
    c.lpbiInput = &in;
    c.lpInput = pixels.data();
    c.lpckid = &ckid;
    c.lpdwFlags = &flags;
    int number = 0;
    auto encodeOne = [&] {
      o = out;
      o.biSizeImage = uint32_t(frame.size());
      c.lFrameNum = number++;
      return send(id, ICM_COMPRESS, intptr_t(&c), sizeof c) == ICERR_OK;
    };
    EXPECT_EQ(allocationsAfterTheFirst(encodeOne), 0) << "encode";
    send(id, ICM_COMPRESS_END);
    frame.resize(o.biSizeImage);
    ASSERT_EQ(int(frame.size()), tsr::dv::FormatTable[r.formatIndex].frameBytes);

    // ---- Decode the frame into every kind of output, at Blue and Yellow.
    struct Output {
      Level level;
      int width, height, bits;
      bool codedSource;  // the source announced at the coded width (YUY2 at the coded size)
    };
    const int coded = tsr::dv::FormatTable[r.formatIndex].codedWidth;
    const Output outputs[] = {{kBlue, r.width, r.height, 32, false},
                              {kBlue, r.width, -r.height, 24, false},
                              {kYellow, r.width / 2, r.height / 2, 32, false},
                              {kBlue, coded, r.height, 16, true}};
    for (const Output& d : outputs) {
      SCOPED_TRACE("decode to " + std::to_string(d.width) + "x" + std::to_string(d.height) + "x" +
                   std::to_string(d.bits) + (d.level == kYellow ? " at Yellow" : " at Blue"));
      openAt(d.level);
      tsrtest::GuardedBitmap bitmap(d.width, d.height, d.bits);
      BITMAPINFOHEADER src = tsrtest::header(d.codedSource ? coded : r.width, r.height, 24, FOURCC_dvh1,
                                             uint32_t(frame.size()));
      BITMAPINFOHEADER dst = bitmap.header();
      ICDECOMPRESSEX dx{};
      dx.lpbiSrc = &src;
      dx.lpSrc = frame.data();
      dx.lpbiDst = &dst;
      dx.lpDst = bitmap.pixels();
      // YUY2 is played without the session bracket, as the hosts that ask for it do.
      const bool bracket = d.bits != 16;
      if (bracket) {
        ASSERT_EQ(send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx), ICERR_OK);
      }
      auto decodeOne = [&] { return send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx) == ICERR_OK; };
      EXPECT_EQ(allocationsAfterTheFirst(decodeOne), 0);
      if (bracket) {
        send(id, ICM_DECOMPRESSEX_END);
      }
      EXPECT_TRUE(bitmap.guardsIntact());
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  RecordProperty("peak_resident_kib", std::to_string(usage.ru_maxrss));
}

}  // namespace
