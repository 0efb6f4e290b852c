// The decompress frame handler in process: error screens with their exact
// lines, ReferenceRecord reading, the open reference file, FastBuffer slots,
// autoQuality and the session bracket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "decompress/decompress.h"
#include "picture/buffers.h"
#include "picture/proxy_scaler.h"
#include "record/reference_record.h"
#include "directshow/green.h"
#include "overlay/overlay.h"
#include "support/frames.h"
#include "settings/settings.h"
#include "support/reference_fixture.h"

namespace tsr::decompress {
namespace {

using tsrtest::GuardedBitmap;
using tsrtest::syntheticFrame;

// Runs DX in this process against real files in a private folder and compares the whole output
// picture. DX reports its error cases as drawn screens while still returning ICERR_OK, so a return
// code proves little: tests build an input, pass it through dx(), and then compare the bitmap with
// one drawn by expectErrorScreen or by another decode, or inspect inst. Settings, fault counters,
// worker count and shared picture buffers belong to the process, so SetUp and TearDown both put
// them back; inst lives for one test and carries the open reference file from call to call.
class DxTest : public ::testing::Test {
 protected:
  common::CodecInstance inst;
  std::filesystem::path dir;

  void SetUp() override {
    // The process id and the test name together keep test processes that run side by side out of
    // each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("tsr_dx_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    settings::resetSettings(settings::codecSettings());
    inst.lastSettingsReload = INT64_MAX / 2;  // settings come from the test, not the registry
    platform::faults().reset();
    tsrtest::setWorkers(2);
    // The frame and temp buffers are the process's and outlive a playback
    // without the session bracket: each test starts without them.
    DXEND(&inst);
  }
  void TearDown() override {
    // Ending the session comes before the folder is removed, because it closes a reference file
    // that may still be open inside it.
    DXEND(&inst);
    platform::faults().reset();
    settings::resetSettings(settings::codecSettings());
    tsrtest::setWorkers(0);
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }

  // Sets the four level flags together, so no flag from an earlier step stays on; other settings
  // keep their values.
  void level(int blue, int green, int yellow, int red) {
    settings::CodecSettings& s = settings::codecSettings();
    s.blue = blue, s.green = green, s.yellow = yellow, s.red = red;
  }

  // Passes one frame or record to DX as a host would. A sizeImage of 0 declares the vector's real
  // size; another value makes the header disagree with the buffer, as with 479999 declared for a
  // 480000-byte frame. The source width stays 1920, so 720-line inputs need srcHeight 720 for the
  // output ratio to come out right.
  intptr_t dx(const std::vector<uint8_t>& input, GuardedBitmap& out, int srcHeight = 1080, uint32_t sizeImage = 0) {
    vfw::BITMAPINFOHEADER src = tsrtest::header(1920, srcHeight, 24, vfw::FOURCC_TSRN,
                                                sizeImage ? sizeImage : uint32_t(input.size()));
    vfw::BITMAPINFOHEADER dst = out.header();
    vfw::ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = const_cast<uint8_t*>(input.data());
    ex.lpbiDst = &dst;
    ex.lpDst = out.pixels();
    return DX(&inst, &ex);
  }

  // The picture DX must leave for these lines.
  static std::vector<uint8_t> errorScreen(const GuardedBitmap& like, const std::string& message,
                                          const std::string& path, const std::string& hint) {
    // The expected picture gets the same geometry as the output under test, so the two storages
    // can be compared byte for byte. Text, layout and background all have to agree.
    GuardedBitmap e(like.width, like.height, like.bitCount);
    overlay::drawErrorScreen(e.pixels(), e.width, e.height, e.bitCount, "Tessaron Codec Error", message, path, hint);
    return e.storage;
  }

