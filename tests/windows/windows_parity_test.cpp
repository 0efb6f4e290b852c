// The Windows codec under Wine, driven through the system's installable-
// compressor manager by a small Win32 host, gives byte for byte what the Linux
// codec gives through DriverProc for the same requests.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "support/frames.h"
#include "windows/windows_text.h"
#include "windows/windows_wine.h"
#include "support/parity_pattern.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

const std::string kWin32 = std::string(TSR_SOURCE_DIR) + "/build-win32";


using tsrtest::header;

// The Windows host loads the codec afresh; the Linux side is a copy of the
// library of the test's own, so that what earlier tests of this process rendered
// (the QNOs the encoder carries from frame to frame, the timecode) is not in it.
class WindowsParity : public tsrtest::DriverTest {
 protected:
  void SetUp() override {
    tsrtest::useFreshDriver(dir.file("tessaronCodec.so"));
    tsrtest::DriverTest::SetUp();
  }
  void TearDown() override {
    tsrtest::DriverTest::TearDown();
    tsrtest::freshDriverProc() = nullptr;
  }
};

// One render of one picture of the pattern: the bytes the host's file receives.
void render(uintptr_t id, int w, int h, std::vector<uint8_t>& output) {
  std::vector<uint8_t> pic = tsrtest::parityPicture(w, h);
  BITMAPINFOHEADER in = header(w, h, 24, BI_RGB, uint32_t(pic.size())), outHdr{};
  send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&outHdr));
  ASSERT_EQ(send(id, ICM_COMPRESS_QUERY, intptr_t(&in), intptr_t(&outHdr)), ICERR_OK);
  auto size = uint32_t(send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&outHdr)));
  output.assign(size, 0);
  ASSERT_EQ(send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&outHdr)), ICERR_OK);
  outHdr.biSizeImage = size;
  ICCOMPRESS c{};
  uint32_t ckid = 0, flags = 0;
  c.lpbiOutput = &outHdr;
  c.lpOutput = output.data();
  c.lpbiInput = &in;
  c.lpInput = pic.data();
  c.lpckid = &ckid;
  c.lpdwFlags = &flags;
  ASSERT_EQ(send(id, ICM_COMPRESS, intptr_t(&c), sizeof c), ICERR_OK);
  send(id, ICM_COMPRESS_END);
  output.resize(outHdr.biSizeImage);
}

// One decompression session of one input into a w x h 32-bit bottom-up picture.
void play(uintptr_t id, std::vector<uint8_t>& input, int w, int h, std::vector<uint8_t>& picture32) {
  BITMAPINFOHEADER src = header(w, h, 24, FOURCC_TSRN, uint32_t(input.size()));
  BITMAPINFOHEADER dst = header(w, h, 32, BI_RGB, uint32_t(w * h * 4));
  picture32.assign(dst.biSizeImage, 0);
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpSrc = input.data();
  dx.lpbiDst = &dst;
  dx.lpDst = picture32.data();
  dx.dxDst = dx.dxSrc = w;
  dx.dyDst = dx.dySrc = h;
  ASSERT_EQ(send(id, ICM_DECOMPRESSEX_QUERY, intptr_t(&dx), sizeof dx), ICERR_OK);
  send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX_END);
}

// One decompression session of one w x h input into a picture of dst's format,
// first filled with the byte fill.  The output query is not asked: it refuses
// YUY2 until a 16-bit frame has been delivered.
std::string playInto(uintptr_t id, std::vector<uint8_t>& input, int w, int h, BITMAPINFOHEADER dst, uint8_t fill) {
  BITMAPINFOHEADER src = header(w, h, 24, FOURCC_TSRN, uint32_t(input.size()));
  std::string picture(dst.biSizeImage, char(fill));
  ICDECOMPRESSEX dx{};
  dx.lpbiSrc = &src;
  dx.lpSrc = input.data();
  dx.lpbiDst = &dst;
  dx.lpDst = picture.data();
  dx.dxSrc = w;
  dx.dySrc = h;
  dx.dxDst = dst.biWidth;
  dx.dyDst = dst.biHeight < 0 ? -dst.biHeight : dst.biHeight;
  send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
  send(id, ICM_DECOMPRESSEX_END);
  return picture;
}

