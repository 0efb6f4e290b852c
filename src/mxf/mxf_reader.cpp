// The KLV reader of P2 MXF clips (and of the codec's own .tsrn reference files,
// which carry the same picture descriptor and DV-DIF essence element).
//
// A clip is a run of KLV triplets: a 16-byte universal label, a BER length and
// the value.  The reader steps over everything but the picture (CDCI) or AES3
// sound descriptor, whose local set gives rate, duration and stored size, and
// stops at the clip-wrapped essence element, whose value holds every frame.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "dvcprohd/dvcprohd.h"
#include "mxf/mxf.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsr::mxf {
namespace {

constexpr uint8_t kPictureDescriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                               0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
constexpr uint8_t kSoundDescriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                             0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
constexpr uint8_t kDvEssenceKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                       0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
constexpr uint8_t kSoundEssenceKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};

constexpr uint16_t kTagSampleRate = 0x3001;
constexpr uint16_t kTagContainerDuration = 0x3002;
constexpr uint16_t kTagStoredHeight = 0x3202;
constexpr uint16_t kTagStoredWidth = 0x3203;

bool sameKey(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// What one descriptor of the clip being parsed said.
struct DescriptorValues {
  bool sawDuration = false;
  bool sawPictureSize = false;
};

// Walks the items of a descriptor local set (2-byte tag, 2-byte length, value).
// The first eight bytes of each value are gathered big-endian into word A
// (bytes 0..3) and word B (bytes 4..7).  An item that runs past the end of the
// set contributes only the bytes that are there, and ends the walk.
void readDescriptorItems(const uint8_t* set, size_t length, MxfClipState& s, DescriptorValues& seen) {
  size_t pos = 0;
  while (pos < length) {
    if (length - pos < 4) break;
    const uint16_t tag = uint16_t((set[pos] << 8) | set[pos + 1]);
    const size_t itemLength = size_t((set[pos + 2] << 8) | set[pos + 3]);
    pos += 4;
    const size_t present = itemLength < length - pos ? itemLength : length - pos;
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < present && i < 8; ++i) {
      if (i < 4)
        a = (a << 8) | set[pos + i];
      else
        b = (b << 8) | set[pos + i];
    }
    switch (tag) {
      case kTagSampleRate:
        s.sampleRate = b ? float(a) / float(b) : 0.0f;
        break;
      case kTagContainerDuration:
        s.duration = (uint64_t(a) << 32) | b;
        seen.sawDuration = true;
        break;
      case kTagStoredHeight:
        s.storedHeight = int32_t(a);
        seen.sawPictureSize = true;
        break;
      case kTagStoredWidth:
        s.storedWidth = int32_t(a);
        seen.sawPictureSize = true;
        break;
      default:
        break;
    }
    if (present < itemLength) break;
    pos += itemLength;
  }
}

void closeVideoClip(MxfClipState& s) {
  if (s.clipFile >= 0) platform::fileClose(s.clipFile);
  s.clipFile = -1;
}

// After an open that found no clip: no video clip, and none of the values
// the messages report (the audio clips and the frame buffer stay).
void forgetVideoClip(MxfClipState& s) {
  closeVideoClip(s);
  s.essenceStart = 0;
  s.essenceLength = 0;
  s.bytesPerFrame = 0;
  s.clipDuration = 0;
  s.clipFormatIndex = 0;
  s.storedWidth = 0;
  s.storedHeight = 0;
  s.sampleRate = 0.0f;
  s.duration = 0;
}

// Keeps an audio clip open; the oldest one is closed when the list is full.
void keepAudioClip(MxfClipState& s, int file) {
  if (s.audioCount == kMaxAudioFiles) {
    platform::fileClose(s.audioFiles[0].file);
    for (size_t i = 1; i < kMaxAudioFiles; ++i) s.audioFiles[i - 1] = s.audioFiles[i];
    --s.audioCount;
  }
  s.audioFiles[s.audioCount++].file = file;
}

// Opens a clip for reading only: camera media are never written by a reader.
// Only regular files are opened (a device or pipe would block or never end).
int openClipFile(const char* path) {
  if (!platform::isRegularFile(path)) return -1;
  return platform::fileOpen(path, platform::kRead);
}

}  // namespace

