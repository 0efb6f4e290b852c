// Fault injection through the platform layer, with the codec driven as a host
// drives it (the driver's dispatch, in process so the fault counters reach
// it): refused allocations, threads that do not start, failing and short
// writes of the reference file, and reference files that vanish or shrink
// between frames.  Each fault must end in its message or error screen, and
// nothing written before it may be lost.
#include <signal.h>
#include <sys/resource.h>

#include "dvcprohd/dvcprohd.h"
#include "support/dispatch_host.h"

namespace robust {
namespace {

using namespace tsr::vfw;
using tsr::platform::faults;

constexpr int kW = 1280, kH = 720;  // 720-line 60 Hz: FormatIndex 2, 240000-byte frames
constexpr int kFrameBytes = 240000;

class RobustFaults : public HostFixture {
 protected:
  // Renders n pictures in reference mode; records and their Blue pictures (decoded
  // right after each was written) are kept.
  void renderFrames(Host& h, int n) {
    store(Level::Blue);
    ASSERT_EQ(h.beginRender(), ICERR_OK);
    for (int i = 0; i < n; ++i) addFrame(h);
  }
  void addFrame(Host& h) {
    Bytes record;
    ASSERT_EQ(h.compress(picture(kW, kH, unsigned(records.size())), kW, kH, record), ICERR_OK);
    records.push_back(record);
  }
  Bytes decodeBlue(Host& h, const Bytes& record) {
    Bytes out;
    EXPECT_EQ(h.decode(record, kW, kH, kW, kH, 32, out), ICERR_OK);
    return out;
  }
  // Every record kept decodes to a picture, not an error screen, and the same
  // picture as the reference decode taken before the fault.
  void expectRecordsIntact(Host& h, const std::vector<Bytes>& before) {
    ASSERT_EQ(before.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const Bytes now = decodeBlue(h, records[i]);
      EXPECT_FALSE(looksLikeErrorScreen(now, kW, kH, 32, false, false, false)) << "frame " << i;
      EXPECT_TRUE(samePicture(now, before[i])) << "frame " << i << " decodes differently after the fault";
      const TailInfo t = tailOf(records[i]);
      ASSERT_TRUE(t.ok);
      EXPECT_LE(int64_t(t.offset) + kFrameBytes, fileBytes(t.path)) << "frame " << i << " points past the file";
    }
  }
  std::vector<Bytes> decodeAll(Host& h) {
    std::vector<Bytes> v;
    for (const Bytes& r : records) v.push_back(decodeBlue(h, r));
    return v;
  }

  std::vector<Bytes> records;
};

// ---- Decompression: the error screen or the message, never a failure -----------

struct DecodeFault {
  const char* name;
  std::atomic<int> tsr::platform::Faults::*counter;
  int countdown;
  bool sticky;
  const char* message;  // error screen message line ("" = title only)
  const char* hint;
  const char* box;      // message box expected, or nullptr
  bool pathLine;        // the record's path has been read when the fault strikes
};

TEST_F(RobustFaults, DecodeFaultsEndInTheErrorScreen) {
  const DecodeFault cases[] = {
      {"buffers refused", &tsr::platform::Faults::allocation, 0, true, "Could not allocate memory for buffers",
       "Check memory usage and restart application", nullptr, false},
      {"first decode thread", &tsr::platform::Faults::threadStart, 0, false, "", "",
       "Could not create Decode thread", true},
      {"a later decode thread", &tsr::platform::Faults::threadStart, 1, false, "", "",
       "Could not create Decode thread", true},
  };
  // A frame's decode team has 2 workers whatever the machine, so that the
  // second start is one of the frame's own.
  tsr::platform::setWorkerCountOverride(2);
  tsr::dv::CodecTablesInit();
  Host h;
  renderFrames(h, 1);
  ASSERT_EQ(h.endRender(), ICERR_OK);
  const std::vector<Bytes> good = decodeAll(h);
  use(h, Level::Blue);
  for (const DecodeFault& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    faults().*c.counter = c.countdown;
    faults().sticky = c.sticky;
    Bytes out;
    EXPECT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out), ICERR_OK);
    faults().reset();
    const std::string path = c.pathLine ? tailOf(records[0]).path : "";
    EXPECT_TRUE(out == errorScreen(kW, kH, 32, c.message, path, c.hint));
    EXPECT_TRUE(looksLikeErrorScreen(out, kW, kH, 32, *c.message != 0, c.pathLine, *c.hint != 0));
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, "Tessaron");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // The next frame, without the fault, is the picture again.
    EXPECT_TRUE(samePicture(decodeBlue(h, records[0]), good[0]));
  }
  tsr::platform::setWorkerCountOverride(0);
  tsr::dv::CodecTablesInit();
}

