// The MXF reader of the private clip messages, over fixture clips.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/common.h"
#include "mxf/mxf.h"
#include "platform/platform.h"
#include "support/mxf_fixture.h"
#include "tessaron/vfw.h"

using namespace mxftest;
using tsr::mxf::clipState;
using tsr::vfw::MxfClipInfo;

namespace {

struct Boxes {
  std::vector<std::string> texts, captions;
  Boxes() {
    tsr::platform::setMessageBoxSink([this](const char* text, const char* caption, uint32_t) {
      texts.push_back(text);
      captions.push_back(caption);
      return 1;
    });
  }
  ~Boxes() { tsr::platform::setMessageBoxSink(nullptr); }
};

class MxfReader : public ::testing::Test {
 protected:
  void SetUp() override {
    tsr::mxf::resetClipState();
    tsr::common::currentFormatIndex() = 1;
  }
  void TearDown() override {
    tsr::mxf::resetClipState();
    tsr::platform::faults().reset();
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string p = dir.file(name);
    writeFile(p, bytes);
    return p;
  }
  MxfClipInfo open(const std::string& path) {
    MxfClipInfo info{};
    EXPECT_EQ(tsr::mxf::openClipMessage(intptr_t(path.c_str()), intptr_t(&info)), 0);
    return info;
  }
  TempDir dir;
};

ClipSpec videoClip(uint32_t width, uint32_t height, size_t frameBytes, int frames, uint32_t num = 30000,
                   uint32_t den = 1001) {
  ClipSpec c;
  c.storedWidth = width;
  c.storedHeight = height;
  c.rateNumerator = num;
  c.rateDenominator = den;
  c.duration = frames;
  c.essence = patternFrames(frames, frameBytes);
  return c;
}

int openFileCount() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// ---- The clip geometry reported by the open message ----------------------

struct GeometryCase {
  const char* name;
  uint32_t width, height;
  size_t essenceBytesPerFrame;
  uint32_t rateNum, rateDen;
  int startFormat;  // currentFormatIndex before the open
  int result;
  MxfClipInfo info;
  uint64_t bytesPerFrame;
};

class MxfGeometry : public MxfReader, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(MxfGeometry, OpenReportsClipInfo) {
  const GeometryCase& g = GetParam();
  tsr::common::currentFormatIndex() = g.startFormat;
  ClipSpec c = videoClip(g.width, g.height, g.essenceBytesPerFrame, 3, g.rateNum, g.rateDen);
  const std::string path = write("clip.MXF", buildClip(c));
  EXPECT_EQ(tsr::mxf::parseClip(path.c_str()), g.result);
  tsr::mxf::resetClipState();
  tsr::common::currentFormatIndex() = g.startFormat;

