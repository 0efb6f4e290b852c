// The Green level (the outside decoder in the filter graph) against the Blue
// level (the codec's own decoder) on the same frames: every format, ratios 1,
// 2 and 4, 24- and 32-bit outputs.  They come from different decoders and
// different widening filters, so they are close, not equal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "interop/ffmpeg_util.h"
#include "tessaron/vfw.h"

namespace {

using namespace tsr::vfw;
namespace io = tsr::interop;

intptr_t send(uintptr_t id, uint32_t m, intptr_t a = 0, intptr_t b = 0) {
  return tsr::driver::dispatch(id, nullptr, m, a, b);
}

void storeLevel(const std::string& registry, const char* flags) {
  std::ofstream(registry, std::ios::binary | std::ios::trunc)
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]\n"
      << "\"strSettings\"=\"4 " << flags << " 1 0 0 0 0 0 0 0 0 0 0 0 c:\\\\tessaron\\\\\"\n";
}

// Decodes one frame at the stored level (a new instance reloads the settings).
std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, int srcH, int w, int h, int bits) {
  uintptr_t id = uintptr_t(send(0, DRV_OPEN));
  BITMAPINFOHEADER src{40, w, srcH, 1, 24, FOURCC_dvh1, uint32_t(frame.size()), 0, 0, 0, 0};
  BITMAPINFOHEADER dst{40, w, h, 1, uint16_t(bits), BI_RGB, uint32_t(w * h * bits / 8), 0, 0, 0, 0};
  std::vector<uint8_t> out(dst.biSizeImage);
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpSrc = const_cast<uint8_t*>(frame.data());
  dx.lpbiDst = &dst;
  dx.lpDst = out.data();
  send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX_END);
  send(id, DRV_CLOSE);
  return out;
}

TEST(GreenAgainstBlue, EveryFormatRatioAndDepth) {
  if (!io::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string registry = io::tempPath("green_blue.reg");
  setenv("TESSARON_REGISTRY", registry.c_str(), 1);
  send(0, DRV_LOAD);
  for (int fi = 1; fi <= 4; ++fi) {
    const std::string dv = io::makeDvFile(fi, "smptehdbars", 1);
    ASSERT_FALSE(dv.empty());
    const std::vector<uint8_t> frame = io::readFile(dv);
    const int H = io::dvFormat(fi).height, W = (fi == 1 || fi == 3) ? 1920 : 1280;
    for (int ratio : {1, 2, 4})
      for (int bits : {24, 32}) {
        const int w = W / ratio, h = H / ratio;
        storeLevel(registry, "1 0 0");  // Blue
        const auto blue = decode(frame, H, w, h, bits);
        storeLevel(registry, "0 1 0");  // Green
        const auto green = decode(frame, H, w, h, bits);
        // The colour bytes of every pixel (the fourth byte of a 32-bit pixel carries nothing).
        const int bpp = bits / 8, pixels = w * h;
        double p = 0;
        for (int c = 0; c < 3; ++c) p += io::psnr(blue.data() + c, bpp, green.data() + c, bpp, pixels) / 3;
        std::printf("FormatIndex %d ratio %d %d-bit: Green vs Blue %.2f dB\n", fi, ratio, bits, p);
        EXPECT_GT(p, 33.0) << "FormatIndex " << fi << " ratio " << ratio << " bits " << bits;
      }
  }
  send(0, DRV_FREE);
  unsetenv("TESSARON_REGISTRY");
}

}  // namespace
