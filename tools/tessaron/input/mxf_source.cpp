// tessaron host: P2 MXF clips as a frame source for `tessaron decode`, and the
// host's own small KLV walk over clip files.
//
// The codec's open message (0x3FF6) reports a clip's duration, picture height
// and FormatIndex; its frame read message keeps the frame to itself, so the
// host reads the clip-wrapped DV-DIF essence on its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "p2clip.h"

namespace host {

namespace {

using Label = uint8_t[16];
// The walk matches these keys on all 16 bytes. The two descriptor keys differ only in byte 14, the
// two essence keys only in bytes 12 and 14, so a shortened compare would mix up picture and sound.
constexpr Label kPicture = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
constexpr Label kSound = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
constexpr Label kDvEssence = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
constexpr Label kSoundEssence = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};
// Upper bound on what is read into memory on the word of a length field. It covers the descriptors
// in walkClip and the first pack of the file in mxfKind.
constexpr size_t kLargestDescriptor = 65536;

// Closes the file on every return path of walkClip and mxfKind. f is null when the open failed, so
// test it before use. A copy would close the same FILE twice, so pass it by reference if at all.
struct File {
  FILE* f = nullptr;
  explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// Callers pass at most 8 bytes; with more, the leading ones would be shifted out of the result.
uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// A BER length; false when it is cut off or longer than 8 bytes.
bool readLength(FILE* f, uint64_t& length) {
  // A first byte below 0x80 is the length itself; otherwise its low seven bits count the length
  // bytes that follow. 83 00 01 00 gives n = 3 and length 256, while 80 gives n = 0 and is
  // refused.
  int first = std::fgetc(f);
  if (first == EOF) return false;
  if (first < 0x80) {
    length = uint64_t(first);
    return true;
  }
  size_t n = size_t(first & 0x7F);
  uint8_t bytes[8];
  if (n == 0 || n > 8 || std::fread(bytes, 1, n, f) != n) return false;
  length = bigEndian(bytes, n);
  return true;
}

// Walks the descriptor's local set: a 2-byte tag, a 2-byte size, then the value. Unknown tags are
// stepped over by their size, and an item that claims more than is left ends the walk, keeping the
// fields already filled.
void readItems(const std::vector<uint8_t>& set, ClipLayout& c) {
  for (size_t pos = 0; pos + 4 <= set.size();) {
    const unsigned tag = unsigned(bigEndian(&set[pos], 2));
    const size_t n = size_t(bigEndian(&set[pos + 2], 2));
    pos += 4;
    if (n > set.size() - pos) break;
    const uint8_t* v = &set[pos];
    // The i-th 32-bit number of the value, or 0 when the item is too short to hold it, so a short
    // item never reads into its neighbour.
    auto word = [&](size_t i) { return n >= 4 * (i + 1) ? uint32_t(bigEndian(v + 4 * i, 4)) : 0u; };
    switch (tag) {
      case 0x3001:
        c.rateNumerator = word(0), c.rateDenominator = word(1);
        break;
      case 0x3002:
        if (n == 8) c.duration = bigEndian(v, 8), c.haveDuration = true;
        break;
      case 0x3203:
        c.storedWidth = word(0);
        break;
      case 0x3202:
        c.storedHeight = word(0);
        break;
      case 0x320E:
        c.aspectNumerator = word(0), c.aspectDenominator = word(1);
        break;
      case 0x3D03:
        // The rate is stored as a fraction: 48000 over 1 gives 48000. A zero or absent denominator
        // gives 0 in place of a division by zero.
        c.audioSamplingRate = word(1) ? word(0) / word(1) : 0;
        break;
      case 0x3D07:
        c.channelCount = word(0);
        break;
      case 0x3D01:
        c.quantizationBits = word(0);
        break;
      default:
        break;
    }
    pos += n;
  }
}

// Reads each frame by its position, start_ + frameBytes_ * index_, so nothing depends on where the
// previous read left the file. It takes over the FILE it is given and closes it. frames_ is what
// the file really holds, duration_ what the clip claims.
class MxfSource : public FrameSource {
 public:
  MxfSource(FILE* f, std::string path, int64_t start, uint64_t frameBytes, int frames, uint64_t duration, int height)
      : f_(f), path_(std::move(path)), start_(start), frameBytes_(frameBytes), frames_(frames), duration_(duration),
        height_(height) {}
  ~MxfSource() override { std::fclose(f_); }
  bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) override {
    // The end of a whole clip leaves error untouched; only a shortfall against the claimed
    // duration sets it, after all frames present have been handed out.
    if (index_ >= frames_) {
      // A clip whose file ends before its duration is damaged, as a container that ends early.
      if (uint64_t(frames_) < duration_)
        error = path_ + ": ends after " + std::to_string(frames_) + " of its " + std::to_string(duration_) + " frames";
      return false;
    }
    frame.resize(frameBytes_);
    if (fseeko(f_, off_t(start_ + int64_t(frameBytes_) * index_), SEEK_SET) != 0 ||
        std::fread(frame.data(), 1, frameBytes_, f_) != frameBytes_) {
      error = "frame " + std::to_string(index_) + " of the clip cannot be read";
      return false;
    }
    // Advanced only after a full read, so a failed call leaves the index on the frame that failed.
    ++index_;
    sourceHeight = height_;
    return true;
  }
  int frameCount() const override { return frames_; }