  const MxfClipInfo info = open(path);
  EXPECT_EQ(info.durationLow, g.info.durationLow);
  EXPECT_FLOAT_EQ(info.sampleRate, g.info.sampleRate);
  EXPECT_EQ(info.storedHeight, g.info.storedHeight);
  EXPECT_EQ(info.codedWidth, g.info.codedWidth);
  EXPECT_EQ(info.formatIndex, g.info.formatIndex);
  EXPECT_EQ(clipState().bytesPerFrame, g.bytesPerFrame);
  EXPECT_EQ(tsr::common::currentFormatIndex().load(), g.info.formatIndex);
}

const float k2997 = 30000.0f / 1001.0f;
const float k5994 = 60000.0f / 1001.0f;

INSTANTIATE_TEST_SUITE_P(
    Clips, MxfGeometry,
    ::testing::Values(
        // P2 1080-line clips describe one field: 1920 x 540.
        GeometryCase{"p1080_60", 1920, 540, 480000, 30000, 1001, 2, 1, {3, k2997, 1080, 1280, 1}, 480000},
        GeometryCase{"p1080_50", 1920, 540, 576000, 25, 1, 2, 1, {3, 25.0f, 1080, 1280, 3}, 576000},
        // Frame size neither 480000 nor 576000: the FormatIndex keeps its value.
        GeometryCase{"p1080_odd", 1920, 540, 300000, 25, 1, 4, 1, {3, 25.0f, 1080, 1280, 4}, 300000},
        // 720-line clips are FormatIndex 2 whatever their frame size.
        GeometryCase{"p720_60", 1280, 720, 240000, 60000, 1001, 1, 1, {3, k5994, 720, 960, 2}, 240000},
        GeometryCase{"p720_50", 1280, 720, 288000, 50, 1, 1, 1, {3, 50.0f, 720, 960, 2}, 288000},
        // SD fields: 720 x 288 becomes 576 lines; the FormatIndex comes from the frame size.
        GeometryCase{"sd576_144k", 720, 288, 144000, 25, 1, 1, 1, {3, 25.0f, 576, 720, 6}, 144000},
        GeometryCase{"sd480_120k", 720, 240, 120000, 30000, 1001, 1, 1, {3, k2997, 480, 720, 5}, 120000},
        GeometryCase{"sd576_288k", 720, 288, 288000, 25, 1, 1, 1, {3, 25.0f, 576, 720, 4}, 288000},
        // Essence bytes per frame are rounded down to a whole thousand.
        GeometryCase{"rounding", 1920, 540, 480999, 30000, 1001, 2, 1, {3, k2997, 1080, 1280, 1}, 480000},
        // A denominator of 0 gives a rate of 0.
        GeometryCase{"zero_rate", 1920, 540, 480000, 30000, 0, 2, 1, {3, 0.0f, 1080, 1280, 1}, 480000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MxfReader, LengthFormsAndFillAreSteppedOver) {
  // Every BER form a writer may use for the header items and the essence.
  for (int metadata : {0, 1, 4, 8})
    for (int descriptor : {1, 2, 4, 8})
      for (int essence : {4, 8}) {
        SCOPED_TRACE(testing::Message() << metadata << "/" << descriptor << "/" << essence);
        ClipSpec c = videoClip(1920, 540, 480000, 2);
        c.metadataLengthBytes = metadata;
        c.descriptorLengthBytes = descriptor;
        c.essenceLengthBytes = essence;
        c.bodyPartition = essence == 8;
        c.fill = descriptor != 2;
        uint64_t essenceOffset = 0;
        const std::string path = write("forms.mxf", buildClip(c, &essenceOffset));
        tsr::mxf::resetClipState();
        ASSERT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kVideoFound);
        EXPECT_EQ(clipState().essenceStart, int64_t(essenceOffset));
        EXPECT_EQ(clipState().essenceLength, int64_t(c.essence.size()));
        EXPECT_EQ(clipState().duration, 2u);
      }
}

// ---- BER lengths -----------------------------------------------------------

struct BerCase {
  Bytes bytes;
  int64_t value;
  const char* line;  // start of the standard output line, or "" for none
};

TEST_F(MxfReader, BerLengths) {
  const BerCase cases[] = {
      {{0x05}, 5, ""},
      {{0x7F}, 127, ""},
      {{0x80}, 0, ""},
      {{0x81, 0xC8}, 200, ""},
      {{0x83, 0x00, 0x01, 0x00}, 256, ""},
      {{0x84, 0x00, 0x10, 0x00, 0x00}, 0x100000, ""},
      {{0x88, 0, 0, 0, 1, 0, 0, 0, 2}, 0x100000002, ""},
      {{0x90, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 1, 0}, 256, ""},  // high bytes leave 64 bits
      {{0x91}, -1, "BER length exceeds maximum bytes "},
      {{0xFF}, -1, "BER length exceeds maximum bytes "},
      {{}, -1, "Incomplete BER length in file "},
      {{0x84, 0x00, 0x01}, -1, "Incomplete BER length in file "},
  };
  for (const BerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << (c.bytes.empty() ? -1 : int(c.bytes[0])));
    const std::string path = write("ber.bin", c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    const int64_t v = tsr::mxf::readBerLength(fd, "ber.bin");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ::close(fd);
    EXPECT_EQ(v, c.value);
    if (*c.line)
      EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    else
      EXPECT_EQ(out, "");
  }
}

TEST_F(MxfReader, KeysMustBeUniversalLabels) {
  struct {
    Bytes bytes;
    bool ok;
  } cases[] = {
      {Bytes(kFillKey.begin(), kFillKey.end()), true},
      {Bytes{0x06, 0x0F, 0x2B, 0x34, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
      {Bytes{0x06, 0x0E, 0x2B, 0x34, 1, 1, 1}, false},  // short read
  };
  for (auto& c : cases) {
    const std::string path = write("key.bin", c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    uint8_t key[16];
    EXPECT_EQ(tsr::mxf::readKey(fd, key), c.ok);
    ::close(fd);
  }
}

TEST_F(MxfReader, DamagedStructureEndsTheParse) {
  struct Damage {
    const char* name;
    void (*shape)(ClipSpec&);
    void (*bytes)(Bytes&);
    const char* line;
  };
  auto none = [](ClipSpec&) {};
  auto intact = [](Bytes&) {};
  const Damage cases[] = {
      {"ber_too_long", [](ClipSpec& c) { c.descriptorLengthOverride = Bytes{0x91}; }, intact,
       "BER length exceeds maximum bytes "},
      {"zero_length", [](ClipSpec& c) { c.descriptorLengthOverride = Bytes{0x00}; }, intact, ""},
      {"not_a_label", none,
       [](Bytes& b) {
         auto at = std::search(b.begin(), b.end(), kPrimerPackKey.begin(), kPrimerPackKey.end());
         *at = 0x00;
       },
       ""},
      {"truncated_in_descriptor", none, [](Bytes& b) { b.resize(300); }, ""},
      {"truncated_in_length", none, [](Bytes& b) { b.resize(18); }, "Incomplete BER length in file "},
      {"descriptor_past_end", [](ClipSpec& c) { c.descriptorLengthOverride = Bytes{0x84, 0x01, 0x00, 0x00, 0x00}; },
       intact, ""},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    ClipSpec c = videoClip(1920, 540, 480000, 1);
    d.shape(c);
    Bytes bytes = buildClip(c);
    d.bytes(bytes);
    const std::string path = write("damaged.mxf", bytes);
    tsr::mxf::resetClipState();
    testing::internal::CaptureStdout();
    EXPECT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kNothingFound);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (*d.line) {
      EXPECT_NE(out.find(d.line), std::string::npos) << out;
    }
    EXPECT_EQ(clipState().clipFile, -1);
  }
}

// ---- Mended faults of the open message ---------------------------------------

TEST_F(MxfReader, ClipWithoutFramesIsNotFound) {
  // Bytes per frame divide by the duration: a zero or missing duration is no clip.
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "zero");
    ClipSpec c = videoClip(1920, 540, 480000, 2);
    if (missing)
      c.duration.reset();
    else
      c.duration = 0;
    const std::string path = write("empty.mxf", buildClip(c));
    const int before = openFileCount();
    EXPECT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kNothingFound);
    EXPECT_EQ(openFileCount(), before);
    EXPECT_EQ(open(path).durationLow, 0u);
    EXPECT_EQ(clipState().clipFile, -1);
  }
  // Also for audio clips (bytes per edit unit).
  ClipSpec a;
  a.audio = true;
  a.duration = 0;
  a.essence = Bytes(6000, 1);
  EXPECT_EQ(tsr::mxf::parseClip(write("a.mxf", buildClip(a)).c_str()), tsr::mxf::kNothingFound);
  EXPECT_EQ(clipState().audioCount, 0u);
}

TEST_F(MxfReader, OversizedDescriptorIsNotAllocated) {
  // Longer than the rest of the file: the parse stops before any allocation.
  ClipSpec c = videoClip(1920, 540, 480000, 1);
  c.descriptorLengthOverride = Bytes{0x88, 0, 0, 0, 0x10, 0, 0, 0, 0};  // 64 GiB
  const std::string path = write("huge.mxf", buildClip(c));
  tsr::platform::faults().allocation = 0;
  EXPECT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kNothingFound);
  EXPECT_EQ(tsr::platform::faults().allocation.load(), 0) << "the descriptor was allocated";
  tsr::platform::faults().reset();