// The reference file changes under an open decode session: cut short, then gone.
TEST_F(RobustFaults, ReferenceFileCutOrRemovedBetweenFrames) {
  Host h;
  renderFrames(h, 2);
  ASSERT_EQ(h.endRender(), ICERR_OK);
  const std::vector<Bytes> good = decodeAll(h);
  const TailInfo t0 = tailOf(records[0]), t1 = tailOf(records[1]);
  ASSERT_TRUE(t0.ok && t1.ok);
  ASSERT_EQ(t0.path, t1.path);
  const std::string path = t0.path;
  use(h, Level::Blue);

  Bytes out;
  // Session open, file open: frame 0 decodes.
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(samePicture(out, good[0]));
  // The file loses the second half of frame 1.
  std::filesystem::resize_file(path, t1.offset + kFrameBytes / 2);
  ASSERT_EQ(h.decode(records[1], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(out == errorScreen(kW, kH, 32, "Could not read data from .tsrn (tessaron) file", path, ""));
  EXPECT_TRUE(looksLikeErrorScreen(out, kW, kH, 32, true, true, false));
  // Frame 0 is still whole: the file is opened again and it decodes.
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(samePicture(out, good[0]));
  // Moved away: while the file stays open its frames still come (the open
  // descriptor keeps them); after a read error closes it, it cannot be opened again.
  const std::string moved = dir + "/moved.tsrn";
  std::filesystem::rename(path, moved);
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(samePicture(out, good[0]));
  ASSERT_EQ(h.decode(records[1], kW, kH, kW, kH, 32, out, true), ICERR_OK);  // still cut: read error, closed
  EXPECT_TRUE(out == errorScreen(kW, kH, 32, "Could not read data from .tsrn (tessaron) file", path, ""));
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(out == errorScreen(kW, kH, 32, "Could not open .tsrn (tessaron) file", path, "File moved or deleted?"));
  EXPECT_TRUE(looksLikeErrorScreen(out, kW, kH, 32, true, true, true));
  // Back in place: frame 0 plays again.
  std::filesystem::rename(moved, path);
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out, true), ICERR_OK);
  EXPECT_TRUE(samePicture(out, good[0]));
  call(h.id, ICM_DECOMPRESSEX_END);
  // A refused open is the same open error.
  faults().fileOpen = 0;
  ASSERT_EQ(h.decode(records[0], kW, kH, kW, kH, 32, out), ICERR_OK);
  EXPECT_TRUE(out == errorScreen(kW, kH, 32, "Could not open .tsrn (tessaron) file", path, "File moved or deleted?"));
}

// ---- Compression: the refused frame is reported, the written ones stay -----------

// A frame whose write fails: CX answers an error with its message; the record in
// the host's buffer names no file; the reference file keeps exactly the frames
// reported written, and the next frame goes where the failed one would have.
struct WriteFault {
  const char* name;
  bool shortWrite;  // the file may grow only part of a frame (RLIMIT_FSIZE), else the write fails
};

