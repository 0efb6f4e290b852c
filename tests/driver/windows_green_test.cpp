// The Green level of the Windows codec under Wine: the graph is built through
// the system's COM and DirectShow, and what the host receives equals what the
// Linux codec gives for the same frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "driver/windows_text.h"
#include "driver/windows_wine.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

const char* kGreen60 = "4 0 1 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";
const char* kBoxNoSource =
    "GreenPlay Message: Couldn't create Tessaron Green Ball, Tessaron Setup not done? hr=0x80040154\n";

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

class WindowsGreen : public tsrtest::DriverTest {
 protected:
  // The Linux codec's pictures for frames of one session, as the host plays them.
  std::vector<std::string> playLinux(const std::string& frameBytes, int w, int h, int frames) {
    std::vector<uint8_t> frame(frameBytes.begin(), frameBytes.end());
    uintptr_t id = open();
    BITMAPINFOHEADER src = header(w, h, 24, FOURCC_TSRN, uint32_t(frame.size()));
    BITMAPINFOHEADER dst = header(w, h, 32, BI_RGB, uint32_t(w * h * 4));
    std::vector<uint8_t> picture(dst.biSizeImage);
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpSrc = frame.data();
    dx.lpbiDst = &dst;
    dx.lpDst = picture.data();
    dx.dxDst = dx.dxSrc = w;
    dx.dyDst = dx.dySrc = h;
    send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
    std::vector<std::string> out;
    for (int n = 0; n < frames; ++n) {
      std::fill(picture.begin(), picture.end(), uint8_t(0));
      EXPECT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx), ICERR_OK);
      out.emplace_back(picture.begin(), picture.end());
    }
    send(id, ICM_DECOMPRESSEX_END);
    close(id);
    return out;
  }
};

TEST_F(WindowsGreen, WithoutTheGreenFiltersOneMessageBoxPerFormatThenErrorScreens) {
  if (std::string why = tsrtest::wineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  tsrtest::WineRun run = tsrtest::runWindowsHost(dir, "green 1 2");
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.log.find("done"), std::string::npos) << run.log;
  // The box comes with the first frame of each format, never with a later one.
  for (const char* line : {"green 1 frame 0: result 0 boxes 1", "green 1 frame 2: result 0 boxes 1",
                           "green 2 frame 0: result 0 boxes 2", "green 2 frame 2: result 0 boxes 2"})
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_EQ(run.boxes, std::string(kBoxNoSource) + kBoxNoSource);

  // Linux without any Green filter shows the same error screens, but for the
  // glyphs of their lines.
  const std::string none = dir.file("no-filters");
  std::filesystem::create_directory(none);
  setenv("TESSARON_GREEN_FILTERS", none.c_str(), 1);
  unsetenv("TESSARON_GREEN_DECODER");
  writeRegistry({{"strSettings", kGreen60}});
  struct Format {
    int fi, w, h;
  } formats[] = {{1, 1920, 1080}, {2, 1280, 720}};
  for (const Format& f : formats) {
    SCOPED_TRACE("FormatIndex " + std::to_string(f.fi));
    const std::string frame = tsrtest::readFile(run.out + "/green" + std::to_string(f.fi) + ".dif");
    ASSERT_FALSE(frame.empty());
    std::vector<std::string> expected = playLinux(frame, f.w, f.h, 3);
    ASSERT_NE(expected[0], std::string(expected[0].size(), '\0')) << "no error screen drawn";
    for (int n = 0; n < 3; ++n) {
      const std::string windows =
          tsrtest::readFile(run.out + "/green" + std::to_string(f.fi) + "_" + std::to_string(n) + ".bgra");
      EXPECT_TRUE(tsrtest::sameErrorScreen(windows, expected[size_t(n)], f.w, f.h)) << "frame " << n;
    }
  }
  unsetenv("TESSARON_GREEN_FILTERS");
}

}  // namespace
