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

namespace {

using namespace tsr::vfw;

// The defaults, limits and exit codes in this text are repeated by hand from parseOptions and
// runDecode, so a change there needs one here.
const char kUsage[] =
    "usage: tessaron decode INPUT OUTPUT [options]\n"
    "\n"
    "Decodes DVCPRO HD frames through the codec, as a host plays them.\n"
    "\n"
    "INPUT   a DIF stream (.dif, .dv: 1080/60, 720/60, 1080/50 or 720/50 frames; the\n"
    "        frame size comes from the first frame's header), a P2 MXF clip (.MXF), or\n"
    "        a record file of `tessaron encode` (.tsrr: ReferenceRecords or proxies), or\n"
    "        (with libavformat) an AVI, MOV, MKV or other container whose video packets\n"
    "        are DVCPRO HD frames (DV video: 'dvh1', 'dvh6', ...) or ReferenceRecords\n"
    "        (TSRN); each packet goes to the codec as one frame.\n"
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

// ---- DVCPRO HD frame formats -------------------------------------------------

struct FrameFormat {
  // index is the format number that the rest of the code passes around, and also the low four bits
  // of a ReferenceRecord's first byte.
  int index, frameBytes, width, height;  // display size
};
// The numbering carries meaning: odd is 1080 lines and even 720, 1 and 2 are the 60 Hz formats and
// 3 and 4 the 50 Hz ones. formatOfHeader computes an index from this and detect compares it with
// 3, so entries cannot be renumbered alone.
constexpr FrameFormat kFormats[] = {
    {1, 480000, 1920, 1080}, {2, 240000, 1280, 720}, {3, 576000, 1920, 1080}, {4, 288000, 1280, 720}};
// Each frame size above is a whole number of these: 40, 20, 48 and 24 sequences. That is why
// detect can step through a file by this amount and land on the start of the second frame.
constexpr int kSequenceBytes = 12000;

// Samples a line holds in the frames (1080/60 1280, 720 960, 1080/50 1440).
int codedWidthOf(int index) { return index == 1 ? 1280 : index == 3 ? 1440 : 960; }
// y4m frame rate of a format.
const char* y4mRateOf(int index) { return index == 1 ? "30000:1001" : index == 2 ? "60000:1001" : index == 3 ? "25:1" : "50:1"; }
// y4m interlacing: 720 lines are progressive; 1080-line frames say which field
// comes first in the VAUX source control pack (0x61) after the source pack
// (FS flag set: field 1, the top field), top first when the pack is absent.
const char* y4mInterlacingOf(int index, const std::vector<uint8_t>& frame) {
  // The 720-line formats are settled before the frame is looked at; the bytes below matter for
  // 1080 lines only.
  if (index == 2 || index == 4) return "Ip";
  // Packs are five bytes long, so the one after the source pack at 448 starts at 453 and its
  // fourth byte is 456. The size test comes first because all three offsets are read from the
  // frame.
  const bool pack = frame.size() > 456 && frame[448] == 0x60 && frame[453] == 0x61;
  return pack && !(frame[456] & 0x40) ? "Ib" : "It";
}

// Gives null for an index that is not in the table, including the 0 that formatOfHeader returns
// for unknown bytes, so callers test the pointer. The result points into the static table and
// needs no freeing.
const FrameFormat* formatByIndex(int index) {
  for (const auto& f : kFormats)
    if (f.index == index) return &f;
  return nullptr;
}
// An exact match is required. A file of two 240000-byte frames is 480000 bytes long and would be
// taken for one frame of format 1, which is why detect tries the file size last.
const FrameFormat* formatBySize(int64_t bytes) {
  for (const auto& f : kFormats)
    if (f.frameBytes == bytes) return &f;
  return nullptr;
}

// FormatIndex of a frame from its first DIF block: the VAUX source pack when it
// is there (50/60 flag and the 720-line source type), else the DSF bit with
// the given line count.  0 when the bytes do not start a DIF header block.
int formatOfHeader(const uint8_t* b, size_t n, int lines) {
  // 452 bytes reach just past offset 451, the last byte read here. The top three bits of the first
  // byte give the block's section type, which is zero for a header block.
  if (n < 452 || (b[0] & 0xE0) != 0) return 0;
  // Bit 5 of byte 451 adds 2 for 50 Hz and a source type of 0x18 adds 1 for 720 lines. A byte of
  // 0x38 has both, so 1 + 2 + 1 gives format 4, 1280x720 at 50 Hz; a byte of 0x14 gives 1. lines
  // is not used when the pack is present.
  if (b[448] == 0x60) return 1 + 2 * ((b[451] >> 5) & 1) + ((b[451] & 0x1F) == 0x18 ? 1 : 0);
  const bool dsf50 = (b[3] & 0x80) != 0;
  if (lines == 720) return dsf50 ? 4 : 2;
  if (lines == 1080) return dsf50 ? 3 : 1;
  return 0;
}

// ---- Inputs ---------------------------------------------------------------------

class DifSource : public host::FrameSource {
 public:
  // The object owns the descriptor from the moment it is built, so a failed detect closes the file
  // through the destructor. Null comes with error filled in, and runDecode may then try another
  // reader.
  static std::unique_ptr<DifSource> open(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<DifSource> s(new DifSource(fd, path));
    if (!s->detect(error)) return nullptr;
    return s;
  }
  ~DifSource() override { ::close(fd_); }

