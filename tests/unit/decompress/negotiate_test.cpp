// Decompression negotiation as it depends on the host (Windows Media Player), the
// Red level and the output kind of the last decompressed frame.
#include <gtest/gtest.h>

#include "common/common.h"
#include "decompress/decompress.h"
#include "platform/platform.h"
#include "settings/settings.h"

using namespace tsr;
using namespace tsr::vfw;
using namespace tsr::decompress;

namespace {

// Asks DXGETFORMAT what it offers and DXQUERY what it accepts for a dvh1 input, under process-wide
// state that each test sets first: the host window title, the Red setting and the sixteen-bit
// output flag. The fixture reads the title and Red setting when it is built and puts them back in
// TearDown, which also sets the flag to -1, so no case leaks into a later test. The table runs its
// combinations through answer(), while the last test varies the bit count of a YUY2 request alone.
BITMAPINFOHEADER header(int32_t w, int32_t h, uint32_t compression, uint16_t bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  return b;
}

const char* kMediaPlayer = "\"C:\\Program Files\\Windows Media Player\\wmplayer.exe\" /prefetch:1";

class NegotiateHost : public ::testing::Test {
 protected:
  std::string savedTitle = platform::hostWindowTitle();
  int savedRed = settings::codecSettings().red;
  void TearDown() override {
    platform::setHostWindowTitle(savedTitle);
    settings::codecSettings().red = savedRed;
    common::sixteenBitOutputFlag() = -1;
  }
  // What each handler demands for a 1920 x 1080 dvh1 input.
  struct Answer {
    uint32_t compression;
    uint16_t bits;
    uint32_t sizeImage;
    bool rgbAccepted, yuy2Accepted;
  };
  Answer answer() {
    BITMAPINFOHEADER in = header(1920, 1080, FOURCC_dvh1, 24), out{};
    EXPECT_EQ(DXGETFORMAT(&in, &out), ICERR_OK);
    // The YUY2 request is also half size, so a yes to it covers a reduced output as well as the
    // format.
    BITMAPINFOHEADER rgb = header(1920, 1080, BI_RGB, 32), yuy2 = header(960, 540, FOURCC_YUY2, 16);
    ICDECOMPRESSEX exRgb{}, exYuy2{};
    exRgb.lpbiSrc = exYuy2.lpbiSrc = &in;
    exRgb.lpbiDst = &rgb;
    exYuy2.lpbiDst = &yuy2;
    return {out.biCompression, out.biBitCount, out.biSizeImage, DXQUERY(&exRgb) == ICERR_OK,
            DXQUERY(&exYuy2) == ICERR_OK};
  }
};

TEST_F(NegotiateHost, Table) {
  struct Case {
    const char* title;
    int red;
    int flag;
    bool yuy2;
  } cases[] = {
      {kMediaPlayer, 0, -1, true},
      {"/usr/lib/wmplayer", 0, -1, true},
      {kMediaPlayer, 1, -1, false},                                    // Red: proxy pictures in RGB
      {"C:\\PROGRAM FILES\\WINDOWS MEDIA PLAYER\\WMPLAYER.EXE", 0, -1, false},  // case counts
      {"C:\\Program Files\\Editor\\editor.exe", 0, -1, false},
      {"", 0, -1, false},
      // Once a frame was delivered its output kind is what is demanded.
      {kMediaPlayer, 0, 0, false},
      {kMediaPlayer, 1, 1, true},
      {"editor.exe", 0, 1, true},
      {"editor.exe", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.title << " red " << c.red << " flag " << c.flag);
    platform::setHostWindowTitle(c.title);
    settings::codecSettings().red = c.red;
    // At -1 the title and Red level decide; 0 or 1 overrides both, which is why "editor.exe" with
    // flag 1 expects YUY2.
    common::sixteenBitOutputFlag() = c.flag;
    Answer a = answer();
    EXPECT_EQ(a.compression, c.yuy2 ? FOURCC_YUY2 : BI_RGB);
    EXPECT_EQ(a.bits, c.yuy2 ? 16 : 24);
    // 1920 x 1080 is 2073600 pixels: times 2 bytes for YUY2, times 3 for 24-bit RGB.
    EXPECT_EQ(a.sizeImage, c.yuy2 ? 4147200u : 6220800u);
    EXPECT_EQ(a.rgbAccepted, !c.yuy2);
    EXPECT_EQ(a.yuy2Accepted, c.yuy2);
  }
}

TEST_F(NegotiateHost, YuyvNeedsSixteenBits) {
  // The table expects YUY2 under this title and Red level, which leaves the bit count as the
  // reason for a refusal.
  platform::setHostWindowTitle(kMediaPlayer);
  settings::codecSettings().red = 0;
  BITMAPINFOHEADER in = header(1920, 1080, FOURCC_dvh1, 24);
  for (uint16_t bits : {uint16_t(12), uint16_t(24), uint16_t(32)}) {
    BITMAPINFOHEADER out = header(1920, 1080, FOURCC_YUY2, bits);
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &in;
    ex.lpbiDst = &out;
    EXPECT_EQ(DXQUERY(&ex), ICERR_BADFORMAT) << bits;
  }
}

}  // namespace
