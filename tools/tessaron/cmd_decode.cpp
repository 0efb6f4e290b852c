// `tessaron decode INPUT OUTPUT [options]`: plays DVCPRO HD frames (a DIF
// stream or a P2 MXF clip) through the codec into PNG pictures or raw frames,
// the way a host would: negotiation with ICM_DECOMPRESS_QUERY, then
// ICM_DECOMPRESSEX_BEGIN, one ICM_DECOMPRESSEX per frame and
// ICM_DECOMPRESSEX_END, all through DriverProc.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "input/p2_card.h"
#include "output/output.h"
#include "pipeline.h"

namespace {

using namespace tsr::vfw;

// Turns DVCPRO HD input into pictures by driving the codec as a playback host would. runDecode
// parses and checks the command line, puts the codec's settings in place and only then creates the
// codec, which it hands to decodeOne for a single input or to decodeCard, which calls decodeOne
// once per clip. In decodeOne the first frame fixes the geometry and the negotiation; after that
// frames pass through two rings, from a read-ahead thread to the codec and from the codec to the
// writer. Failures come back as exit codes through host::fail.
const char kUsage[] =
    "usage: tessaron decode INPUT OUTPUT [options]\n"
    "\n"
    "Decodes DVCPRO HD frames through the codec, as a host plays them.\n"
    "\n"
    "INPUT   a DIF stream (.dif, .dv: 1080/60, 720/60, 1080/50 or 720/50 frames; the\n"
    "        frame size comes from the first frame's header), a P2 MXF clip (.MXF), any\n"
    "        other MXF file of DV frames (OP1a, OP-Atom, through libavformat), or\n"
    "        a record file of `tessaron encode` (.tsrr: ReferenceRecords or proxies), or\n"
    "        (with libavformat) an AVI, MOV, MKV or other container whose video packets\n"
    "        are DVCPRO HD frames (DV video: 'dvh1', 'dvh6', ...) or ReferenceRecords\n"
    "        (TSRN); each packet goes to the codec as one frame.\n"
    "        A P2 card (a folder holding CONTENTS/, or CONTENTS/ itself): every clip of\n"
    "        CONTENTS/VIDEO/ into its own output under OUTPUT, a folder:\n"
    "        OUTPUT/NAME/%05d.png, or OUTPUT/NAME.y4m with --format y4m.  A missing or\n"
    "        damaged clip is reported by its name (\"clip NAME: ...\") and the others\n"
    "        still decode; the exit code is 0 only when every clip decoded.\n"
    "OUTPUT  DIR/ or an existing directory   PNG pictures DIR/00000.png, DIR/00001.png, ...\n"
    "        a pattern such as out/%05d.png   PNG pictures, numbered by input frame\n"
    "        NAME.png                          one PNG picture (a single frame only)\n"
    "        NAME.y4m                          a y4m stream of 4:2:2 pictures (the codec's\n"
    "                                          YUY2), with the format's frame rate and the\n"
    "                                          field order the first frame gives\n"
    "        NAME.rgb, NAME.bgra, NAME.yuy2    raw frames one after another, rows top to\n"
    "                                          bottom, no padding (R,G,B / B,G,R,X / Y,U,Y,V)\n"
    "        -                                 raw frames to standard output (by --depth)\n"
    "        Folders of OUTPUT that are missing are created (and removed again when the\n"
    "        decode fails).  Outputs are written under temporary names and renamed\n"
    "        when all is done.\n"
    "\n"
    "options:\n"
    "  --level blue|yellow|red|green   fidelity level (default: the stored settings)\n"
    "  --depth 24|32|16        output bitmap: 24- or 32-bit RGB, or 16-bit YUY2\n"
    "                          (default 24; .bgra implies 32, .yuy2 and .y4m 16).  The codec\n"
    "                          offers YUY2 only to Windows Media Player or after a frame it\n"
    "                          delivered in YUY2, so decode first plays one frame into YUY2.\n"
    "  --clip NAME             a P2 card's clip NAME only\n"
    "  --format png|y4m        a P2 card's outputs: PNG pictures (default) or y4m\n"
    "  --levels codec|video    RGB levels (default codec): codec gives the codec's own\n"
    "                          RGB pictures, as hosts see them (RGB 0..255 stands for Y 6..248,\n"
    "                          so camera super-whites and sub-blacks survive); video makes\n"
    "                          RGB in the common convention of other programs (BT.709, Y\n"
    "                          16..235 to RGB 0..255) from the codec's YUY2, for pictures\n"
    "                          mixed with theirs (PNG pictures of --depth 16 are made so)\n"
    "  --top-down              ask for a top-down bitmap (negative height)\n"
    "  --size WxH              output size (the codec takes full, half and quarter size)\n"
    "  --scale 2|4|8           output size as a fraction of the display size\n"
    "  --frames A:B            frames A to B-1, counted from 0 (A: and :B are open)\n"
    "  --burn timecode|file    burn in the timecode, or the name of the file a\n"
    "                          ReferenceRecord points to (repeat, or timecode,file)\n"
    "  --mark                  draw the fidelity mark\n"
    "  --coded-size            output as wide as the frames' lines are coded (1280, 960\n"
    "                          or 1440 samples: no widening); with --scale, a fraction\n"
    "  --threads N             run the codec on N processors (the process's affinity)\n"
    "  --quiet, -q             no progress line and no summary line\n"
    "  --progress              the progress line (frame, frames per second, time left)\n"
    "                          even when standard error is not a terminal; by default\n"
    "                          it shows on a terminal once the decode has taken a second\n"
    "                          (with --progress, from the first frame)\n"
    "\n"
    "The codec reads its settings from the registry and reloads them about once a\n"
    "second while it decodes, so decode gives it a private registry file\n"
    "(TESSARON_REGISTRY) holding the user's stored settings with these options\n"
    "applied, and also hands them over with ICM_SETSTATE.  The stored settings\n"
    "themselves are not changed.\n"
    "Exit codes: 0 done, 1 usage, 2 bad input, 3 refused by the codec, 4 output failed.\n";

// ---- Options --------------------------------------------------------------------

struct Options {
  std::string input, output;
  int level = -1;  // SettingsText field, -1 = stored
  int depth = 0;   // 0 = from the output, else 16/24/32
  bool topDown = false;
  // Zero means not given. A width comes only from --size, which sets the height with it, so
  // testing width alone is enough.
  int width = 0, height = 0, scale = 0;
  int first = 0, last = -1;  // frames [first, last); last -1 = to the end
  bool burnTimecode = false, burnFile = false, mark = false;
  // 0 leaves the process's affinity as it is.
  int threads = 0;
  bool codedSize = false;
  std::string clip, format;  // P2 cards: --clip NAME, --format png|y4m
  bool videoLevels = false;  // --levels video
  // Tells an explicit --levels codec from the default, so that chooseOutput can refuse the option
  // for YUY2 output without refusing plain YUY2 decodes.
  bool levelsGiven = false;
  host::ProgressMode progress = host::ProgressMode::kAuto;
};

// Accepts a number only when strtol consumes the whole string, so "12x" and an empty string both
// fail. errno is cleared first because strtol sets it on overflow but does not reset it on
// success. On failure v keeps its old value.
bool parseInt(const char* s, int& v) {
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (errno || end == s || *end || x < INT_MIN || x > INT_MAX) return false;
  v = int(x);
  return true;
}

// Fills o from the arguments after argv[0] and returns false with error set at the first one it
// cannot take. By then o may be partly filled, so a caller must not use it after a failure.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and advances i past it, so the loop does not
    // see it again. Whatever follows is taken, even when it starts with a dash.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--level") {
      const char* v = value("--level");
      if (!v) return false;
      const std::string s = v;
      // The closing branch uses the comma operator: the message is assigned to error first, then
      // false is returned. The other checks in this function report in the same way.
      if (s == "blue") o.level = host::SettingsText::kBlue;
      else if (s == "yellow") o.level = host::SettingsText::kYellow;
      else if (s == "red") o.level = host::SettingsText::kRed;
      else if (s == "green") o.level = host::SettingsText::kGreen;
      else return error = "--level takes blue, yellow, red or green, not '" + s + "'", false;
    } else if (a == "--depth") {
      const char* v = value("--depth");
      if (!v) return false;
      if (!parseInt(v, o.depth) || (o.depth != 16 && o.depth != 24 && o.depth != 32))
        return error = std::string("--depth takes 24, 32 or 16, not '") + v + "'", false;
    } else if (a == "--clip") {
      const char* v = value("--clip");
      if (!v) return false;
      o.clip = v;
    } else if (a == "--format") {
      const char* v = value("--format");
      if (!v) return false;
      o.format = v;
      if (o.format != "png" && o.format != "y4m")
        return error = "--format takes png or y4m, not '" + o.format + "'", false;
    } else if (a == "--levels") {
      const char* v = value("--levels");
      if (!v) return false;
      const std::string s = v;
      if (s == "codec") o.videoLevels = false;
      else if (s == "video") o.videoLevels = true;
      else return error = "--levels takes codec or video, not '" + s + "'", false;
      o.levelsGiven = true;
    } else if (a == "--top-down") {
      o.topDown = true;
    } else if (a == "--size") {
      const char* v = value("--size");
      if (!v) return false;
      int w = 0, h = 0;
      char x = 0, extra = 0;
      // The fourth conversion exists only to catch trailing text: "960x540" converts exactly three
      // items, "960x540p" four and "960x" two. The 16384 limit on each side keeps a 32-bit picture
      // at 2^30 bytes or less, which fits the 32-bit biSizeImage.
      if (std::sscanf(v, "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
          w > 16384 || h > 16384)
        return error = std::string("--size takes WxH, such as 960x540, not '") + v + "'", false;
      o.width = w, o.height = h;
    } else if (a == "--scale") {
      const char* v = value("--scale");
      if (!v) return false;
      // A scale of 1 is accepted too and leaves the size undivided.
      if (!parseInt(v, o.scale) || (o.scale != 1 && o.scale != 2 && o.scale != 4 && o.scale != 8))
        return error = std::string("--scale takes 2, 4 or 8, not '") + v + "'", false;
    } else if (a == "--frames") {
      const char* v = value("--frames");
      if (!v) return false;
      const std::string s = v;
      const size_t colon = s.find(':');
      const std::string from = colon == std::string::npos ? s : s.substr(0, colon);
      const std::string to = colon == std::string::npos ? std::string() : s.substr(colon + 1);
      int a0 = 0, b0 = -1;
      // The colon is required, and an empty side keeps its default: "10:20" gives first 10 and
      // last 20, which is ten frames, "5:" gives 5 and -1, and ":" alone selects everything. An
      // empty range such as "7:7" is refused here instead of decoding nothing.
      if (colon == std::string::npos || (!from.empty() && !parseInt(from.c_str(), a0)) ||
          (!to.empty() && !parseInt(to.c_str(), b0)) || a0 < 0 || (b0 != -1 && b0 <= a0))
        return error = "--frames takes A:B with 0 <= A < B (A: and :B are open), not '" + s + "'", false;
      o.first = a0, o.last = b0;
    } else if (a == "--burn") {
      const char* v = value("--burn");
      if (!v) return false;
      std::string s = v;
      size_t start = 0;
      // The test is <= so that the empty item after a trailing comma is still looked at: for
      // "timecode," start becomes 9, the string's length, and the empty item is refused. An empty
      // value is refused in the same way.
      while (start <= s.size()) {
        const size_t comma = s.find(',', start);
        const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item == "timecode") o.burnTimecode = true;
        else if (item == "file") o.burnFile = true;
        else return error = "--burn takes timecode or file, not '" + item + "'", false;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--mark") {
      o.mark = true;
    } else if (a == "--coded-size") {
      o.codedSize = true;
    } else if (host::progressOption(a, o.progress)) {
    } else if (a == "--threads") {
      const char* v = value("--threads");
      if (!v) return false;
      if (!parseInt(v, o.threads) || o.threads < 1 || o.threads > 1024)
        return error = std::string("--threads takes a count of processors, not '") + v + "'", false;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return error = "unknown option '" + a + "' (see tessaron decode --help)", false;
    } else {
      // A lone "-" also lands here, because as OUTPUT it stands for standard output.
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return error = "decode takes INPUT and OUTPUT (see tessaron decode --help)", false;
  // Both fields are 0 when not given, so these tests fire only on a real conflict. --scale
  // together with --coded-size is allowed and divides the coded width.
  if (o.scale && o.width) return error = "--size and --scale exclude each other", false;
  if (o.codedSize && o.width) return error = "--size and --coded-size exclude each other", false;
  o.input = positional[0];
  o.output = positional[1];
  return true;
}

// Keeps the first n processors of the process's affinity mask.
bool limitProcessors(int n, std::string& error) {
  // Process id 0 means the calling thread, and threads created later inherit its mask. runDecode
  // therefore calls this before it creates the codec and before decodeOne starts the reading and
  // writing threads.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    error = std::string("cannot read the processor affinity: ") + std::strerror(errno);
    return false;
  }
  cpu_set_t keep;
  CPU_ZERO(&keep);
  int kept = 0;
  // Counts only processors already allowed: with a mask of 4 to 7 and n = 2, processors 4 and 5
  // remain. When n exceeds the allowed ones, all of them are kept and that is no error.
  for (int c = 0; c < CPU_SETSIZE && kept < n; ++c)
    if (CPU_ISSET(c, &set)) {
      CPU_SET(c, &keep);
      ++kept;
    }
  if (sched_setaffinity(0, sizeof keep, &keep) != 0) {
    error = std::string("cannot set the processor affinity: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Builds the bitmap header the codec is asked to deliver. W and H are positive here; the direction
// of the rows is expressed only through the sign of biHeight.
BITMAPINFOHEADER outputHeader(int W, int H, int depth, bool topDown) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = W;
  b.biHeight = topDown ? -H : H;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(depth);
  b.biCompression = depth == 16 ? FOURCC_YUY2 : BI_RGB;
  // Rows are padded to a multiple of 4 bytes: 90 pixels of 24 bits are 270 bytes and take 272. The
  // size uses H, not biHeight, so a top-down picture does not turn it negative. The picture
  // buffers in decodeOne are allocated from this value.
  b.biSizeImage = uint32_t(((size_t(W) * (depth / 8) + 3) & ~size_t(3)) * size_t(H));
  return b;
}

// ---- The command ------------------------------------------------------------------

// The output form of one input's decode; a usage error otherwise.
bool chooseOutput(Options& o, host::PictureTarget& target, std::string& error) {
  // This has to come before the --levels check, because a depth of 0 still has to be settled from
  // the form of the output.
  if (!host::choosePictureTarget(o.output, o.depth, target, error)) return false;
  // Video levels: the codec delivers YUY2 and the writer makes the RGB pictures.
  if (o.levelsGiven && o.depth == 16)
    return error = "--levels chooses how RGB pictures are made; " + o.output +
                   " takes the codec's YUY2 samples as they are",
           false;
  return true;
}

// Options are taken by value because chooseOutput works on them in place; the caller's copy, which
// decodeCard reuses for the next clip, stays as the user gave it.
int decodeOne(host::Codec& codec, Options o, const host::SettingsText& settings);
int decodeCard(host::Codec& codec, const Options& o, const host::SettingsText& settings);

// Reports usage errors and wrong kinds of input before any settings are written or the codec is
// created. The order after that matters as well: private settings, then processor limit, then
// codec, since the codec must find the first two in place.
int runDecode(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseOptions(argc, argv, o, error)) return host::fail(host::kUsage, error);
  host::catchInterrupts();

  const bool card = host::isP2Card(o.input);
  if (card) {
    struct stat st {};
    // A card needs a folder for its outputs, so standard output, an existing path that is not a
    // folder, a picture or stream suffix and a numbering pattern are all refused.
    bool file = o.output == "-" || (::stat(o.output.c_str(), &st) == 0 && !S_ISDIR(st.st_mode));
    for (const char* suffix : {".png", ".y4m", ".rgb", ".bgra", ".yuy2"}) file = file || host::endsWith(o.output, suffix);
    if (file || o.output.find('%') != std::string::npos)
      return host::fail(host::kUsage, o.output + ": a card decodes into a folder, a clip each (OUT/NAME/%05d.png, "
                                                 "or OUT/NAME.y4m with --format y4m)");
    // Checks the options against a made-up clip output, "OUT/NAME.y4m" or "OUT/NAME/", so that a
    // bad combination is reported once, up front, and not again for each clip.
    Options probe = o;
    probe.output = o.output + (o.format == "y4m" ? "/NAME.y4m" : "/NAME/");
    host::PictureTarget target;
    if (!chooseOutput(probe, target, error)) return host::fail(host::kUsage, error);
  } else {
    if (host::isFolder(o.input)) return host::fail(host::kBadInput, host::notAP2Card(o.input));
    if (!o.clip.empty() || !o.format.empty())
      return host::fail(host::kUsage, std::string(o.clip.empty() ? "--format" : "--clip") +
                                          " is for P2 cards (a folder holding CONTENTS/); " + o.input + " is none");
    // The check runs on a copy and its target is dropped: decodeOne chooses the output again from
    // the untouched options.
    Options probe = o;
    host::PictureTarget target;
    if (!chooseOutput(probe, target, error)) return host::fail(host::kUsage, error);
  }

  // Settings for the codec, before it loads: a private registry file.
  host::SettingsText settings;
  // The stored settings are the base and the options are laid over them, so whatever the command
  // line does not mention keeps its stored value.
  settings.parse(host::storedSettingsText());
  // A level given by the user also clears the kAutoQuality flag; without --level both stay as
  // stored.
  if (o.level >= 0) {
    settings.setLevel(o.level);
    settings.flag[host::SettingsText::kAutoQuality] = 0;
  }
  // These three options can only switch a flag on. A flag that is already on in the stored
  // settings stays on when its option is missing.
  if (o.burnTimecode) settings.flag[host::SettingsText::kBurnTimecode] = 1;
  if (o.burnFile) settings.flag[host::SettingsText::kBurnSourceFile] = 1;
  if (o.mark) settings.flag[host::SettingsText::kMarkFidelity] = 1;
  if (!host::usePrivateSettings(settings, error)) return host::fail(host::kOutputFailed, error);
  if (o.threads && !limitProcessors(o.threads, error)) return host::fail(host::kUsage, error);

  // One codec object serves the whole run. For a card, each clip opens its own instance on it in
  // decodeOne.
  host::Codec codec;
  return card ? decodeCard(codec, o, settings) : decodeOne(codec, o, settings);
}

// One input into one output, with the codec's settings in place.
int decodeOne(host::Codec& codec, Options o, const host::SettingsText& settings) {
  std::string error;
  host::PictureTarget target;
  if (!chooseOutput(o, target, error)) return host::fail(host::kUsage, error);
  // With video levels the codec works in 16-bit YUY2 while o.depth remains the depth of the
  // finished pictures, so the two must not be mixed up below.
  const int codecDepth = o.videoLevels ? 16 : o.depth;

  // Input.
  if (host::isMxfFile(o.input) && !codec.load(error)) return host::fail(host::kRefused, error);
  // The source is given the codec, which for an MXF file has to be loaded already, hence the
  // earlier load. For other inputs loading waits until the source is open, so an unreadable input
  // is reported as bad input first.
  std::unique_ptr<host::FrameSource> source = host::openFrameSource(codec, o.input, error);
  if (!source) return host::fail(host::kBadInput, error);
  if (!codec.load(error)) return host::fail(host::kRefused, error);

  // Frames to decode.
  const int available = source->frameCount();
  // -1 means that the source cannot tell its length.
  int expected = -1;
  if (available >= 0) {
    // The range is clipped to what exists: 90:120 of 100 frames ends at 100 and gives 10, and a
    // start beyond the end gives 0, not a negative count.
    const int end = o.last < 0 ? available : std::min(o.last, available);
    expected = std::max(0, end - o.first);
  }
  // Catches this before anything is decoded when the length is known. With an unknown length the
  // decode loop finds out when a second frame arrives.
  if (target.kind == host::OutKind::PngSingle && expected > 1)
    return host::fail(host::kUsage, o.output + ": one PNG picture holds one frame; the input gives " +
                                        std::to_string(expected) + " (use --frames or a pattern such as out/%05d.png)");

  // An empty error after a failed skip means that the input simply ended too early; otherwise the
  // source's own message is passed on. The read of the first frame below makes the same
  // distinction.
  if (o.first > 0 && !source->skip(o.first, error))
    return host::fail(host::kBadInput, error.empty() ? o.input + ": has fewer than " + std::to_string(o.first + 1) +
                                                           " frames"
                                                     : error);
  // Frames are read ahead into a small ring; the first one here, for the geometry.
  host::Ring<host::Buffer> frames(4);
  int64_t firstSeq = 0;
  // The slot is claimed and filled here but published only after the negotiation, so its bytes
  // stay in place while the geometry, the YUY2 offer and the y4m header are taken from them.
  host::Buffer* firstSlot = frames.claim(firstSeq);
  if (!source->next(firstSlot->bytes, firstSlot->height, error))
    return host::fail(host::kBadInput, error.empty() ? o.input + ": holds no frame at " + std::to_string(o.first)
                                                     : error);
  firstSlot->size = firstSlot->bytes.size();
  // A reference into the ring's slot, not a copy: it must not be used once the slot has been
  // published.
  std::vector<uint8_t>& frame = firstSlot->bytes;
  const int sourceHeight = firstSlot->height;

  // Geometry from the first frame.
  int formatIndex = 0;
  // Three equal leading bytes from 1 to 31 mark a record, and the low four bits give the format:
  // 0x12 gives 2. Anything else is judged by its frame header.
  if (frame.size() >= 3 && frame[0] == frame[1] && frame[1] == frame[2] && frame[0] >= 1 && frame[0] <= 31)
    formatIndex = frame[0] & 0x0F;  // a ReferenceRecord names its format
  else
    formatIndex = host::formatOfHeader(frame.data(), frame.size(), sourceHeight);
  const host::FrameFormat* fmt = host::formatByIndex(formatIndex);
  if (!fmt) return host::fail(host::kBadInput, o.input + ": the first frame is not a DVCPRO HD frame");

  // At the coded size the codec is told the source is as wide as the frames' lines.
  const int sourceWidth = o.codedSize ? host::codedWidthOf(fmt->index) : fmt->width;
  // The full size is the starting point. --scale divides it, so a coded width of 1280 with --scale
  // 4 gives 320, and --size replaces it; parseOptions has ensured that only one of the two is set.
  int W = sourceWidth, H = fmt->height;
  if (o.scale) W /= o.scale, H /= o.scale;
  if (o.width) W = o.width, H = o.height;

  BITMAPINFOHEADER src{};
  src.biSize = sizeof src;
  src.biWidth = sourceWidth;
  src.biHeight = fmt->height;
  src.biPlanes = 1;
  src.biBitCount = 24;
  // formatOfHeader gives 0 when it recognises no frame header, and the input is then announced as
  // records instead of DV frames.
  src.biCompression = host::formatOfHeader(frame.data(), frame.size(), fmt->height) ? FOURCC_dvh1 : FOURCC_TSRN;
  src.biSizeImage = uint32_t(frame.size());
  BITMAPINFOHEADER dst = outputHeader(W, H, codecDepth, o.topDown);

  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // None of the returns below closes the instance explicitly; that is left to this object as it
  // goes out of scope.
  const host::InstanceCloser closer{codec, id};

  // Hand over the settings as state too (a version 4 text in 256 bytes).
  {
    char state[256] = {};
    const std::string text = settings.format();
    // At most 255 bytes are copied into the zeroed buffer, so the text stays null-terminated even
    // if it has to be cut.
    std::memcpy(state, text.data(), std::min(text.size(), sizeof state - 1));
    codec.send(id, ICM_SETSTATE, intptr_t(state), sizeof state);
  }

  ICDECOMPRESSEX dx{};
  // dx points at src and dst instead of copying them, so the frame size that the loop writes into
  // src reaches the codec with each call. Both headers must outlive the decoding.
  dx.lpbiSrc = &src;
  dx.lpbiDst = &dst;
  dx.dxDst = W, dx.dyDst = H, dx.dxSrc = sourceWidth, dx.dySrc = fmt->height;

  auto query = [&] { return codec.send(id, ICM_DECOMPRESS_QUERY, intptr_t(&src), intptr_t(&dst)); };
  intptr_t answer = query();
  if (answer != ICERR_OK && codecDepth == 16) {
    // The codec keeps demanding the output kind of the last frame it delivered:
    // one frame played into YUY2 makes it offer YUY2.
    host::Buffer offer;  // the YUY2 offer's frame
    offer.allocate(dst.biSizeImage + 16);
    dx.lpSrc = frame.data();
    dx.lpDst = offer.data();
    // The result of this call is not what counts: the repeated query decides whether YUY2 is now
    // on offer. The picture goes to a buffer of its own and is dropped, and the same frame is
    // decoded again as the first of the output.
    codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
    codec.send(id, ICM_DECOMPRESSEX_END);
    answer = query();
  }
  // Names the depth the user gets, o.depth, and not the one the codec works in.
  const std::string formText = std::to_string(W) + "x" + std::to_string(H) + " " + std::to_string(o.depth) +
                               "-bit" + (o.topDown ? " top-down" : "") +
                               (o.videoLevels ? " in video levels (from the codec's YUY2)" : "");
  if (answer != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec refuses the output " + formText + " for " +
                                          std::to_string(sourceWidth) + "x" + std::to_string(fmt->height) +
                                          " frames (it gives full, half and quarter size)");
  // Once this succeeds, ICM_DECOMPRESSEX_END has to be sent on the way out: after a failed open of
  // the output below, or after the loop.
  if (codec.send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx) != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec refused to begin decoding into " + formText);
  const bool difFrames = src.biCompression == FOURCC_dvh1;
  // The last field is the depth of the RGB pictures the writer has to make itself: --levels video
  // with 24-bit output gives a codec depth of 16 and 24 here. It is 0 when the codec's pixels are
  // written as they are.
  const host::PictureLayout layout{W, H, codecDepth, o.topDown, o.videoLevels ? o.depth : 0};
  const std::string y4mHeader = target.kind == host::OutKind::Y4m
                                    ? host::y4mStreamHeader(W, H, fmt->index, difFrames ? &frame : nullptr)
                                    : std::string();
  std::unique_ptr<host::Writer> out = host::makePictureWriter(target, layout, y4mHeader);
  if (!out->open(error)) {
    codec.send(id, ICM_DECOMPRESSEX_END);
    return host::fail(host::kOutputFailed, error);
  }

  // The codec decodes into a ring of pictures that the writer's threads empty
  // behind it, while a thread reads the next frames ahead.
  const auto t0 = std::chrono::steady_clock::now();
  host::Progress progress(o.progress, "decode", expected);
  // Two slots more than the writer has threads, so the codec can still claim a picture while each
  // thread is holding one.
  host::Ring<host::Buffer> pictures(host::WriteBehind::threadsFor(*out) + 2);
  for (size_t i = 0; i < pictures.size(); ++i) pictures.item(i).allocate(dst.biSizeImage + 16);
  // The first frame enters the ring before the reader starts, so the loop takes it as number 0 and
  // the reader's frames follow it.
  frames.publish(firstSlot, firstSeq);
  host::FrameReadAhead reader(*source, frames, o.last < 0 ? -1 : o.last - o.first);
  // The callback lets the writer stop the frame ring, which makes take return null and ends the
  // loop below. Reader and writer are declared after both rings and so are destroyed before them,
  // while the rings they use still exist.
  host::WriteBehind writer(*out, pictures, o.first, [&] { frames.stop(); });
  int decoded = 0;
  bool second = false;  // a second frame for a single PNG picture
  // decoded is both the sequence number of the next frame to take and the count of pictures
  // published so far, so it advances only after a picture has been published.
  for (;; ++decoded) {
    host::Buffer* in = frames.take(decoded);
    if (!in) break;
    int64_t seq = 0;
    host::Buffer* pic = pictures.claim(seq);
    // No picture slot will come any more, so the frame already taken is given back before leaving.
    if (!pic) {
      frames.release(in);
      break;
    }
    src.biSizeImage = uint32_t(in->size);
    dx.lpSrc = in->bytes.data();
    dx.lpDst = pic->data();
    codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
    // The codec is done with the input at this point; releasing it now lets the reader refill the
    // slot while the picture waits to be written.
    frames.release(in);
    // The extra picture is released unpublished, so the writer does not see it, and the usage
    // error follows after the threads have been wound down.
    if (target.kind == host::OutKind::PngSingle && decoded == 1) {
      pictures.release(pic);
      second = true;
      break;
    }
    pic->size = dst.biSizeImage;
    pictures.publish(pic, seq);
    progress.frameDone();
  }
  // The order matters: the writer is told how many pictures there are, drained until it is done
  // with them, and only then are the reader stopped and the codec's sequence ended.
  pictures.end(decoded);
  const bool written = writer.drain(error);
  reader.stop();
  codec.send(id, ICM_DECOMPRESSEX_END);
  progress.end();
  // The causes are tested in order of precedence: an interrupt hides the failures it may have
  // brought about, and a write failure comes before a read error. finish runs only when none of
  // them applies, so a partial decode is not completed as if it were whole.
  if (host::interrupted()) return host::fail(host::interruptExitCode(), "interrupted");
  if (second) return host::fail(host::kUsage, o.output + ": one PNG picture holds one frame; the input gives more");
  if (!written) return host::fail(host::kOutputFailed, error);
  if (!frames.error().empty()) return host::fail(host::kBadInput, frames.error());
  if (!out->finish(error)) return host::fail(host::kOutputFailed, error);
  if (o.progress == host::ProgressMode::kQuiet) return host::kDone;

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "tessaron: decoded %d frame%s of %s into %s %s in %.2f s (%.1f fps)\n", decoded,
               decoded == 1 ? "" : "s", o.input.c_str(), formText.c_str(),
               target.kind == host::OutKind::RawStdout ? "standard output" : o.output.c_str(), seconds,
               seconds > 0 ? decoded / seconds : 0.0);
  return host::kDone;
}

