// Helpers of the robustness tests: an in-process host speaking to the codec
// through the driver's dispatch (so the platform's fault counters reach it),
// settings through a private registry file, and error-screen checks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "record/reference_record.h"
#include "support/frames.h"
#include "driver/driver.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace robust {

using Bytes = std::vector<uint8_t>;

inline intptr_t call(uintptr_t id, uint32_t msg, const void* a = nullptr, intptr_t b = 0) {
  return tsr::driver::dispatch(id, nullptr, msg, reinterpret_cast<intptr_t>(a), b);
}

using tsrtest::header;

// Settings text: version, blue green yellow red, 60 50, self native mark rotate,
// timecode file recomp fast auto, folder.
enum class Level { Blue, Yellow, Red, Green };
inline std::string settingsText(Level level, const std::string& folder, bool selfContained = false) {
  char text[512];
  std::snprintf(text, sizeof text, "4 %d %d %d %d 1 0 %d 0 0 0 0 0 0 0 0 %s", level == Level::Blue,
                level == Level::Green, level == Level::Yellow, level == Level::Red, selfContained ? 1 : 0,
                folder.c_str());
  return text;
}

inline std::string registryText(const std::string& settings) {
  std::string escaped;
  for (char c : settings) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n\"strSettings\"=\"" +
         escaped + "\"\n";
}

// A picture with gradients, edges and a little noise, bottom-up 24-bit.
inline Bytes picture(int w, int h, unsigned seed) {
  Bytes p(size_t(w) * h * 3);
  uint32_t x32 = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
      uint8_t* q = p.data() + (size_t(y) * w + x) * 3;
      q[0] = uint8_t(x * 255 / w + (x32 & 7) + seed * 40);
      q[1] = uint8_t(y * 255 / h);
      q[2] = uint8_t((((x + int(seed) * 16) / 64 + y / 64) & 1) ? 200 : 40);
    }
  return p;
}

// One host's codec instance, opened with DRV_OPEN and closed with DRV_CLOSE.
struct Host {
  uintptr_t id = 0;
  Host() { id = uintptr_t(call(0, tsr::vfw::DRV_OPEN)); }
  ~Host() {
    if (id) call(id, tsr::vfw::DRV_CLOSE);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  intptr_t beginRender() { return call(id, tsr::vfw::ICM_COMPRESS_BEGIN); }
  intptr_t endRender() { return call(id, tsr::vfw::ICM_COMPRESS_END); }
  // Compresses a 24-bit picture of w x h into record (resized to what the codec
  // reports), at an output width of outW (0: w).
  intptr_t compress(const Bytes& pic, int w, int h, Bytes& record, int outW = 0) {
    using namespace tsr::vfw;
    BITMAPINFOHEADER in = header(w, h, 24, BI_RGB, uint32_t(pic.size()));
    const intptr_t room = call(id, ICM_COMPRESS_GET_SIZE, &in);
    BITMAPINFOHEADER out = header(outW ? outW : w, h, 24, FOURCC_TSRN, uint32_t(room));
    record.assign(static_cast<size_t>(room), 0xEE);
    ICCOMPRESS c{};
    c.lpbiOutput = &out;
    c.lpOutput = record.data();
    c.lpbiInput = &in;
    c.lpInput = const_cast<uint8_t*>(pic.data());
    const intptr_t r = call(id, ICM_COMPRESS, &c);
    if (r == ICERR_OK) record.resize(out.biSizeImage);
    return r;
  }
  // Decodes one frame (a session of one frame unless keepSession) into a w x h output.
  intptr_t decode(const Bytes& input, int srcW, int srcH, int w, int h, int bits, Bytes& output,
                  bool keepSession = false) {
    using namespace tsr::vfw;
    BITMAPINFOHEADER src = header(srcW, srcH, 24, FOURCC_TSRN, uint32_t(input.size()));
    const int pitch = bits == 24 ? (w * 3 + 3) & ~3 : w * bits / 8;
    output.assign(size_t(pitch) * size_t(h < 0 ? -h : h), 0x5A);
    BITMAPINFOHEADER dst = header(w, h, bits, bits == 16 ? FOURCC_YUY2 : BI_RGB, uint32_t(output.size()));
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(input.data());
    ex.lpbiDst = &dst;
    ex.lpDst = output.data();
    if (!keepSession) call(id, ICM_DECOMPRESSEX_BEGIN, &ex);
    const intptr_t r = call(id, ICM_DECOMPRESSEX, &ex);
    if (!keepSession) call(id, ICM_DECOMPRESSEX_END);
    return r;
  }
};

// Two 32-bit pictures with the same blue, green and red bytes (the fourth byte
// of a pixel carries no meaning; the decoder leaves it as earlier frames put it).
inline bool samePicture(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i += 4)
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
  return true;
}

