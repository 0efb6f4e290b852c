// The diagnostic lines of a render: CXBEGIN on a line of its own, then one
// " CX Called" per frame on a single line that CXEND closes.
#include <gtest/gtest.h>

#include <vector>

#include "driver/driver_harness.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

class RenderLog : public tsrtest::LoggedDriverTest {
 protected:
  void setUpRegistry() override {
    logPath = dir.file("codec.log");
    writeRegistry({{"strLogFile", logPath}, {"strSettings", "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 " + dir.file("") }});
  }
};

TEST_F(RenderLog, ThreeFramesMakeOneLine) {
  uintptr_t id = open();
  BITMAPINFOHEADER in{40, 1920, 1080, 1, 24, BI_RGB, 1920 * 1080 * 3, 0, 0, 0, 0};
  BITMAPINFOHEADER out{40, 1920, 1080, 1, 24, FOURCC_TSRN, 576000, 0, 0, 0, 0};
  std::vector<uint8_t> picture(in.biSizeImage, 100), frame(576000);
  ASSERT_EQ(send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  for (int i = 0; i < 3; ++i) {
    ICCOMPRESS c{};
    c.lpbiOutput = &out;
    c.lpOutput = frame.data();
    c.lpbiInput = &in;
    c.lpInput = picture.data();
    out.biSizeImage = 576000;
    ASSERT_EQ(send(id, ICM_COMPRESS, intptr_t(&c), sizeof c), ICERR_OK);
  }
  send(id, ICM_COMPRESS_END);
  const std::string text = log();
  // The first frame of the process may add the buffer allocation lines; the
  // following frames continue the line, and CXEND ends it.
  EXPECT_NE(text.find(" CXBEGIN Called:Instance\r\n CX Called"), std::string::npos) << text;
  EXPECT_NE(text.find(" CX Called CX Called CXEND Called\r\n"), std::string::npos) << text;
}

}  // namespace
