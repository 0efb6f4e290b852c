// Fault injection through the platform layer, with the codec driven as a host
// drives it (the driver's dispatch, in process so the fault counters reach
// it): refused allocations, threads that do not start, failing and short
// writes of the reference file, and reference files that vanish or shrink
// between frames.  Each fault must end in its message or error screen, and
// nothing written before it may be lost.
#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "dvcprohd/dvcprohd.h"
#include "support/dispatch_host.h"
#include "support/mxf_fixture.h"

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

// ---- What the stages meet, told by the handler of the frame or message -----------

// Each case runs in a process of its own (the test re-run up to the case), so
// that what a process initialises and allocates once is still to come.  The
// action runs twice, the fault set for the first run only; the boxes of both
// runs are counted.
struct StageMessage {
  const char* name;
  std::atomic<int> tsr::platform::Faults::*counter;
  int countdown;      // operations of the counter's kind that succeed first (-1: no fault)
  int action;         // index into the actions below
  const char* caption;
  const char* text;
  uint32_t style;
  int boxes;          // over the two runs
  intptr_t result;    // the host's answer to the first run
};

TEST_F(RobustFaults, StageFailuresAreToldByTheirHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using tsr::platform::Faults;
  constexpr const char* kProcessor =
      "Your processor is not Pentium 4/Athlon 64 compatible\nTessaron will not function properly";
  constexpr const char* kNoBuffers = "Could not allocate Tessaron buffers, out of memory?";
  const Bytes frame = tsrtest::syntheticFrame(2, 5);
  const std::string clip = dir + "/clip.MXF", odd = dir + "/odd.MXF";
  {
    mxftest::ClipSpec c;
    c.storedWidth = 1280, c.storedHeight = 720, c.duration = 1, c.essence = Bytes(240000, 0x11);
    mxftest::writeFile(clip, mxftest::buildClip(c));
    c.storedWidth = 1440, c.storedHeight = 1080, c.essence = Bytes(576000, 0x11);
    mxftest::writeFile(odd, mxftest::buildClip(c));
  }
  Bytes redRecord;
  // Each action takes the host through one message and returns its answer.
  const std::function<intptr_t(Host&)> actions[] = {
      // 0: a DVCPRO HD frame decoded in Blue (the full decoder, the stretch to 32 bits).
      [&](Host& h) {
        use(h, Level::Blue);
        Bytes out;
        return h.decode(frame, kW, kH, kW, kH, 32, out);
      },
      // 1: a picture at the coded width encoded self-contained (no stretch).
      [&](Host& h) {
        Bytes record;
        return h.compress(picture(960, kH, 3), 960, kH, record, kW);
      },
      // 2: a Red record decoded (its proxy picture).
      [&](Host& h) {
        use(h, Level::Red);
        Bytes out;
        return h.decode(redRecord, kW, kH, kW, kH, 32, out);
      },
      // 3: the MXF open message.
      [&](Host&) {
        tsr::vfw::MxfClipInfo info{};
        return call(0, tsr::vfw::TSR_MXF_OPEN, clip.c_str(), intptr_t(&info));
      },
      // 4: the MXF frame read message of a 1440 x 1080 clip.
      [&](Host&) {
        uint32_t words[4] = {};
        return call(0, tsr::vfw::TSR_MXF_READ_FRAME, nullptr, intptr_t(words));
      },
      // 5: a frame decoded in Green, whose graph finds no source filter.
      [&](Host& h) {
        use(h, Level::Green);
        Bytes out;
        return h.decode(frame, kW, kH, kW / 2, kH / 2, 32, out);
      },
  };
  const StageMessage cases[] = {
      {"processor, first decoded frame", &Faults::processorCheck, 0, 0, "Tessaron", kProcessor, 0, 1, ICERR_OK},
      {"processor, first encoded frame", &Faults::processorCheck, 0, 1, "Tessaron", kProcessor, 0, 1, ICERR_OK},
      {"processor, first proxy decoded", &Faults::processorCheck, 0, 2, "Tessaron", kProcessor, 0, 1, ICERR_OK},
      {"processor, an MXF open", &Faults::processorCheck, 0, 3, "Tessaron", kProcessor, 0, 1, 0},
      // The open message checks the processor on every call.
      {"processor, a later MXF open", &Faults::processorCheck, 1, 3, "Tessaron", kProcessor, 0, 1, 0},
      // A process's first Blue frame allocates the frame and temp buffers, the
      // stretch's three line buffers, then the decoder's coefficient buffer
      // and leftover strings; its first encoded frame the frame and temp
      // buffers, then the encoder's five bit buffers.
      {"coefficient buffer of a decoder", &Faults::allocation, 5, 0, "Tessaron",
       "Could not allocate Tessaron DCT buffers", 0, 1, ICERR_OK},
      {"leftover strings of a decoder", &Faults::allocation, 6, 0, "Tessaron", kNoBuffers, 0, 1, ICERR_OK},
      {"bit buffer of an encoder", &Faults::allocation, 2, 1, "Tessaron", kNoBuffers, 0, 1, ICERR_OK},
      {"MXF clip of an unknown size", &Faults::fileOpen, -1, 4, "Tessaron Codec", "This type MXF is not supported.",
       MB_OK, 2, 0},
      {"Green graph without its source filter", &Faults::fileOpen, -1, 5, "GreenPlay Message",
       "Couldn't create Tessaron Green Ball, Tessaron Setup not done? hr=0x80040154", MB_OK | MB_ICONERROR, 1,
       ICERR_OK},
  };
  for (const StageMessage& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      std::vector<std::string> seen;
      tsr::platform::setMessageBoxSink([&](const char* text, const char* caption, uint32_t style) {
        seen.push_back(std::string(caption) + "|" + text + "|" + std::to_string(style));
        return 1;
      });
      ::setenv("TESSARON_GREEN_FILTERS", (dir + "/no-filters").c_str(), 1);
      tsr::platform::setWorkerCountOverride(1);
      Host h;
      if (c.action == 2) {  // the record, made before the fault
        store(Level::Red);
        h.beginRender();
        h.compress(picture(kW, kH, 4), kW, kH, redRecord);
        h.endRender();
      }
      if (c.action == 4) {
        tsr::vfw::MxfClipInfo info{};
        call(0, tsr::vfw::TSR_MXF_OPEN, odd.c_str(), intptr_t(&info));
      }
      if (c.action == 1) {
        store(Level::Blue, true);
        h.beginRender();
      }
      seen.clear();
      if (c.countdown >= 0) faults().*c.counter = c.countdown;
      const intptr_t first = actions[c.action](h);
      const intptr_t second = actions[c.action](h);
      faults().reset();
      const std::string want = std::string(c.caption) + "|" + c.text + "|" + std::to_string(c.style);
      bool ok = first == c.result && second == c.result && int(seen.size()) == c.boxes;
      for (const std::string& b : seen) ok = ok && b == want;
      if (!ok) {
        std::fprintf(stderr, "answers %ld %ld, %zu boxes:\n", long(first), long(second), seen.size());
        for (size_t i = 0; i < seen.size() && i < 8; ++i) std::fprintf(stderr, "  %s\n", seen[i].c_str());
      }
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      std::fflush(stderr);
      std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace robust