// Every clip of a card (or the one --clip names) into its own output under
// OUT: OUT/NAME/%05d.png, or OUT/NAME.y4m.  A missing or damaged clip is
// reported by its name and the others still decode; the exit code is the
// first failure's.
int decodeCard(host::Codec& codec, const Options& o, const host::SettingsText& settings) {
  host::P2Card card;
  std::string error;
  if (!host::readP2Card(o.input, card, error)) return host::fail(host::kBadInput, error);
  std::vector<const host::P2Clip*> clips;
  std::string names;
  std::string wanted = o.clip;
  // The cast to uint8_t keeps toupper defined for bytes above 127, which may be negative as plain
  // char. Only the user's text is raised, so a lower-case --clip finds a clip whose name is in
  // upper case.
  for (char& ch : wanted) ch = char(std::toupper(uint8_t(ch)));
  for (const host::P2Clip& c : card.clips) {
    names += (names.empty() ? "" : ", ") + c.name;
    // Pointers into card.clips, valid because the card is not changed after this. names collects
    // every clip, chosen or not, for the message about an unknown one.
    if (wanted.empty() || c.name == wanted) clips.push_back(&c);
  }
  if (card.clips.empty()) return host::fail(host::kBadInput, card.root + ": the card holds no clips");
  if (clips.empty())
    return host::fail(host::kBadInput, card.root + ": the card holds no clip " + o.clip + " (it holds " + names + ")");
  // Trailing slashes go so that the joined paths hold just one: "out//" becomes "out", while "/"
  // alone is kept.
  std::string out = o.output;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // rc keeps the first failure, last the result of the latest clip, and done counts the successes.
  int rc = host::kDone, done = 0, last = host::kDone;
  for (const host::P2Clip* c : clips) {
    // An interrupt stops the card at the clip it came in (which said so) or between clips.
    if (host::interrupted())
      return last == host::interruptExitCode() ? last : host::fail(host::interruptExitCode(), "interrupted");
    int code;
    if (c->video.empty()) {
      code = host::fail(host::kBadInput, "clip " + c->name + ": its video file " + card.contents + "/VIDEO/" + c->name +
                                             ".MXF is missing");
    } else {
      // Each clip starts from a fresh copy of the card's options, with only input and output
      // replaced.
      Options one = o;
      one.input = c->video;
      one.output = out + "/" + c->name + (o.format == "y4m" ? ".y4m" : "/");
      // Puts the clip's name in front of failures reported inside decodeOne; it is cleared
      // afterwards so that later messages do not carry it.
      host::setFailureContext("clip " + c->name + ": ");
      code = decodeOne(codec, one, settings);
      host::setFailureContext("");
    }
    last = code;
    if (code == host::kDone) ++done;
    else if (rc == host::kDone) rc = code;
  }
  // An interrupt during the final clip is not seen by the check at the top of the loop. That clip
  // has already reported it, so its code is returned without a second message or a summary.
  if (host::interrupted() && last == host::interruptExitCode()) return last;
  // The total is the number of clips chosen, so with --clip it counts only the matching ones and
  // not the whole card.
  if (o.progress != host::ProgressMode::kQuiet)
    std::fprintf(stderr, "tessaron: decoded %d of %zu clip%s of %s into %s\n", done, clips.size(),
                 clips.size() == 1 ? "" : "s", card.root.c_str(), out.c_str());
  return rc;
}

// Constructed at program start, this object ties the word decode, its one-line description and its
// usage text to runDecode; nothing else in the file calls that function.
const host::CommandRegistrar registrar({"decode", "play DVCPRO HD frames back to PNG pictures, y4m or raw frames",
                                        kUsage, runDecode});

}  // namespace
