// The diagnostic log file as DriverProc's handlers write it.
#include <fstream>

#include "driver/driver_harness.h"

using namespace tsr::vfw;
using tsrtest::send;

namespace {

// Sends driver messages and compares the complete log text with the expected bytes, CR LF
// included, so a missing, extra or reordered line fails the test. The negotiation tests describe
// their bitmaps with header(), whose plane count stays 0. The Log tests read the text back through
// log(), while the LogPaths tests unload the driver with DRV_FREE, store strLogFile and load it
// again, so that the name is in the registry before the load.
BITMAPINFOHEADER header(int32_t w, int32_t h, uint32_t compression, uint16_t bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biBitCount = bits;
  b.biCompression = compression;
  return b;
}

class Log : public tsrtest::LoggedDriverTest {};

TEST_F(Log, HandlerLines) {
  uintptr_t id = open();
  ICINFO info;
  send(id, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info);
  // With -1 the ABOUT and CONFIGURE messages only ask whether the dialog exists, and neither
  // leaves a line. The later ABOUT with 0 does, and the quality request at the end adds nothing.
  send(id, ICM_ABOUT, -1);
  send(id, ICM_CONFIGURE, -1);
  char state[256];
  send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), sizeof state);
  send(id, ICM_SETSTATE, reinterpret_cast<intptr_t>(state), sizeof state);
  send(id, ICM_ABOUT, 0);
  int32_t q;
  send(id, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&q));
  EXPECT_EQ(log(),
            " OPEN Called\r\n"
            " GETINFO Called\r\n"
            " GETSTATE Called\r\n"
            " SETSTATE Called\r\n"
            " ABOUT Called\r\n");
}

TEST_F(Log, NegotiationLines) {
  // Against 1920x1080, half is an exact 1920/2 by 1080/2, while 1280x720 is neither full, half
  // (960x540) nor quarter (480x270) size and is refused.
  BITMAPINFOHEADER dv = header(1920, 1080, FOURCC_dvh1, 24), rgb = header(1920, 1080, BI_RGB, 24),
                   half = header(960, 540, BI_RGB, 32), odd = header(1280, 720, BI_RGB, 24);
  auto p = [](BITMAPINFOHEADER* b) { return reinterpret_cast<intptr_t>(b); };
  BITMAPINFOHEADER out;
  send(0, ICM_DECOMPRESS_QUERY, p(&dv), p(&half));
  send(0, ICM_DECOMPRESS_QUERY, p(&dv), p(&odd));
  send(0, ICM_DECOMPRESS_QUERY, p(&rgb), p(&half));
  send(0, ICM_DECOMPRESS_QUERY, p(&dv), 0);
  send(0, ICM_DECOMPRESS_GET_FORMAT, p(&dv), p(&out));
  // A null output is logged but is no refusal, so the "rejecting" line belongs to the RGB input of
  // the next call alone.
  send(0, ICM_DECOMPRESS_GET_FORMAT, p(&dv), 0);
  send(0, ICM_DECOMPRESS_GET_FORMAT, p(&rgb), p(&out));
  EXPECT_EQ(log(),
            " DXQUERY Called\r\n DXQUERYFMT Called\r\nAccepting...\r\n"
            " DXQUERY Called\r\n DXQUERYFMT Called\r\nRejecting...\r\n"
            " DXQUERY Called\r\n DXQUERYFMT Called\r\nRejecting...\r\n"
            " DXQUERY Called\r\n DXQUERYFMT Called\r\nAccepting...\r\n"
            " DXGETFORMAT Called\r\n DXQUERYFMT Called\r\n"
            " DXGETFORMAT Called\r\n DXQUERYFMT Called\r\n output bitmap null\r\n"
            " DXGETFORMAT Called\r\n DXQUERYFMT Called\r\n DXGETFORMAT rejecting\r\n");
}

// The session start repeats the query on the same line of the log.
TEST_F(Log, SessionStartContinuesItsLineWithTheQuery) {
  uintptr_t id = open();
  BITMAPINFOHEADER dv = header(1920, 1080, FOURCC_dvh1, 24), out = header(1920, 1080, BI_RGB, 32);
  // Taken after the open, so that only the text added by the session is compared.
  std::string before = log();
  ASSERT_EQ(send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&dv), reinterpret_cast<intptr_t>(&out)),
            ICERR_OK);
  send(id, ICM_DECOMPRESS_END);
  EXPECT_EQ(log(), before + " DXBEGIN Called: DXQUERY Called\r\n DXQUERYFMT Called\r\nAccepting...\r\n DXEND Called\r\n");
}

TEST_F(Log, ExistingLogGrows) {
  open();
  std::string first = log();
  open();
  EXPECT_EQ(log(), first + " OPEN Called\r\n");
}

class LogPaths : public tsrtest::DriverTest {};

TEST_F(LogPaths, NoLogFileUnlessNamed) {
  open();
  send(0, DRV_FREE);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 0);
  send(0, DRV_LOAD);
}

TEST_F(LogPaths, UnopenableLogLeavesTheCodecWorking) {
  send(0, DRV_FREE);
  // The folder in this path does not exist, so the log cannot be created; the last check also
  // shows that the driver does not create the folder.
  writeRegistry({{"strLogFile", dir.file("no such folder/codec.log")}});
  EXPECT_EQ(send(0, DRV_LOAD), 1);
  EXPECT_EQ(send(open(), ICM_GETINFO, 0, 0), 568);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no such folder")));
}

TEST_F(LogPaths, EarlierContentIsKept) {
  send(0, DRV_FREE);
  std::string path = dir.file("old.log");
  // Binary mode keeps the CR LF exactly as written, which the byte comparison below relies on.
  std::ofstream(path, std::ios::binary) << "earlier session\r\n";
  writeRegistry({{"strLogFile", path}});
  ASSERT_EQ(send(0, DRV_LOAD), 1);
  open();
  send(0, DRV_FREE);
  EXPECT_EQ(tsrtest::readFile(path), "earlier session\r\n OPEN Called\r\n");
  send(0, DRV_LOAD);
}

}  // namespace
