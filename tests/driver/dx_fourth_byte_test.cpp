// The fourth byte of 32-bit pixels: the half-size decoder never writes it, so
// a rotated Yellow picture, which goes through the intermediate picture,
// carries that picture's unwritten bytes into the host's bitmap.  They must
// not show what the memory held before (earlier sessions' pictures).
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "support/frames.h"

namespace {

using namespace tsr::vfw;
using tsrtest::GuardedBitmap;
using tsrtest::send;

class DxFourthByte : public tsrtest::DriverTest {
 protected:
  // One session of one 1080-line frame into out, in an instance opened after
  // the settings were stored.
  void play(const std::string& settings, const std::vector<uint8_t>& frame, GuardedBitmap& out) {
    writeRegistry({{"strSettings", settings}});
    const uintptr_t id = open();
    BITMAPINFOHEADER src = tsrtest::header(1920, 1080, 24, FOURCC_TSRN, uint32_t(frame.size()));
    BITMAPINFOHEADER dst = out.header();
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(frame.data());
    ex.lpbiDst = &dst;
    ex.lpDst = out.pixels();
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&ex), sizeof ex), ICERR_OK);
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&ex), sizeof ex), ICERR_OK);
    send(id, ICM_DECOMPRESSEX_END);
    close(id);
  }
};

TEST_F(DxFourthByte, RotatedYellowShowsNoEarlierPicture) {
  const std::vector<uint8_t> frame = tsrtest::syntheticFrame(1, 7);
  // Blue sessions into 24-bit pictures fill the intermediate picture with
  // 3-byte pixels; each session's end gives the memory back, and the next
  // session's allocation may get the same memory.
  for (int n = 0; n < 3; ++n) {
    GuardedBitmap full(1920, -1080, 24);
    ASSERT_NO_FATAL_FAILURE(play("4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\", frame, full));
  }
  for (int height : {540, -540}) {
    GuardedBitmap half(960, height, 32, 0x5A);
    ASSERT_NO_FATAL_FAILURE(play("4 0 0 1 0 1 0 1 0 0 1 0 0 0 0 0 c:\\tessaron\\", frame, half));
    EXPECT_TRUE(half.guardsIntact());
    size_t nonZero = 0, first = 0;
    for (size_t i = 3; i < half.bytes(); i += 4)
      if (half.pixels()[i] != 0 && nonZero++ == 0) first = i;
    EXPECT_EQ(nonZero, 0u) << "height " << height << ": first at byte " << first << " holds "
                           << int(half.pixels()[first]);
  }
}

}  // namespace
