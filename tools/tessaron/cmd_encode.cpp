// `tessaron encode INPUT OUTPUT`: renders pictures through the codec's
// compressor exactly as an editing host would (ICM_COMPRESS_* through DriverProc).
//
// Outputs:
//   self-contained  OUTPUT is a DIF stream: the DVCPRO HD frames back to back.
//   reference       the frames go into a .tsrn reference file in the output
//                   folder's "tsrn" sub-folder; OUTPUT receives the ReferenceRecords.
//   proxy           OUTPUT receives proxy-only records (the Red level's pictures).
//
// Record files (.tsrr), little-endian:
//   0   4  magic "TSRR"
//   4   4  version 1
//   8   4  number of records
//   12  4  FourCC of the records' format ("TSRN")
//   16 ..  per record: 4-byte byte count, then the record's bytes
//
// The output is written under a temporary name and renamed when complete.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

#if TSR_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

using namespace tsr::vfw;

// ---- Picture sources -------------------------------------------------------------

// One picture: B, G, R(, X) rows padded to 4 bytes; height > 0 bottom-up, < 0 top-down.
struct Picture {
  // Holds the padded row length times the absolute height; inputHeader takes the image size from
  // it, so padding must be included.
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, bits = 24;
};

// A source hands out pictures in order until next returns false. Since an empty error then means
// the normal end, the caller has to clear error before each call.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // false at the end; error set when reading failed.
  virtual bool next(Picture& p, std::string& error) = 0;
  // Serves the progress display only; the render loop itself runs until next returns false.
  virtual int count() const { return -1; }  // pictures in all, -1 when not known
};

using host::endsWith;

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as none.
bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

#if TSR_HAVE_PNG
// Reads one picture per call, so a long sequence is not held in memory. The file list must be in
// its final order when handed over.
class PngSequence : public PictureSource {
 public:
  explicit PngSequence(std::vector<std::string> files) : files_(std::move(files)) {}
  bool next(Picture& p, std::string& error) override {
    if (index_ >= files_.size()) return false;
    p.bits = 24;
    // A picture that cannot be read ends the sequence with readPng's error instead of being
    // skipped.
    return host::readPng(files_[index_++], p.pixels, p.width, p.height, error);
  }
  int count() const override { return int(files_.size()); }

 private:
  std::vector<std::string> files_;
  size_t index_ = 0;
};
#endif

// Raw pictures: packed B, G, R (24 bits) or B, G, R, X (32 bits), rows top-down.
class RawSource : public PictureSource {
 public:
  // owned says whether the destructor closes the file; it is false for standard input, which this
  // object merely borrows.
  RawSource(FILE* f, bool owned, int w, int h, int bits) : f_(f), owned_(owned), w_(w), h_(h), bits_(bits) {}
  ~RawSource() override {
    if (owned_ && f_) std::fclose(f_);
  }
  bool next(Picture& p, std::string& error) override {
    // The file has no padding but a bitmap row does: at 5 pixels of 24 bits, 15 bytes are read and
    // the next row starts at 16.
    const size_t row = size_t(w_) * size_t(bits_ / 8);
    const size_t pitch = (row + 3) & ~size_t(3);
    // Zeroing the whole picture gives the padding bytes, which fread never touches, a fixed value.
    p.pixels.assign(pitch * size_t(h_), 0);
    for (int y = 0; y < h_; ++y) {
      const size_t got = std::fread(p.pixels.data() + size_t(y) * pitch, 1, row, f_);
      if (got != row) {
        // The input may end only between pictures: no byte at all for the first row and no read
        // error. Stopping anywhere later is an error, which also catches a wrong --size when the
        // length does not divide evenly.
        if (y == 0 && got == 0 && !std::ferror(f_)) return false;  // clean end
        error = "the raw input ends inside a picture";
        return false;
      }
    }
    p.width = w_;
    // The negative height tells the codec that the first row in memory is the top one; a positive
    // one would turn the picture upside down.
    p.height = -h_;  // top-down
    p.bits = bits_;
    return true;
  }

 private:
  FILE* f_;
  bool owned_;
  int w_, h_, bits_;
};