// PSNR over blue, green and red of two 32-bit pictures (99 when equal).
inline double psnr32(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((i & 3) == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// The error screen DX must leave for these lines.
inline Bytes errorScreen(int w, int h, int bits, const std::string& message, const std::string& path,
                         const std::string& hint) {
  const int pitch = bits == 24 ? (w * 3 + 3) & ~3 : w * bits / 8;
  Bytes e(size_t(pitch) * size_t(h < 0 ? -h : h), 0x5A);
  tsr::overlay::drawErrorScreen(e.data(), w, h, bits, "Tessaron Codec Error", message, path, hint);
  return e;
}

// Independent of the rasteriser: a black field whose only lit rows are those of
// the text lines (32 pixels high at 100, 150, 200, 250 from the top), each line
// present exactly when its text is.  RGB outputs only.
inline ::testing::AssertionResult looksLikeErrorScreen(const Bytes& out, int w, int h, int bits, bool message,
                                                       bool path, bool hint) {
  const int rows = h < 0 ? -h : h;
  const int bpp = bits / 8;
  const int pitch = bits == 24 ? (w * 3 + 3) & ~3 : w * bpp;
  auto lit = [&](int top) {  // row counted from the top of the picture
    const int memRow = h < 0 ? top : rows - 1 - top;
    const uint8_t* p = out.data() + size_t(memRow) * pitch;
    for (int x = 0; x < w; ++x)
      if (p[x * bpp] | p[x * bpp + 1] | p[x * bpp + 2]) return true;
    return false;
  };
  const bool want[4] = {true, message, path, hint};
  bool seen[4] = {false, false, false, false};
  for (int y = 0; y < rows; ++y) {
    const int band = (y >= 100 && (y - 100) % 50 < 32 && (y - 100) / 50 < 4) ? (y - 100) / 50 : -1;
    if (!lit(y)) continue;
    if (band < 0) return ::testing::AssertionFailure() << "lit row " << y << " outside the text lines";
    seen[band] = true;
  }
  for (int i = 0; i < 4; ++i)
    if (seen[i] != want[i])
      return ::testing::AssertionFailure() << "text line " << i << (want[i] ? " missing" : " unexpected");
  return ::testing::AssertionSuccess();
}

// A scratch folder with the registry file of the test and captured message boxes.
class HostFixture : public ::testing::Test {
 protected:
  struct Box {
    std::string text, caption;
  };
  void SetUp() override {
    char tmpl[] = "/tmp/tsr-robust-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    out = dir + "/out/";
    std::filesystem::create_directories(out);
    registry = dir + "/registry.reg";
    ::setenv("TESSARON_REGISTRY", registry.c_str(), 1);
    ::setenv("TESSARON_DIALOG", "none", 1);
    tsr::platform::faults().reset();
    tsr::platform::setMessageBoxSink([this](const char* text, const char* caption, uint32_t) {
      std::lock_guard<std::mutex> g(boxesLock);  // hosts on several threads may raise boxes
      boxes.push_back({text, caption});
      return 1;
    });
    tsr::platform::setDebugSink([](const char*) {});
    call(0, tsr::vfw::DRV_LOAD);
  }
  void TearDown() override {
    tsr::platform::faults().reset();
    tsr::platform::setMessageBoxSink(nullptr);
    tsr::platform::setDebugSink(nullptr);
    ::unsetenv("TESSARON_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Stores the settings; DRV_OPEN, render start and the decoder's reload read them.
  void store(Level level, bool selfContained = false) {
    std::ofstream(registry, std::ios::trunc) << registryText(settingsText(level, out, selfContained));
  }
  // Stores the settings and hands them to the open instance as its state too (the
  // decoder reloads the stored ones at most once a second).
  void use(Host& h, Level level, bool selfContained = false) {
    store(level, selfContained);
    const std::string text = settingsText(level, "", selfContained);
    call(h.id, tsr::vfw::ICM_SETSTATE, text.c_str(), intptr_t(text.size()));
  }
  bool boxed(const std::string& text) const {
    for (const Box& b : boxes)
      if (b.text.find(text) != std::string::npos) return true;
    return false;
  }

  std::string dir, out, registry;
  std::vector<Box> boxes;
  std::mutex boxesLock;
};

// The tail of a reference-mode record: the offset it stores and the path it names.
struct TailInfo {
  bool ok = false;
  uint64_t offset = 0;
  std::string path;
};
inline TailInfo tailOf(const Bytes& record) {
  TailInfo t;
  tsr::record::RecordView view;
  if (tsr::record::parseRecord(record.data(), record.size(), true, view) != tsr::record::RecordCheck::Ok) return t;
  const tsr::record::TailView tail = tsr::record::readTail(record.data(), record.size(), view);
  t.ok = true;
  t.offset = tail.offset;
  t.path.assign(tail.path, tail.pathLength);
  return t;
}

inline int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : int64_t(n);
}

}  // namespace robust
