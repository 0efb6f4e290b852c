// The Green level of the Windows codec under Wine: the graph is built through
// the system's COM and DirectShow, and what the host receives equals what the
// Linux codec gives for the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "support/frames.h"
#include "decompress/frame_decode.h"
#include "directshow/green_convert.h"
#include "windows/windows_text.h"
#include "windows/windows_wine.h"
#include "dvcprohd/dvcprohd.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

const char* kGreen60 = "4 0 1 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";
const char* kBoxNoSource =
    "GreenPlay Message: Couldn't create Tessaron Green Ball, Tessaron Setup not done? hr=0x80040154\n";

using tsrtest::header;

// The output shapes the host plays each frame into: three frames 32-bit
// bottom-up at full size, then one 24-bit top-down at half size.
struct Shape {
  const char* suffix;
  int ratio, bits;
  bool topDown;
};
const Shape kShapes[] = {{"_0.bgra", 1, 32, false}, {"_1.bgra", 1, 32, false}, {"_2.bgra", 1, 32, false},
                         {"_half.bgr", 2, 24, true}};

struct Format {
  int fi, w, h;
};
const Format kFormats[] = {{1, 1920, 1080}, {2, 1280, 720}};

std::string windowsPicture(const tsrtest::WineRun& run, const Format& f, const Shape& s) {
  return tsrtest::readFile(run.out + "/green" + std::to_string(f.fi) + s.suffix);
}

// A 24-bit picture with a zero fourth byte after each pixel.
std::string as32(const std::string& picture24) {
  std::string out;
  out.reserve(picture24.size() / 3 * 4);
  for (size_t i = 0; i + 3 <= picture24.size(); i += 3) out.append(picture24, i, 3).push_back('\0');
  return out;
}

class WindowsGreen : public tsrtest::DriverTest {
 protected:
  // The Linux codec's picture of one frame in a session of its own.
  std::string playLinux(const std::string& frameBytes, const Format& f, const Shape& s) {
    std::vector<uint8_t> frame(frameBytes.begin(), frameBytes.end());
    const int w = f.w / s.ratio, h = f.h / s.ratio;
    uintptr_t id = open();
    BITMAPINFOHEADER src = header(f.w, f.h, 24, FOURCC_TSRN, uint32_t(frame.size()));
    BITMAPINFOHEADER dst = header(w, s.topDown ? -h : h, s.bits, BI_RGB, uint32_t(w * h * s.bits / 8));
    std::vector<uint8_t> picture(dst.biSizeImage);
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpSrc = frame.data();
    dx.lpbiDst = &dst;
    dx.lpDst = picture.data();
    dx.dxSrc = f.w;
    dx.dySrc = f.h;
    dx.dxDst = w;
    dx.dyDst = h;
    send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
    EXPECT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx), ICERR_OK);
    send(id, ICM_DECOMPRESSEX_END);
    close(id);
    return std::string(picture.begin(), picture.end());
  }
};

