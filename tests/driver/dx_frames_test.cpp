// Decompression through DriverProc: self-contained frames and ReferenceRecords
// into every output form at Blue and Yellow, and the error screen of every
// rejection (checked by where its lines land in the black field).
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "support/reference_fixture.h"
#include "support/frames.h"

namespace {

using namespace tsr::vfw;
using tsrtest::GuardedBitmap;
using tsrtest::send;
using tsrtest::syntheticFrame;

// Settings text: level flags, then the options, then the output folder.
std::string settingsText(int blue, int green, int yellow, int red, int rotate = 0) {
  // The leading 4 marks the codec's own state, and fifteen flags follow it: four levels, a fixed
  // 1, four zeros, rotate as the tenth, five more zeros. settingsText(1, 0, 0, 0) gives "4 1 0 0 0
  // 1 0 0 0 0 0 0 0 0 0 0 c:\tessaron\". Adding or dropping a number would shift every flag after
  // it.
  return "4 " + std::to_string(blue) + " " + std::to_string(green) + " " + std::to_string(yellow) + " " +
         std::to_string(red) + " 1 0 0 0 0 " + std::to_string(rotate) + " 0 0 0 0 0 c:\\tessaron\\";
}

// One flag for each text band of an error screen, from top to bottom; true means that something
// was drawn there. The tests fill it by position, so the member order must stay that of the bands.
struct Lines {
  bool title, message, path, hint;
  bool operator==(const Lines&) const = default;
};

// A test opens an instance with openWith, sends a frame through decompress, then passes the bitmap
// to errorScreenLines to tell a decoded picture from an error screen.
class DxFrames : public tsrtest::DriverTest {
 protected:
  // The registry text has to be stored before the open, since the open is what reads it. Settings
  // are shared by the instances of the process, so a second openWith also changes what the earlier
  // instance works with; finish with one level before opening the next.
  uintptr_t openWith(const std::string& settings) {
    writeRegistry({{"strSettings", settings}});
    return open();
  }

  // With the session bracket, or (begin = false) the frame message alone, as a
  // host that negotiated elsewhere sends it.
  intptr_t decompress(uintptr_t id, const std::vector<uint8_t>& input, GuardedBitmap& out, int srcHeight,
                      uint32_t compression = FOURCC_TSRN, bool begin = true) {
    // The width follows from the height: 720 lines means 1280 pixels, any other height 1920.
    // biSizeImage carries the true input length, also for frames cut short on purpose.
    BITMAPINFOHEADER src = tsrtest::header(srcHeight == 720 ? 1280 : 1920, srcHeight, 24, compression,
                                           uint32_t(input.size()));
    BITMAPINFOHEADER dst = out.header();
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(input.data());
    ex.lpbiDst = &dst;
    ex.lpDst = out.pixels();
    // A refused BEGIN ends the call with -100, before the frame or an END is sent, so a caller's
    // check for ICERR_OK fails.
    if (begin && send(id, ICM_DECOMPRESSEX_BEGIN, reinterpret_cast<intptr_t>(&ex), sizeof ex) != ICERR_OK)
      return -100;
    // Kept until after END, so that the caller gets the answer to the frame message and not the
    // one to END.
    const intptr_t r = send(id, ICM_DECOMPRESSEX, reinterpret_cast<intptr_t>(&ex), sizeof ex);
    if (begin) send(id, ICM_DECOMPRESSEX_END);
    return r;
  }

  // memRow counts rows as they lie in memory, not from the top of the picture; errorScreenLines
  // converts before it calls.
  static bool black(const GuardedBitmap& b, int x, int memRow) {
    const int bpp = b.bitCount / 8;
    const uint8_t* p = b.pixels() + size_t(memRow) * tsrtest::rowPitch(b.width, b.bitCount) + size_t(x) * bpp;
    // In YUY2 each two-byte pixel starts with its own luma, so p[0] is the right byte for even and
    // odd x alike.
    if (b.bitCount == 16) return p[0] <= 16;  // luma only; chroma sits at the midpoint
    // The fourth byte of a 32-bit pixel is left out of the test, so its value never makes a pixel
    // count as drawn.
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  }

