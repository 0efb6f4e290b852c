// Real Windows clients of the installed codec under Wine (tests/windows/clients/):
// AVIFile playback and saving, the compressor manager and a DirectShow graph.
// Each test installs the codec with its installer in a fresh 32-bit prefix; what
// the clients are handed is compared byte for byte with what the Linux codec
// gives through DriverProc for the same frame and the same output format, and
// what they compress must decode in FFmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "windows/windows_wine.h"
#include "support/negotiation_cases.h"
#include "support/parity_pattern.h"

namespace {

using namespace tsr::vfw;
using tsrtest::send;

const std::string kBlue = "4 1 0 0 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";
const std::string kYellow = "4 0 0 1 0 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";
const std::string kRed = "4 0 0 0 1 1 0 1 0 0 0 0 0 0 0 0 c:\\tessaron\\";

bool has(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

class WindowsClients : public tsrtest::DriverTest {
 protected:
  std::unique_ptr<tsrtest::WinePrefix> wine;

  void SetUp() override {
    tsrtest::DriverTest::SetUp();
    if (const std::string why = tsrtest::clientsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    wine = std::make_unique<tsrtest::WinePrefix>(dir.file("wine"));
    std::filesystem::create_directories(wine->root);
    ASSERT_EQ(wine->install(), 0) << tsrtest::readFile(wine->root + "/wine.err");
  }

  // Runs a client and returns its log, which must end in "done 0" unless the
  // client may give up.
  std::string client(const std::string& name, const std::string& args, bool mayGiveUp = false) {
    int status = -1;
    std::string log = wine->client(name, args, 120, &status);
    if (!mayGiveUp) {
      EXPECT_EQ(status, 0) << log << tsrtest::readFile(wine->root + "/wine.err");
      EXPECT_TRUE(has(log, "done 0")) << log;
    }
    return log;
  }
  std::string out(const std::string& name) const { return wine->root + "/out/" + name; }
  // Wine's graphics driver for a headless prefix, so that dialogs can be shown.
  void nullGraphics() {
    ASSERT_EQ(wine->run("wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f"), 0);
    // The session that ran reg started its desktop without a driver: let it end.
    ASSERT_EQ(wine->run("wineserver -w"), 0);
  }

  // The Linux codec's picture of one frame in the output format of a delivered
  // DIB (its header first): one ICM_DECOMPRESS in a session of its own, in an
  // instance opened on the settings given.
  std::string linuxPicture(const std::string& settings, const std::string& streamFormat, const std::string& input,
                           const std::string& dib) {
    writeRegistry({{"strSettings", settings}});
    const uintptr_t id = open();
    BITMAPINFOHEADER src{}, dst{};
    std::memcpy(&src, streamFormat.data(), sizeof src);
    src.biSizeImage = uint32_t(input.size());
    std::memcpy(&dst, dib.data(), sizeof dst);
    std::string picture(dib.size() - sizeof dst, '\0');
    std::string frame = input;
    ICDECOMPRESS d{};
    d.lpbiInput = &src;
    d.lpInput = frame.data();
    d.lpbiOutput = &dst;
    d.lpOutput = picture.data();
    EXPECT_EQ(send(id, ICM_DECOMPRESS_BEGIN, intptr_t(&src), intptr_t(&dst)), ICERR_OK);
    EXPECT_EQ(send(id, ICM_DECOMPRESS, intptr_t(&d), sizeof d), ICERR_OK);
    send(id, ICM_DECOMPRESS_END);
    close(id);
    return picture;
  }

  // Plays FILE through AVIFile in each format and checks that every frame came
  // and equals the Linux codec's for the same input bytes; returns the client's log.
  std::string playAndCompare(const std::string& file, const std::string& settings,
                             const std::vector<std::string>& formats, int frames) {
    std::string args = "play '" + wine->windowsName(file) + "' '" + settings + "'";
    for (const std::string& f : formats) args += " " + f;
    const std::string log = client("avifile_client", args);
    const std::string streamFormat = tsrtest::readFile(out("format.bin"));
    EXPECT_GE(streamFormat.size(), 40u) << log;
    if (streamFormat.size() < 40) return log;
    for (const std::string& f : formats) {
      SCOPED_TRACE(file + " " + f + " at " + settings);
      const bool all = has(log, f + ": " + std::to_string(frames) + " of " + std::to_string(frames) + " frames delivered");
      EXPECT_TRUE(all) << log;
      for (int n = 0; all && n < frames; ++n) {
        const std::string dib = tsrtest::readFile(out(f + "_" + std::to_string(n) + ".dib"));
        const std::string input = tsrtest::readFile(out("input_" + std::to_string(n) + ".bin"));
        EXPECT_GT(dib.size(), 40u);
        if (dib.size() <= 40) break;
        const std::string expected = linuxPicture(settings, streamFormat, input, dib);
        EXPECT_TRUE(dib.compare(40, std::string::npos, expected) == 0) << "frame " << n << " differs";
      }
    }
    return log;
  }

  // Three w x h pictures of the parity pattern, moving, as raw 24-bit rows from the top.
  std::string rawPictures(int w, int h) {
    const std::string raw = dir.file("pictures.bgr");
    std::ofstream f(raw, std::ios::binary);
    for (int n = 0; n < 3; ++n) {
      std::vector<uint8_t> p = tsrtest::parityPicture(w, h);
      for (size_t i = 0; i < p.size(); i += 3) p[i + 1] = uint8_t(p[i + 1] + 37 * n);
      f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
    return raw;
  }

  int tessaron(const std::string& args) {
    const std::string cmd = "TESSARON_REGISTRY='" + registryPath + "' '" TSR_BUILD_DIR "/tessaron' " + args +
                            " -q >'" + dir.file("tool.out") + "' 2>&1";
    return std::system(cmd.c_str());
  }
};

// AVI files made by `tessaron encode`: self-contained 'dvh1' frames and
// reference-mode TSRN records (whose reference file the Windows codec opens by
// the Linux path the record holds, on Wine's drive of the root folder), played
// through AVIStreamGetFrame at Blue, Yellow and Red into 24- and 32-bit
// pictures, bottom-up and top-down, at full and half size.
TEST_F(WindowsClients, AviFilePlaysDvh1AndReferenceFilesAsTheLinuxCodecDecodesThem) {
  const std::string raw = rawPictures(1920, 1080);
  writeRegistry({{"strSettings", kBlue}});
  const std::string clip = dir.file("clip.avi"), records = dir.file("records.avi");
  ASSERT_EQ(tessaron("encode '" + raw + "' '" + clip + "' --size 1920x1080"), 0) << tsrtest::readFile(dir.file("tool.out"));
  ASSERT_EQ(tessaron("encode '" + raw + "' '" + records + "' --size 1920x1080 --mode reference"), 0)
      << tsrtest::readFile(dir.file("tool.out"));

  // Every frame of both files is a key frame to AVIFile (AVIStreamIsKeyFrame).
  for (const std::string& log : {playAndCompare(clip, kBlue, {"24", "32", "24t", "32h"}, 3),
                                 playAndCompare(records, kBlue, {"32", "24th"}, 3)})
    for (int n = 0; n < 3; ++n) {
      const size_t at = log.find("frame " + std::to_string(n) + ": ");
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_EQ(log.compare(log.find('\n', at) - 6, 6, " key 1"), 0) << "frame " << n << "\n" << log;
    }
  playAndCompare(clip, kYellow, {"32h", "24th"}, 3);
  playAndCompare(records, kRed, {"32t"}, 3);
  EXPECT_EQ(tsrtest::readFile(wine->root + "/boxes.txt"), "");
}

// FFmpeg's frames of a DV stream in an AVI file whatever its FourCC, as
// "N decoded" and its messages.
std::string ffmpegFrames(const std::string& file, const std::string& inputFormat = "") {
  const std::string cmd = "ffmpeg -nostdin -v error " + inputFormat + " -c:v dvvideo -i '" + file +
                          "' -map 0:v -f framecrc - 2>&1";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
  }
  int frames = 0;
  std::string messages;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("0,", 0) == 0) ++frames;
    else if (!line.empty() && line[0] != '#') messages += line + "\n";
    at = end + 1;
  }
  return std::to_string(frames) + " decoded" + (messages.empty() ? "" : "\n" + messages);
}

// AVISaveV compresses an uncompressed stream through TSRN, self-contained and in
// reference mode: FFmpeg decodes every self-contained frame, and AVIFile plays
// both files back as the Linux codec decodes the frames they hold (the records'
// frames read from the reference file the render left in c:\tessaron\tsrn\).
TEST_F(WindowsClients, AviSaveCompressesFramesThatFfmpegDecodesAndAviFilePlays) {
  const std::string saved = wine->root + "/saved.avi";
  std::string log = client("avifile_client", "save 1280 720 3 '" + kBlue + "' '" + wine->windowsName(saved) + "'");
  EXPECT_TRUE(has(log, "avisave 0x00000000")) << log;
  EXPECT_EQ(ffmpegFrames(saved), "3 decoded");
  playAndCompare(saved, kBlue, {"32", "24th"}, 3);

  const std::string reference = "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\";
  const std::string records = wine->root + "/records.avi";
  log = client("avifile_client", "save 1280 720 3 '" + reference + "' '" + wine->windowsName(records) + "'");
  EXPECT_TRUE(has(log, "avisave 0x00000000")) << log;
  std::string referenceFile;
  for (const auto& e : std::filesystem::directory_iterator(wine->driveC() + "/tessaron/tsrn"))
    if (e.path().extension() == ".tsrn") referenceFile = tsrtest::readFile(e.path());
  ASSERT_GE(referenceFile.size(), 110u + 3u * 240000u);
  log = client("avifile_client", "play '" + wine->windowsName(records) + "' '" + kBlue + "' 32");
  ASSERT_TRUE(has(log, "32: 3 of 3 frames delivered")) << log;
  const std::string streamFormat = tsrtest::readFile(out("format.bin"));
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    EXPECT_LT(tsrtest::readFile(out("input_" + std::to_string(n) + ".bin")).size(), 240000u);
    const std::string dib = tsrtest::readFile(out("32_" + std::to_string(n) + ".dib"));
    ASSERT_GT(dib.size(), 40u);
    EXPECT_TRUE(dib.compare(40, std::string::npos,
                            linuxPicture(kBlue, streamFormat, referenceFile.substr(110 + size_t(n) * 240000, 240000),
                                         dib)) == 0);
  }
  EXPECT_EQ(tsrtest::readFile(wine->root + "/boxes.txt"), "");
}

