// The output kind a delivered frame fixes, seen by a host through DriverProc:
// once a frame went into a 16-bit (YUY2) bitmap the codec demands YUY2 from
// every query and format proposal, session end or not, until the next open.
#include "driver/driver_harness.h"
#include "support/frames.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

class OutputKind : public tsrtest::DriverTest {
 protected:
  BITMAPINFOHEADER input = tsrtest::header(1920, 1080, 24, FOURCC_dvh1, 480000);

  intptr_t query(uintptr_t id, int bits, uint32_t compression) {
    BITMAPINFOHEADER out = tsrtest::header(1920, 1080, bits, compression, 0);
    return send(id, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&input), reinterpret_cast<intptr_t>(&out));
  }
  BITMAPINFOHEADER proposal(uintptr_t id) {
    BITMAPINFOHEADER out{};
    EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&input), reinterpret_cast<intptr_t>(&out)),
              ICERR_OK);
    return out;
  }
  // One self-contained frame into a bitmap of the given bit count, then the session end.
  void deliver(uintptr_t id, int bits) {
    auto frame = tsrtest::syntheticFrame(1, 7);
    tsrtest::GuardedBitmap out(1920, 1080, bits, 0);
    BITMAPINFOHEADER dst = out.header();
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &input;
    ex.lpSrc = frame.data();
    ex.lpbiDst = &dst;
    ex.lpDst = out.pixels();
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX, reinterpret_cast<intptr_t>(&ex), sizeof ex), ICERR_OK);
    send(id, ICM_DECOMPRESSEX_END);
  }
};

TEST_F(OutputKind, SixteenBitFrameFixesYuy2UntilTheNextOpen) {
  writeRegistry({{"strSettings", "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\"}});
  const uintptr_t id = open();
  // Undecided outside Windows Media Player: RGB.
  EXPECT_EQ(query(id, 24, BI_RGB), ICERR_OK);
  EXPECT_EQ(query(id, 16, FOURCC_YUY2), ICERR_BADFORMAT);

  deliver(id, 16);
  EXPECT_EQ(query(id, 24, BI_RGB), ICERR_BADFORMAT);
  EXPECT_EQ(query(id, 32, BI_RGB), ICERR_BADFORMAT);
  EXPECT_EQ(query(id, 16, FOURCC_YUY2), ICERR_OK);
  const BITMAPINFOHEADER yuy2 = proposal(id);
  EXPECT_EQ(yuy2.biCompression, FOURCC_YUY2);
  EXPECT_EQ(yuy2.biBitCount, 16);
  EXPECT_EQ(yuy2.biSizeImage, 4147200u);

  // Another open in the process makes the kind undecided again, for every instance.
  open();
  EXPECT_EQ(query(id, 24, BI_RGB), ICERR_OK);
  EXPECT_EQ(query(id, 16, FOURCC_YUY2), ICERR_BADFORMAT);

  // An RGB frame decides RGB.
  deliver(id, 32);
  EXPECT_EQ(query(id, 32, BI_RGB), ICERR_OK);
  EXPECT_EQ(proposal(id).biBitCount, 24);
}

}  // namespace