  // Within the file but past any real descriptor (64 KiB): not read either.
  ClipSpec big = videoClip(1920, 540, 480000, 1);
  big.descriptorPadding = 70000;
  Bytes clip = buildClip(big);
  EXPECT_EQ(tsr::mxf::parseClip(write("big.mxf", clip).c_str()), tsr::mxf::kNothingFound);
  big.descriptorPadding = 1000;  // an ordinary one with unknown items is read
  EXPECT_EQ(tsr::mxf::parseClip(write("big.mxf", buildClip(big)).c_str()), tsr::mxf::kVideoFound);
}

TEST_F(MxfReader, PreviousClipIsClosedWhenAnotherIsOpened) {
  const std::string a = write("a.mxf", buildClip(videoClip(1920, 540, 480000, 2)));
  const std::string b = write("b.mxf", buildClip(videoClip(1280, 720, 240000, 4)));
  const int before = openFileCount();
  for (int i = 0; i < 5; ++i) {
    open(a);
    open(b);
  }
  EXPECT_EQ(openFileCount(), before + 1);
  EXPECT_EQ(clipState().clipDuration, 4u);
  // A file that is not a clip closes the open clip: it is no longer the caller's.
  open(dir.file("missing.mxf"));
  EXPECT_EQ(openFileCount(), before);
  EXPECT_EQ(clipState().clipFile, -1);
}