  // Returning false has two meanings that the caller tells apart by error: left untouched it is
  // the end of the input, filled in it is a failure. The caller must therefore pass an empty
  // string. The same convention holds in RecordSource.
  bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) override {
    frame.resize(size_t(format_->frameBytes));
    const ssize_t got = readFull(frame.data(), frame.size());
    if (got < 0) {
      error = path_ + ": read failed: " + std::strerror(errno);
      return false;
    }
    if (got == 0) return false;
    // Bytes left over after the last whole frame are an error, not a quiet end. A 1000000-byte
    // file of 480000-byte frames gives two frames, then reports the third as cut short with 40000
    // bytes.
    if (size_t(got) < frame.size()) {
      error = path_ + ": frame " + std::to_string(index_) + " is cut short (" + std::to_string(got) + " of " +
              std::to_string(frame.size()) + " bytes)";
      return false;
    }
    ++index_;
    sourceHeight = format_->height;
    return true;
  }
  // Rounds down, so a partial frame at the end is not counted. The cap keeps the quotient within
  // int.
  int frameCount() const override { return int(std::min<int64_t>(INT_MAX, fileBytes_ / format_->frameBytes)); }
  // Moves to frame n without reading the frames before it.
  bool seekFrame(int n) {
    // Widening n to off_t before multiplying keeps positions beyond 2 GB correct. Seeking past the
    // end succeeds; the following next() then reads nothing and reports the end of the input.
    if (::lseek(fd_, off_t(n) * format_->frameBytes, SEEK_SET) < 0) return false;
    index_ = n;
    return true;
  }

 private:
  DifSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // read may deliver less than asked for, or be interrupted by a signal, so it is repeated until n
  // bytes are in or the file ends. A result below n therefore means the end of the file, and -1
  // leaves errno for the caller's message.
  ssize_t readFull(uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(fd_, p + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += size_t(r);
    }
    return ssize_t(done);
  }

  // Frame size from the first frame: the VAUX source pack, else the count of DIF
  // sequences before the first header block comes round again, else the file size.
  bool detect(std::string& error) {
    struct stat st {};
    fileBytes_ = ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
    // Large enough for the biggest frame and one more sequence, so that even at 576000 bytes the
    // header that starts the second frame is in the buffer. The file is rewound after reading,
    // because next() relies on the current position.
    std::vector<uint8_t> head(576000 + kSequenceBytes);
    const ssize_t got = readFull(head.data(), head.size());
    ::lseek(fd_, 0, SEEK_SET);
    // A failed read gives -1 and ends here too. Passing this test also guarantees that byte 451
    // may be read below.
    if (got < 452 || (head[0] & 0xE0) != 0) {
      error = path_ + ": not a DVCPRO HD DIF stream (no DIF header block at the start)";
      return false;
    }
    const bool dsf50 = (head[3] & 0x80) != 0;
    if (head[448] == 0x60) {
      // The line count is passed as 0 because the source pack, just found, decides the format
      // without it.
      format_ = formatByIndex(formatOfHeader(head.data(), size_t(got), 0));
    } else {
      // The first three bytes identify a DIF block, so the first later sequence that starts with
      // the same three is the start of the next frame, and its offset is the frame size. A repeat
      // at 240000 selects format 2. A file of a single frame has no repeat and leaves the file
      // size to decide.
      for (int64_t at = kSequenceBytes; at + 3 <= got; at += kSequenceBytes)
        if (std::memcmp(head.data() + at, head.data(), 3) == 0) {
          format_ = formatBySize(at);
          break;
        }
      if (!format_) format_ = formatBySize(fileBytes_);
      // The 50 Hz formats are 3 and 4. If the size found and the header's 50/60 flag disagree, the
      // guess is dropped rather than decoded with the wrong geometry.
      if (format_ && ((format_->index >= 3) != dsf50)) format_ = nullptr;
    }
    if (!format_) {
      error = path_ + ": cannot tell the DVCPRO HD frame size from the first frame";
      return false;
    }
    return true;
  }

  int fd_;
  std::string path_;
  // Points into kFormats. It is null until detect succeeds, and open hands out no object before
  // that, so next and frameCount use it without a test.
  const FrameFormat* format_ = nullptr;
  int64_t fileBytes_ = 0;
  // Number of the next frame to read, used in the message about a short frame; seekFrame keeps it
  // in line with the file position.
  int index_ = 0;
};

// Record files of `tessaron encode` (.tsrr): "TSRR", version 1, record count,
// FourCC, then each record as a 32-bit byte count and its bytes (little-endian).
class RecordSource : public host::FrameSource {
 public:
  // The FILE belongs to the object before the header is checked, so a bad header closes it on
  // return. The FourCC in the last four header bytes is read but not used; runDecode judges the
  // kind from the first record itself.
  static std::unique_ptr<RecordSource> open(const std::string& path, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      error = path + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<RecordSource> s(new RecordSource(f, path));
    uint8_t h[16];
    if (std::fread(h, 1, 16, f) != 16 || std::memcmp(h, "TSRR", 4) != 0 || le32(h + 4) != 1) {
      error = path + ": not a version 1 record file";
      return nullptr;
    }
    s->count_ = le32(h + 8);
    return s;
  }
  ~RecordSource() override { std::fclose(f_); }