// Sets this thread, and the workers it starts later, on n processors among the
// first sixteen (those the codec counts), until the end of the scope.  The Windows
// codec counts the processors of the system, whatever mask the test was started
// with (taskset), so the processors are taken from all that are online where the
// system lets us, else from the mask we were given.  count: how many the codec
// will count.
struct ProcessorLimit {
  cpu_set_t saved;
  bool changed = false;
  int count = 0;
  explicit ProcessorLimit(int n) {
    CPU_ZERO(&saved);
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) return;
    for (bool anyOnline : {true, false}) {
      cpu_set_t chosen;
      CPU_ZERO(&chosen);
      int chosenCount = 0;
      for (int i = 0; i < 16 && chosenCount < n; ++i)
        if (anyOnline || CPU_ISSET(i, &saved)) {
          CPU_SET(i, &chosen);
          ++chosenCount;
        }
      if (chosenCount == 0 || sched_setaffinity(0, sizeof chosen, &chosen) != 0) continue;
      changed = true;
      cpu_set_t now;
      CPU_ZERO(&now);
      if (sched_getaffinity(0, sizeof now, &now) == 0) count = CPU_COUNT(&now);
      if (count == n) return;
    }
  }
  ~ProcessorLimit() {
    if (changed) sched_setaffinity(0, sizeof saved, &saved);
  }
};