#if TSR_HAVE_AV
// Any video libavformat opens (y4m, mp4, ...), converted to 24-bit top-down rows,
// scaled to the output size when it differs.
class VideoSource : public PictureSource {
 public:
  // The members start as null and the libav free functions accept that, so this also cleans up
  // after an open that stopped halfway.
  ~VideoSource() override {
    if (sws_) sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
  }
  // Must succeed before count or next is called. A failure just returns and leaves what was
  // already allocated to the destructor. A width or height of 0 keeps the stream's own.
  bool open(const std::string& path, int outWidth, int outHeight, std::string& error) {
    host::quietLibav();
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) {
      error = path + ": not a picture or video file this host can read";
      return false;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0) {
      error = path + ": cannot read the stream information";
      return false;
    }
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) {
      error = path + ": no video stream";
      return false;
    }
    const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
      error = path + ": no decoder for its video";
      return false;
    }
    dec_ = avcodec_alloc_context3(codec);
    // The order is fixed: the context takes the stream's parameters before the decoder is opened
    // with them, and || stops at the first failure.
    if (!dec_ || avcodec_parameters_to_context(dec_, par) < 0 || avcodec_open2(dec_, codec, nullptr) < 0) {
      error = path + ": cannot open its video decoder";
      return false;
    }
    // The picture is stretched to this size without borders, so a 4:3 video scaled to 1920 x 1080
    // becomes wider.
    w_ = outWidth > 0 ? outWidth : par->width;
    h_ = outHeight > 0 ? outHeight : par->height;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }
  // The number comes from the container, where 0 means unknown; that and values too large for int
  // are reported as -1.
  int count() const override {
    const int64_t n = fmt_->streams[stream_]->nb_frames;
    return n > 0 && n < INT32_MAX ? int(n) : -1;
  }
  // Asks the decoder for a frame first and feeds it a packet only when it wants more. One packet
  // may yield no frame or several, so packets and pictures need not match one to one.
  bool next(Picture& p, std::string& error) override {
    for (;;) {
      int r = avcodec_receive_frame(dec_, frame_);
      if (r == 0) return convert(p, error);
      if (r == AVERROR_EOF) return false;
      // EAGAIN only means that the decoder needs another packet; other failures end the input with
      // an error.
      if (r != AVERROR(EAGAIN)) {
        error = "the video could not be decoded";
        return false;
      }
      // A decoder still asking for input after the flush has nothing left to give, so this ends
      // the loop instead of reading again.
      if (flushed_) return false;
      r = av_read_frame(fmt_, packet_);
      if (r < 0) {
        // When no further packet can be read, a null packet makes the decoder release the frames
        // it holds back for reordering. Without it the last pictures of many videos would be lost.
        flushed_ = true;
        avcodec_send_packet(dec_, nullptr);
        continue;
      }
      // Packets of other streams, such as sound, are read too and dropped below.
      if (packet_->stream_index == stream_) {
        // A frame cut short or refused by the decoder is an error, never a frame quietly left out.
        const bool damaged = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
        r = damaged ? AVERROR_INVALIDDATA : avcodec_send_packet(dec_, packet_);
        // Released before the result is looked at, so the error return does not leave the packet's
        // data behind.
        av_packet_unref(packet_);
        if (r < 0) {
          error = damaged ? "a frame of the video is cut short or damaged" : "the video could not be decoded";
          return false;
        }
        continue;
      }
      av_packet_unref(packet_);
    }
  }

 private:
  bool convert(Picture& p, std::string& error) {
    // The context is reused while the frames keep their size and pixel format and rebuilt when
    // these change midway. The target size stays w_ x h_, so the codec gets pictures of one size
    // throughout.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), w_, h_,
                                AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) {
      error = "the video's pictures cannot be converted";
      return false;
    }
    // The rounding matters for odd widths: 5 pixels take 15 bytes and the pitch becomes 16.
    const int pitch = (w_ * 3 + 3) & ~3;
    p.pixels.assign(size_t(pitch) * size_t(h_), 0);
    // BGR24 is a packed format, so only the first of the four planes is used.
    uint8_t* dst[4] = {p.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {pitch, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
    av_frame_unref(frame_);
    p.width = w_;
    p.height = -h_;
    p.bits = 24;
    return true;
  }
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1, w_ = 0, h_ = 0;
  // Set once the null packet has been sent, so that the file is not read again after its end.
  bool flushed_ = false;
};
#endif

// ---- Options ------------------------------------------------------------------------

enum class Mode { kSelfContained, kReference, kProxy };