  // Which of the four text bands (rows 100, 150, 200, 250 from the top, 50 high)
  // hold a non-black pixel; nullopt when anything outside them is not black or
  // the title is missing.
  static std::optional<Lines> errorScreenLines(const GuardedBitmap& b) {
    const int H = b.height < 0 ? -b.height : b.height;
    std::array<bool, 4> band{};
    for (int top = 0; top < H; ++top) {
      // A positive height means that the bottom row comes first in memory: with H = 540, row 100
      // from the top is memory row 439. A top-down bitmap needs no conversion.
      const int memRow = b.height > 0 ? H - 1 - top : top;
      // Rows 100 to 149 give band 0 and rows 250 to 299 band 3; for example, row 215 gives (215 -
      // 100) / 50 = 2, the path line. Rows outside 100 to 299 give -1.
      const int k = top >= 100 && top < 300 ? (top - 100) / 50 : -1;
      for (int x = 0; x < b.width; ++x) {
        if (black(b, x, memRow)) continue;
        // One drawn pixel outside the bands is enough to say that this is a picture, not an error
        // screen.
        if (k < 0) return std::nullopt;
        band[size_t(k)] = true;
        break;
      }
    }
    if (!band[0]) return std::nullopt;  // every error screen has its title
    return Lines{band[0], band[1], band[2], band[3]};
  }
};

// ---- Self-contained frames -----------------------------------------------------

TEST_F(DxFrames, SelfContainedFramesIntoEveryOutputForm) {
  struct Level {
    const char* name;
    std::string settings;
  };
  const Level levels[] = {{"blue", settingsText(1, 0, 0, 0)}, {"yellow", settingsText(0, 0, 1, 0)}};
  for (const Level& level : levels) {
    const uintptr_t id = openWith(level.settings);
    for (int bits : {24, 32, 16})  // a YUY2 frame fixes the output kind: last
      for (int format = 1; format <= 4; ++format) {
        const auto& row = tsr::dv::FormatTable[format];
        auto frame = syntheticFrame(format, unsigned(format));
        for (int divisor : {1, 2, 4})
          for (bool topDown : {false, true}) {
            // Full, half and quarter size: 1080 lines become 1080, 540 and 270.
            const int w = row.displayWidth / divisor, h = row.height / divisor;
            GuardedBitmap out(w, topDown ? -h : h, bits, 0x5A);
            // A YUY2 output is negotiated only in Windows Media Player: it is
            // sent here without the session bracket.
            ASSERT_EQ(decompress(id, frame, out, row.height, FOURCC_dvh1, bits != 16), ICERR_OK);
            EXPECT_TRUE(out.guardsIntact()) << level.name << " " << format << " " << w << "x" << h << "/" << bits;
            // The synthetic picture has non-black pixels outside the text bands, so nullopt is the
            // expected result here.
            EXPECT_FALSE(errorScreenLines(out).has_value())
                << level.name << " " << format << " " << w << "x" << h << "/" << bits << " shows an error screen";
          }
      }
  }
}

TEST_F(DxFrames, ReferenceRecordsMatchTheSelfContainedFrame) {
  const uintptr_t id = openWith(settingsText(1, 0, 0, 0));
  for (int format = 1; format <= 4; ++format) {
    const auto& row = tsr::dv::FormatTable[format];
    auto frame = syntheticFrame(format, 50u + unsigned(format));
    const std::string path = dir.file("File" + std::to_string(format) + ".tsrn");
    // Both records below are built from this position and path, so they lead to the same bytes
    // that the direct frame holds.
    const uint64_t at = reftest::writeReferenceFile(path, frame, 4096 + size_t(format));
    GuardedBitmap direct(row.displayWidth, row.height, 32), raw(row.displayWidth, row.height, 32),
        compressed(row.displayWidth, row.height, 32);
    // One session: BEGIN, three frames, END.
    BITMAPINFOHEADER src = tsrtest::header(row.displayWidth, row.height, 24, FOURCC_TSRN, 0);
    BITMAPINFOHEADER dst = direct.header();
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpbiDst = &dst;
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX_BEGIN, reinterpret_cast<intptr_t>(&ex), sizeof ex), ICERR_OK);
    auto rawRecord = reftest::rawRecord(format, at, path);
    auto compressedRecord = reftest::compressedRecord(format, at, path);
    for (auto [input, out] : {std::pair{&frame, &direct}, std::pair{&rawRecord, &raw},
                              std::pair{&compressedRecord, &compressed}}) {
      // ex points to src, so the new size reaches the codec with the next send. dst stays as it
      // was at BEGIN, which holds for the three bitmaps because they share width, height and
      // depth.
      src.biSizeImage = uint32_t(input->size());
      ex.lpSrc = input->data();
      ex.lpDst = out->pixels();
      ASSERT_EQ(send(id, ICM_DECOMPRESSEX, reinterpret_cast<intptr_t>(&ex), sizeof ex), ICERR_OK);
    }
    send(id, ICM_DECOMPRESSEX_END);
    EXPECT_TRUE(raw.storage == direct.storage) << format;
    EXPECT_TRUE(compressed.storage == direct.storage) << format;
  }
}

// ---- Error screens ---------------------------------------------------------------