  void expectErrorScreen(const GuardedBitmap& out, const std::string& message, const std::string& path,
                         const std::string& hint, const std::string& what) {
    // Comparing inside EXPECT_TRUE keeps a failure readable: it prints the expected lines instead
    // of megabytes of pixels.
    EXPECT_TRUE(out.storage == errorScreen(out, message, path, hint))
        << what << ": expected \"" << message << "\" / \"" << path << "\" / \"" << hint << "\"";
  }
};

constexpr const char* kBad = "Bad format in video data block, AVI File corrupted?";

// ---- Reference records --------------------------------------------------------

TEST_F(DxTest, ReferenceRecordReadsTheFrameItNames) {
  level(1, 0, 0, 0);
  auto frame = syntheticFrame(1, 21);
  const std::string path = file("File1.tsrn");
  // The returned value is the byte offset of the frame within the file, and it is what the records
  // below carry.
  const uint64_t at = reftest::writeReferenceFile(path, frame);

  // The self-contained decode serves as the reference. Both kinds of record must give the same
  // bytes, which shows that the pixels come from the named file and not from the small proxy
  // inside the record.
  GuardedBitmap direct(1920, 1080, 32), viaRaw(1920, 1080, 32), viaCompressed(1920, 1080, 32);
  ASSERT_EQ(dx(frame, direct), vfw::ICERR_OK);
  ASSERT_EQ(dx(reftest::rawRecord(1, at, path), viaRaw), vfw::ICERR_OK);
  ASSERT_EQ(dx(reftest::compressedRecord(1, at, path), viaCompressed), vfw::ICERR_OK);
  EXPECT_TRUE(viaRaw.storage == direct.storage);
  EXPECT_TRUE(viaCompressed.storage == direct.storage);
  // Path and descriptor outlive the call, so that the next record naming the same file can do
  // without another open.
  EXPECT_EQ(std::string(inst.decodePath), path);
  EXPECT_GE(inst.decodeFile, 0);
  EXPECT_EQ(common::currentFormatIndex().load(), 1);

  // An MXF clip is read the same way: the record only names another file.
  const std::string clip = file("0001AB.MXF");
  const uint64_t clipAt = reftest::writeReferenceFile(clip, frame, 65536 + 17);
  GuardedBitmap viaMxf(1920, 1080, 32);
  ASSERT_EQ(dx(reftest::compressedRecord(1, clipAt, clip), viaMxf), vfw::ICERR_OK);
  EXPECT_TRUE(viaMxf.storage == direct.storage);
}

TEST_F(DxTest, SamePathReusesTheOpenFileAndLetterCaseReopens) {
  level(0, 0, 1, 0);
  auto frame = syntheticFrame(2, 22, true);
  const std::string lower = file("clip.tsrn"), upper = file("CLIP.tsrn");
  const uint64_t at = reftest::writeReferenceFile(lower, frame);
  // The second spelling exists on disk too, so the refusal below can come only from the injected
  // fault.
  reftest::writeReferenceFile(upper, frame);
  GuardedBitmap out(640, 360, 24);
  ASSERT_EQ(dx(reftest::compressedRecord(2, at, lower), out, 720), vfw::ICERR_OK);
  // The descriptor is kept to show that the second call reuses it. With the open fault armed, a
  // needless reopen would also show up as an error screen.
  const int fd = inst.decodeFile;
  ASSERT_GE(fd, 0);
  platform::faults().fileOpen = 0;  // any further open fails
  ASSERT_EQ(dx(reftest::compressedRecord(2, at, lower), out, 720), vfw::ICERR_OK);
  EXPECT_EQ(inst.decodeFile, fd);
  EXPECT_FALSE(out.storage == errorScreen(out, "Could not open .tsrn (tessaron) file", lower, "File moved or deleted?"));
  // Another spelling is another file: the open is attempted (and here refused).
  ASSERT_EQ(dx(reftest::compressedRecord(2, at, upper), out, 720), vfw::ICERR_OK);
  expectErrorScreen(out, "Could not open .tsrn (tessaron) file", upper, "File moved or deleted?", "reopen");
  // A refused open leaves neither the old file nor the new path behind. Otherwise the next record
  // with this path would be taken for one whose file is already open.
  EXPECT_EQ(inst.decodeFile, -1);
  EXPECT_EQ(std::string(inst.decodePath), "");
  // The fault was used up by the refused open, so the same record now succeeds. This also shows
  // that a failed path is tried again on the next frame.
  ASSERT_EQ(dx(reftest::compressedRecord(2, at, upper), out, 720), vfw::ICERR_OK);
  EXPECT_EQ(std::string(inst.decodePath), upper);
}

TEST_F(DxTest, ReferenceErrorScreens) {
  level(1, 0, 0, 0);
  auto frame = syntheticFrame(1, 23);
  const std::string good = file("good.tsrn");
  const uint64_t at = reftest::writeReferenceFile(good, frame);
  const std::string missing = file("gone.tsrn");
  // On POSIX systems a folder can be opened for reading, so a successful open alone does not prove
  // that the path names a file.
  std::filesystem::create_directories(file("folder.tsrn"));

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    std::string message, path, hint;
  };
  // The cases follow a record through its checks: path, open, seek, read and format index. The
  // file extension selects the message, and a path without a known one leaves the message empty
  // but keeps path and hint. Format indexes 0, 5 and 7 lie outside the accepted range 1 to 4.
  std::vector<Case> cases = {
      {"path starts with 0", reftest::compressedRecord(1, at, "0:\\nothing.tsrn"), "", "", ""},
      {"path of 250 characters", reftest::compressedRecord(1, at, std::string(250, 'a')), kBad, "", ""},
      {"missing .tsrn", reftest::compressedRecord(1, at, missing), "Could not open .tsrn (tessaron) file", missing,
       "File moved or deleted?"},
      {"missing .MXF", reftest::compressedRecord(1, at, file("clip.MXF")), "Could not open MXF file",
       file("clip.MXF"), "File moved or deleted?"},
      {"missing .mxf.tsrn: the reference text wins", reftest::compressedRecord(1, at, file("a.mxf.tsrn")),
       "Could not open .tsrn (tessaron) file", file("a.mxf.tsrn"), "File moved or deleted?"},
      {"missing, no known extension", reftest::compressedRecord(1, at, file("frame.bin")), "", file("frame.bin"),
       "File moved or deleted?"},
      {"a folder is not opened", reftest::compressedRecord(1, at, file("folder.tsrn")),
       "Could not open .tsrn (tessaron) file", file("folder.tsrn"), "File moved or deleted?"},
      {"offset beyond 63 bits", reftest::compressedRecord(1, 0x8000000000000000ull, good),
       "Could not index into .tsrn (tessaron) file", good, "File corrupted?"},
      {"frame past the end of the file", reftest::compressedRecord(1, at + 1000, good),
       "Could not read data from .tsrn (tessaron) file", good, ""},
      {"format index 5", reftest::compressedRecord(1, at, good, 4000, 0x15), kBad, "", ""},
      {"format index 0", reftest::compressedRecord(1, at, good, 4000, 0x10), kBad, "", ""},
      {"format index 7 raw", reftest::rawRecord(1, at, good, 0x07), kBad, "", ""},
  };
  // A proxy size field that reaches past the record, and one that leaves no room for the tail.
  auto tooLong = reftest::compressedRecord(1, at, good);
  // Bytes 12 to 15 hold the proxy size, counted from the start of the record. One more than the
  // record's length is the smallest value that overruns it.
  reftest::put32(tooLong.data() + 12, uint32_t(tooLong.size() + 1));
  cases.push_back({"proxy size past the record", tooLong, kBad, "", ""});
  auto noTail = reftest::compressedRecord(1, at, good);
  // The proxy itself fits here, but only 263 bytes remain behind it. The tail needs at least 264,
  // since its byte 263 is in use, so the check has to cover proxy and tail together.
  reftest::put32(noTail.data() + 12, uint32_t(noTail.size() - 263));
  cases.push_back({"tail past the record", noTail, kBad, "", ""});
  auto negative = reftest::compressedRecord(1, at, good);
  // Read as a signed number this is -256, which would pass a plain "not larger than the record"
  // comparison.
  reftest::put32(negative.data() + 12, 0xFFFFFF00u);
  cases.push_back({"negative proxy size", negative, kBad, "", ""});
  auto shortRaw = reftest::rawRecord(1, at, good);
  shortRaw.resize(shortRaw.size() - 1);
  cases.push_back({"raw record one byte short", shortRaw, kBad, "", ""});

