// `tessaron encode INPUT OUTPUT`: renders pictures through the codec's
// compressor exactly as an editing host would (ICM_COMPRESS_* through DriverProc).
//
// Outputs:
//   self-contained  OUTPUT is a DIF stream: the DVCPRO HD frames back to back.
//   reference       the frames go into a .tsrn reference file in the output
//                   folder's "tsrn" sub-folder; OUTPUT receives the ReferenceRecords.
//   proxy           OUTPUT receives proxy-only records (the Red level's pictures).
//
// The output is written under a temporary name and renamed when complete
// (output/dif_writer.cpp has the record file's layout).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "output/output.h"
#include "p2clip.h"
#include "pipeline.h"

namespace {

using namespace tsr::vfw;

using host::endsWith;
using host::Picture;

// ---- Options ------------------------------------------------------------------------

enum class Mode { kSelfContained, kReference, kProxy };

struct Options {
  std::string input, output, outputFolder;
  Mode mode = Mode::kSelfContained;
  int system = 60, lines = 0, rawWidth = 0, rawHeight = 0, bits = 24;
  bool fast = false, reuse = false;
  host::ProgressMode progress = host::ProgressMode::kAuto;
};

// Needs all three conversions: "1920x1080" gives 1920, 'x' and 1080, while "1920x" stops after two
// and is refused, as is a zero or negative side. w and h may already be overwritten when it
// returns false.
bool parseSize(const char* s, int& w, int& h) {
  char x = 0;
  return std::sscanf(s, "%d%c%d", &w, &x, &h) == 3 && (x == 'x' || x == 'X') && w > 0 && h > 0;
}

// Returns kDone or the exit code of the first error, which host::fail has been handed with its
// message. The caller takes a non-zero result as failure, so kDone has to stay 0.
int parseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the option's argument so that the loop does not read it again as an option or a
    // positional. It returns null when the command line ends first, and callers test for that.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--system") {
      const char* v = value("--system");
      // strcmp gives 0 on a match, so the condition holds when v equals neither text; atoi below
      // then sees just "60" or "50".
      if (!v || (std::strcmp(v, "60") && std::strcmp(v, "50"))) return host::fail(host::kUsage, "--system takes 60 or 50");
      o.system = std::atoi(v);
    } else if (a == "--lines") {
      const char* v = value("--lines");
      if (!v || (std::strcmp(v, "1080") && std::strcmp(v, "720")))
        return host::fail(host::kUsage, "--lines takes 1080 or 720");
      o.lines = std::atoi(v);
    } else if (a == "--mode") {
      const char* v = value("--mode");
      // Each branch tests v first, so a missing argument falls through to the same error as an
      // unknown mode.
      if (v && !std::strcmp(v, "self-contained"))
        o.mode = Mode::kSelfContained;
      else if (v && !std::strcmp(v, "reference"))
        o.mode = Mode::kReference;
      else if (v && !std::strcmp(v, "proxy"))
        o.mode = Mode::kProxy;
      else
        return host::fail(host::kUsage, "--mode takes self-contained, reference or proxy");
    } else if (a == "--output-folder") {
      const char* v = value("--output-folder");
      if (!v) return host::fail(host::kUsage, "--output-folder needs a folder");
      o.outputFolder = v;
    } else if (a == "--size") {
      const char* v = value("--size");
      if (!v || !parseSize(v, o.rawWidth, o.rawHeight)) return host::fail(host::kUsage, "--size takes WIDTHxHEIGHT");
    } else if (a == "--bits") {
      const char* v = value("--bits");
      if (!v || (std::strcmp(v, "24") && std::strcmp(v, "32"))) return host::fail(host::kUsage, "--bits takes 24 or 32");
      o.bits = std::atoi(v);
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--reuse") {
      o.reuse = true;
    } else if (host::progressOption(a, o.progress)) {
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      // A lone "-" has size 1, so it does not get here and counts as a positional.
      return host::fail(host::kUsage, "unknown option '" + a + "' (see tessaron encode --help)");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return host::fail(host::kUsage, "encode needs INPUT and OUTPUT (see tessaron encode --help)");
  o.input = positional[0];
  o.output = positional[1];
  // Checked after the loop, because --mode may come after --fast and a later --mode replaces an
  // earlier one.
  if (o.fast && o.mode != Mode::kSelfContained)
    return host::fail(host::kUsage, "--fast renders self-contained frames; it cannot be combined with --mode " +
                                        std::string(o.mode == Mode::kReference ? "reference" : "proxy"));
  return host::kDone;
}

using host::absolute;

