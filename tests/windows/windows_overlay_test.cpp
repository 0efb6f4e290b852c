// The Windows codec's text overlays under Wine, drawn with GDI: a burned-in
// timecode stays inside its box and leaves the rest of the picture as the
// Linux codec gives it, and an error screen has ink on the rows of its lines
// and is black everywhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "windows/windows_text.h"
#include "windows/windows_wine.h"

namespace {

using namespace tsr::vfw;
using tsrtest::PixelRect;
using tsrtest::send;

class WindowsOverlays : public tsrtest::DriverTest {
 protected:
  // The Linux codec's picture of a frame, 1920 x |h| 32-bit, top-down when h < 0.
  std::string play(const std::string& frame, int h) {
    std::vector<uint8_t> input(frame.begin(), frame.end()), picture(size_t(1920) * 1080 * 4);
    BITMAPINFOHEADER src{40, 1920, 1080, 1, 24, FOURCC_TSRN, uint32_t(input.size()), 0, 0, 0, 0};
    BITMAPINFOHEADER dst{40, 1920, h, 1, 32, BI_RGB, uint32_t(picture.size()), 0, 0, 0, 0};
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpSrc = input.data();
    dx.lpbiDst = &dst;
    dx.lpDst = picture.data();
    dx.dxDst = dx.dxSrc = 1920;
    dx.dyDst = dx.dySrc = 1080;
    const uintptr_t id = open();
    EXPECT_EQ(send(id, ICM_DECOMPRESSEX_QUERY, intptr_t(&dx), sizeof dx), ICERR_OK);
    send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
    send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
    send(id, ICM_DECOMPRESSEX_END);
    close(id);
    return std::string(picture.begin(), picture.end());
  }
};

// The four text lines of an error screen: rows of the 32-pixel cells at 100,
// 150, 200 and 250 from the top, from column 50 (where the text starts) on.
std::vector<PixelRect> errorLines(int h) {
  std::vector<PixelRect> lines;
  for (int top : {100, 150, 200, 250}) {
    PixelRect band = tsrtest::textBand(1920, h, top);
    band.x0 = 50;
    lines.push_back(band);
  }
  return lines;
}

TEST_F(WindowsOverlays, TimecodeBoxAndErrorScreens) {
  if (std::string why = tsrtest::wineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const tsrtest::WineRun run = tsrtest::runWindowsHost(dir, "overlays");
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.log.find("done"), std::string::npos) << run.log;
  const std::string& out = run.out;

  // The timecode box: 160 x 40 pixels at columns 880..1039, on rows 270..309
  // of a bottom-up picture and 810..849 of a top-down one; black and white
  // inside, with ink in both halves of the text, the Linux picture outside.
  writeRegistry({{"strSettings", "4 1 0 0 0 1 0 1 0 0 0 1 0 0 0 0 " + out + "/"}});
  const std::string frame = tsrtest::readFile(out + "/burn.frame");
  ASSERT_EQ(frame.size(), 480000u);
  struct Case {
    int h;
    const char* file;
    PixelRect box;
  } cases[] = {{1080, "burn.up.bgra", {880, 270, 1040, 310}}, {-1080, "burn.down.bgra", {880, 810, 1040, 850}}};
  std::string boxes[2];
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const std::string windows = tsrtest::readFile(out + "/" + c.file);
    ASSERT_EQ(windows.size(), size_t(1920) * 1080 * 4);
    EXPECT_TRUE(tsrtest::sameOutside(windows, play(frame, c.h), 1920, {c.box}));
    EXPECT_TRUE(tsrtest::whiteInk(windows, 1920, {880, c.box.y0, 960, c.box.y1}));
    EXPECT_TRUE(tsrtest::whiteInk(windows, 1920, {960, c.box.y0, 1040, c.box.y1}));
    // The box's rows from the top of the picture as shown.
    for (int r = 0; r < 40; ++r) {
      const int row = c.h > 0 ? c.box.y1 - 1 - r : c.box.y0 + r;
      boxes[i] += windows.substr((size_t(row) * 1920 + 880) * 4, 160 * 4);
    }
  }
  EXPECT_TRUE(boxes[0] == boxes[1]) << "the box differs between the row orders";

  // The error screen of a record whose reference file has gone: title,
  // message, path and hint.  32-bit bottom-up.
  const std::string error = tsrtest::readFile(out + "/error.bgra");
  ASSERT_EQ(error.size(), size_t(1920) * 1080 * 4);
  const std::vector<PixelRect> lines = errorLines(1080);
  for (const PixelRect& line : lines) EXPECT_TRUE(tsrtest::whiteInk(error, 1920, line)) << line.y0;
  EXPECT_TRUE(tsrtest::sameOutside(error, std::string(error.size(), '\0'), 1920, lines));

  // The same in YUY2, top-down: Y 235 for ink and 16 for the field, neutral chroma.
  const std::string yuy2 = tsrtest::readFile(out + "/error.yuy2");
  ASSERT_EQ(yuy2.size(), size_t(1920) * 1080 * 2);
  const std::vector<PixelRect> rows = errorLines(-1080);
  bool inkOnLine[4] = {};
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const uint8_t luma = uint8_t(yuy2[(size_t(y) * 1920 + x) * 2]), chroma = uint8_t(yuy2[(size_t(y) * 1920 + x) * 2 + 1]);
      ASSERT_EQ(chroma, 128) << "column " << x << " row " << y;
      int line = -1;
      for (int i = 0; i < 4; ++i)
        if (rows[i].holds(x, y)) line = i;
      ASSERT_TRUE(luma == 16 || (luma == 235 && line >= 0)) << int(luma) << " at column " << x << " row " << y;
      if (luma == 235) inkOnLine[line] = true;
    }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(inkOnLine[i]) << "line " << i;
}

}  // namespace