// The compressor manager's questions before playback (ICLocate finding the
// codec for a DV input, ICDecompressQuery, ICDecompressGetFormat) get the
// answers DriverProc gives on Linux.
TEST_F(WindowsClients, CompressorManagerLocatesAndNegotiatesAsTheLinuxCodecAnswers) {
  const std::string log = client("vfw_client", "negotiate");
  const uintptr_t id = open();
  auto fourcc = [](uint32_t f) {
    if (f == BI_RGB) return std::string("RGB ");
    return std::string{char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
  };
  int k = 0;
  for (const tsrtest::Negotiation& c : tsrtest::kNegotiations) {
    SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.outBits) + " " + c.outCompression + " " + std::to_string(c.outWidth) + "x" +
                 std::to_string(c.outHeight));
    auto header = [](int w, int h, int bits, uint32_t compression) {
      BITMAPINFOHEADER b{};
      b.biSize = 40;
      b.biWidth = w;
      b.biHeight = h;
      b.biPlanes = 1;
      b.biBitCount = uint16_t(bits);
      b.biCompression = compression;
      b.biSizeImage = uint32_t(w * (h < 0 ? -h : h) * (bits ? bits : 24) / 8);
      return b;
    };
    BITMAPINFOHEADER in = header(c.width, c.height, 24, tsrtest::fourccOf(c.input));
    BITMAPINFOHEADER outHdr = header(c.outWidth, c.outHeight, c.outBits,
                                     std::string(c.outCompression) == "RGB " ? BI_RGB : tsrtest::fourccOf(c.outCompression));
    const intptr_t query = send(id, ICM_DECOMPRESS_QUERY, intptr_t(&in), c.outBits ? intptr_t(&outHdr) : 0);
    EXPECT_TRUE(has(log, "negotiate " + std::to_string(k) + ": locate " + (query == ICERR_OK ? "TSRN" : "none") +
                             " query " + std::to_string(query)))
        << log;
    if (!c.outBits) {
      BITMAPINFOHEADER proposed{};
      const intptr_t size = send(id, ICM_DECOMPRESS_GET_FORMAT, intptr_t(&in), 0);
      const intptr_t got = send(id, ICM_DECOMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&proposed));
      char line[160];
      std::snprintf(line, sizeof line, "getformat %d: %ld size %ld: %ldx%ld %d bits %s image %lu", k, long(got),
                    long(size), long(proposed.biWidth), long(proposed.biHeight), int(proposed.biBitCount),
                    fourcc(proposed.biCompression).c_str(), (unsigned long)proposed.biSizeImage);
      EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
    ++k;
  }
}

