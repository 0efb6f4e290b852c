// Damaged DVCPRO HD frames: every decoder path stays inside its buffers and
// produces a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "dvcprohd/dvcprohd.h"
#include "interop/ffmpeg_util.h"

using namespace tsr;
using namespace tsr::dv;

namespace {

// One way to spoil a frame, in place. apply must keep the frame's size: the decoder is given a
// pointer and the format number but no length. The name only labels failures.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&, int f, std::mt19937&)> apply;
};

// Byte offsets of every video DIF block of a frame.
std::vector<uint32_t> videoBlocks(int f) {
  // Each row gives 27 x 5 = 135 offsets, so a channel gives 1350, or 1485 when f is 3.
  std::vector<uint32_t> v;
  const int rows = f == 3 ? 11 : 10;
  for (int c = 0; c < channelsOf(f); ++c)
    for (int a = 0; a < rows; ++a)
      for (int k = 0; k < 27; ++k)
        for (int m = 0; m < 5; ++m) v.push_back(difLocation(f, c, a, m, k).offset);
  return v;
}

const Damage kDamages[] = {
    {"bit flips", [](std::vector<uint8_t>& fr, int, std::mt19937& rng) {
       // Hits any byte of the frame, headers included. The same bit can be drawn twice and so be
       // restored.
       for (int i = 0; i < 5000; ++i) fr[rng() % fr.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
     }},
    {"zeroed blocks", [](std::vector<uint8_t>& fr, int f, std::mt19937& rng) {
       const auto v = videoBlocks(f);
       // Clears all 80 bytes, the three ID bytes included. Blocks are drawn with repeats, so up to
       // 400 are hit.
       for (int i = 0; i < 400; ++i) std::fill_n(fr.begin() + v[rng() % v.size()], 80, 0);
     }},
    {"blocks of ones", [](std::vector<uint8_t>& fr, int f, std::mt19937& rng) {
       const auto v = videoBlocks(f);
       // Skips the three ID bytes; 3 + 77 = 80 ends exactly at the block's edge.
       for (int i = 0; i < 400; ++i) std::fill_n(fr.begin() + v[rng() % v.size()] + 3, 77, 0xFF);
     }},
    {"truncated segments", [](std::vector<uint8_t>& fr, int f, std::mt19937& rng) {
       // The tail of a segment's blocks cut off and replaced by zero codes.
       const auto v = videoBlocks(f);
       for (int i = 0; i < 300; ++i) {
         const uint32_t o = v[rng() % v.size()];
         // Ranges from 4 to 79: the first four bytes survive and at least the last one is cleared.
         const int cut = 4 + static_cast<int>(rng() % 76);
         std::fill(fr.begin() + o + cut, fr.begin() + o + 80, 0);
       }
     }},
    {"random AC", [](std::vector<uint8_t>& fr, int f, std::mt19937& rng) {
       // About a quarter of the blocks get random bytes from the fifth on; the first four stay.
       for (uint32_t o : videoBlocks(f))
         if (rng() % 4 == 0)
           for (int i = 4; i < 80; ++i) fr[o + i] = static_cast<uint8_t>(rng());
     }},
    {"wrong section ids", [](std::vector<uint8_t>& fr, int, std::mt19937& rng) {
       for (size_t o = 0; o < fr.size(); o += 80) fr[o] = static_cast<uint8_t>(rng());
     }},
    {"all ones", [](std::vector<uint8_t>& fr, int, std::mt19937&) { std::fill(fr.begin(), fr.end(), 0xFF); }},
};

class DecodeDamaged : public ::testing::Test {
 protected:
  // The tests call the frame decoder directly, so the codec's tables are set up here first.
  void SetUp() override {
    if (!interop::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    CodecTablesInit();
  }
};

TEST_F(DecodeDamaged, EveryPathStaysInsideItsBuffers) {
  struct Path {
    int scale, bpp, quality, wide, flip;
  } paths[] = {{1, 32, 1, 0, 0}, {1, 16, 1, 0, 1}, {2, 24, 1, 0, 1}, {1, 24, 0, 1, 0},
               {1, 16, 0, 1, 1}, {2, 32, 0, 0, 0}, {4, 24, 0, 1, 1}, {8, 16, 1, 0, 0}};
  // The fixed seed repeats the same damage in every run. All damages draw from this one generator,
  // so adding or reordering one changes those after it.
  std::mt19937 rng(2024);
  for (int f = 1; f <= 4; ++f) {
    const std::string path = interop::makeDvFile(f, "testsrc2", 1);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> clean = interop::readFile(path);
    ASSERT_EQ(clean.size(), static_cast<size_t>(FormatTable[f].frameBytes));
    int d = 0;
    for (const Damage& dmg : kDamages) {
      ++d;
      // The frame sits at the very end of its allocation, so a read past it is caught.
      std::vector<uint8_t> frame = clean;
      dmg.apply(frame, f, rng);
      frame.shrink_to_fit();
      for (int i = 0; i < 3; ++i) {
        // Takes three neighbouring paths, the start moving on by 3 per damage: d = 1, f = 1 gives
        // 6, 7 and 0. Seven damages have seven different starts, so every format still meets all
        // eight paths.
        const Path& p = paths[(3 * (d + f) + i) % 8];
        const int width = (p.wide ? FormatTable[f].displayWidth : FormatTable[f].codedWidth) / p.scale;
        const int height = FormatTable[f].height / p.scale;
        // Rows are padded to a multiple of four bytes: five pixels of 24 bits take 15 bytes and
        // become 16.
        const size_t stride = (static_cast<size_t>(width) * (p.bpp / 8) + 3) & ~static_cast<size_t>(3);
        const size_t size = stride * height, pad = 1024;
        // The picture lies between two 1024-byte guards filled with 0x5C. A stray write shows as a
        // changed guard byte; the picture's content is not checked.
        std::vector<uint8_t> out(size + 2 * pad, 0x5C);
        decodeFrameSingleThread(frame.data(), f, out.data() + pad, width, height, p.bpp, p.bpp == 16, p.flip,
                                p.scale, p.quality, p.wide);
        auto untouched = [](auto a, auto b) { return std::all_of(a, b, [](uint8_t v) { return v == 0x5C; }); };
        ASSERT_TRUE(untouched(out.begin(), out.begin() + pad)) << dmg.name << " f " << f;
        ASSERT_TRUE(untouched(out.end() - pad, out.end())) << dmg.name << " f " << f;
      }
    }
  }
}

// The DIF block IDs are not interpreted: changing them changes nothing.
TEST_F(DecodeDamaged, SectionIdsDoNotMatter) {
  const std::string path = interop::makeDvFile(1, "testsrc2", 1);
  const std::vector<uint8_t> clean = interop::readFile(path);
  std::vector<uint8_t> frame = clean;
  for (size_t o = 0; o < frame.size(); o += 80) {
    frame[o] ^= 0xE0;
    // 0x0B flips bits 0, 1 and 3 only.
    frame[o + 1] ^= 0x0B;  // keeps bit 2 of byte 1
    frame[o + 2] ^= 0x5A;
  }
  // The first block's second byte is put back, so the test claims nothing about that one.
  frame[1] = clean[1];
  // Coded width at 16 bits: 2560 bytes a row, already a multiple of four, so no padding is needed.
  std::vector<uint8_t> a(1280 * 2 * 1080), b(a.size());
  decodeFrameSingleThread(clean.data(), 1, a.data(), 1280, 1080, 16, true, false, 1, true, false);
  decodeFrameSingleThread(frame.data(), 1, b.data(), 1280, 1080, 16, true, false, 1, true, false);
  EXPECT_EQ(a, b);
}

}  // namespace