  // The count in the header sets the end, not the length of the file: a file that stops early
  // gives an error, and bytes after the last counted record are not read.
  bool next(std::vector<uint8_t>& record, int& sourceHeight, std::string& error) override {
    if (index_ >= count_) return false;
    uint8_t n[4];
    const std::string which = path_ + ": record " + std::to_string(index_);
    // The comma expression stores the message and then returns false; the same form is used for
    // errors throughout the option parser.
    if (std::fread(n, 1, 4, f_) != 4) return error = which + " is missing", false;
    const uint32_t bytes = le32(n);
    // The size comes from the file, so it is checked before the buffer is resized to it. The lower
    // limit also makes the three bytes examined below certain to exist.
    if (bytes < 16 || bytes > kLargestRecord) return error = which + " has an impossible size", false;
    record.resize(bytes);
    if (std::fread(record.data(), 1, bytes, f_) != bytes) return error = which + " is cut short", false;
    ++index_;
    // Three equal leading bytes mark a record that names its format in the low four bits: 2 and 4
    // are the 720-line formats. Without them format is 0 and 1080 is reported.
    const int format = record[0] == record[1] && record[1] == record[2] ? record[0] & 0x0F : 0;
    sourceHeight = format == 2 || format == 4 ? 720 : 1080;
    return true;
  }
  int frameCount() const override { return int(std::min<uint32_t>(count_, INT_MAX)); }

 private:
  // A self-contained 1080/50 frame is the largest thing a record file holds.
  static constexpr uint32_t kLargestRecord = 576000 + 264;
  // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted by
  // 24 would not fit in an int.
  static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  RecordSource(FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  FILE* f_;
  std::string path_;
  uint32_t count_ = 0, index_ = 0;
};

// n may be at most 8, the size of head. A file that cannot be opened or is shorter than n does not
// match; the reader tried afterwards produces the message.
bool startsWith(const std::string& path, const char* magic, size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[8] = {};
  const bool ok = ::read(fd, head, n) == ssize_t(n);
  ::close(fd);
  return ok && std::memcmp(head, magic, n) == 0;
}

// Looks at the first four bytes only. A file that cannot be read gives false, and so ends up with
// DifSource, which reports why it does not open.
bool isMxf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t key[4] = {};
  const bool ok = ::read(fd, key, 4) == 4;
  ::close(fd);
  return ok && key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34;
}

// ---- Outputs --------------------------------------------------------------------

enum class OutKind { PngSequence, PngSingle, RawFile, RawStdout, Y4m };
enum class RawForm { Rgb, Bgra, Yuy2 };

using host::endsWith;

// The pattern is used as a printf format with one int argument, so it must have passed
// validPattern or been built from a folder name. The 32 spare bytes leave room for the number, and
// snprintf cuts off what does not fit.
std::string formatName(const std::string& pattern, int n) {
  std::vector<char> buf(pattern.size() + 32);
  std::snprintf(buf.data(), buf.size(), pattern.c_str(), n);
  return buf.data();
}

