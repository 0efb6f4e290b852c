// Driver internals in process: instance creation and its effects on the process,
// allocation failure, and the repacking of the plain decompression messages.
#include <gtest/gtest.h>

#include "common/common.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "settings/settings.h"
#include "support/registry_scope.h"

using namespace tsr;
using namespace tsr::vfw;

namespace {

// Fixture whose teardown clears injected faults, so a refused allocation armed in one test cannot
// reach the next.
class DriverInstance : public ::testing::Test {
 protected:
  tsrtest::RegistryScope registry;
  void TearDown() override { platform::faults().reset(); }
  // Opens with id 0, as no instance exists yet; the result is the new instance's id, or 0 when the
  // open is refused.
  uintptr_t open(ICOPEN* icopen) {
    return uintptr_t(driver::dispatch(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(icopen)));
  }
};

TEST_F(DriverInstance, NewInstanceStartsEmpty) {
  uintptr_t id = open(nullptr);
  ASSERT_NE(id, 0u);
  common::CodecInstance* inst = driver::liveInstance(id);
  // The id is the instance's own address as an integer, so the lookup must give back that same
  // pointer.
  ASSERT_EQ(inst, reinterpret_cast<common::CodecInstance*>(id));
  EXPECT_EQ(inst->decodeFile, -1);
  EXPECT_EQ(inst->decodePath[0], 0);
  EXPECT_EQ(inst->referenceFile, -1);
  EXPECT_EQ(inst->referencePath[0], 0);
  EXPECT_EQ(inst->framesWritten, 0);
  EXPECT_EQ(inst->frameBytes, 0);
  EXPECT_EQ(inst->lastSettingsReload, 0);
  EXPECT_EQ(inst->messagesEnabled, 1);
  EXPECT_EQ(driver::dispatch(id, nullptr, DRV_CLOSE, 0, 0), 1);
  // After the close only the id is looked up; inst must not be dereferenced any more.
  EXPECT_EQ(driver::liveInstance(id), nullptr);
}

// Every open, also a second one while another instance works, makes the 16-bit
// output undecided again and re-reads the stored settings.
TEST_F(DriverInstance, OpenResetsProcessState) {
  // Stays open until the end, so the second open happens beside a live instance.
  uintptr_t first = open(nullptr);
  registry.write(std::string("REGEDIT4\n") + tsrtest::kSection +
                 "\n\"strSettings\"=\"4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 /stored/\"\n");
  // Both values differ from what the open must leave: 1 against -1, and fastRender 1 against the
  // stored text.
  common::sixteenBitOutputFlag() = 1;
  settings::codecSettings().fastRender = 1;
  uintptr_t second = open(nullptr);
  EXPECT_EQ(common::sixteenBitOutputFlag(), -1);
  EXPECT_EQ(settings::formatSettingsText(settings::codecSettings()), "4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 /stored/");
  driver::dispatch(first, nullptr, DRV_CLOSE, 0, 0);
  driver::dispatch(second, nullptr, DRV_CLOSE, 0, 0);
}

TEST_F(DriverInstance, OpenWhenMemoryRunsOut) {
  // A successful open would turn this 0 into -1, so an unchanged 0 shows that the refusal came
  // before the reset.
  common::sixteenBitOutputFlag() = 0;
  ICOPEN icopen{};
  icopen.fccType = FOURCC_vidc;
  platform::faults().allocation = 0;
  EXPECT_EQ(open(&icopen), 0u);
  EXPECT_EQ(icopen.dwError, ICERR_MEMORY);
  EXPECT_EQ(common::sixteenBitOutputFlag(), 0);  // a refused open changes nothing
  // Armed again for an open without an ICOPEN: there is no dwError to fill, and 0 is the only
  // report.
  platform::faults().allocation = 0;
  EXPECT_EQ(open(nullptr), 0u);
}

TEST(DriverRepack, PlainMessagesFillTheExtendedRecord) {
  BITMAPINFOHEADER src{}, dst{};
  src.biWidth = 1920;
  src.biHeight = -1080;
  dst.biWidth = 960;
  dst.biHeight = -540;
  ICDECOMPRESSEX ex = driver::repackDecompressHeaders(reinterpret_cast<intptr_t>(&src), reinterpret_cast<intptr_t>(&dst));
  EXPECT_EQ(ex.dwFlags, 0u);
  EXPECT_EQ(ex.lpbiSrc, &src);
  EXPECT_EQ(ex.lpSrc, nullptr);
  EXPECT_EQ(ex.lpbiDst, &dst);
  EXPECT_EQ(ex.lpDst, nullptr);
  // The OR is 0 only if all four offsets are 0.
  EXPECT_EQ(ex.xDst | ex.yDst | ex.xSrc | ex.ySrc, 0);
  EXPECT_EQ(ex.dxDst, 960);
  EXPECT_EQ(ex.dyDst, 540);    // the output's height as a magnitude
  EXPECT_EQ(ex.dxSrc, 1920);
  EXPECT_EQ(ex.dySrc, -1080);  // the input's with its sign

  // A null header leaves its pointer null and its extents 0 instead of being read.
  ex = driver::repackDecompressHeaders(reinterpret_cast<intptr_t>(&src), 0);
  EXPECT_EQ(ex.lpbiDst, nullptr);
  EXPECT_EQ(ex.dxDst | ex.dyDst, 0);
  ex = driver::repackDecompressHeaders(0, 0);
  EXPECT_EQ(ex.dxSrc | ex.dySrc | ex.dxDst | ex.dyDst, 0);

  // Left uninitialised because only the addresses are compared.
  char in[4], out[4];
  ex = driver::repackDecompress(0x20000000, &src, in, &dst, out);  // ICDECOMPRESS's fields
  EXPECT_EQ(ex.dwFlags, 0x20000000u);
  EXPECT_EQ(ex.lpSrc, in);
  EXPECT_EQ(ex.lpDst, out);
}

}  // namespace