TEST_F(DxFrames, RejectionsDrawTheirLines) {
  const uintptr_t id = openWith(settingsText(1, 0, 0, 0));
  auto frame = syntheticFrame(1, 60);
  const std::string good = dir.file("good.tsrn");
  const uint64_t at = reftest::writeReferenceFile(good, frame);
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    Lines lines;
  };
  auto badSize = reftest::compressedRecord(1, at, good);
  // The proxy size at byte 12 becomes the length of the whole record, so the proxy alone would
  // fill it.
  reftest::put32(badSize.data() + 12, uint32_t(badSize.size()));  // leaves no room for the tail
  const std::vector<Case> cases = {
      {"path starts with 0", reftest::compressedRecord(1, at, "0abc.tsrn"), {true, false, false, false}},
      {"path too long", reftest::compressedRecord(1, at, std::string(250, 'x')), {true, true, false, false}},
      {"missing file", reftest::compressedRecord(1, at, dir.file("gone.tsrn")), {true, true, true, true}},
      {"missing file, unknown kind", reftest::compressedRecord(1, at, dir.file("gone.bin")),
       {true, false, true, true}},
      {"read past the end", reftest::compressedRecord(1, at + 1000, good), {true, true, true, false}},
      {"bad seek", reftest::compressedRecord(1, ~0ull, good), {true, true, true, true}},
      {"format index 6", reftest::compressedRecord(1, at, good, 4000, 0x16), {true, true, false, false}},
      {"proxy size past the record", badSize, {true, true, false, false}},
      {"short self-contained frame", std::vector<uint8_t>(frame.begin(), frame.begin() + 1000),
       {true, true, false, false}},
  };
  for (const Case& c : cases)
    for (int bits : {24, 32})
      for (bool topDown : {false, true}) {
        // At 540 lines the four bands, which end at row 299, fit completely. The 0x5A fill counts
        // as non-black, so background that the codec failed to paint would make errorScreenLines
        // return nullopt.
        GuardedBitmap out(960, topDown ? -540 : 540, bits, 0x5A);
        // A rejected input is still answered with ICERR_OK; the refusal shows only in the picture.
        ASSERT_EQ(decompress(id, c.input, out, 1080), ICERR_OK) << c.what;
        auto lines = errorScreenLines(out);
        ASSERT_TRUE(lines.has_value()) << c.what << " " << bits << (topDown ? " top-down" : "");
        EXPECT_EQ(*lines, c.lines) << c.what << " " << bits << (topDown ? " top-down" : "");
        EXPECT_TRUE(out.guardsIntact()) << c.what;
      }
}

TEST_F(DxFrames, RedModeRecordInBlueAndYuvInRed) {
  const uintptr_t id = openWith(settingsText(1, 0, 0, 0));
  auto record = reftest::compressedRecord(1, 0, "");
  // Zeros replace whatever the builder put in the tail. At Blue such a record gets the title and
  // the hint, without message or path.
  std::fill(record.end() - reftest::kTailBytes, record.end(), 0);
  GuardedBitmap out(1920, 1080, 32, 0x5A);
  ASSERT_EQ(decompress(id, record, out, 1080), ICERR_OK);
  auto lines = errorScreenLines(out);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (Lines{true, false, false, true}));

  // Red and a 16-bit output: the Windows Media Player screen, whatever the input.
  const uintptr_t red = openWith(settingsText(0, 0, 0, 1));
  // A self-contained frame and a raw record must give the same screen, since the output form alone
  // decides it.
  for (const auto& input : {syntheticFrame(1, 61), reftest::rawRecord(1, 0, "")}) {
    GuardedBitmap yuv(1920, 1080, 16, 0x5A);
    BITMAPINFOHEADER src = tsrtest::header(1920, 1080, 24, FOURCC_TSRN, uint32_t(input.size()));
    BITMAPINFOHEADER dst = yuv.header();
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(input.data());
    ex.lpbiDst = &dst;
    ex.lpDst = yuv.pixels();
    ASSERT_EQ(send(red, ICM_DECOMPRESSEX, reinterpret_cast<intptr_t>(&ex), sizeof ex), ICERR_OK);
    auto l = errorScreenLines(yuv);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(*l, (Lines{true, true, false, true}));
  }
}

TEST_F(DxFrames, RedShowsTheProxyPicture) {
  const uintptr_t id = openWith(settingsText(0, 0, 0, 1));
  GuardedBitmap out(960, 540, 24, 0x5A);
  // The same kind of record that Red answers with an error screen for 16-bit output has to decode
  // into a 24-bit bitmap.
  ASSERT_EQ(decompress(id, reftest::rawRecord(1, 0, ""), out, 1080), ICERR_OK);
  EXPECT_FALSE(errorScreenLines(out).has_value());
  EXPECT_TRUE(out.guardsIntact());
}

}  // namespace