MxfClipState::~MxfClipState() {
  if (clipFile >= 0) platform::fileClose(clipFile);
  for (size_t i = 0; i < audioCount; ++i) platform::fileClose(audioFiles[i].file);
  platform::release(frameBuffer);
}

MxfClipState& clipState() {
  static MxfClipState state;
  return state;
}

void resetClipState() {
  MxfClipState& s = clipState();
  closeVideoClip(s);
  for (size_t i = 0; i < s.audioCount; ++i) platform::fileClose(s.audioFiles[i].file);
  platform::release(s.frameBuffer);
  s = MxfClipState{};
}

bool readKey(int file, uint8_t* key) {
  uint8_t k[16];
  if (platform::fileRead(file, k, 16) != 16) return false;
  if (key) std::memcpy(key, k, 16);
  return k[0] == 0x06 && k[1] == 0x0E;
}

int64_t readBerLength(int file, const char* fileName) {
  uint8_t first = 0;
  if (platform::fileRead(file, &first, 1) != 1) {
    std::printf("Incomplete BER length in file %s\n", fileName ? fileName : "");
    return -1;
  }
  if (first < 0x80) return first;
  const int n = first & 0x7F;
  if (n > 16) {
    std::printf("BER length exceeds maximum bytes %d\n", n);
    return -1;
  }
  uint8_t bytes[16];
  if (platform::fileRead(file, bytes, n) != n) {
    std::printf("Incomplete BER length in file %s\n", fileName ? fileName : "");
    return -1;
  }
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return int64_t(value);
}

int parseClip(const char* path) {
  MxfClipState& s = clipState();
  const int file = openClipFile(path);
  if (file < 0) return kNothingFound;
  const int64_t fileBytes = platform::fileSize(file);

  bool audio = false;
  DescriptorValues seen;
  int result = kNothingFound;
  uint8_t key[16];
  for (;;) {
    if (!readKey(file, key)) break;
    const int64_t length = readBerLength(file, path);
    if (length <= 0) break;  // zero, an error, or a length past 2^63
    const int64_t here = platform::fileTell(file);
    if (here < 0) break;

    const bool pictureDescriptor = sameKey(key, kPictureDescriptorKey);
    const bool soundDescriptor = sameKey(key, kSoundDescriptorKey);
    if (pictureDescriptor || soundDescriptor) {
      // A set longer than what is left of the file, or than any real
      // descriptor, is damage: stop before allocating it.
      if (length > kMaxDescriptorBytes || length > fileBytes - here) break;
      auto* set = static_cast<uint8_t*>(platform::allocate(size_t(length)));
      if (!set) break;
      const bool complete = platform::fileRead(file, set, length) == length;
      if (complete) readDescriptorItems(set, size_t(length), s, seen);
      platform::release(set);
      if (!complete) break;
      if (soundDescriptor) audio = true;
      continue;
    }

    if (sameKey(key, kDvEssenceKey) || sameKey(key, kSoundEssenceKey)) {
      // Frames are the essence divided by the duration: a clip that has not
      // said how many frames it holds is not a clip we can index.
      if (!seen.sawDuration || s.duration == 0) break;
      if (audio) {
        keepAudioClip(s, file);
        s.audioStart = here;
        s.audioLength = length;
        s.audioBytesPerUnit = uint64_t(length) / s.duration;
        result = kAudioFound;
      } else {
        if (s.clipFile != file) closeVideoClip(s);
        s.clipFile = file;
        s.essenceStart = here;
        s.essenceLength = length;
        s.bytesPerFrame = (uint64_t(length) / s.duration) / 1000 * 1000;
        s.clipDuration = s.duration;
        result = kVideoFound;
      }
      break;
    }

    // Any other item: step over its value.
    if (length > INT64_MAX - here || platform::fileSeek(file, here + length) < 0) break;
  }
  if (result == kNothingFound) platform::fileClose(file);

  // DVCPRO HD descriptors give the stored field (540 lines of a 1080-line
  // frame) or the SD field height; the picture is twice that.
  if (!audio && seen.sawPictureSize) {
    if (s.storedWidth == 1920)
      s.storedHeight = 1080;
    else if (s.storedWidth == 720)
      s.storedHeight = int32_t(uint32_t(s.storedHeight) * 2u);  // a damaged height wraps, never traps
  }
  return result;
}