// A zero means not given: lines of 0 skips the check and the scaling, and rawWidth of 0 means the
// input is not raw.
struct Options {
  std::string input, output, outputFolder;
  Mode mode = Mode::kSelfContained;
  int system = 60, lines = 0, rawWidth = 0, rawHeight = 0, bits = 24;
  bool fast = false, reuse = false;
  host::ProgressMode progress = host::ProgressMode::kAuto;
};

// All three conversions must succeed, so 1920x1080 passes while 1920 alone or 1920*1080 does not.
// w and h may be changed even when the result is false.
bool parseSize(const char* s, int& w, int& h) {
  char x = 0;
  return std::sscanf(s, "%d%c%d", &w, &x, &h) == 3 && (x == 'x' || x == 'X') && w > 0 && h > 0;
}

// Options and the two file names may come in any order, and a repeated option overrides the
// earlier one. Each failure returns the usage code with its message.
int parseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advancing i consumes the value, so the loop does not take it for an option or a file name.
    // With nothing left on the command line it returns null.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--system") {
      const char* v = value("--system");
      // strcmp gives 0 for a match, so both results being nonzero means that v is neither text.
      // Only exact values reach atoi below.
      if (!v || (std::strcmp(v, "60") && std::strcmp(v, "50"))) return host::fail(host::kUsage, "--system takes 60 or 50");
      o.system = std::atoi(v);
    } else if (a == "--lines") {
      const char* v = value("--lines");
      if (!v || (std::strcmp(v, "1080") && std::strcmp(v, "720")))
        return host::fail(host::kUsage, "--lines takes 1080 or 720");
      o.lines = std::atoi(v);
    } else if (a == "--mode") {
      const char* v = value("--mode");
      // A missing value fails all three tests and ends in the same usage message as an unknown
      // one.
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
      // A lone "-" is not an option; it goes to the positional names, where openSource takes it as
      // standard input for raw pictures.
      return host::fail(host::kUsage, "unknown option '" + a + "' (see tessaron encode --help)");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return host::fail(host::kUsage, "encode needs INPUT and OUTPUT (see tessaron encode --help)");
  o.input = positional[0];
  o.output = positional[1];
  // Checked after the loop so that it holds whichever of the two options came first.
  if (o.fast && o.mode != Mode::kSelfContained)
    return host::fail(host::kUsage, "--fast renders self-contained frames; it cannot be combined with --mode " +
                                        std::string(o.mode == Mode::kReference ? "reference" : "proxy"));
  return host::kDone;
}

using host::absolute;

// The part before the last slash: /work/a.dif gives /work, /a.dif gives / and a.dif gives a single
// dot.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// Picks the source in a fixed order: raw when a size was given, then PNG folder, numbered pattern
// or single PNG, then video. src is set only on success.
int openSource(const Options& o, std::unique_ptr<PictureSource>& src) {
  std::string error;
  // Tested before the name is looked at, so with --size even a name ending in .png is read as raw
  // bytes.
  if (o.rawWidth > 0) {
    FILE* f = o.input == "-" ? stdin : std::fopen(o.input.c_str(), "rb");
    if (!f) return host::fail(host::kBadInput, o.input + ": " + std::strerror(errno));
    // From here the source owns an opened file and closes it.
    src = std::make_unique<RawSource>(f, o.input != "-", o.rawWidth, o.rawHeight, o.bits);
    return host::kDone;
  }
#if TSR_HAVE_PNG
  std::vector<std::string> files;
  if (isDirectory(o.input)) {
    if (DIR* d = ::opendir(o.input.c_str())) {
      while (dirent* e = ::readdir(d))
        if (endsWith(e->d_name, ".png")) files.push_back(o.input + "/" + e->d_name);
      ::closedir(d);
    }
    // readdir returns names in no useful order. The sort compares bytes, so shot10.png comes
    // before shot2.png unless the numbers are padded with zeros.
    std::sort(files.begin(), files.end());
    if (files.empty()) return host::fail(host::kBadInput, o.input + ": no .png pictures in the folder");
  } else if (o.input.find('%') != std::string::npos && endsWith(o.input, ".png")) {
    // The numbering may start at 0, 1 or 2: a missing 0 or 1 is passed over while nothing has been
    // found. After the first hit the sequence ends at the first gap, so later pictures are not
    // picked up.
    for (int n = 0; n < 1000000; ++n) {
      char name[4096];
      std::snprintf(name, sizeof name, o.input.c_str(), n);
      if (exists(name))
        files.push_back(name);
      else if (n > 1 || !files.empty())
        break;
    }
    if (files.empty()) return host::fail(host::kBadInput, o.input + ": no pictures match the pattern");
  } else if (endsWith(o.input, ".png")) {
    if (!exists(o.input)) return host::fail(host::kBadInput, o.input + ": no such file");
    files.push_back(o.input);
  }
  // Stays empty for a name that is neither a folder nor a PNG, which then falls through to the
  // video reader.
  if (!files.empty()) {
    src = std::make_unique<PngSequence>(std::move(files));
    return host::kDone;
  }
#endif
#if TSR_HAVE_AV
  // Tested first so that a missing or unreadable file gives the system's reason instead of the
  // general message about unknown formats.
  if (::access(o.input.c_str(), R_OK) != 0)
    return host::fail(host::kBadInput, o.input + ": cannot open: " + std::strerror(errno));
  if (!host::checkY4mWhole(o.input, error)) return host::fail(host::kBadInput, error);
  auto video = std::make_unique<VideoSource>();
  // The width follows from --lines, 1920 for 1080 and 1280 for 720; without the option both are 0
  // and the video keeps its size.
  const int w = o.lines == 1080 ? 1920 : o.lines == 720 ? 1280 : 0;
  if (!video->open(o.input, w, o.lines, error)) return host::fail(host::kBadInput, error);
  src = std::move(video);
  return host::kDone;
#else
  return host::fail(host::kBadInput, o.input + ": give PNG pictures, or raw pictures with --size WIDTHxHEIGHT");
#endif
}