TEST_F(MxfReader, FailedOpenAnswersNoClipAtAll) {
  // After a clip of other values was opened and read, a file that is no clip
  // gets an answer that is all zero (no frames, no rate or size, FormatIndex 0),
  // and the earlier clip stays closed: a frame read finds nothing to read.
  ClipSpec earlier = videoClip(1280, 720, 240000, 4, 60000, 1001);
  const std::string good = write("good.mxf", buildClip(earlier));
  ClipSpec noDuration = videoClip(1920, 540, 480000, 2);
  noDuration.duration.reset();
  ClipSpec longBer = videoClip(1920, 540, 480000, 2);
  longBer.descriptorLengthOverride = Bytes{0x91};
  const struct {
    const char* name;
    std::string path;
  } failures[] = {{"missing", dir.file("missing.mxf")},
                  {"no duration", write("noduration.mxf", buildClip(noDuration))},
                  {"BER length of 17 bytes", write("longber.mxf", buildClip(longBer))}};
  for (auto& f : failures) {
    SCOPED_TRACE(f.name);
    const int before = openFileCount();
    tsr::common::currentFormatIndex() = 1;
    const MxfClipInfo info = open(good);
    ASSERT_EQ(info.formatIndex, 2);
    ASSERT_EQ(info.durationLow, 4u);
    uint32_t words[4] = {9, 9, 9, 9};
    tsr::mxf::readFrameMessage(0, intptr_t(words));
    ASSERT_EQ(clipState().frameBuffer[0], earlier.essence[0]);

    testing::internal::CaptureStdout();
    MxfClipInfo failed;
    std::memset(&failed, 0x5A, sizeof failed);
    EXPECT_EQ(tsr::mxf::openClipMessage(intptr_t(f.path.c_str()), intptr_t(&failed)), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed.durationLow, 0u);
    EXPECT_EQ(failed.sampleRate, 0.0f);
    EXPECT_EQ(failed.storedHeight, 0);
    EXPECT_EQ(failed.codedWidth, 0);
    EXPECT_EQ(failed.formatIndex, 0);
    EXPECT_EQ(tsr::common::currentFormatIndex().load(), 2);  // the decompressor's, untouched
    EXPECT_EQ(clipState().clipFile, -1);
    EXPECT_EQ(openFileCount(), before);
    tsr::mxf::readFrameMessage(1, intptr_t(words));
    EXPECT_EQ(clipState().frameBuffer[0], earlier.essence[0]) << "a frame of the earlier clip was read";
    EXPECT_EQ(words[3], 0u);
  }
}

TEST_F(MxfReader, ClipsAreOpenedReadOnlyAndOnlyWhenRegular) {
  const std::string path = write("ro.mxf", buildClip(videoClip(1920, 540, 480000, 1)));
  ::chmod(path.c_str(), 0444);
  ASSERT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kVideoFound);
  EXPECT_EQ(::fcntl(clipState().clipFile, F_GETFL) & O_ACCMODE, O_RDONLY);

  // A directory or a pipe is never opened (a pipe would block the caller).
  const std::string fifo = dir.file("pipe.mxf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int before = openFileCount();
  EXPECT_EQ(tsr::mxf::parseClip(fifo.c_str()), tsr::mxf::kNothingFound);
  EXPECT_EQ(tsr::mxf::parseClip(dir.path.c_str()), tsr::mxf::kNothingFound);
  EXPECT_EQ(openFileCount(), before);
}