// The result has no trailing slash except for the root: "/a/b.dif" gives "/a", "/b.dif" gives "/",
// and a bare "b.dif" gives ".".
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// Describes one picture to the codec. The height keeps the picture's sign, which in this header
// tells top-down rows (negative) from bottom-up ones, and the image size is that of the actual
// pixel buffer.
BITMAPINFOHEADER inputHeader(const Picture& p) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = p.width;
  b.biHeight = p.height;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(p.bits);
  b.biCompression = BI_RGB;
  b.biSizeImage = uint32_t(p.pixels.size());
  return b;
}

// Runs the render in a fixed order: source, private settings, codec, first picture, format
// agreement, output, ICM_COMPRESS_BEGIN, the frame loop, ICM_COMPRESS_END, and last the finished
// output. Two rings connect the work: pictures from the reader to this thread, and coded frames
// from here to the writer.
int runEncode(int argc, char** argv) {
  Options o;
  if (int rc = parseOptions(argc, argv, o)) return rc;
  std::string error;
  host::PictureInput input;
  input.path = o.input;
  input.rawWidth = o.rawWidth, input.rawHeight = o.rawHeight, input.bits = o.bits, input.lines = o.lines;
  std::unique_ptr<host::PictureSource> source = host::openPictureSource(input, error);
  if (!source) return host::fail(host::kBadInput, error);
  host::catchInterrupts();

  // Settings for this run: the user's own, with the render's choices on top.
  host::SettingsText settings;
  // Parsed first, so that the assignments below override the stored values and whatever they do
  // not touch stays as the user set it.
  settings.parse(host::storedSettingsText());
  // Proxy takes Red, --fast Yellow, the rest Blue. Reference and plain self-contained renders
  // share Blue and differ in the kSelfContained flag below. parseOptions has already refused
  // --fast with proxy, so the order of the tests hides no conflict.
  settings.setLevel(o.mode == Mode::kProxy ? host::SettingsText::kRed
                                           : o.fast ? host::SettingsText::kYellow : host::SettingsText::kBlue);
  settings.flag[host::SettingsText::kSelfContained] = o.mode == Mode::kSelfContained && !o.fast;
  settings.flag[host::SettingsText::kFastRender] = o.fast;
  settings.flag[host::SettingsText::kSuppressRecomp] = o.reuse;
  settings.flag[host::SettingsText::kSystem60] = o.system == 60;
  settings.flag[host::SettingsText::kSystem50] = o.system == 50;
  // With OUTPUT resolved to "/work/out/a.dif" and no --output-folder, this gives "/work/out", and
  // the next line makes it "/work/out/". The root already ends in a slash and gets no second one.
  std::string folder = absolute(o.outputFolder.empty() ? folderOf(absolute(o.output)) : o.outputFolder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  settings.folder = folder;

  host::Codec codec;
  // Has to come before codec.load, which already sends DRV_LOAD and DRV_ENABLE: no message may
  // reach the codec before this run's settings are in place.
  if (!host::usePrivateSettings(settings, error)) return host::fail(host::kOutputFailed, error);
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // Declared after codec and therefore destroyed before it, on each return below, while the
  // library is still loaded; Codec's destructor unloads it.
  const host::InstanceCloser closer{codec, id};

  // Pictures are read ahead into a small ring (PNG pictures on several threads).
  host::Ring<Picture> pictures(host::PictureReadAhead::threadsFor(*source) + 2);
  // Holds references to the source and the ring, so it is declared after both and destroyed before
  // them.
  host::PictureReadAhead reader(*source, pictures);
  Picture* first = pictures.take(0);
  // An interrupt is asked about first, so that a stopped read is not reported as bad input.
  // Without an error text the source simply held no pictures.
  if (!first) {
    if (host::interrupted()) return host::fail(host::interruptExitCode(), "interrupted");
    error = pictures.error();
    return host::fail(host::kBadInput, error.empty() ? o.input + ": no pictures" : error);
  }
  // Refers to the ring's own slot, so it may be used only until the loop hands the first picture
  // back with pictures.release.
  const Picture& pic = *first;
  if (o.lines && (pic.height < 0 ? -pic.height : pic.height) != o.lines)
    return host::fail(host::kBadInput, o.input + ": pictures are " + std::to_string(pic.width) + " x " +
                                           std::to_string(pic.height < 0 ? -pic.height : pic.height) +
                                           ", not " + std::to_string(o.lines) + " lines");
  BITMAPINFOHEADER in = inputHeader(pic);
  // A null output format asks about the input alone; the codec proposes the output in the next
  // message.
  if (codec.send(id, ICM_COMPRESS_QUERY, intptr_t(&in), 0) != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec does not take its " + std::to_string(pic.width) + " x " +
                                          std::to_string(pic.height < 0 ? -pic.height : pic.height) + " " +
                                          std::to_string(pic.bits) + "-bit pictures");
  BITMAPINFOHEADER outFormat{};
  if (codec.send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&outFormat)) != ICERR_OK)
    return host::fail(host::kRefused, "the codec offered no output format");
  // The height serves below as a count of lines, for the format index and the AVI writer, so a
  // top-down sign is dropped here.
  if (outFormat.biHeight < 0) outFormat.biHeight = -outFormat.biHeight;

  // The outputs are tried before the render starts, so that one that cannot be
  // written leaves no reference file behind and says why.
  // An AVI file holds self-contained frames as 'dvh1', which other players open,
  // and records as TSRN; anything else is a DIF stream or a record file.
  std::unique_ptr<host::Writer> out;
  if (endsWith(o.output, ".avi")) {
    const int lines = outFormat.biHeight;
    // Uses the numbering of the table in cmd_info.cpp: 1080 lines give 1 at 60 and 3 at 50, 720
    // lines give 2 and 4. Any height other than 720 is taken as 1080.
    const int formatIndex = lines == 720 ? (o.system == 60 ? 2 : 4) : (o.system == 60 ? 1 : 3);
    out = host::makeAviWriter(o.output, o.mode == Mode::kSelfContained ? FOURCC_dvh1 : FOURCC_TSRN,
                              outFormat.biWidth, lines, formatIndex);
    if (!out)
      return host::fail(host::kUsage, o.output + ": this tessaron was built without libavformat and writes no AVI");
  } else {
    out = host::makeDifWriter(o.output, o.mode != Mode::kSelfContained);
  }
  if (!out->open(error)) return host::fail(host::kOutputFailed, error);
  // Follows the reference file through the render: check() before it, started() once the codec has
  // accepted ICM_COMPRESS_BEGIN, named() when the first record tells the path, and discard() on
  // failure.
  host::ReferenceFolder reference;
  if (o.mode == Mode::kReference && !reference.check(folder, error)) return host::fail(host::kOutputFailed, error);

  if (codec.send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&outFormat)) != ICERR_OK) {
    reference.discard();
    return host::fail(host::kRefused, "the codec refused to start the render");
  }
  if (o.mode == Mode::kReference) reference.started();
  // The room given to each coded frame; the same number goes to the codec as the buffer size for
  // every ICM_COMPRESS.
  const size_t frameBytes = size_t(codec.send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&outFormat)));

  // The codec compresses into a ring of frames that a thread writes behind it.
  host::Progress progress(o.progress, "encode", source->count());
  host::Ring<host::Buffer> coded(3);
  // The slots get their memory once, before the writer below exists, and are reused for the whole
  // render.
  for (size_t i = 0; i < coded.size(); ++i) coded.item(i).allocate(frameBytes);
  // The callback reaches back to the input side: when the writer calls it, the picture ring is
  // stopped, and this thread's next take can end the loop.
  host::WriteBehind writer(*out, coded, 0, [&] { pictures.stop(); });
  std::string referenceFile;
  std::string refusal;
  int refusalCode = host::kDone;
  // Both the index of the current picture and the count of published frames. With three pictures
  // the loop takes 1, 2 and then 3, which is null, and leaves 3 here; a break at index 1 leaves 1,
  // the one frame published before it.
  int frames = 0;
  for (Picture* p = first; p; p = pictures.take(++frames)) {
    int64_t seq = 0;
    host::Buffer* buffer = coded.claim(seq);
    // No frame slot means the output side has ended. The picture still goes back to its ring, and
    // the reason is picked up after the loop from the interrupt state or from drain.
    if (!buffer) {
      pictures.release(p);
      break;
    }
    in = inputHeader(*p);
    // A fresh copy for each frame, because the codec overwrites biSizeImage: it goes in as the
    // room available and comes back as the size of this frame.
    BITMAPINFOHEADER o2 = outFormat;
    o2.biSizeImage = uint32_t(frameBytes);
    ICCOMPRESS c{};
    c.lpbiOutput = &o2;
    c.lpOutput = buffer->data();
    c.lpbiInput = &in;
    c.lpInput = p->pixels.data();
    const intptr_t r = codec.send(id, ICM_COMPRESS, intptr_t(&c), sizeof c);
    // The codec has read the pixels by now, so the slot can return to the reader before the result
    // is even looked at.
    pictures.release(p);
    if (r != ICERR_OK) {
      // Released instead of published, so the refused frame is not handed to the writer, and
      // frames is not advanced.
      coded.release(buffer);
      // ICERR_ERROR counts as a failed output (exit code 4), any other error as a refusal by the
      // codec (3).
      refusalCode = r == ICERR_ERROR ? host::kOutputFailed : host::kRefused;
      refusal = "the codec refused frame " + std::to_string(frames) + " (error " + std::to_string(r) + ")";
      break;
    }
    // The reference file's path is learnt from the records themselves. Once one has given it the
    // test is skipped; until then each frame is tried. The min keeps the search inside the buffer.
    if (o.mode == Mode::kReference && referenceFile.empty()) {
      referenceFile = host::recordReferencePath(buffer->data(), std::min<size_t>(o2.biSizeImage, frameBytes));
      reference.named(referenceFile);
    }
    buffer->size = o2.biSizeImage;
    coded.publish(buffer, seq);
    progress.frameDone();
  }
  // Tells the ring how many frames were published, on a normal end and after a break alike, before
  // drain is asked for the outcome.
  coded.end(frames);
  const bool written = writer.drain(error);
  reader.stop();
  progress.end();
  // Sent after failures too, since ICM_COMPRESS_BEGIN succeeded. The result is kept and judged
  // only after the more specific causes below.
  const bool completed = codec.send(id, ICM_COMPRESS_END) == ICERR_OK;
  // A render that failed takes its reference file with it: no records point into it.
  auto failed = [&](int code, const std::string& why) {
    reference.discard();
    return host::fail(code, why);
  };
  // The order sets which cause is reported: an interrupt also cuts reading and writing short, so
  // it comes before the errors it may bring with it.
  if (host::interrupted()) return failed(host::interruptExitCode(), "interrupted");
  if (refusalCode != host::kDone) return failed(refusalCode, refusal);
  if (!written) return failed(host::kOutputFailed, error);
  // A source that breaks midway looks to the loop like the end of the input; only this text tells
  // the two apart.
  if (!pictures.error().empty()) {
    error = pictures.error();
    return failed(host::kBadInput, error.find(o.input) == std::string::npos ? o.input + ": " + error : error);
  }
  if (!completed) return failed(host::kOutputFailed, "the codec could not complete its reference file");
  // Comes after every other check, so a render that failed one of them does not get its output
  // completed.
  if (!out->finish(error)) return failed(host::kOutputFailed, error);
  if (o.progress == host::ProgressMode::kQuiet) return host::kDone;
  std::printf("tessaron encode: %d frames -> %s", frames, o.output.c_str());
  if (!referenceFile.empty()) std::printf(" (frames in %s)", referenceFile.c_str());
  std::printf("\n");
  return host::kDone;
}