// ---- Output ---------------------------------------------------------------------

class OutputFile : public host::FrameWriter {
 public:
  // The calls are open, add for each frame, then finish. An object destroyed before finish
  // succeeds deletes its temporary file, so a failed render leaves an existing output as it was.
  OutputFile(std::string path, bool records) : path_(std::move(path)), records_(records) {}
  ~OutputFile() override {
    // After a successful finish f_ is null and temp_ is empty, so neither step does anything.
    if (f_) std::fclose(f_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  bool open(std::string& error) override {
    temp_ = host::temporaryName(path_);
    f_ = std::fopen(temp_.c_str(), "wb");
    if (!f_) {
      error = path_ + ": cannot write: " + std::strerror(errno);
      // Forgets the name because no file was opened, so the destructor has nothing to remove.
      temp_.clear();
      return false;
    }
    if (records_) {
      // The record count at offset 8 is zero for now; finish fills it in, as the number is not
      // known before the input ends.
      uint8_t header[16] = {'T', 'S', 'R', 'R', 1, 0, 0, 0, 0, 0, 0, 0, 'T', 'S', 'R', 'N'};
      return write(header, 16, error);
    }
    return true;
  }
  bool add(const uint8_t* bytes, uint32_t n, std::string& error) override {
    if (records_) {
      // Written byte by byte so that the file is little-endian on any machine: a length of 300
      // becomes 44, 1, 0, 0.
      const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      if (!write(length, 4, error)) return false;
    }
    // Counted even before the bytes are out, which does no harm: after a failed add the render
    // stops without calling finish.
    ++count_;
    return write(bytes, n, error);
  }
  bool finish(std::string& error) override {
    if (records_) {
      const uint8_t c[4] = {uint8_t(count_), uint8_t(count_ >> 8), uint8_t(count_ >> 16), uint8_t(count_ >> 24)};
      // Goes back over the placeholder in the header, the one place where the file is not written
      // straight through.
      if (std::fseek(f_, 8, SEEK_SET) != 0 || !write(c, 4, error)) return false;
    }
    // fflush hands the buffered bytes to the system and fsync waits for them to be stored. Both
    // come before the rename, so the final name does not appear on data still in transit.
    if (std::fflush(f_) != 0 || ::fsync(::fileno(f_)) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    const bool closed = std::fclose(f_) == 0;
    // The stream is gone even when fclose fails, so the pointer is dropped at once to keep the
    // destructor from closing it twice.
    f_ = nullptr;
    if (!closed) {
      error = path_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    // Replaces an older output in one step. If it fails, temp_ is still set and the destructor
    // removes the file.
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  bool write(const void* p, size_t n, std::string& error) {
    if (std::fwrite(p, 1, n, f_) == n) return true;
    error = path_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  std::string path_, temp_;
  bool records_;
  FILE* f_ = nullptr;
  uint32_t count_ = 0;
};

// The height keeps its sign, so the row order travels with each picture.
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

// Reads the first picture before starting the render, because its size decides the formats. From
// ICM_COMPRESS_BEGIN on, each way out sends ICM_COMPRESS_END, and the output is finished only
// after that succeeded.
int runEncode(int argc, char** argv) {
  Options o;
  if (int rc = parseOptions(argc, argv, o)) return rc;
  std::unique_ptr<PictureSource> source;
  if (int rc = openSource(o, source)) return rc;

  // Settings for this run: the user's own, with the render's choices on top.
  host::SettingsText settings;
  settings.parse(host::storedSettingsText());
  // Proxy takes Red, fast takes Yellow and the rest Blue; parseOptions has already refused --fast
  // together with another mode.
  settings.setLevel(o.mode == Mode::kProxy ? host::SettingsText::kRed
                                           : o.fast ? host::SettingsText::kYellow : host::SettingsText::kBlue);
  // Self-contained and fast are separate flags, at most one of them set here. Reference and proxy
  // leave both at zero and differ in the level.
  settings.flag[host::SettingsText::kSelfContained] = o.mode == Mode::kSelfContained && !o.fast;
  settings.flag[host::SettingsText::kFastRender] = o.fast;
  settings.flag[host::SettingsText::kSuppressRecomp] = o.reuse;
  settings.flag[host::SettingsText::kSystem60] = o.system == 60;
  settings.flag[host::SettingsText::kSystem50] = o.system == 50;
  // Made absolute before its folder is taken, so that a bare file name gives a full path instead
  // of a dot. An output of /work/a.dif leads to /work/ after the next line.
  std::string folder = absolute(o.outputFolder.empty() ? folderOf(absolute(o.output)) : o.outputFolder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  settings.folder = folder;

  std::string error;
  host::Codec codec;
  // The order counts: the settings are in place first, then the codec is loaded, and the instance
  // opened last works with them.
  if (!host::usePrivateSettings(settings, error)) return host::fail(host::kOutputFailed, error);
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // The returns below do not close the instance themselves. Declared after codec, this is
  // destroyed before it, while the codec is still there.
  const host::InstanceCloser closer{codec, id};

  Picture pic;
  // An empty error here means that the input was readable but held no picture at all.
  if (!source->next(pic, error)) return host::fail(host::kBadInput, error.empty() ? o.input + ": no pictures" : error);
  // Video was already scaled to these lines, so this matters for PNG and raw input. The absolute
  // value is needed because top-down pictures have a negative height.
  if (o.lines && (pic.height < 0 ? -pic.height : pic.height) != o.lines)
    return host::fail(host::kBadInput, o.input + ": pictures are " + std::to_string(pic.width) + " x " +
                                           std::to_string(pic.height < 0 ? -pic.height : pic.height) +
                                           ", not " + std::to_string(o.lines) + " lines");
  BITMAPINFOHEADER in = inputHeader(pic);
  // No output format is given, so this asks only whether the codec accepts the input.
  if (codec.send(id, ICM_COMPRESS_QUERY, intptr_t(&in), 0) != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec does not take its " + std::to_string(pic.width) + " x " +
                                          std::to_string(pic.height < 0 ? -pic.height : pic.height) + " " +
                                          std::to_string(pic.bits) + "-bit pictures");
  BITMAPINFOHEADER outFormat{};
  if (codec.send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&outFormat)) != ICERR_OK)
    return host::fail(host::kRefused, "the codec offered no output format");
  // The height serves as a plain line count for the AVI file below, and BEGIN is given the same
  // header.
  if (outFormat.biHeight < 0) outFormat.biHeight = -outFormat.biHeight;
  if (codec.send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&outFormat)) != ICERR_OK)
    return host::fail(host::kRefused, "the codec refused to start the render");
  std::vector<uint8_t> buffer(size_t(codec.send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&outFormat))));

  // An AVI file holds self-contained frames as 'dvh1', which other players open,
  // and records as TSRN; anything else is a DIF stream or a record file.
  std::unique_ptr<host::FrameWriter> out;
  if (endsWith(o.output, ".avi")) {
    // Taken from the codec's output format, as --lines may not have been given.
    const int lines = outFormat.biHeight;
    const int formatIndex = lines == 720 ? (o.system == 60 ? 2 : 4) : (o.system == 60 ? 1 : 3);
    out = host::makeAviWriter(o.output, o.mode == Mode::kSelfContained ? FOURCC_dvh1 : FOURCC_TSRN,
                              outFormat.biWidth, lines, formatIndex);
    if (!out) {
      // BEGIN has succeeded by now, so the render has to be ended before leaving.
      codec.send(id, ICM_COMPRESS_END);
      return host::fail(host::kUsage, o.output + ": this tessaron was built without libavformat and writes no AVI");
    }
  } else {
    out = std::make_unique<OutputFile>(o.output, o.mode != Mode::kSelfContained);
  }
  // Opened only once the codec has agreed to render, so a refused input creates no output file.
  if (!out->open(error)) {
    codec.send(id, ICM_COMPRESS_END);
    return host::fail(host::kOutputFailed, error);
  }
  int frames = 0;
  host::Progress progress(o.progress, "encode", source->count());
  std::string referenceFile;
  int rc = host::kDone;
  // pic already holds the first picture, so each round compresses first and reads the next one at
  // the end.
  for (;;) {
    in = inputHeader(pic);
    // The codec returns the compressed size in this header, so each frame starts from a copy with
    // the full buffer size set again.
    BITMAPINFOHEADER o2 = outFormat;
    o2.biSizeImage = uint32_t(buffer.size());
    ICCOMPRESS c{};
    c.lpbiOutput = &o2;
    c.lpOutput = buffer.data();
    c.lpbiInput = &in;
    c.lpInput = pic.pixels.data();
    const intptr_t r = codec.send(id, ICM_COMPRESS, intptr_t(&c), sizeof c);
    if (r != ICERR_OK) {
      // ICERR_ERROR is reported as failed output and any other code as a refusal, which gives
      // different exit codes.
      rc = host::fail(r == ICERR_ERROR ? host::kOutputFailed : host::kRefused,
                      "the codec refused frame " + std::to_string(frames) + " (error " + std::to_string(r) + ")");
      break;
    }
    if (o.mode == Mode::kReference && referenceFile.empty()) {
      // A little-endian 32-bit offset at byte 12 of the record, put together by bytes; the
      // reference file's name starts 8 bytes after it.
      const uint32_t s = uint32_t(buffer[12]) | (uint32_t(buffer[13]) << 8) | (uint32_t(buffer[14]) << 16) |
                         (uint32_t(buffer[15]) << 24);
      // The test leaves 256 bytes from the name's start and strnlen reads at most 250, so a name
      // without a terminator stays inside the buffer. If the test fails the name stays empty and
      // the next record is tried.
      if (s + 264 <= buffer.size()) referenceFile.assign(reinterpret_cast<const char*>(&buffer[s + 8]), strnlen(reinterpret_cast<const char*>(&buffer[s + 8]), 250));
    }
    if (!out->add(buffer.data(), o2.biSizeImage, error)) {
      rc = host::fail(host::kOutputFailed, error);
      break;
    }
    ++frames;
    progress.frameDone();
    // Has to be empty before next, since a leftover text would turn the normal end of the input
    // into a failure.
    error.clear();
    if (!source->next(pic, error)) {
      // The input's name is put in front only when the source's message does not contain it
      // already, as the raw and decoder messages do not.
      if (!error.empty())
        rc = host::fail(host::kBadInput, error.find(o.input) == std::string::npos ? o.input + ": " + error : error);
      break;
    }
  }
  progress.end();
  // Sent after a failure as well, so the codec can end its render; its own failure is reported
  // only when nothing went wrong earlier.
  if (codec.send(id, ICM_COMPRESS_END) != ICERR_OK && rc == host::kDone)
    rc = host::fail(host::kOutputFailed, "the codec could not complete its reference file");
  // Leaves without finish, so an OutputFile deletes its temporary file and no partial output
  // appears.
  if (rc != host::kDone) return rc;
  // Comes after ICM_COMPRESS_END, so records get their final name only once the reference file
  // they point to is complete.
  if (!out->finish(error)) return host::fail(host::kOutputFailed, error);
  if (o.progress == host::ProgressMode::kQuiet) return host::kDone;
  std::printf("tessaron encode: %d frames -> %s", frames, o.output.c_str());
  if (!referenceFile.empty()) std::printf(" (frames in %s)", referenceFile.c_str());
  std::printf("\n");
  return host::kDone;
}

// Constructing this object registers the command under its name; nothing else here calls
// runEncode.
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