TEST_F(MxfReader, PathTextIsBounded) {
  const std::string path = write("p.mxf", buildClip(videoClip(1920, 540, 480000, 2)));
  // Text followed by its zero inside a larger buffer is read up to the zero.
  std::vector<char> text(8192, 'x');
  std::memcpy(text.data(), path.c_str(), path.size() + 1);
  MxfClipInfo info{};
  tsr::mxf::openClipMessage(intptr_t(text.data()), intptr_t(&info));
  EXPECT_EQ(info.durationLow, 2u);

  // No zero within 4096 bytes: no clip, and nothing read past the bound.
  tsr::mxf::resetClipState();
  std::vector<char> unterminated(tsr::mxf::kMaxPathBytes, 'a');
  info = MxfClipInfo{};
  tsr::mxf::openClipMessage(intptr_t(unterminated.data()), intptr_t(&info));
  EXPECT_EQ(info.durationLow, 0u);
  EXPECT_EQ(clipState().clipFile, -1);

  // Null pointers are ignored.
  EXPECT_EQ(tsr::mxf::openClipMessage(0, 0), 0);
  EXPECT_EQ(tsr::mxf::openClipMessage(intptr_t(path.c_str()), 0), 0);
}

TEST_F(MxfReader, FieldHeightIsCorrectedOncePerDescriptor) {
  const std::string sd = write("sd.mxf", buildClip(videoClip(720, 288, 144000, 1)));
  EXPECT_EQ(open(sd).storedHeight, 576);
  // A parse of a file without a descriptor leaves the values in place, not
  // doubled again (the open message then answers with no clip at all).
  const std::string junk = write("junk.mxf", Bytes(64, 0x06));
  EXPECT_EQ(tsr::mxf::parseClip(junk.c_str()), tsr::mxf::kNothingFound);
  EXPECT_EQ(clipState().storedHeight, 576);
}

// ---- Audio clips and reference files ------------------------------------------

TEST_F(MxfReader, AudioClipsKeepTheirOwnState) {
  const std::string video = write("v.mxf", buildClip(videoClip(1920, 540, 480000, 3)));
  ASSERT_EQ(tsr::mxf::parseClip(video.c_str()), tsr::mxf::kVideoFound);
  const int videoFile = clipState().clipFile;

  ClipSpec a;
  a.audio = true;
  a.duration = 3;
  a.essence = Bytes(3 * 3203 + 2, 0x11);  // 48 kHz at 29.97: no rounding to thousands
  uint64_t start = 0;
  const std::string audio = write("a.mxf", buildClip(a, &start));
  EXPECT_EQ(tsr::mxf::parseClip(audio.c_str()), tsr::mxf::kAudioFound);
  EXPECT_EQ(clipState().audioBytesPerUnit, 3203u);
  EXPECT_EQ(clipState().audioStart, int64_t(start));
  EXPECT_EQ(clipState().audioLength, int64_t(a.essence.size()));
  EXPECT_EQ(clipState().audioCount, 1u);
  // The video clip is still the one frames are read from; the heights are not corrected.
  EXPECT_EQ(clipState().clipFile, videoFile);
  EXPECT_EQ(clipState().bytesPerFrame, 480000u);
  EXPECT_EQ(clipState().storedHeight, 1080);

  // Audio clips stay open, up to a bound; the oldest are closed beyond it.
  const int before = openFileCount();
  for (size_t i = 0; i < tsr::mxf::kMaxAudioFiles + 4; ++i) tsr::mxf::parseClip(audio.c_str());
  EXPECT_EQ(clipState().audioCount, tsr::mxf::kMaxAudioFiles);
  EXPECT_EQ(openFileCount(), before + int(tsr::mxf::kMaxAudioFiles) - 1);
}

TEST_F(MxfReader, ReferenceFileOpensLikeAClip) {
  const Bytes frames = patternFrames(4, 480000);
  const std::string path = write("File1766400000.tsrn", buildReferenceFile(frames, 4, frames.size()));
  EXPECT_EQ(tsr::mxf::parseClip(path.c_str()), tsr::mxf::kVideoFound);
  EXPECT_EQ(clipState().essenceStart, 110);
  EXPECT_EQ(clipState().bytesPerFrame, 480000u);
  EXPECT_EQ(clipState().storedWidth, 1280);
  tsr::mxf::resetClipState();
  const MxfClipInfo info = open(path);
  EXPECT_EQ(info.durationLow, 4u);
  EXPECT_FLOAT_EQ(info.sampleRate, 24000.0f / 1001.0f);
  EXPECT_EQ(info.storedHeight, 720);
  EXPECT_EQ(info.codedWidth, 960);
  EXPECT_EQ(info.formatIndex, 2);

  // A file whose render has not ended has an essence length of 0: no clip.
  const std::string open = write("File1766400001.tsrn", buildReferenceFile(frames, 100, 0));
  tsr::mxf::resetClipState();
  EXPECT_EQ(tsr::mxf::parseClip(open.c_str()), tsr::mxf::kNothingFound);
}