FrameRead readClipFrame(int64_t frameNumber, int width, int height) {
  MxfClipState& s = clipState();
  if (s.clipFile < 0 || s.bytesPerFrame == 0) return FrameRead::kNotRead;
  // Frames outside the clip are not read; the buffer keeps the last frame.
  if (frameNumber < 0 || uint64_t(frameNumber) >= s.clipDuration) return FrameRead::kNotRead;
  if (s.bytesPerFrame > kMaxFrameBytes) return FrameRead::kNotRead;

  if (s.frameBufferBytes != s.bytesPerFrame) {
    auto* buffer = static_cast<uint8_t*>(platform::allocate(size_t(s.bytesPerFrame)));
    if (!buffer) return FrameRead::kNotRead;
    platform::release(s.frameBuffer);
    s.frameBuffer = buffer;
    s.frameBufferBytes = s.bytesPerFrame;
  }
  const uint64_t offset = uint64_t(s.essenceStart) + uint64_t(frameNumber) * s.bytesPerFrame;
  if (offset > uint64_t(INT64_MAX) || platform::fileSeek(s.clipFile, int64_t(offset)) < 0) return FrameRead::kNotRead;
  if (platform::fileRead(s.clipFile, s.frameBuffer, int64_t(s.bytesPerFrame)) != int64_t(s.bytesPerFrame))
    return FrameRead::kNotRead;

  const uint64_t bytes = s.bytesPerFrame;
  if (height == 1080 && width == 1920)
    s.clipFormatIndex = bytes == 480000 ? 1 : 3;
  else if (height == 720 && width == 1280)
    s.clipFormatIndex = bytes == 240000 ? 2 : 4;
  else if (height == 480 && width == 720)
    s.clipFormatIndex = bytes == 240000 ? 8 : 5;
  else if (height == 576 && width == 720)
    s.clipFormatIndex = bytes == 288000 ? 7 : 6;
  else {
    s.clipFormatIndex = 0;
    return FrameRead::kUnknownSize;
  }
  return FrameRead::kRead;
}

intptr_t openClipMessage(intptr_t lParam1, intptr_t lParam2) {
  MxfClipState& s = clipState();

  // The path text is taken up to its terminating zero, within a bound.
  int result = kNothingFound;
  const char* text = reinterpret_cast<const char*>(lParam1);
  if (text) {
    const size_t n = strnlen(text, kMaxPathBytes);
    if (n < kMaxPathBytes) result = parseClip(std::string(text, n).c_str());
  }

  auto* info = reinterpret_cast<vfw::MxfClipInfo*>(lParam2);
  if (result == kNothingFound) {
    // No clip: the earlier one is closed (its frames are no longer the caller's
    // clip), nothing of it or of this file's partial parse is kept, and the
    // answer is all zero: no frames, no rate or size, FormatIndex 0 (none).
    // The decompressor's current FormatIndex is left as it is.
    forgetVideoClip(s);
    if (info) *info = vfw::MxfClipInfo{};
    return 0;
  }

  int32_t codedWidth;
  if (s.storedHeight == 1080) {
    codedWidth = 1280;
    if (s.bytesPerFrame == 480000)
      common::currentFormatIndex() = 1;
    else if (s.bytesPerFrame == 576000)
      common::currentFormatIndex() = 3;
  } else if (s.storedHeight == 720) {
    codedWidth = 960;
    common::currentFormatIndex() = 2;
  } else {
    codedWidth = s.storedWidth;
    for (int f = 4; f <= 7; ++f) {
      if (uint64_t(dv::FormatTable[f].frameBytes) == s.bytesPerFrame) {
        common::currentFormatIndex() = f;
        break;
      }
    }
  }

  if (info) {
    info->durationLow = uint32_t(s.duration);
    info->sampleRate = s.sampleRate;
    info->storedHeight = s.storedHeight;
    info->codedWidth = codedWidth;
    info->formatIndex = common::currentFormatIndex();
  }
  return 0;
}

intptr_t readFrameMessage(intptr_t lParam1, intptr_t lParam2, FrameRead* read) {
  const MxfClipState& s = clipState();
  const FrameRead r = readClipFrame(int64_t(lParam1), s.storedWidth, s.storedHeight);
  if (read) *read = r;
  if (lParam2) reinterpret_cast<uint32_t*>(lParam2)[3] = 0;
  return 0;
}

}  // namespace tsr::mxf