// A pattern holding exactly one integer conversion (%d, %05d, ...) and no other %.
bool validPattern(const std::string& p) {
  // This check is what makes it valid to hand the user's text to snprintf in formatName. "%%" is a
  // literal percent sign and is skipped, so "a%%b%03d.png" passes, while "%s", "%d-%d" and a
  // trailing "%" do not.
  int conversions = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') continue;
    if (i + 1 < p.size() && p[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < p.size() && (std::isdigit(uint8_t(p[j])) || p[j] == '0')) ++j;
    if (j >= p.size() || (p[j] != 'd' && p[j] != 'i' && p[j] != 'u')) return false;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

// Writes the pictures and keeps them under temporary names until commit().
class Output {
 public:
  // Every way out of runDecode that does not reach a successful commit passes through here and
  // removes the temporary files and the folders made for them. After a commit there is nothing
  // left to remove.
  ~Output() { discard(); }

  // kind, raw, target and, for y4m, y4mHeader are filled in by the caller before begin(). The
  // order of calls is then begin, write for each picture, and commit.
  OutKind kind = OutKind::PngSequence;
  RawForm raw = RawForm::Rgb;
  std::string target;   // pattern, file name or "-"

  std::string y4mHeader;   // the stream header of a .y4m output

  // Creates the folder the pictures or the file go into when it is missing
  // (removed again when the decode fails), and opens a file output.
  bool begin(std::string& error) {
    // A sequence is expanded for frame 0 to find its folder: "out/%05d.png" becomes
    // "out/00000.png" and so "out". cut > 0 leaves out a file directly under the root, which needs
    // no folder made.
    const std::string first = kind == OutKind::PngSequence ? formatName(target, 0) : target;
    const size_t cut = first.find_last_of('/');
    if (kind != OutKind::RawStdout && cut != std::string::npos && cut > 0 &&
        !host::makeFolders(first.substr(0, cut), createdFolders_, error))
      return false;
    if (kind == OutKind::PngSequence || kind == OutKind::PngSingle) {
      const std::string first = kind == OutKind::PngSingle ? target : formatName(target, 0);
      const size_t slash = first.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
      struct stat st {};
      // Checked once before decoding so that a missing folder is reported at the start and not at
      // the first picture.
      if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + ": no such folder for the pictures";
        return false;
      }
    }
    if (kind == OutKind::RawFile || kind == OutKind::Y4m) {
      tempRaw_ = host::temporaryName(target);
      rawFile_ = std::fopen(tempRaw_.c_str(), "wb");
      if (!rawFile_) {
        error = target + ": cannot write: " + std::strerror(errno);
        // Nothing was opened, so the name is dropped and discard() has no file to unlink. When
        // writing the header fails below, the name is kept and discard() does remove the file.
        tempRaw_.clear();
        return false;
      }
      if (kind == OutKind::Y4m && std::fputs(y4mHeader.c_str(), rawFile_) < 0) {
        error = target + ": write failed: " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  // rows: the codec's output bitmap (bitCount 16/24/32, pitch rounded to 4, bottom-up unless topDown).
  bool write(int frameNumber, const uint8_t* bitmap, int W, int H, int bitCount, bool topDown, std::string& error) {
    const int bpp = bitCount / 8;
    // Rows of the bitmap start on multiples of four bytes. At 24 bits, 1918 pixels take 5754 bytes
    // and the pitch is 5756. outputHeader computes the image size by the same rule, and the two
    // must agree.
    const size_t pitch = (size_t(W) * bpp + 3) & ~size_t(3);
    if (kind == OutKind::PngSequence || kind == OutKind::PngSingle) {
      const std::string name = kind == OutKind::PngSingle ? target : formatName(target, frameNumber);
      const std::string temp = host::temporaryName(name);
      bool ok;
      if (bitCount == 16) {
        // PNG has no YUY2 form, so the picture is converted into rgb_ first. The conversion keeps
        // the row order, which is why both branches pass the same bottom-up flag.
        yuy2ToBgr(bitmap, W, H, pitch);
        ok = host::writePng(temp, rgb_.data(), W, H, 3, !topDown, error);
      } else {
        ok = host::writePng(temp, bitmap, W, H, bpp, !topDown, error);
      }
      if (!ok) {
        ::unlink(temp.c_str());
        error = name + ": cannot write the PNG picture (" + error + ")";
        return false;
      }
      // Remembered only once the picture is complete; a failed one has already been unlinked
      // above. The list grows by one entry per frame and is renamed as a whole in commit().
      pending_.push_back({temp, name});
      return true;
    }
    FILE* f = kind == OutKind::RawStdout ? stdout : rawFile_;
    if (kind == OutKind::Y4m) return writeY4mFrame(f, bitmap, W, H, pitch, topDown, error);
    const size_t rowBytes = size_t(W) * bpp;
    row_.resize(rowBytes);
    for (int y = 0; y < H; ++y) {
      // Raw output runs from top to bottom, so a bottom-up bitmap is read from its last row: with
      // H = 540, output row 0 is bitmap row 539.
      const uint8_t* src = bitmap + size_t(topDown ? y : H - 1 - y) * pitch;
      const uint8_t* out = src;
      // The bitmap holds B, G, R, so the outer two bytes change places. The BGRA and YUY2 forms
      // match the bitmap's own byte order and are written straight from it; writing rowBytes
      // rather than pitch drops the padding.
      if (raw == RawForm::Rgb) {
        for (int x = 0; x < W; ++x) {
          row_[3 * x + 0] = src[3 * x + 2];
          row_[3 * x + 1] = src[3 * x + 1];
          row_[3 * x + 2] = src[3 * x + 0];
        }
        out = row_.data();
      }
      if (std::fwrite(out, 1, rowBytes, f) != rowBytes) {
        error = (kind == OutKind::RawStdout ? std::string("standard output") : target) +
                ": write failed: " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  // Makes the output final. Raw and y4m files are flushed to disk before the rename, so that the
  // final name does not appear on a file whose data is still unwritten. A failure leaves the
  // remaining temporary names in place for discard().
  bool commit(std::string& error) {
    if (kind == OutKind::RawStdout) {
      if (std::fflush(stdout) != 0) {
        error = std::string("standard output: write failed: ") + std::strerror(errno);
        return false;
      }
      return true;
    }
    if (rawFile_) {
      const bool ok = std::fflush(rawFile_) == 0 && ::fsync(fileno(rawFile_)) == 0;
      const bool closed = std::fclose(rawFile_) == 0;
      // Cleared before the results are examined, because fclose releases the stream even when it
      // fails and discard() must not close it a second time.
      rawFile_ = nullptr;
      if (!ok || !closed) {
        error = target + ": write failed: " + std::strerror(errno);
        return false;
      }
      if (::rename(tempRaw_.c_str(), target.c_str()) != 0) {
        error = target + ": cannot rename the finished output: " + std::strerror(errno);
        return false;
      }
      tempRaw_.clear();
    }
    // Done before the first picture is renamed: if a later rename fails, discard() must leave the
    // folder that already holds finished pictures.
    createdFolders_.clear();  // they hold the output now
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (::rename(pending_[i].first.c_str(), pending_[i].second.c_str()) != 0) {
        error = pending_[i].second + ": cannot rename the finished picture: " + std::strerror(errno);
        // Forgets the pictures already renamed and keeps the failed one and those after it. If the
        // third of five fails, i is 2, two stay under their final names and three temporary files
        // are unlinked.
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(i));
        return false;
      }
    }
    pending_.clear();
    return true;
  }

  // Works from any state and may be called again, since each thing released is also forgotten.
  // Files go before folders, because a folder has to be empty to be removed.
  void discard() {
    if (rawFile_) std::fclose(rawFile_);
    rawFile_ = nullptr;
    if (!tempRaw_.empty()) ::unlink(tempRaw_.c_str());
    tempRaw_.clear();
    for (const auto& p : pending_) ::unlink(p.first.c_str());
    pending_.clear();
    host::removeFolders(createdFolders_);
    createdFolders_.clear();
  }

 private:
  // One YUY2 picture as a y4m frame: "FRAME", then the Y, Cb and Cr planes (4:2:2), rows top to bottom.
  bool writeY4mFrame(FILE* f, const uint8_t* bitmap, int W, int H, size_t pitch, bool topDown, std::string& error) {
    // For an even width the three planes fill this exactly. At 1920x1080 Y takes 2073600 bytes, U
    // starts there, V starts at 3110400 and the total is 4147200.
    planes_.resize(size_t(W) * H * 2);
    uint8_t* Y = planes_.data();
    uint8_t* U = Y + size_t(W) * H;
    uint8_t* V = U + size_t(W / 2) * H;
    for (int y = 0; y < H; ++y) {
      const uint8_t* src = bitmap + size_t(topDown ? y : H - 1 - y) * pitch;
      // Four bytes of YUY2 are Y, U, Y, V and cover two pixels, so x counts pairs: each gives two
      // luma samples and one of each chroma. The input must be 16-bit, which runDecode ensures by
      // fixing the depth for y4m.
      for (int x = 0; x < W / 2; ++x) {
        Y[size_t(y) * W + 2 * x] = src[4 * x];
        U[size_t(y) * (W / 2) + x] = src[4 * x + 1];
        Y[size_t(y) * W + 2 * x + 1] = src[4 * x + 2];
        V[size_t(y) * (W / 2) + x] = src[4 * x + 3];
      }
    }
    if (std::fputs("FRAME\n", f) < 0 || std::fwrite(planes_.data(), 1, planes_.size(), f) != planes_.size()) {
      error = target + ": write failed: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Video-range BT.709 YUY2 to 24-bit B, G, R rows (same row order), for PNG pictures.
  void yuy2ToBgr(const uint8_t* src, int W, int H, size_t pitch) {
    const size_t outPitch = (size_t(W) * 3 + 3) & ~size_t(3);
    rgb_.assign(outPitch * H, 0);
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < H; ++y) {
      const uint8_t* s = src + size_t(y) * pitch;
      uint8_t* d = rgb_.data() + size_t(y) * outPitch;
      for (int x = 0; x < W; ++x) {
        // Both pixels of a pair share their chroma, so x is rounded down to even. Pixel 5 takes
        // its luma from byte 10 and the U and V of pixel 4 from bytes 9 and 11.
        const int pair = x & ~1;
        const int Y = s[2 * x] - 16, U = s[2 * pair + 1] - 128, V = s[2 * pair + 3] - 128;
        // Fixed point with 2^16 scale: 255/219, and the BT.709 chroma factors at 255/224.
        const int yy = 76309 * Y;
        // Adding 32768, half of the scale, rounds to nearest. With neutral chroma, Y = 235 gives
        // 219 * 76309 and comes out as 255, and Y = 16 gives 0. Values outside video range or with
        // strong chroma can leave 0..255, hence the clamp.
        d[3 * x + 2] = clamp((yy + 117489 * V + 32768) >> 16);
        d[3 * x + 1] = clamp((yy - 13975 * U - 34925 * V + 32768) >> 16);
        d[3 * x + 0] = clamp((yy + 138438 * U + 32768) >> 16);
      }
    }
  }

  // Open from begin() to commit() or discard() for file outputs, and null for pictures and
  // standard output.
  FILE* rawFile_ = nullptr;
  std::string tempRaw_;
  // Temporary name first, final name second, in the order the pictures were written.
  std::vector<std::pair<std::string, std::string>> pending_;
  // Working buffers kept between frames so that they are not allocated again for each picture.
  std::vector<uint8_t> rgb_, row_, planes_;
  // Folders that begin() had to make. They are removed on failure, and the list is emptied once
  // they are to stay.
  std::vector<std::string> createdFolders_;
};

// ---- Options --------------------------------------------------------------------

struct Options {
  std::string input, output;
  // Negative means that no level was asked for, so the stored level and auto quality setting are
  // left as they are.
  int level = -1;  // SettingsText field, -1 = stored
  int depth = 0;   // 0 = from the output, else 16/24/32
  bool topDown = false;
  int width = 0, height = 0, scale = 0;
  int first = 0, last = -1;  // frames [first, last); last -1 = to the end
  bool burnTimecode = false, burnFile = false, mark = false;
  int threads = 0;
  bool codedSize = false;
  host::ProgressMode progress = host::ProgressMode::kAuto;
};

// Accepts a whole decimal number and nothing after it: "12x", the empty string and values outside
// int all fail. v is changed only on success, so a default set by the caller survives a failure.
bool parseInt(const char* s, int& v) {
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (errno || end == s || *end || x < INT_MIN || x > INT_MAX) return false;
  v = int(x);
  return true;
}

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. It takes the argument whatever it looks like: "--level --mark" is refused as a
    // level named "--mark".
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
    } else if (a == "--top-down") {
      o.topDown = true;
    } else if (a == "--size") {
      const char* v = value("--size");
      if (!v) return false;
      int w = 0, h = 0;
      char x = 0, extra = 0;
      // Exactly three conversions must succeed. "960x540" gives three, "960" gives one, and
      // "960x540p" gives four because the last %c catches the extra character. The upper limit
      // keeps the later size arithmetic in bounds.
      if (std::sscanf(v, "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
          w > 16384 || h > 16384)
        return error = std::string("--size takes WxH, such as 960x540, not '") + v + "'", false;
      o.width = w, o.height = h;
    } else if (a == "--scale") {
      const char* v = value("--scale");
      if (!v) return false;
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
      // The end is exclusive and must lie beyond the start: "10:20" is ten frames, "10:" runs to
      // the end, ":5" starts at 0 and "5:5" is refused as empty. A plain "10" is refused too,
      // since the colon is required.
      if (colon == std::string::npos || (!from.empty() && !parseInt(from.c_str(), a0)) ||
          (!to.empty() && !parseInt(to.c_str(), b0)) || a0 < 0 || (b0 != -1 && b0 <= a0))
        return error = "--frames takes A:B with 0 <= A < B (A: and :B are open), not '" + s + "'", false;
      o.first = a0, o.last = b0;
    } else if (a == "--burn") {
      const char* v = value("--burn");
      if (!v) return false;
      std::string s = v;
      size_t start = 0;
      // The test is <= so that an empty last item is still examined and refused: in "timecode,"
      // start becomes 9, the length of the text. "timecode,file" sets both flags and leaves
      // through the break. Repeated options add up, since flags are only set here.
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
      // A lone "-" does not come here; it counts as a positional argument and names standard
      // output.
      return error = "unknown option '" + a + "' (see tessaron decode --help)", false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return error = "decode takes INPUT and OUTPUT (see tessaron decode --help)", false;
  // --scale and --coded-size may be combined, because the scale then divides the coded width.
  // --size gives the final size outright and leaves nothing for the other two to do.
  if (o.scale && o.width) return error = "--size and --scale exclude each other", false;
  if (o.codedSize && o.width) return error = "--size and --coded-size exclude each other", false;
  o.input = positional[0];
  o.output = positional[1];
  return true;
}

// Keeps the first n processors of the process's affinity mask.
bool limitProcessors(int n, std::string& error) {
  // Works within the mask the process already has, keeping the lowest-numbered processors. If
  // fewer than n are allowed, all of them are kept and this is not an error. Threads started later
  // inherit the mask, so it is set before the codec is loaded.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    error = std::string("cannot read the processor affinity: ") + std::strerror(errno);
    return false;
  }
  cpu_set_t keep;
  CPU_ZERO(&keep);
  int kept = 0;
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

// A negative height is how a bitmap header says top-down, but the image size is computed from the
// positive one. For 960x540 at 24 bits a row is 2880 bytes and biSizeImage 1555200, which is also
// what runDecode allocates from.
BITMAPINFOHEADER outputHeader(int W, int H, int depth, bool topDown) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = W;
  b.biHeight = topDown ? -H : H;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(depth);
  b.biCompression = depth == 16 ? FOURCC_YUY2 : BI_RGB;
  b.biSizeImage = uint32_t(((size_t(W) * (depth / 8) + 3) & ~size_t(3)) * size_t(H));
  return b;
}

// ---- The command ------------------------------------------------------------------

int runDecode(int argc, char** argv) {
  Options o;
  std::string error;
  // The run goes from the output form to the settings, the input, the first frame, the negotiation
  // and then the loop. Most refusals come before out.begin(), so they leave no output behind.
  if (!parseOptions(argc, argv, o, error)) return host::fail(host::kUsage, error);

  // Output form.
  Output out;
  const std::string& target = o.output;
  struct stat st {};
  // The tests run from the most specific name to the least. A known raw or y4m ending wins over a
  // percent sign, and a percent sign over an existing folder. --depth is settled along the way,
  // because some forms allow just one.
  if (target == "-") {
    out.kind = OutKind::RawStdout;
    if (!o.depth) o.depth = 24;
    out.raw = o.depth == 16 ? RawForm::Yuy2 : o.depth == 32 ? RawForm::Bgra : RawForm::Rgb;
  } else if (endsWith(target, ".rgb") || endsWith(target, ".bgra") || endsWith(target, ".yuy2")) {
    out.kind = OutKind::RawFile;
    const int implied = endsWith(target, ".rgb") ? 24 : endsWith(target, ".bgra") ? 32 : 16;
    if (o.depth && o.depth != implied)
      return host::fail(host::kUsage, target + ": this raw form holds " + std::to_string(implied) +
                                          "-bit pixels, not the " + std::to_string(o.depth) + " of --depth");
    o.depth = implied;
    out.raw = implied == 16 ? RawForm::Yuy2 : implied == 32 ? RawForm::Bgra : RawForm::Rgb;
  } else if (endsWith(target, ".y4m")) {
    out.kind = OutKind::Y4m;
    if (o.depth && o.depth != 16)
      return host::fail(host::kUsage, target + ": a y4m file holds 4:2:2 pictures (the codec's YUY2), not the " +
                                          std::to_string(o.depth) + "-bit RGB of --depth");
    o.depth = 16;
  } else if (target.find('%') != std::string::npos) {
    if (!validPattern(target))
      return host::fail(host::kUsage, target + ": a picture pattern holds one number such as %05d");
    out.kind = OutKind::PngSequence;
  } else if (!target.empty() && (target.back() == '/' || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
    // Trailing slashes are removed so that "out//" gives "out/%05d.png"; a lone "/" is kept.
    std::string dir = target;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    out.kind = OutKind::PngSequence;
    out.target = dir + "/%05d.png";
  } else if (endsWith(target, ".png")) {
    out.kind = OutKind::PngSingle;
  } else {
    return host::fail(host::kUsage, target + ": OUTPUT is a folder, a .png name or pattern, a .y4m, .rgb, .bgra "
                                             "or .yuy2 file, or - (see tessaron decode --help)");
  }
  if (out.target.empty()) out.target = target;
  if (!o.depth) o.depth = 24;

  // Settings for the codec, before it loads: a private registry file.
  host::SettingsText settings;
  // Starts from the stored settings and changes what the options name. The burn and mark options
  // can switch a flag on but not off, so one already set in the stored settings stays set without
  // the option.
  settings.parse(host::storedSettingsText());
  if (o.level >= 0) {
    settings.setLevel(o.level);
    // With auto quality left on, the level asked for would not be the one setting in charge of the
    // fidelity.
    settings.flag[host::SettingsText::kAutoQuality] = 0;
  }
  if (o.burnTimecode) settings.flag[host::SettingsText::kBurnTimecode] = 1;
  if (o.burnFile) settings.flag[host::SettingsText::kBurnSourceFile] = 1;
  if (o.mark) settings.flag[host::SettingsText::kMarkFidelity] = 1;
  // Must come before the codec is loaded, so that it finds the private registry file and not the
  // user's own.
  if (!host::usePrivateSettings(settings, error)) return host::fail(host::kOutputFailed, error);
  if (o.threads && !limitProcessors(o.threads, error)) return host::fail(host::kUsage, error);

  // Input.
  std::unique_ptr<host::FrameSource> source;
  host::Codec codec;
  DifSource* dif = nullptr;
  // The readers are chosen by content, not by file name. MXF clips are opened through the codec,
  // so that branch loads it early; the other inputs wait for the load further down.
  if (isMxf(o.input)) {
    if (!codec.load(error)) return host::fail(host::kRefused, error);
    source = host::openMxfSource(codec, o.input, error);
  } else if (startsWith(o.input, "TSRR", 4)) {
    source = RecordSource::open(o.input, error);
  } else if (startsWith(o.input, "RIFF", 4)) {
    source = host::openAvSource(o.input, error);
  } else {
    auto d = DifSource::open(o.input, error);
    // Kept beside the general pointer because seekFrame belongs to DifSource alone. It is null
    // when the file was not a DIF stream, even if libavformat opens it below.
    dif = d.get();
    source = std::move(d);
    // Not a DIF stream: another container libavformat reads (MOV, MKV, ...)?
    if (!source && ::access(o.input.c_str(), R_OK) == 0 && host::isAvVideoFile(o.input)) {
      std::string avError;
      source = host::openAvSource(o.input, avError);
      // The message left by the DIF attempt has to go when the second reader succeeds: the loops
      // below treat any text in error as a read failure, so a leftover one would turn the normal
      // end of the input into an error.
      error = source ? std::string() : avError;
    }
  }
  if (!source) return host::fail(host::kBadInput, error);
  if (!codec.load(error)) return host::fail(host::kRefused, error);

  // Frames to decode.
  const int available = source->frameCount();
  // Stays -1 when the source cannot tell its length. Otherwise the range is cut to what exists:
  // --frames 10:20 on a 15-frame input gives 5, and a start beyond the end gives 0.
  int expected = -1;
  if (available >= 0) {
    const int end = o.last < 0 ? available : std::min(o.last, available);
    expected = std::max(0, end - o.first);
  }
  // Refused early when the count is known; for a source without a count the decode loop makes the
  // same check at the second frame.
  if (out.kind == OutKind::PngSingle && expected > 1)
    return host::fail(host::kUsage, target + ": one PNG picture holds one frame; the input gives " +
                                        std::to_string(expected) + " (use --frames or a pattern such as out/%05d.png)");

  std::vector<uint8_t> frame;
  int sourceHeight = 0;
  int number = 0;
  // A DIF stream jumps straight to the first frame. For other sources number stays 0 and the loop
  // below reads and drops the frames before it.
  if (dif && o.first > 0) {
    if (!dif->seekFrame(o.first)) return host::fail(host::kBadInput, o.input + ": cannot seek to frame " +
                                                                         std::to_string(o.first));
    number = o.first;
  }
  for (; number < o.first; ++number)
    if (!source->next(frame, sourceHeight, error))
      return host::fail(host::kBadInput, error.empty() ? o.input + ": has fewer than " + std::to_string(o.first + 1) +
                                                             " frames"
                                                       : error);
  if (!source->next(frame, sourceHeight, error))
    return host::fail(host::kBadInput, error.empty() ? o.input + ": holds no frame at " + std::to_string(o.first)
                                                     : error);

  // Geometry from the first frame.
  int formatIndex = 0;
  // The leading bytes of a ReferenceRecord are equal and no larger than 31; the low four bits are
  // the format, so 0x12 three times gives format 2. Other data is judged as a DIF frame, with the
  // source's line count as a fallback.
  if (frame.size() >= 3 && frame[0] == frame[1] && frame[1] == frame[2] && frame[0] >= 1 && frame[0] <= 31)
    formatIndex = frame[0] & 0x0F;  // a ReferenceRecord names its format
  else
    formatIndex = formatOfHeader(frame.data(), frame.size(), sourceHeight);
  const FrameFormat* fmt = formatByIndex(formatIndex);
  if (!fmt) return host::fail(host::kBadInput, o.input + ": the first frame is not a DVCPRO HD frame");

  // At the coded size the codec is told the source is as wide as the frames' lines.
  const int sourceWidth = o.codedSize ? codedWidthOf(fmt->index) : fmt->width;
  // The size comes from the frames and is then divided by --scale or replaced by --size. With
  // --coded-size and --scale 2, a 1080/60 input gives 640x540. Whether the codec accepts the
  // result is left to the query below.
  int W = sourceWidth, H = fmt->height;
  if (o.scale) W /= o.scale, H /= o.scale;
  if (o.width) W = o.width, H = o.height;

  BITMAPINFOHEADER src{};
  src.biSize = sizeof src;
  src.biWidth = sourceWidth;
  src.biHeight = fmt->height;
  src.biPlanes = 1;
  src.biBitCount = 24;
  // The FourCC follows from the data: bytes that start with a DIF header block are offered as DV
  // video, and the rest as records.
  src.biCompression = formatOfHeader(frame.data(), frame.size(), fmt->height) ? FOURCC_dvh1 : FOURCC_TSRN;
  src.biSizeImage = uint32_t(frame.size());
  BITMAPINFOHEADER dst = outputHeader(W, H, o.depth, o.topDown);

  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // Closes the instance on every return from here on. It is declared after codec, so it runs
  // before the codec object is destroyed.
  const host::InstanceCloser closer{codec, id};

  // Hand over the settings as state too (a version 4 text in 256 bytes).
  {
    char state[256] = {};
    const std::string text = settings.format();
    // Copies at most 255 bytes into the zeroed buffer, so the text stays terminated.
    std::memcpy(state, text.data(), std::min(text.size(), sizeof state - 1));
    codec.send(id, ICM_SETSTATE, intptr_t(state), sizeof state);
  }

  std::vector<uint8_t> picture(dst.biSizeImage + 16);
  ICDECOMPRESSEX dx{};
  // dx points at the local headers instead of holding copies, so they must live as long as the
  // decoding, and a change to src in the loop is seen through dx.
  dx.lpbiSrc = &src;
  dx.lpbiDst = &dst;
  dx.dxDst = W, dx.dyDst = H, dx.dxSrc = sourceWidth, dx.dySrc = fmt->height;

  auto query = [&] { return codec.send(id, ICM_DECOMPRESS_QUERY, intptr_t(&src), intptr_t(&dst)); };
  intptr_t answer = query();
  // Asked first without the extra frame, which is played only if YUY2 is refused. Its picture is
  // overwritten later and its result is not examined, since the second query decides. The first
  // frame is then decoded again in the loop.
  if (answer != ICERR_OK && o.depth == 16) {
    // The codec keeps demanding the output kind of the last frame it delivered:
    // one frame played into YUY2 makes it offer YUY2.
    dx.lpSrc = frame.data();
    dx.lpDst = picture.data();
    codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
    codec.send(id, ICM_DECOMPRESSEX_END);
    answer = query();
  }
  const std::string formText = std::to_string(W) + "x" + std::to_string(H) + " " + std::to_string(o.depth) +
                               "-bit" + (o.topDown ? " top-down" : "");
  if (answer != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec refuses the output " + formText + " for " +
                                          std::to_string(sourceWidth) + "x" + std::to_string(fmt->height) +
                                          " frames (it gives full, half and quarter size)");
  if (codec.send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx) != ICERR_OK)
    return host::fail(host::kRefused, o.input + ": the codec refused to begin decoding into " + formText);
  if (out.kind == OutKind::Y4m) {
    // Square pixels at the display size; the coded size's are 16:9 of the picture's shape.
    const int aspectX = 16 * H, aspectY = 9 * W;
    const int g = std::gcd(aspectX, aspectY);
    // Must be complete before out.begin(), which writes it at the start of the file. Records that
    // do not start with a DIF header have no field order to read and are marked top field first.
    out.y4mHeader = "YUV4MPEG2 W" + std::to_string(W) + " H" + std::to_string(H) + " F" + y4mRateOf(fmt->index) +
                    " " + (formatOfHeader(frame.data(), frame.size(), fmt->height) ? y4mInterlacingOf(fmt->index, frame) : "It") +
                    " A" + std::to_string(aspectX / g) + ":" + std::to_string(aspectY / g) + " C422\n";
  }
  // Folders and files are created only now, after the codec has agreed to the output. Decoding has
  // begun by this point, so a failure has to send the matching end message.
  if (!out.begin(error)) {
    codec.send(id, ICM_DECOMPRESSEX_END);
    return host::fail(host::kOutputFailed, error);
  }

  const auto t0 = std::chrono::steady_clock::now();
  host::Progress progress(o.progress, "decode", expected);
  int decoded = 0;
  int rc = host::kDone;
  for (;;) {
    // Set again for each frame: records and container packets can differ in size, and next() may
    // move the vector's storage when it resizes it.
    src.biSizeImage = uint32_t(frame.size());
    dx.lpSrc = frame.data();
    dx.lpDst = picture.data();
    codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
    // Reached for a second frame when the length was not known beforehand. The first picture is
    // still under its temporary name and is removed on return.
    if (out.kind == OutKind::PngSingle && decoded == 1) {
      rc = host::fail(host::kUsage, target + ": one PNG picture holds one frame; the input gives more");
      break;
    }
    // number counts in the input, not in the output, so --frames 10:12 writes 00010.png and
    // 00011.png.
    if (!out.write(number, picture.data(), W, H, o.depth, o.topDown, error)) {
      rc = host::fail(host::kOutputFailed, error);
      break;
    }
    ++decoded;
    ++number;
    progress.frameDone();
    // Leaves before reading on, so a damaged frame just after the requested range does not fail
    // the decode.
    if (o.last >= 0 && number >= o.last) break;
    if (!source->next(frame, sourceHeight, error)) {
      // An empty error is the normal end of the input, even if that comes before the end of
      // --frames. With a message the whole decode fails, and the pictures already made are
      // discarded.
      if (!error.empty()) rc = host::fail(host::kBadInput, error);
      break;
    }
  }
  // Sent once for every way out of the loop, to pair with the begin message, and before the output
  // is made final.
  codec.send(id, ICM_DECOMPRESSEX_END);
  progress.end();
  // Returning without commit() lets the destructor of out remove what was written. Frames already
  // sent to standard output cannot be taken back.
  if (rc != host::kDone) return rc;
  if (!out.commit(error)) return host::fail(host::kOutputFailed, error);
  if (o.progress == host::ProgressMode::kQuiet) return host::kDone;

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Goes to standard error because standard output may be carrying the frames. The time includes
  // the reading, the writing and the commit.
  std::fprintf(stderr, "tessaron: decoded %d frame%s of %s into %s %s in %.2f s (%.1f fps)\n", decoded,
               decoded == 1 ? "" : "s", o.input.c_str(), formText.c_str(),
               out.kind == OutKind::RawStdout ? "standard output" : target.c_str(), seconds,
               seconds > 0 ? decoded / seconds : 0.0);
  return host::kDone;
}

const host::CommandRegistrar registrar({"decode", "play DVCPRO HD frames back to PNG pictures, y4m or raw frames",
                                        kUsage, runDecode});

}  // namespace