 private:
  FILE* f_;
  std::string path_;
  int64_t start_;
  uint64_t frameBytes_;
  int frames_;
  uint64_t duration_;
  int height_, index_ = 0;
};

}  // namespace

// Returns 0 for every index outside 1 to 4, including the SD formats that formatName knows. No
// real frame has that size, so callers can compare against it directly.
uint32_t dvcproHdFrameBytes(int formatIndex) {
  static const uint32_t bytes[5] = {0, 480000, 240000, 576000, 288000};
  return formatIndex >= 1 && formatIndex <= 4 ? bytes[formatIndex] : 0;
}

const char* formatName(int formatIndex) {
  static const char* names[9] = {"none",        "1080/60",     "720/60",      "1080/50",    "720/50",
                                 "480/60 (SD)", "576/50 (SD)", "576/50 (SD)", "480/60 (SD)"};
  return formatIndex >= 0 && formatIndex <= 8 ? names[formatIndex] : "unknown";
}

int difFrameFormat(const uint8_t* frame, size_t available, uint64_t frameBytesHint) {
  // The first block of a frame is the header block of DIF sequence 0.
  if (available < 80 || (frame[0] & 0xE0) != 0 || (frame[1] & 0xF0) != 0 || frame[2] != 0) return 0;
  // Byte 451 carries both answers. 0x34 has source type 0x14 and bit 5 set, giving 1 + 2 + 0 = 3
  // (1080/50); 0x18 has the other type and bit 5 clear, giving 1 + 0 + 1 = 2 (720/60).
  if (available > 451 && frame[448] == 0x60) {
    const int sourceType = frame[451] & 0x1F;
    if (sourceType != 0x14 && sourceType != 0x18) return 0;  // not DVCPRO HD
    return 1 + 2 * ((frame[451] >> 5) & 1) + (sourceType == 0x18 ? 1 : 0);
  }
  // Without the pack, the frame size picks the format and the header's 50/60 bit must agree with
  // it. 576000 with the bit set is 3; the same size with the bit clear is 0.
  const bool fifty = (frame[3] & 0x80) != 0;
  for (int f = 1; f <= 4; ++f)
    if (dvcproHdFrameBytes(f) == frameBytesHint && (f >= 3) == fifty) return f;
  return 0;
}

// Steps from item to item, filling the layout from the descriptors it passes, and stops at the
// first essence element, so descriptors behind the essence are not seen. On failure c may be
// partly filled; openMxfSource relies on otherEssence then.
bool walkClip(const std::string& path, ClipLayout& c, std::string& error) {
  c = ClipLayout{};
  File file(path);
  if (!file.f) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  FILE* f = file.f;
  if (fseeko(f, 0, SEEK_END) == 0) c.fileBytes = int64_t(ftello(f));
  fseeko(f, 0, SEEK_SET);
  for (;;) {
    uint8_t key[16];
    uint64_t length = 0;
    if (std::fread(key, 1, 16, f) != 16 || key[0] != 0x06 || key[1] != 0x0E || key[2] != 0x2B ||
        key[3] != 0x34) {
      error = path + ": no essence element found";
      return false;
    }
    if (!readLength(f, length)) {
      error = path + ": damaged KLV length";
      return false;
    }
    // Offset of the value's first byte, behind key and length. Both the skip to the next item and
    // essenceStart are counted from here.
    const int64_t here = int64_t(ftello(f));
    const bool essence = !std::memcmp(key, kDvEssence, 16) || !std::memcmp(key, kSoundEssence, 16);
    // Byte 7 and the last four bytes are left out of the compare, so other element kinds and track
    // numbers match too.
    if (!essence && !std::memcmp(key, kDvEssence, 7) && !std::memcmp(key + 8, kDvEssence + 8, 4)) {
      // An essence element of the generic container, not the P2 clip's.
      c.otherEssence = true;
      error = path + ": no P2 essence (" + mxfKind(path).text() + ")";
      return false;
    }
    // Essence is exempt from this check: a clip that was cut off must still open, and
    // openMxfSource counts the frames really present.
    if (!essence && length > uint64_t(c.fileBytes - here)) {
      error = path + ": an item runs past the end of the file";
      return false;
    }
    const bool picture = !std::memcmp(key, kPicture, 16), sound = !std::memcmp(key, kSound, 16);
    if (picture || sound) {
      if (length > kLargestDescriptor) {
        error = path + ": descriptor too large";
        return false;
      }
      std::vector<uint8_t> set(length);
      if (std::fread(set.data(), 1, length, f) != length) {
        error = path + ": descriptor cut off";
        return false;
      }
      readItems(set, c);
      c.haveDescriptor = true;
      c.audio = c.audio || sound;
      // No seek is needed, as reading the descriptor has left the file at the next key.
      continue;
    }
    if (essence) {
      c.audio = c.audio || !std::memcmp(key, kSoundEssence, 16);
      c.haveEssence = true;
      c.essenceStart = here;
      // The length as declared, which may exceed what the file holds.
      c.essenceLength = length;
      return true;
    }
    if (fseeko(f, off_t(here + int64_t(length)), SEEK_SET) != 0) {
      error = path + ": damaged KLV item";
      return false;
    }
  }
}

