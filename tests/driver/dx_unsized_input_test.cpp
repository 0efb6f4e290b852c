// A host that leaves the input header's biSizeImage at 0 still gets its frame
// decoded: the frame's own format gives its size.
#include <gtest/gtest.h>

#include <vector>

#include "driver/driver_harness.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

class UnsizedInput : public tsrtest::DriverTest {
 protected:
  // Blue, self-contained, "Supress Recomp" on (each decoded frame is also kept whole).
  void setUpRegistry() override { writeRegistry({{"strSettings", "4 1 0 0 0 1 0 1 0 0 0 0 0 1 0 0 " + dir.file("")}}); }

  std::vector<uint8_t> play(uintptr_t id, std::vector<uint8_t>& frame, uint32_t declaredSize) {
    BITMAPINFOHEADER src{40, 1920, 1080, 1, 24, FOURCC_TSRN, declaredSize, 0, 0, 0, 0};
    BITMAPINFOHEADER dst{40, 1920, 1080, 1, 32, BI_RGB, 1920 * 1080 * 4, 0, 0, 0, 0};
    // The vector starts as zeros, so bytes the decoder leaves alone are the same in every run and
    // cannot upset the comparison.
    std::vector<uint8_t> out(dst.biSizeImage);
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpSrc = frame.data();
    dx.lpbiDst = &dst;
    dx.lpDst = out.data();
    send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
    EXPECT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx), ICERR_OK);
    send(id, ICM_DECOMPRESSEX_END);
    return out;
  }
};

TEST_F(UnsizedInput, FrameDecodesAsWithItsSize) {
  uintptr_t id = open();
  BITMAPINFOHEADER in{40, 1920, 1080, 1, 24, BI_RGB, 1920 * 1080 * 3, 0, 0, 0, 0};
  BITMAPINFOHEADER out{40, 1920, 1080, 1, 24, FOURCC_TSRN, 576000, 0, 0, 0, 0};
  std::vector<uint8_t> picture(in.biSizeImage), frame(576000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 7) >> 8);
  ASSERT_EQ(send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  ICCOMPRESS c{};
  c.lpbiOutput = &out;
  c.lpOutput = frame.data();
  c.lpbiInput = &in;
  c.lpInput = picture.data();
  ASSERT_EQ(send(id, ICM_COMPRESS, intptr_t(&c), sizeof c), ICERR_OK);
  send(id, ICM_COMPRESS_END);
  ASSERT_EQ(out.biSizeImage, 480000u);
  frame.resize(480000);
  const auto sized = play(id, frame, 480000);
  const auto unsized = play(id, frame, 0);
  EXPECT_TRUE(sized == unsized);
  // A declared size too short for the frame is refused (error screen), never read past.
  const auto shortOne = play(id, frame, 1000);
  EXPECT_FALSE(shortOne == sized);

  // The DSF bit says 50 Hz, the VAUX pack 60 Hz: the frame is decoded as its VAUX
  // pack says, so the 480000 bytes the host gives are the whole frame, and no
  // more than those are read.
  std::vector<uint8_t> contrary = frame;
  contrary[3] |= 0x80;
  for (uint32_t declared : {480000u, 0u}) EXPECT_TRUE(play(id, contrary, declared) == sized) << declared;
}

}  // namespace