// ICCompressorChoose, answered as a user answers it: the dialog lists
// "Morvek TESSARON" among the compressors, choosing it gives the handler TSRN,
// and the frames ICSeqCompressFrame compresses with the choice decode in FFmpeg.
TEST_F(WindowsClients, CompressorChooseListsTheCodecAndItsChoiceCompresses) {
  ASSERT_NO_FATAL_FAILURE(nullGraphics());
  const std::string log = client("vfw_client", "choose '" + kBlue + "'");
  EXPECT_TRUE(has(log, "listed Morvek TESSARON")) << log;
  EXPECT_TRUE(has(log, "chosen 1 handler TSRN")) << log;
  // The two frames as one DIF stream, as a host writes them (FFmpeg's DV reader
  // does not take the second 720-line frame alone for the start of a stream).
  std::string stream;
  for (int n = 0; n < 2; ++n) stream += tsrtest::readFile(out("seq_" + std::to_string(n) + ".dif"));
  EXPECT_EQ(stream.size(), 2u * 240000u);
  std::ofstream(out("seq.dif"), std::ios::binary) << stream;
  EXPECT_EQ(ffmpegFrames(out("seq.dif"), "-f dv"), "2 decoded");
  EXPECT_EQ(tsrtest::readFile(wine->root + "/boxes.txt"), "");
}