// Used to word error messages, so it never fails: whatever cannot be read keeps its "unknown"
// text. The minimum of 88 bytes covers the pattern label at 64 and the two counts at 80 and 84.
MxfKind mxfKind(const std::string& path) {
  MxfKind kind{"of an unknown pattern", "essence of an unknown kind"};
  File file(path);
  uint8_t key[16];
  uint64_t length = 0;
  if (!file.f || std::fread(key, 1, 16, file.f) != 16 || !readLength(file.f, length) || length < 88 ||
      length > kLargestDescriptor)
    return kind;
  std::vector<uint8_t> pack(length);
  if (std::fread(pack.data(), 1, length, file.f) != length) return kind;
  // Operational pattern label at 64: item and package complexity in its bytes 12
  // and 13 (1a .. 3c), or 0x10 for OP-Atom.
  const uint8_t* op = &pack[64];
  // Bytes 1 and 1 give "OP1a", 2 and 3 give "OP2c".
  if (op[12] == 0x10)
    kind.pattern = "OP-Atom";
  else if (op[12] >= 1 && op[12] <= 3 && op[13] >= 1 && op[13] <= 3)
    kind.pattern = std::string("OP") + char('0' + op[12]) + char('a' + op[13] - 1);
  // The first essence container label of the batch after it: the generic
  // container's mapping kind in byte 13 (2 DV-DIF, 6 AES3 ...), the wrapping in byte 15.
  if (bigEndian(&pack[80], 4) >= 1 && bigEndian(&pack[84], 4) == 16 && length >= 104) {
    // The length of 104 tested above is 88 plus the 16 bytes of this label.
    const uint8_t* label = &pack[88];
    const char* wrapping = label[15] == 1 ? "frame-wrapped " : label[15] == 2 ? "clip-wrapped " : "";
    const char* mapping = label[13] == 2 ? "DV-DIF" : label[13] == 6 ? "AES3 sound" : nullptr;
    char other[64];
    std::snprintf(other, sizeof other, "essence of mapping 0x%02X", label[13]);
    kind.essence = std::string(wrapping) + (mapping ? mapping : other);
  }
  return kind;
}

// Tries the host's own walk first, then asks the codec, and only then works out frame size and
// count. A file with generic container essence goes to libavformat instead; any other failed walk
// is final.
std::unique_ptr<FrameSource> openMxfSource(Codec& codec, const std::string& path, std::string& error) {
  ClipLayout c;
  if (!walkClip(path, c, error)) {
    if (!c.otherEssence) return nullptr;
    // Any other MXF: its video packets through libavformat.
    std::string why;
    if (auto s = openAvSource(path, why)) {
      // walkClip has already set error, and a source that opened must not come with one.
      error.clear();
      return s;
    }
    error = why + " (" + mxfKind(path).text() + ")";
    return nullptr;
  }
  if (c.audio) {
    error = path + ": an audio clip holds no pictures";
    return nullptr;
  }
  if (!c.haveDuration || c.duration == 0) {
    error = path + ": the clip gives no duration";
    return nullptr;
  }
  // Zeroed first, so a codec that fills in nothing leaves durationLow at 0 and the clip is refused
  // below.
  tsr::vfw::MxfClipInfo info{};
  codec.send(0, tsr::vfw::TSR_MXF_OPEN, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&info));
  if (info.durationLow == 0) {
    error = path + ": the codec finds no clip in this file";
    return nullptr;
  }
  // Frames lie back to back in the essence; the codec rounds the share of
  // each down to whole thousands of bytes, and so does the host.
  const uint64_t frameBytes = c.essenceLength / c.duration / 1000 * 1000;
  // Stays 0 unless the rounded share is exactly one of the four sizes. An essence of 48000512
  // bytes over 100 frames gives 480005, rounded to 480000, which is format 1.
  int format = 0;
  for (int f = 1; f <= 4; ++f)
    if (dvcproHdFrameBytes(f) == frameBytes) format = f;
  if (!format) {
    error = path + ": frames of " + std::to_string(frameBytes) + " bytes are not DVCPRO HD";
    return nullptr;
  }
  const int height = format == 1 || format == 3 ? 1080 : 720;
  uint64_t frames = c.duration;
  // Whole frames only; a partial frame at the end of the file is not counted. An essence that
  // starts at or behind the end gives 0.
  const uint64_t present = c.essenceStart < c.fileBytes ? uint64_t(c.fileBytes - c.essenceStart) / frameBytes : 0;
  if (present < frames) frames = present;
  // The source counts frames in an int.
  if (frames > 0x7FFFFFFF) frames = 0x7FFFFFFF;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  // The source gets the file's frame count and the clip's full duration, so it can report a clip
  // that ends early.
  return std::make_unique<MxfSource>(f, path, c.essenceStart, frameBytes, int(frames), c.duration, height);
}

}  // namespace host