// ---- The frame read message -------------------------------------------------------

struct FrameCase {
  const char* name;
  uint32_t width, height;
  size_t frameBytes;
  int clipFormat;
  bool unknownSize;  // read, and told by the driver as not supported
};

TEST_F(MxfReader, FrameReadsClassifyTheClip) {
  const FrameCase cases[] = {
      {"p1080_60", 1920, 540, 480000, 1, false}, {"p1080_50", 1920, 540, 576000, 3, false},
      {"p720_60", 1280, 720, 240000, 2, false},  {"p720_50", 1280, 720, 288000, 4, false},
      {"sd480_240k", 720, 240, 240000, 8, false}, {"sd480_120k", 720, 240, 120000, 5, false},
      {"sd576_288k", 720, 288, 288000, 7, false}, {"sd576_144k", 720, 288, 144000, 6, false},
      {"w1440", 1440, 1080, 576000, 0, true},
  };
  for (const FrameCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    tsr::mxf::resetClipState();
    const int frames = 3;
    ClipSpec c = videoClip(fc.width, fc.height, fc.frameBytes, frames);
    const std::string path = write("frames.mxf", buildClip(c));
    open(path);
    Boxes boxes;
    for (int f = 0; f < frames; ++f) {
      uint32_t record[4] = {7, 7, 7, 7};
      tsr::mxf::FrameRead read = tsr::mxf::FrameRead::kNotRead;
      EXPECT_EQ(tsr::mxf::readFrameMessage(f, intptr_t(record), &read), 0);
      EXPECT_EQ(read, fc.unknownSize ? tsr::mxf::FrameRead::kUnknownSize : tsr::mxf::FrameRead::kRead);
      EXPECT_EQ(record[3], 0u);
      ASSERT_EQ(clipState().frameBufferBytes, fc.frameBytes);
      EXPECT_EQ(std::memcmp(clipState().frameBuffer, c.essence.data() + f * fc.frameBytes, fc.frameBytes), 0)
          << "frame " << f;
      EXPECT_EQ(clipState().clipFormatIndex, fc.clipFormat);
    }
    EXPECT_TRUE(boxes.texts.empty());  // the reader shows nothing
  }
}

TEST_F(MxfReader, FramesOutsideTheClipAreNotRead) {
  ClipSpec c = videoClip(1920, 540, 480000, 3);
  c.footer = true;  // bytes after the essence that a read past the end would take in
  open(write("range.mxf", buildClip(c)));
  tsr::mxf::readFrameMessage(1, 0);
  ASSERT_NE(clipState().frameBuffer, nullptr);
  const Bytes frame1(clipState().frameBuffer, clipState().frameBuffer + 480000);
  clipState().clipFormatIndex = 9;
  for (int64_t n : {int64_t(-1), int64_t(3), int64_t(4), int64_t(1) << 40, INT64_MIN, INT64_MAX}) {
    uint32_t record[4] = {7, 7, 7, 7};
    tsr::mxf::FrameRead read = tsr::mxf::FrameRead::kRead;
    tsr::mxf::readFrameMessage(intptr_t(n), intptr_t(record), &read);
    EXPECT_EQ(read, tsr::mxf::FrameRead::kNotRead) << n;
    EXPECT_EQ(record[3], 0u);
    EXPECT_EQ(std::memcmp(clipState().frameBuffer, frame1.data(), frame1.size()), 0) << n;
    EXPECT_EQ(clipState().clipFormatIndex, 9) << n;
  }
  // Without an open clip nothing is read.
  tsr::mxf::resetClipState();
  tsr::mxf::readFrameMessage(0, 0);
  EXPECT_EQ(clipState().frameBuffer, nullptr);
}

}  // namespace