TEST_F(WindowsParity, SameFramesAndPicturesAsTheLinuxCodec) {
  const std::string host = kWin32 + "/windows_host.exe", dll = kWin32 + "/tessaronCodec.dll";
  if (!std::filesystem::exists(host) || !std::filesystem::exists(dll) || std::system("command -v wine >/dev/null") != 0)
    GTEST_SKIP() << "no Windows build or no wine";
  // A Windows build older than this one would compare different sources.
  if (std::filesystem::last_write_time(dll) < std::filesystem::last_write_time(TSR_BUILD_DIR "/tessaronCodec.so"))
    GTEST_SKIP() << "build-win32 is older than this build: run scripts/build-win32";

  // The Windows side, in a throw-away Wine prefix; message boxes go to a file.
  tsrtest::TempDir wine;
  const std::string out = wine.file("out");
  std::filesystem::create_directory(out);
  std::string cmd = "cd " + wine.path.string() + " && WINEARCH=win32 WINEPREFIX=" + wine.file("prefix") +
                    " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= TESSARON_MESSAGE_LOG=" + out +
                    "/boxes.txt timeout 300 wine " + host + " \"$(WINEPREFIX=" + wine.file("prefix") + " winepath -w " +
                    dll + ")\" \"$(WINEPREFIX=" + wine.file("prefix") + " winepath -w " + out +
                    ")\" >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string log = tsrtest::readFile(out + "/host.log");
  ASSERT_NE(log.find("done"), std::string::npos) << log;
  EXPECT_NE(log.find("ICGetInfo 568 flags 0xa version 0x20000 name TSRN description Morvek TESSARON"), std::string::npos)
      << log;

  // The Linux side, the same requests in the same order, with as many decode
  // workers as the Windows codec had (it counts up to eight processors).
  const size_t at = log.find("processors ");
  ASSERT_NE(at, std::string::npos) << log;
  const int windowsWorkers = std::clamp(std::atoi(log.c_str() + at + 11), 1, 8);
  ProcessorLimit limit(windowsWorkers);
  // The encoder's frames depend on its worker count by design, so the two
  // systems can only be compared with the same count.
  if (limit.count != windowsWorkers)
    GTEST_SKIP() << "the Windows codec counts " << windowsWorkers << " processors, this process can have "
                 << limit.count;
  struct Format {
    int fi, w, h;
    const char* settings;
  } formats[] = {
      {1, 1920, 1080, "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {2, 1280, 720, "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {3, 1920, 1080, "4 1 0 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
      {4, 1280, 720, "4 1 0 0 0 0 1 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"},
  };
  writeRegistry({{"strSettings", formats[0].settings}});
  uintptr_t id = open();
  uint8_t state[256] = {};
  send(id, ICM_GETSTATE, intptr_t(state), sizeof state);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state), 256), tsrtest::readFile(out + "/state.bin"));
  send(id, ICM_SETSTATE, intptr_t(state), sizeof state);

  std::vector<std::vector<uint8_t>> frames;
  frames.reserve(4);
  for (const Format& f : formats) {
    SCOPED_TRACE("FormatIndex " + std::to_string(f.fi));
    writeRegistry({{"strSettings", f.settings}});
    std::vector<uint8_t>& frame = frames.emplace_back();
    std::vector<uint8_t> decoded;
    ASSERT_NO_FATAL_FAILURE(render(id, f.w, f.h, frame));
    const std::string windowsFrame = tsrtest::readFile(out + "/frame" + std::to_string(f.fi) + ".dif");
    EXPECT_EQ(windowsFrame.size(), frame.size());
    EXPECT_TRUE(windowsFrame == std::string(frame.begin(), frame.end())) << "encoded frames differ";

    ASSERT_NO_FATAL_FAILURE(play(id, frame, f.w, f.h, decoded));
    const std::string windowsPicture = tsrtest::readFile(out + "/picture" + std::to_string(f.fi) + ".bgra");
    EXPECT_TRUE(windowsPicture == std::string(decoded.begin(), decoded.end())) << "decoded pictures differ";
  }
  // Reference and proxy-only modes, 1080/60, each record played at Blue and Red.
  // The records' paths name different files on the two systems; everything
  // else of the records, the reference file and the pictures are the same.
  const std::string folder = dir.file("refs") + "/";
  std::filesystem::create_directory(folder);
  std::string linuxTsrn;
  for (const char* mode : {"reference", "proxy"}) {
    SCOPED_TRACE(mode);
    const bool proxy = std::string(mode) == "proxy";
    writeRegistry({{"strSettings", std::string(proxy ? "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 " : "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 ") + folder}});
    std::vector<uint8_t> record, decoded;
    ASSERT_NO_FATAL_FAILURE(render(id, 1920, 1080, record));
    const std::string windowsRecord = tsrtest::readFile(out + "/" + mode + ".record");
    ASSERT_EQ(windowsRecord.size(), record.size());
    // The path field (250 bytes, 8 bytes into the 264-byte tail) differs.
    const size_t tail = record.size() - 264;
    EXPECT_TRUE(windowsRecord.compare(0, tail + 8, std::string(record.begin(), record.begin() + long(tail) + 8)) == 0)
        << "proxy parts or masked offsets differ";
    EXPECT_TRUE(windowsRecord.compare(tail + 258, 6, std::string(record.end() - 6, record.end())) == 0);
    for (int level = 0; level < 2; ++level) {
      writeRegistry({{"strSettings", std::string(level == 0 ? "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 " : "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 ") + folder}});
      uintptr_t player = open();
      ASSERT_NO_FATAL_FAILURE(play(player, record, 1920, 1080, decoded));
      close(player);
      const std::string windowsPicture = tsrtest::readFile(out + "/" + mode + (level == 0 ? ".blue.bgra" : ".red.bgra"));
      // A proxy-only record has no frame behind it: both systems show the same
      // error screen at Blue, but for the glyphs of its lines.
      if (proxy && level == 0)
        EXPECT_TRUE(tsrtest::sameErrorScreen(windowsPicture, std::string(decoded.begin(), decoded.end()), 1920, 1080));
      else
        EXPECT_TRUE(windowsPicture == std::string(decoded.begin(), decoded.end())) << "level " << level;
    }
  }
  // The reference render's file is the one holding a frame (a proxy-only render
  // leaves a file of its header alone).
  std::string linuxTsrnPath;
  for (const auto& e : std::filesystem::directory_iterator(folder + "tsrn")) {
    std::string content = tsrtest::readFile(e.path());
    if (content.size() > linuxTsrn.size()) {
      linuxTsrn = content;
      linuxTsrnPath = e.path().string();
    }
  }
  EXPECT_EQ(linuxTsrn.size(), 110u + 480000u);
  EXPECT_TRUE(linuxTsrn == tsrtest::readFile(out + "/reference.tsrn")) << "reference files differ";
  EXPECT_NE(log.find("mxf open 0"), std::string::npos);
  {
    // The private MXF messages on the reference file answer alike on both systems.
    uint32_t info[5] = {};
    const intptr_t opened = send(0, TSR_MXF_OPEN, intptr_t(linuxTsrnPath.c_str()), intptr_t(info));
    uint32_t record[4] = {9, 9, 9, 9};
    const intptr_t read = send(0, TSR_MXF_READ_FRAME, 0, intptr_t(record));
    char expected[160];
    std::snprintf(expected, sizeof expected, "mxf clip %ld: %lu %08lx %ld %ld %ld read %ld %lu", long(opened),
                  (unsigned long)info[0], (unsigned long)info[1], long(int32_t(info[2])), long(int32_t(info[3])),
                  long(int32_t(info[4])), long(read), (unsigned long)record[3]);
    EXPECT_EQ(info[0], 1u);  // one frame in the reference file
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }

  // The other output forms of the four frames, into pictures pre-filled alike
  // on both systems: Yellow to half size, 32-bit bottom-up; Blue to 24-bit
  // top-down; Yellow with rotate180 to half size, 32-bit top-down; last (a
  // 16-bit frame makes the codec demand YUY2 from then on) Blue to YUY2.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t k = 0; k < 4; ++k) {
      const Format& f = formats[k];
      const std::string fi = std::to_string(f.fi), rest = std::string(f.settings).substr(8);
      std::string yellow = "4 0 0 1 " + rest, rotated = yellow;
      rotated[20] = '1';
      struct Output {
        int pass;
        std::string settings;
        BITMAPINFOHEADER dst;
        const char* name;
      } outputs[] = {
          {0, yellow, header(f.w / 2, f.h / 2, 32, BI_RGB, uint32_t(f.w * f.h)), ".yellow.bgra"},
          {0, "4 1 0 0 " + rest, header(f.w, -f.h, 24, BI_RGB, uint32_t(f.w * f.h * 3)), ".blue.bgr"},
          {0, rotated, header(f.w / 2, -(f.h / 2), 32, BI_RGB, uint32_t(f.w * f.h)), ".rotated.bgra"},
          {1, "4 1 0 0 " + rest, header(f.w, f.h, 16, FOURCC_YUY2, uint32_t(f.w * f.h * 2)), ".blue.yuy2"},
      };
      for (const Output& o : outputs) {
        if (o.pass != pass) continue;
        SCOPED_TRACE(fi + o.name);
        writeRegistry({{"strSettings", o.settings}});
        uintptr_t player = open();
        const std::string picture = playInto(player, frames[k], f.w, f.h, o.dst, 0x5A);
        close(player);
        const std::string windowsPicture = tsrtest::readFile(out + "/" + fi + o.name);
        ASSERT_EQ(windowsPicture.size(), picture.size());
        const auto differ = std::mismatch(picture.begin(), picture.end(), windowsPicture.begin());
        EXPECT_TRUE(differ.first == picture.end())
            << "pictures differ from byte " << (differ.first - picture.begin()) << ": Linux "
            << int(uint8_t(*differ.first)) << ", Windows " << int(uint8_t(*differ.second));
      }
    }
}