  for (const Case& c : cases) {
    // Each case draws into a new bitmap, so a screen left by the previous case cannot make this
    // one pass.
    GuardedBitmap out(960, 540, 32, 0x40);
    ASSERT_EQ(dx(c.record, out), vfw::ICERR_OK) << c.what;
    expectErrorScreen(out, c.message, c.path, c.hint, c.what);
    EXPECT_TRUE(out.guardsIntact()) << c.what;
  }
  // Index and read failures closed the file.
  EXPECT_EQ(inst.decodeFile, -1);
}

TEST_F(DxTest, PathOf249CharactersIsAccepted) {
  level(0, 0, 1, 0);
  auto frame = syntheticFrame(1, 24);
  // Joining an empty name leaves the folder with a trailing separator, so the file name can be
  // appended directly. The filler takes what is left after the five characters of ".tsrn": a
  // 60-character prefix gets 184 letters, and 60 + 184 + 5 = 249.
  std::string path = file("");
  path += std::string(249 - path.size() - 5, 'p') + ".tsrn";
  ASSERT_EQ(path.size(), 249u);
  const uint64_t at = reftest::writeReferenceFile(path, frame);
  GuardedBitmap out(960, 540, 24);
  ASSERT_EQ(dx(reftest::compressedRecord(1, at, path), out), vfw::ICERR_OK);
  // DX returns ICERR_OK for a refused path as well, so the stored path is the proof of acceptance.
  // With 250 characters refused above, this fixes the limit from both sides.
  EXPECT_EQ(std::string(inst.decodePath), path);
}

TEST_F(DxTest, RedModeRecordPlayedInBlue) {
  level(1, 0, 0, 0);
  // A Red-mode tail is all zeros: no path, offset 0 before unmasking.
  auto record = reftest::compressedRecord(1, 0, "");
  // The tail is cleared after the record is built, because the builder stores the offset masked
  // and a zero offset would not necessarily give zero bytes.
  std::memset(record.data() + 4000, 0, reftest::kTailBytes);
  GuardedBitmap out(960, 540, 32);
  ASSERT_EQ(dx(record, out), vfw::ICERR_OK);
  // The hint depends on what the instance held before: this same record gives a different one
  // below, once a file is open.
  expectErrorScreen(out, "", "", "File corrupted or AVI rendered in Tessaron Red?", "first frame");

  // While another file is open, the empty path is a failed open.
  auto frame = syntheticFrame(1, 25);
  const std::string good = file("x.tsrn");
  const uint64_t at = reftest::writeReferenceFile(good, frame);
  ASSERT_EQ(dx(reftest::compressedRecord(1, at, good), out), vfw::ICERR_OK);
  ASSERT_EQ(dx(record, out), vfw::ICERR_OK);
  expectErrorScreen(out, "", "", "File moved or deleted?", "after another file");
}

TEST_F(DxTest, OffsetMaskComesFromTheRecordItself) {
  // All eight bytes of this offset differ, so a wrong byte order or a half that is lost cannot go
  // unnoticed.
  auto record = reftest::compressedRecord(1, 0x0123456789ABCDEFull, "p.tsrn", 4000);
  record::RecordView view;
  ASSERT_EQ(record::parseRecord(record.data(), record.size(), true, view), record::RecordCheck::Ok);
  EXPECT_EQ(view.proxyBytes, 4000u);
  EXPECT_EQ(record::readTail(record.data(), record.size(), view).offset, 0x0123456789ABCDEFull);
  // For a 4000-byte proxy the mask comes from the eight bytes 1960 to 1967. Flipping one bit at
  // either end or in the middle of that range must change the unmasked offset.
  for (size_t i : {size_t(1960), size_t(1963), size_t(1964), size_t(1967)}) {
    auto changed = record;
    changed[i] ^= 0x40;
    EXPECT_NE(record::readTail(changed.data(), changed.size(), view).offset, 0x0123456789ABCDEFull) << i;
  }
  // Bytes just outside the range, 1959 and 1968, must not matter, nor the proxy's far ends, nor
  // the tail bytes from 258 on. The offset therefore does not depend on the whole record.
  for (size_t i : {size_t(20), size_t(1959), size_t(1968), size_t(3999), size_t(4000 + 258), size_t(4000 + 263)}) {
    auto changed = record;
    changed[i] ^= 0x40;
    EXPECT_EQ(record::readTail(changed.data(), changed.size(), view).offset, 0x0123456789ABCDEFull) << i;
  }
  // A raw record of format byte 2 has its tail at 129600; 0x13 is raw 1080/50 with a 180 x 135 proxy.
  auto raw = reftest::rawRecord(2, 77, "q");
  ASSERT_EQ(record::parseRecord(raw.data(), raw.size(), true, view), record::RecordCheck::Ok);
  EXPECT_EQ(view.proxyBytes, 129600u);
  EXPECT_EQ(record::readTail(raw.data(), raw.size(), view).offset, 77u);
  auto raw3 = reftest::rawRecord(3, 0, "q");
  ASSERT_EQ(record::parseRecord(raw3.data(), raw3.size(), true, view), record::RecordCheck::Ok);
  EXPECT_EQ(view.formatIndex, 3);
  EXPECT_FALSE(view.compressed);
  EXPECT_EQ(view.proxyWidth, 180);
  EXPECT_EQ(view.proxyHeight, 135);
}

// ---- Red --------------------------------------------------------------------------

TEST_F(DxTest, RedShowsTheRawProxyAndRefusesMalformedOnes) {
  level(0, 0, 0, 1);
  settings::codecSettings().markFidelity = 1;
  auto record = reftest::rawRecord(1, 0, "");
  GuardedBitmap out(960, 540, 24), expected(960, 540, 24);
  ASSERT_EQ(dx(record, out), vfw::ICERR_OK);
  // The expected picture comes from scaling the 160 x 135 proxy directly, without DX, so the test
  // covers the route through DX and not the scaler's arithmetic.
  picture::proxyScaler(expected.pixels(), record.data(), 960, 540, 160, 135, 24, 3, false, true);
  EXPECT_TRUE(out.storage == expected.storage);

  // Red reads no tail: a raw record cut right after its picture still shows.
  auto picture = record;
  // 64800 is 160 x 135 x 3, the proxy's pixels and nothing more. In Blue a raw record that lacks
  // even one byte of its tail is refused.
  picture.resize(64800);
  ASSERT_EQ(dx(picture, out), vfw::ICERR_OK);
  EXPECT_TRUE(out.storage == expected.storage);

  // The declared size is valid here, so the refusal has to come from decoding the proxy, whereas
  // the next record already fails on its size field.
  auto compressed = reftest::compressedRecord(1, 0, "");  // filler, not coded blocks
  ASSERT_EQ(dx(compressed, out), vfw::ICERR_OK);
  expectErrorScreen(out, kBad, "", "", "malformed compressed proxy");
  auto noSize = reftest::compressedRecord(1, 0, "");
  reftest::put32(noSize.data() + 12, 1u << 30);
  ASSERT_EQ(dx(noSize, out), vfw::ICERR_OK);
  expectErrorScreen(out, kBad, "", "", "proxy size past the record");
}

// ---- Levels and error screens that do not depend on the input -----------------------

TEST_F(DxTest, YuvOutputInRedOnly) {
  level(0, 0, 0, 1);
  // A self-contained frame and a record both get this screen: the 16-bit output decides, before
  // the kind of input matters.
  for (const auto& input : {syntheticFrame(1, 1), reftest::rawRecord(1, 0, "")}) {
    GuardedBitmap out(1920, 1080, 16);
    ASSERT_EQ(dx(input, out), vfw::ICERR_OK);
    expectErrorScreen(out, "Windows Media Player in YUV Mode: restart in Tessaron Red", "",
                      "To playback in Tessaron Red", "yuy2 red");
  }
  EXPECT_EQ(common::sixteenBitOutputFlag().load(), 1);
}

TEST_F(DxTest, BufferAllocationFailures) {
  level(1, 0, 0, 0);
  auto frame = syntheticFrame(1, 2);
  GuardedBitmap out(1920, 1080, 32);
  // The fault value counts the allocations that still succeed. With 1, the frame buffer is
  // obtained and the temp buffer fails.
  platform::faults().allocation = 1;  // tempBuffer
  ASSERT_EQ(dx(frame, out), vfw::ICERR_OK);
  expectErrorScreen(out, "Could not allocate memory for buffers", "", "Check memory usage and restart application",
                    "tempBuffer");
  platform::faults().reset();

  // This setting makes a full-size Blue decode use the FastBuffer, which adds a third allocation
  // to the two above.
  settings::codecSettings().suppressRecomp = 1;
  picture::SharedBuffers& sb = picture::sharedBuffers();
  // The FastBuffer is shared by the process, so an earlier test may have left one. It has to go,
  // or the decode below would not need to allocate it.
  if (sb.fastBuffer) {
    platform::releaseLarge(sb.fastBuffer, picture::kFastBufferBytes);
    sb.fastBuffer = nullptr;
  }
  ASSERT_EQ(dx(frame, out), vfw::ICERR_OK);  // frame and temp buffers now exist
  EXPECT_NE(sb.fastBuffer, nullptr);
  platform::releaseLarge(sb.fastBuffer, picture::kFastBufferBytes);
  sb.fastBuffer = nullptr;
  // Frame and temp buffers now exist from the decode above, so the very next allocation is the
  // FastBuffer and a count of 0 hits it.
  platform::faults().allocation = 0;  // the FastBuffer
  ASSERT_EQ(dx(frame, out), vfw::ICERR_OK);
  expectErrorScreen(out, "FastBuffer could not be allocated -- out of memory?", "", "", "FastBuffer");
}

TEST_F(DxTest, GreenFailureShowsTheGraphResult) {
  // In a child process whose filter folder is empty: the graph cannot be built.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child changes the environment and the message box sink without touching the parent. It
  // leaves through _exit, so it never reaches TearDown, which would delete the folder shared with
  // the parent. Exit codes 2, 3 and 4 tell which step went wrong.
  if (pid == 0) {
    ::setenv("TESSARON_GREEN_FILTERS", dir.c_str(), 1);
    ::unsetenv("TESSARON_GREEN_DECODER");
    platform::setMessageBoxSink([](const char*, const char*, uint32_t) { return 1; });
    level(0, 1, 0, 0);
    auto frame = syntheticFrame(1, 3);
    GuardedBitmap out(960, 540, 32), probe(960, 540, 32);
    // Calling the graph directly yields the result code that DX should print, so the test need not
    // fix a number that depends on the platform. A result of 0 would mean that a graph was built
    // after all.
    const int hr = directshow::GreenDecode(frame.data(), 1, false, 2, 960, probe.pixels(), 4, false, 540);
    if (hr == 0) ::_exit(2);
    if (dx(frame, out) != vfw::ICERR_OK) ::_exit(3);
    char text[64];
    std::snprintf(text, sizeof text, "Green Graph failed, hr = 0x%X", unsigned(hr));
    ::_exit(out.storage == errorScreen(out, text, "", "Check P2 Viewer and Tessaron installation") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DxTest, AFrameWhoseThreadsCannotStartShowsTheErrorScreen) {
  level(1, 0, 0, 0);
  std::vector<std::string> boxes;
  platform::setMessageBoxSink([&](const char* text, const char* caption, uint32_t) {
    boxes.push_back(std::string(caption) + "|" + text);
    return 1;
  });
  auto frame = syntheticFrame(1, 8);
  // With 1, the first worker is already running when the second fails to start, so DX has to cope
  // with a half-started team. Either way the user sees one message box, not one per worker.
  for (int failing : {0, 1}) {  // the first or the second worker of the frame's team of 2
    boxes.clear();
    GuardedBitmap out(1920, 1080, 32);
    platform::faults().threadStart = failing;
    ASSERT_EQ(dx(frame, out), vfw::ICERR_OK);
    expectErrorScreen(out, "", "", "", "thread start " + std::to_string(failing));
    EXPECT_EQ(boxes.size(), 1u);
    platform::faults().reset();
  }
  // The sink refers to the local vector boxes and TearDown does not remove it, so it has to go
  // before this function returns.
  platform::setMessageBoxSink(nullptr);
}

TEST_F(DxTest, InputsTooShortForTheirFormat) {
  level(0, 0, 1, 0);
  auto frame = syntheticFrame(1, 4);
  GuardedBitmap out(960, 540, 24);
  // The buffer still holds all 480000 bytes; only the header says 479999. The length check
  // therefore goes by biSizeImage.
  ASSERT_EQ(dx(frame, out, 1080, 479999), vfw::ICERR_OK);
  expectErrorScreen(out, kBad, "", "", "self-contained frame one byte short");
  ASSERT_EQ(dx(frame, out, 1080, 2), vfw::ICERR_OK);
  expectErrorScreen(out, kBad, "", "", "two bytes");
  // The frame's own source pack names a bigger format than the bytes given.
  auto f720 = syntheticFrame(2, 5);
  // The frame still has the length of a 720-line one, but these bytes now announce a larger
  // format. Trusting them without comparing lengths would read past the end of the input.
  f720[448] = 0x60;
  f720[451] = 0x00;
  GuardedBitmap small(640, 360, 24);
  ASSERT_EQ(dx(f720, small, 720), vfw::ICERR_OK);
  expectErrorScreen(small, kBad, "", "", "source pack of a bigger format");
}

TEST_F(DxTest, NothingIsDrawnIntoAnEmptyOrUnknownOutput) {
  level(1, 0, 0, 0);
  auto frame = syntheticFrame(1, 6);
  for (auto [w, h, bits] : {std::tuple{1920, 0, 32}, std::tuple{0, 1080, 32}, std::tuple{1920, 1080, 8}}) {
    // The bitmap is at least one pixel in each direction and has 32 bits in the 8-bit case, so
    // there is real memory in which a stray write would show. The header handed to DX is built
    // separately, because it must carry the odd values.
    GuardedBitmap out(std::max(w, 1), h ? h : 1, bits == 8 ? 32 : bits, 0x33);
    vfw::BITMAPINFOHEADER src = tsrtest::header(1920, 1080, 24, vfw::FOURCC_dvh1, uint32_t(frame.size()));
    vfw::BITMAPINFOHEADER dst = tsrtest::header(w, h, bits, vfw::BI_RGB, 0);
    vfw::ICDECOMPRESSEX ex{};
    ex.lpbiSrc = &src;
    ex.lpSrc = frame.data();
    ex.lpbiDst = &dst;
    ex.lpDst = out.pixels();
    EXPECT_EQ(DX(&inst, &ex), vfw::ICERR_OK);
    EXPECT_TRUE(std::all_of(out.pixels(), out.pixels() + out.bytes(), [](uint8_t b) { return b == 0x33; }));
  }
}

// ---- FastBuffer, autoQuality, classification ---------------------------------------------

TEST_F(DxTest, FastBufferSlotsFillInTurn) {
  level(1, 0, 0, 0);
  settings::codecSettings().suppressRecomp = 1;
  picture::SharedBuffers& sb = picture::sharedBuffers();
  platform::releaseLarge(sb.fastBuffer, picture::kFastBufferBytes);
  sb.fastBuffer = nullptr;
  std::vector<std::vector<uint8_t>> frames;
  for (unsigned i = 0; i < 4; ++i) frames.push_back(syntheticFrame(1, 30 + i));
  GuardedBitmap topDown(1920, -1080, 32);
  // The top-down decode allocates the buffer but leaves the write position at 0, so the loop below
  // starts with the first slot.
  ASSERT_EQ(dx(frames[0], topDown), vfw::ICERR_OK);  // ratio -1: no slot
  EXPECT_EQ(sb.fastWritePosition, 0);
  // These are the positions after each write, and the buffer has three slots. The third frame
  // brings the position back to 0, and the fourth overwrites slot 0 and leaves it at slot 1.
  const int expectPos[] = {picture::kFastSlotBytes, 2 * picture::kFastSlotBytes, 0, picture::kFastSlotBytes};
  for (int i = 0; i < 4; ++i) {
    GuardedBitmap out(1920, 1080, 32);
    ASSERT_EQ(dx(frames[i], out), vfw::ICERR_OK);
    EXPECT_EQ(sb.fastWritePosition, expectPos[i]) << i;
    const uint8_t* slot = sb.fastBuffer + size_t(i % 3) * picture::kFastSlotBytes;
    uint64_t sig = 0;
    // The slot stores the signature low byte first, so it is put together from byte 7 down to byte
    // 0. It is taken from the decoded output picture, not from the compressed frame.
    for (int b = 7; b >= 0; --b) sig = (sig << 8) | slot[b];
    EXPECT_EQ(sig, picture::pictureSignature(out.pixels(), 1920, 1080, 32));
    // After the 8-byte signature come four 16-bit values, low byte first: format index, width,
    // height and bits per pixel. The unchanged input frame starts at byte 16.
    EXPECT_EQ(slot[8] | (slot[9] << 8), 1);
    EXPECT_EQ(slot[10] | (slot[11] << 8), 1920);
    EXPECT_EQ(slot[12] | (slot[13] << 8), 1080);
    EXPECT_EQ(slot[14] | (slot[15] << 8), 32);
    EXPECT_EQ(0, std::memcmp(slot + 16, frames[i].data(), frames[i].size())) << i;
  }
  // A 50 Hz frame (DSF set) fills its slot with FormatIndex 3 and 576000 bytes.
  auto f3 = syntheticFrame(3, 40);
  GuardedBitmap out(1920, 1080, 24);
  ASSERT_EQ(dx(f3, out), vfw::ICERR_OK);
  // The fourth frame above left the position at slot 1, so this frame lands there.
  const uint8_t* slot = sb.fastBuffer + picture::kFastSlotBytes;
  EXPECT_EQ(slot[8], 3);
  EXPECT_EQ(0, std::memcmp(slot + 16, f3.data(), 576000));
}

TEST_F(DxTest, PictureSignatureSamplesEveryEighthPixel) {
  std::vector<uint8_t> p(40 * 30 * 3, 0);
  auto at = [&](int x, int y) { return p.data() + (size_t(y) * 40 + x) * 3; };
  // Each colour byte has its own weight in the sum: 1 for the first, 256 for the second and 65536
  // for the third. The three sampled pixels give 1 + 256 + 2 x 65536 = 131329, and the 100s at the
  // unsampled places must not add to it.
  at(8, 8)[0] = 1;
  at(16, 8)[1] = 1;
  at(24, 16)[2] = 2;
  at(9, 8)[0] = 100;   // not sampled
  at(32, 8)[0] = 100;  // x < width - 12 = 28 only
  at(8, 24)[0] = 100;  // y < height - 12 = 18 only
  EXPECT_EQ(picture::pictureSignature(p.data(), 40, 30, 24), 1u + 256u + 2u * 65536u);
}

TEST_F(DxTest, AutoQualityPicksTheLevelFromTheRatio) {
  struct Case {
    int w, h, bits;
    int blue, green, yellow;
  };
  // Full width gives Blue, half gives Green and a quarter gives Yellow. A 16-bit output gives
  // Yellow even at full size, and a negative height counts like a positive one.
  const Case cases[] = {{1920, 1080, 32, 1, 0, 0}, {960, 540, 32, 0, 1, 0}, {480, 270, 24, 0, 0, 1},
                        {1920, 1080, 16, 0, 0, 1}, {1920, -1080, 32, 1, 0, 0}};
  for (const Case& c : cases) {
    // DX writes its choice into the shared settings, so each case starts again from Red alone.
    level(0, 0, 0, 1);
    settings::codecSettings().autoQuality = 1;
    GuardedBitmap out(c.w, c.h, c.bits);
    // The record names no file, so no reference picture can be shown, but the level is chosen
    // before that matters.
    ASSERT_EQ(dx(reftest::rawRecord(1, 0, ""), out), vfw::ICERR_OK);
    const settings::CodecSettings& s = settings::codecSettings();
    EXPECT_EQ(int(s.blue), c.blue) << c.w << "x" << c.h << "/" << c.bits;
    EXPECT_EQ(int(s.green), c.green) << c.w;
    EXPECT_EQ(int(s.yellow), c.yellow) << c.w;
    EXPECT_EQ(int(s.red), 1);  // untouched
  }
}

TEST_F(DxTest, ClassificationSetsTheCurrentFormatIndex) {
  level(0, 0, 1, 0);
  struct Case {
    std::vector<uint8_t> input;
    int srcHeight, expected;
  };
  // Neighbouring cases expect different indexes, so a value left over from the previous call
  // cannot pass. The two records name no file, which shows that the index is taken from the record
  // itself.
  std::vector<Case> cases = {{syntheticFrame(1, 1), 1080, 1}, {syntheticFrame(2, 1), 720, 2},
                             {syntheticFrame(3, 1), 1080, 3}, {syntheticFrame(4, 1), 720, 4},
                             {reftest::rawRecord(3, 0, ""), 1080, 3}, {reftest::compressedRecord(4, 0, ""), 720, 4}};
  for (const Case& c : cases) {
    // A quarter of the source height keeps the ratio the same for both formats: 270 lines for 1080
    // and 180 for 720.
    GuardedBitmap out(480, c.srcHeight / 4, 24);
    ASSERT_EQ(dx(c.input, out, c.srcHeight), vfw::ICERR_OK);
    EXPECT_EQ(common::currentFormatIndex().load(), c.expected);
  }
}

// ---- Session bracket -----------------------------------------------------------------

TEST_F(DxTest, SessionEndsCloseTheReferenceFile) {
  level(0, 0, 1, 0);
  auto frame = syntheticFrame(1, 7);
  const std::string path = file("s.tsrn");
  const uint64_t at = reftest::writeReferenceFile(path, frame);
  GuardedBitmap out(960, 540, 24);
  auto openOne = [&] {
    ASSERT_EQ(dx(reftest::compressedRecord(1, at, path), out), vfw::ICERR_OK);
    ASSERT_GE(inst.decodeFile, 0);
  };
  openOne();
  releaseDecompressInstance(&inst);
  EXPECT_EQ(inst.decodeFile, -1);
  EXPECT_EQ(std::string(inst.decodePath), "");

  // A new session on the same instance closes what the earlier one left open.
  openOne();
  // The number is saved because DXBEGIN resets decodeFile to -1, and that alone would not show
  // whether the descriptor was really closed.
  const int fd = inst.decodeFile;
  vfw::BITMAPINFOHEADER src = tsrtest::header(1920, 1080, 24, vfw::FOURCC_TSRN, 0);
  vfw::BITMAPINFOHEADER dst = tsrtest::header(960, 540, 24, vfw::BI_RGB, 0);
  vfw::ICDECOMPRESSEX ex{};
  ex.lpbiSrc = &src;
  ex.lpbiDst = &dst;
  EXPECT_EQ(DXBEGIN(&inst, &ex), vfw::ICERR_OK);
  // The destination header went in with a size of 0, so DXBEGIN itself must have filled in 960 x
  // 540 x 3 = 1555200 bytes.
  EXPECT_EQ(dst.biSizeImage, 960u * 540u * 3u);
  EXPECT_EQ(inst.decodeFile, -1);
  // On a closed descriptor fcntl returns -1. The check must come before the next openOne, which
  // may be given the same number again.
  EXPECT_LT(::fcntl(fd, F_GETFD), 0);  // closed, not leaked

  openOne();
  EXPECT_EQ(DXEND(&inst), vfw::ICERR_OK);
  EXPECT_EQ(inst.decodeFile, -1);
  // DXEND also releases the two buffers shared by the process, which is why SetUp can use it to
  // start a test without them.
  EXPECT_EQ(picture::sharedBuffers().frameBuffer, nullptr);
  EXPECT_EQ(picture::sharedBuffers().tempBuffer, nullptr);
}

}  // namespace
}  // namespace tsr::decompress