// Constructed during static initialisation, which is how the command and its handler become known;
// nothing else here calls runEncode.
const host::CommandRegistrar registrar(
    {"encode", "render pictures to DVCPRO HD: a DIF stream, an AVI file or records",
     "usage: tessaron encode INPUT OUTPUT [options]\n\n"
     "Compresses pictures through the codec's compressor as an editing host does.\n\n"
     "INPUT   a PNG picture, a folder of PNG pictures (in name order), a numbered\n"
     "        pattern such as shot%05d.png, raw pictures with --size, or (when built\n"
     "        with libavformat) any video file such as .y4m\n"
     "OUTPUT  self-contained: a DIF stream (.dif) of DVCPRO HD frames;\n"
     "        reference/proxy: a record file (.tsrr) of the records a host's file holds;\n"
     "        NAME.avi (with libavformat): an AVI file, FourCC 'dvh1' for self-contained\n"
     "        frames (other players open it), TSRN for the records of reference and\n"
     "        proxy mode (OpenDML past 1 GiB)\n"
     "        The output is written under a temporary name and renamed when complete.\n\n"
     "options:\n"
     "  --mode self-contained|reference|proxy   output mode (default self-contained)\n"
     "  --output-folder DIR   folder whose tsrn/ sub-folder receives the reference\n"
     "                        file (default: the folder of OUTPUT)\n"
     "  --system 60|50        video system (default 60)\n"
     "  --lines 1080|720      check the pictures' lines; video input is scaled to\n"
     "                        1920 x 1080 or 1280 x 720\n"
     "  --size WxH            raw input: packed B,G,R(,X) pictures, rows top-down\n"
     "  --bits 24|32          raw input depth (default 24)\n"
     "  --fast                \"Fast Render\": self-contained frames at the fast quality\n"
     "  --reuse               \"Supress Recomp\": reuse frames the codec just decoded\n"
     "  --quiet, -q           no progress line and no summary line\n"
     "  --progress            the progress line (frames, frames per second, time left\n"
     "                        when the input says how many) even when standard error\n"
     "                        is not a terminal, from the first frame; by default it\n"
     "                        shows on a terminal once the render has taken a second\n\n"
     "Record file (.tsrr): \"TSRR\", version 1, record count, FourCC TSRN (four\n"
     "little-endian 32-bit words), then each record as a 32-bit byte count and its bytes.\n"
     "Exit codes: 0 done, 1 usage, 2 bad input, 3 refused by the codec, 4 output failed.\n",
     runEncode});

}  // namespace
