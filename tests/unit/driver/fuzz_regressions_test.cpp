// Regression cases of what the fuzzers found, reduced to the call that failed.
#include "support/dispatch_host.h"

namespace robust {
namespace {

using namespace tsr::vfw;

// dx_frame: an error screen drawn into a YUY2 output of odd width (1497 x 1089)
// wrote two bytes past every row: the overlay rounded 16-bit rows up to four
// bytes while the decoder (and the host's buffer) packs them.  Now every
// overlay lays rows out as the decoder does.
class RobustRegressions : public HostFixture {};

TEST_F(RobustRegressions, ErrorScreenStaysInsideOddWidthOutputs) {
  struct Case {
    int width, height, bits;
  };
  const Case cases[] = {{1497, 1089, 16}, {1497, -300, 16}, {7, 280, 16}, {1, 300, 16},
                        {1497, 300, 24},  {7, -280, 24},    {1497, 300, 32}, {7, 280, 32}};
  Host host;
  const std::string state = "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0";
  call(host.id, ICM_SETSTATE, state.c_str(), intptr_t(state.size()));
  const Bytes shortFrame(100, 0x3C);  // too short for any format: "Bad format ..."
  constexpr size_t kGuard = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.bits));
    const int pitch = c.bits == 24 ? (c.width * 3 + 3) & ~3 : c.width * c.bits / 8;
    const size_t bytes = size_t(pitch) * size_t(c.height < 0 ? -c.height : c.height);
    Bytes storage(bytes + kGuard, 0xA5);
    BITMAPINFOHEADER src = header(1920, 1080, 24, FOURCC_dvh1, uint32_t(shortFrame.size()));
    BITMAPINFOHEADER dst = header(c.width, c.height, c.bits, c.bits == 16 ? FOURCC_YUY2 : BI_RGB, uint32_t(bytes));
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(shortFrame.data());
    ex.lpbiDst = &dst;
    ex.lpDst = storage.data();
    ASSERT_EQ(call(host.id, ICM_DECOMPRESSEX, &ex), ICERR_OK);
    for (size_t i = bytes; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0xA5) << "written " << i - bytes << " past the output";
    // The screen was drawn: its first row in memory is black text field, not the fill.
    EXPECT_NE(storage[0], 0xA5);
  }
}

}  // namespace
}  // namespace robust