// An installation whose graph cannot give pictures, on both systems.
struct Broken {
  const char* name;
  bool greenFilters;   // the two Green filters are installed
  bool stalledDecoder; // a decoder that takes frames and never delivers is installed
  int boxesPerFormat;  // message boxes with each format's first frame
  const char* formats; // FormatIndex values played
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class WindowsGreenBroken : public WindowsGreen, public ::testing::WithParamInterface<Broken> {};

INSTANTIATE_TEST_SUITE_P(Installations, WindowsGreenBroken,
                         ::testing::Values(Broken{"NoGreenFilters", false, false, 1, "1 2"},
                                           Broken{"NoPanasonicDecoder", true, false, 0, "1 2"},
                                           // Each frame is given up after the wait; the unload still returns.
                                           Broken{"StalledDecoder", true, true, 0, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every Green frame shows the error screen; the first of each format may show
// a message box, a later one never does.
TEST_P(WindowsGreenBroken, ErrorScreensOfTheLinuxCodecAndAtMostOneBoxPerFormat) {
  if (std::string why = tsrtest::wineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const Broken& b = GetParam();
  std::string args = std::string("green ") + b.formats;
  if (b.greenFilters) args += " -register %w(" + tsrtest::kWin32Build + "/tessaronGreenFilters.dll)";
  if (b.stalledDecoder) args += " %w(" + tsrtest::kWin32Build + "/test-filters/tessaronTestDecoder.dll)";
  tsrtest::WineRun run =
      tsrtest::runWindowsHost(dir, args, 120, b.stalledDecoder ? "TESSARON_TEST_DECODER_STALL=1" : "");
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.log.find("done"), std::string::npos) << run.log;
  std::string boxes;
  for (const Format& f : kFormats) {
    if (!std::strchr(b.formats, '0' + f.fi)) continue;
    if (b.boxesPerFormat) boxes += kBoxNoSource;
    const std::string shown = std::to_string(std::count(boxes.begin(), boxes.end(), '\n'));
    for (const char* frame : {"frame 0", "frame 2", "half"}) {
      const std::string line = "green " + std::to_string(f.fi) + " " + frame + ": result 0 boxes " + shown;
      EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    }
  }
  EXPECT_EQ(run.boxes, boxes);
  // The stalled graph was built, with its decoder, and unloaded.
  if (b.stalledDecoder) EXPECT_NE(run.log.find("decoders made 1 frames decoded 0"), std::string::npos) << run.log;

  // Linux with the same filters shows the same error screens, but for the
  // glyphs of their lines (GDI text on Windows).
  const std::string folder = dir.file("linux-filters");
  std::filesystem::create_directory(folder);
  if (b.greenFilters)
    std::filesystem::create_symlink(TSR_BUILD_DIR "/filters/tessaronGreenFilters.so", folder + "/tessaronGreenFilters.so");
  if (b.stalledDecoder)
    std::filesystem::create_symlink(TSR_BUILD_DIR "/test-filters/tessaronSwallowDecoder.so",
                                    folder + "/tessaronSwallowDecoder.so");
  setenv("TESSARON_GREEN_FILTERS", folder.c_str(), 1);
  unsetenv("TESSARON_GREEN_DECODER");
  writeRegistry({{"strSettings", kGreen60}});
  for (const Format& f : kFormats) {
    if (!std::strchr(b.formats, '0' + f.fi)) continue;
    const std::string frame = tsrtest::readFile(run.out + "/green" + std::to_string(f.fi) + ".dif");
    ASSERT_FALSE(frame.empty());
    std::string expected;  // the same for the frames of one output shape
    for (size_t i = 0; i < std::size(kShapes); ++i) {
      const Shape& s = kShapes[i];
      SCOPED_TRACE("FormatIndex " + std::to_string(f.fi) + s.suffix);
      if (i == 0 || s.ratio != kShapes[i - 1].ratio || s.bits != kShapes[i - 1].bits) {
        expected = playLinux(frame, f, s);
        ASSERT_NE(expected, std::string(expected.size(), '\0')) << "no error screen drawn";
      }
      const int w = f.w / s.ratio, h = f.h / s.ratio;
      if (s.bits == 32)
        EXPECT_TRUE(tsrtest::sameErrorScreen(windowsPicture(run, f, s), expected, w, h));
      else
        EXPECT_TRUE(tsrtest::sameErrorScreen(as32(windowsPicture(run, f, s)), as32(expected), w, s.topDown ? -h : h));
    }
  }
  unsetenv("TESSARON_GREEN_FILTERS");
}

TEST_F(WindowsGreen, RegisteredFiltersGiveOurDecodeThroughTheGreenConversion) {
  if (std::string why = tsrtest::wineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string filters = tsrtest::kWin32Build + "/tessaronGreenFilters.dll",
                    decoder = tsrtest::kWin32Build + "/test-filters/tessaronTestDecoder.dll";
  ASSERT_TRUE(std::filesystem::exists(filters) && std::filesystem::exists(decoder));
  tsrtest::WineRun run = tsrtest::runWindowsHost(dir, "green 1 2 -register %w(" + filters + ") %w(" + decoder + ")");
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.log.find("done"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("tessaronGreenFilters.dll: loaded 0x0"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("boxes 1"), std::string::npos) << run.log;
  EXPECT_EQ(run.boxes, "");
  // One graph per FormatIndex, kept for every session of the format.
  EXPECT_NE(run.log.find("decoders made 2 "), std::string::npos) << run.log;

  // Expected: our full-quality YUY2 decode at the coded width, rows from the
  // top (what the test decoder delivers), put through the Green conversion.
  for (const Format& f : kFormats) {
    const std::string frameBytes = tsrtest::readFile(run.out + "/green" + std::to_string(f.fi) + ".dif");
    ASSERT_EQ(frameBytes.size(), size_t(tsr::dv::FormatTable[f.fi].frameBytes));
    const int codedWidth = tsr::dv::FormatTable[f.fi].codedWidth;
    BITMAPINFOHEADER in = header(f.w, f.h, 24, FOURCC_TSRN, uint32_t(frameBytes.size()));
    BITMAPINFOHEADER yuy2Header = header(codedWidth, -f.h, 16, FOURCC_YUY2, 0);
    std::vector<uint8_t> yuy2(size_t(codedWidth) * f.h * 2), scratch(size_t(codedWidth) * 2);
    ASSERT_EQ(
        tsr::decompress::FrameDecode(&yuy2Header, yuy2.data(), &in, reinterpret_cast<const uint8_t*>(frameBytes.data()),
                                     frameBytes.size(), nullptr, 0, true, true, false),
        tsr::decompress::DecodeResult::kDone);
    for (const Shape& s : kShapes) {
      SCOPED_TRACE("FormatIndex " + std::to_string(f.fi) + s.suffix);
      tsr::directshow::ConvertParams p;
      p.formatIndex = f.fi;
      p.ratio = s.ratio;
      p.outputWidth = f.w / s.ratio;
      p.bytesPerPixel = s.bits / 8;
      p.bottomUp = !s.topDown;
      p.outputRows = f.h / s.ratio;
      std::vector<uint8_t> expected(size_t(p.outputWidth) * p.outputRows * p.bytesPerPixel);
      p.outputBits = expected.data();
      tsr::directshow::convertGreenPicture(yuy2.data(), p, scratch.data());
      EXPECT_TRUE(windowsPicture(run, f, s) == std::string(expected.begin(), expected.end()));
    }
  }
}

}  // namespace