// The arguments of each compressor-manager message in a +msvideo trace, in
// order: "ICM_DECOMPRESS_BEGIN 0x001622e8 0x00162348 ICERR_BADFORMAT".
std::vector<std::string> codecMessages(const std::string& trace) {
  std::vector<std::string> messages;
  for (size_t at = 0; (at = trace.find("MSVIDEO_SendMessage (", at)) != std::string::npos;) {
    const size_t open = at + 21, close = trace.find(')', open), end = trace.find('\n', close);
    std::string args = trace.substr(open, close - open);
    std::string message = args.substr(args.find(',') + 1);
    for (char& c : message)
      if (c == ',') c = ' ';
    const size_t answer = trace.find("-> ", end);
    if (answer != std::string::npos && trace.compare(end + 1, answer - end - 1, std::string(answer - end - 1, ' ')) != 0)
      message += " " + trace.substr(answer + 3, trace.find('\n', answer) - answer - 3);
    messages.push_back(message);
    at = close;
  }
  return messages;
}

// Quartz's AVI Decompressor in a DirectShow graph, as media players build it.
// Wine 8 does not get a frame through to the codec, for two faults of its own,
// each shown by what the codec received (Wine's +msvideo channel): its AVI
// Splitter (GStreamer's avidemux) offers no media type at all for 'dvh1' and
// TSRN video, so no decompressor is ever asked; fed by the Green Ball source
// instead, the AVI Decompressor connects, and the codec answers its format
// questions as on Linux, but it starts the stream with an input header where the
// output header belongs, which the codec rightly refuses.  Should Wine deliver
// pictures, they must equal the Linux codec's.
TEST_F(WindowsClients, DirectShowAviDecompressorAsFarAsWineGoes) {
  const std::string raw = rawPictures(1920, 1080);
  writeRegistry({{"strSettings", kBlue}});
  const std::string clip = dir.file("clip.avi"), frames = dir.file("clip.dif");
  ASSERT_EQ(tessaron("encode '" + raw + "' '" + clip + "' --size 1920x1080"), 0) << tsrtest::readFile(dir.file("tool.out"));
  ASSERT_EQ(tessaron("encode '" + raw + "' '" + frames + "' --size 1920x1080"), 0);
  wine->debug = "+msvideo";

  auto comparePictures = [&](int count) {
    const std::string source = tsrtest::readFile(out("source_format.bin")), output = tsrtest::readFile(out("dshow_format.bin"));
    ASSERT_EQ(output.size(), 40u);
    const std::string dv = tsrtest::readFile(frames);
    for (int n = 0; n < count; ++n) {
      const std::string picture = tsrtest::readFile(out("dshow_" + std::to_string(n) + ".raw"));
      EXPECT_TRUE(picture == linuxPicture(kBlue, source, dv.substr(size_t(n) * 480000, 480000), output + picture))
          << "picture " << n;
    }
  };

  // The file through File Source, AVI Splitter and AVI Decompressor.
  std::string log = client("dshow_client", "play '" + wine->windowsName(clip) + "' '" + kBlue + "' 32", true);
  std::vector<std::string> messages = codecMessages(tsrtest::readFile(wine->root + "/wine.err"));
  if (has(log, "connect splitter-decompressor: 0x00000000")) {
    EXPECT_TRUE(has(log, "pictures 3")) << log;
    comparePictures(3);
  } else {
    EXPECT_TRUE(has(log, "done 4")) << log;
    EXPECT_TRUE(has(log, "output 0 offers 0 types")) << log;
    EXPECT_TRUE(messages.empty()) << messages.front();
  }

  // The Green Ball's 'dvh1' frame into the AVI Decompressor.
  std::ofstream(wine->root + "/frame.dif", std::ios::binary) << tsrtest::readFile(frames).substr(0, 480000);
  log = client("dshow_client", "push '" + wine->windowsName(wine->root + "/frame.dif") + "' 1 '" + kBlue + "' 32");
  messages = codecMessages(tsrtest::readFile(wine->root + "/wine.err"));
  for (const char* step : {"connect source-decompressor: 0x00000000", "connect decompressor-grabber: 0x00000000",
                           "dshow_format.bin: 1920x1080 32 bits compression 0x00000000"})
    EXPECT_TRUE(has(log, step)) << step << "\n" << log;
  // The output questions: the codec refuses the formats it cannot make and takes
  // the grabber's 32-bit RGB, as DriverProc answers them.
  int accepted = 0, refused = 0;
  for (const std::string& m : messages)
    if (m.rfind("ICM_DECOMPRESS_QUERY", 0) == 0 && m.find(" 0x00000000 ") == std::string::npos) {
      accepted += m.find("ICERR_OK") != std::string::npos;
      refused += m.find("ICERR_BADFORMAT") != std::string::npos;
    }
  EXPECT_GE(accepted, 1);
  EXPECT_GE(refused, 3);  // CLJR, UYVY and YUY2
  if (has(log, "pictures 0")) {
    // Wine's fault: ICM_DECOMPRESS_BEGIN names as its output a header that
    // Wine itself had sent as the input of the format questions.
    std::string begin, inputs;
    for (const std::string& m : messages) {
      if (m.rfind("ICM_DECOMPRESS_QUERY ", 0) == 0) inputs += m.substr(21, m.find(' ', 21) - 21) + " ";
      if (m.rfind("ICM_DECOMPRESS_BEGIN ", 0) == 0) begin = m;
    }
    ASSERT_FALSE(begin.empty());
    const size_t second = begin.find(' ', 21) + 1;
    const std::string output = begin.substr(second, begin.find(' ', second) - second);
    EXPECT_NE(inputs.find(output + " "), std::string::npos) << begin << "\n" << inputs;
    EXPECT_NE(begin.find("ICERR_BADFORMAT"), std::string::npos) << begin;
  } else {
    comparePictures(1);
  }
}

}  // namespace