TEST_F(RobustFaults, FailedFrameWritesLoseNothingWritten) {
  const WriteFault cases[] = {{"write refused", false}, {"short write", true}};
  for (const WriteFault& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    boxes.clear();
    Host h;
    renderFrames(h, 2);
    const TailInfo t1 = tailOf(records[1]);
    ASSERT_TRUE(t1.ok);
    const int64_t sizeBefore = fileBytes(t1.path);
    ASSERT_EQ(sizeBefore, int64_t(t1.offset) + kFrameBytes);

    Bytes failed;
    intptr_t r;
    if (c.shortWrite) {
      // The file may grow by a third of a frame: the write stops short (SIGXFSZ ignored).
      struct rlimit old;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
      auto oldHandler = signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = old;
      lim.rlim_cur = rlim_t(sizeBefore + kFrameBytes / 3);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
      r = h.compress(picture(kW, kH, 7), kW, kH, failed);
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, oldHandler);
    } else {
      faults().fileWrite = 0;
      r = h.compress(picture(kW, kH, 7), kW, kH, failed);
      faults().reset();
    }
    EXPECT_NE(r, ICERR_OK);
    EXPECT_TRUE(boxed("Could not write to the reference file")) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_EQ(fileBytes(t1.path), sizeBefore) << "a partial frame stayed in the file";
    // Whatever the host keeps of the refused buffer names no frame.
    const TailInfo tf = tailOf(failed);
    if (tf.ok) {
      EXPECT_TRUE(tf.path.empty());
    }

    // The render goes on: the next frame lands where the failed one would have.
    addFrame(h);
    const TailInfo t2 = tailOf(records[2]);
    EXPECT_EQ(t2.offset, t1.offset + kFrameBytes);
    EXPECT_EQ(h.endRender(), ICERR_OK);
    EXPECT_EQ(fileBytes(t1.path), int64_t(t2.offset) + kFrameBytes);
    // The essence length counts the three frames written.
    std::ifstream in(t1.path, std::ios::binary);
    uint8_t ber[9];
    in.seekg(101);
    in.read(reinterpret_cast<char*>(ber), 9);
    uint64_t essence = 0;
    for (int i = 1; i < 9; ++i) essence = (essence << 8) | ber[i];
    EXPECT_EQ(ber[0], 0x88);
    EXPECT_EQ(essence, 3u * kFrameBytes);

    std::vector<Bytes> pictures = decodeAll(h);
    // Each decodes to its own picture: frames 0 and 2 differ.
    EXPECT_FALSE(samePicture(pictures[0], pictures[2]));
    expectRecordsIntact(h, pictures);
  }
}

// The header completion at render end fails: the user is told, the frames stay.
TEST_F(RobustFaults, FailedRenderEndKeepsTheFrames) {
  Host h;
  renderFrames(h, 2);
  const std::vector<Bytes> good = decodeAll(h);
  faults().fileWrite = 0;
  faults().sticky = true;
  h.endRender();
  faults().reset();
  EXPECT_TRUE(boxed("Could not complete the reference file")) << (boxes.empty() ? "" : boxes[0].text);
  expectRecordsIntact(h, good);
}

// Encode threads that do not start: the frame is refused with the message, and
// the render goes on with nothing lost.
struct ThreadFault {
  const char* name;
  bool selfContained;
  int countdown;   // thread starts that succeed first (two workers per team)
  int inputWidth;  // kW: narrowed to the coded width; 960: encoded as it is
  const char* box;
};

TEST_F(RobustFaults, EncodeThreadsThatDoNotStartRefuseTheFrame) {
  // A self-contained frame is one team of two workers: the stretch, when the
  // picture needs it, then the segments of every channel.
  const ThreadFault cases[] = {
      {"proxy thread, reference mode", false, 0, kW, "Could not create Encode process"},
      {"stretch thread, self-contained", true, 0, kW, "Could not create Stretch thread"},
      {"second stretch thread, self-contained", true, 1, kW, "Could not create Stretch thread"},
      {"encode thread of a picture at the coded width, self-contained", true, 0, 960,
       "Could not create Encode process"},
      // The second worker fails after the first has started on the segments.
      {"second encode thread, self-contained", true, 1, 960, "Could not create Encode process"},
  };
  tsr::platform::setWorkerCountOverride(2);
  tsr::dv::CodecTablesInit();
  for (const ThreadFault& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    records.clear();
    Host h;
    store(Level::Blue, c.selfContained);
    ASSERT_EQ(h.beginRender(), ICERR_OK);
    addFrame(h);
    const std::vector<Bytes> good = decodeAll(h);
    int64_t sizeBefore = -1;
    if (!c.selfContained) sizeBefore = fileBytes(tailOf(records[0]).path);
    Bytes refused;
    faults().threadStart = c.countdown;
    const intptr_t r = h.compress(picture(c.inputWidth, kH, 9), c.inputWidth, kH, refused, kW);
    faults().reset();
    EXPECT_NE(r, ICERR_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_EQ(boxes[0].caption, "Tessaron");
    if (!c.selfContained) {
      EXPECT_EQ(fileBytes(tailOf(records[0]).path), sizeBefore);
    }
    addFrame(h);
    EXPECT_EQ(h.endRender(), ICERR_OK);
    const std::vector<Bytes> after = decodeAll(h);
    EXPECT_TRUE(samePicture(after[0], good[0]));
    EXPECT_FALSE(looksLikeErrorScreen(after[1], kW, kH, 32, false, false, false));
  }
  tsr::platform::setWorkerCountOverride(0);
  tsr::dv::CodecTablesInit();
}

}  // namespace
}  // namespace robust