// Many frames in one process (the Windows codec keeps its team threads between
// frames): renders and decodes give what the Linux codec gives for the same
// sequence; the last ICClose, and DRV_FREE with FreeLibrary, unload the codec;
// a decode whose threads cannot start (the host has taken the address space)
// shows the message and the next decode is whole; a host that unloads the
// codec without DRV_FREE still ends cleanly.
TEST_F(WindowsParity, ManyFramesInOneProcessUnloadingAndARefusedThreadStart) {
  if (const std::string why = tsrtest::wineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kRepeats = 12;
  const tsrtest::WineRun run = tsrtest::runWindowsHost(dir, "pool " + std::to_string(kRepeats));
  ASSERT_EQ(run.status, 0) << run.log;
  const std::string repeats = std::to_string(kRepeats);
  for (const std::string line : {"pool 1: pictures alike " + repeats + " of " + repeats,
                                 "pool 2: pictures alike " + repeats + " of " + repeats,
                                 std::string("ICClose unloads the codec: yes"), std::string("first decode alike: yes"),
                                 std::string("decode after the refusal alike: yes"),
                                 std::string("DRV_FREE and FreeLibrary unload the codec: yes"),
                                 std::string("decode before FreeLibrary without DRV_FREE alike: yes"),
                                 std::string("FreeLibrary without DRV_FREE keeps the codec loaded: yes"),
                                 std::string("done")})
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_NE(run.log.find("helpers refused: boxes 1,"), std::string::npos) << run.log;
  EXPECT_EQ(run.boxes, "Tessaron: Could not create Decode thread\n");

  const size_t at = run.log.find("processors ");
  ASSERT_NE(at, std::string::npos) << run.log;
  const int windowsWorkers = std::clamp(std::atoi(run.log.c_str() + at + 11), 1, 8);
  ProcessorLimit limit(windowsWorkers);
  if (limit.count != windowsWorkers)
    GTEST_SKIP() << "the Windows codec counts " << windowsWorkers << " processors, this process can have "
                 << limit.count;
  writeRegistry({{"strSettings", "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\"}});
  const uintptr_t id = open();
  for (int fi : {1, 2}) {
    SCOPED_TRACE("FormatIndex " + std::to_string(fi));
    const int w = fi == 1 ? 1920 : 1280, h = fi == 1 ? 1080 : 720;
    std::vector<uint8_t> first, last, picture;
    ASSERT_NO_FATAL_FAILURE(render(id, w, h, first));
    for (int n = 0; n < kRepeats; ++n) ASSERT_NO_FATAL_FAILURE(render(id, w, h, last));
    const std::string name = std::to_string(fi);
    EXPECT_TRUE(tsrtest::readFile(run.out + "/frame" + name + ".dif") == std::string(first.begin(), first.end()));
    EXPECT_TRUE(tsrtest::readFile(run.out + "/last" + name + ".dif") == std::string(last.begin(), last.end()));
    ASSERT_NO_FATAL_FAILURE(play(id, first, w, h, picture));
    EXPECT_TRUE(tsrtest::readFile(run.out + "/picture" + name + ".bgra") == std::string(picture.begin(), picture.end()));
  }
}

}  // namespace
