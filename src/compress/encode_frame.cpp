// Frame encoder: picture preparation (narrowing and rotation through the
// stretch stage), the EncodeWorker passes per channel, the non-video DIF
// blocks, and the timecode.
#include <algorithm>
#include <cstdlib>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "decompress/stretch.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsr {
namespace {

constexpr size_t kTempBufferBytes = 8294400;

struct EncodeJob {
  int firstUnit = 0, lastUnit = -1;
  int channels[4] = {0, 1, 2, 3}, channelCount = 4;
  const uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
  int flip = 0, height = 0, width = 0, bytesPerPixel = 3, formatIndex = 1, fullQuality = 1;
};
EncodeJob gJobs[dv::kWorkerSlots];

void encodeWorker(int i) {
  const EncodeJob& j = gJobs[i];
  enc::SegmentEncoder& e = enc::segmentEncoder(i);
  enc::prepare(e, j.flip, j.height, j.width, j.bytesPerPixel, j.formatIndex, j.fullQuality);
  // The worker's own units of every channel of the frame in channel order: the
  // same segments in the same order as one team per channel would give it (the
  // QNOs it carries follow that order), without waiting for the slowest worker
  // between channels.
  for (int ci = 0; ci < j.channelCount; ++ci) {
    const int c = j.channels[ci];
    for (int u = j.firstUnit; u <= j.lastUnit; ++u) {
      const int a = u / 27, k = u % 27;
      if (j.formatIndex == 3 && c >= 1 && a == 11) continue;
      enc::encodeSegment(e, c, a, k, j.destination, j.source);
    }
  }
}

// Video blocks of DIF sequence s of channel c that no segment address reaches,
// written as empty macroblocks so the frame holds no stale bytes.
void writeUnaddressedVideo(uint8_t* destination, int formatIndex, int c, int s) {
  uint8_t* seq = destination + enc::channelBase(formatIndex, c) + 12000 * s;
  for (int b = 0; b < 135; ++b) enc::writeEmptyVideoBlock(seq + enc::videoBlockOffset(b), c, s, b);
}

}  // namespace

bool encodeFrame(uint8_t* destination, uint8_t* tempBuffer, const uint8_t* picture, int width, int height,
                 int formatIndex, int bytesPerPixel, bool rotate, bool fullQuality) {
  if (!dv::tablesBuilt()) dv::CodecTablesInit();
  if (!destination || !picture || !dv::isValidFormat(formatIndex) || height == 0 ||
      (bytesPerPixel != 3 && bytesPerPixel != 4))
    return false;
  int flip = height > 0 ? 1 : 0;
  if (rotate) flip = !flip;
  const int h = std::abs(height);
  const bool needStretch = ((formatIndex == 2 || formatIndex == 4) && width == 1280) ||
                           ((formatIndex == 1 || formatIndex == 3) && width == 1920);
  // The segment encoder reads the coded width of every row it addresses.
  if (!needStretch && width < dv::FormatTable[formatIndex].codedWidth) return false;

  const uint8_t* source = picture;
  if (needStretch || rotate) {
    // The stretch stage keeps the input's row length in tempBuffer.
    if (!tempBuffer || size_t(width) * bytesPerPixel * size_t(h) > kTempBufferBytes) return false;
    StretchParams sp;
    sp.destination = tempBuffer;
    sp.source = picture;
    sp.height = h;
    sp.width = width;
    sp.bytesPerPixel = bytesPerPixel;
    sp.yuy2 = false;
    sp.formatIndex = formatIndex;
    sp.scale = 1;
    sp.stretch = needStretch;
    sp.decodeDirection = false;
    sp.rotate180 = rotate;
    sp.fullQuality = fullQuality;
    if (!runStretch(sp)) return false;
    source = tempBuffer;
  }

  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  const int units = formatIndex == 3 ? 324 : 270;
  for (int i = 0; i < n; ++i) {
    EncodeJob& j = gJobs[i];
    j.firstUnit = i * units / n;
    j.lastUnit = (i + 1) * units / n - 1;
    j.source = source;
    j.destination = destination;
    j.flip = flip;
    j.height = h;
    j.width = width;
    j.bytesPerPixel = bytesPerPixel;
    j.formatIndex = formatIndex;
    j.fullQuality = fullQuality ? 1 : 0;
  }

  int channels[4] = {0, 1, 2, 3};
  int channelCount = 4;
  if (formatIndex == 2 || formatIndex == 4) {
    int& toggle = enc::channelPairToggle();
    const int c0 = (toggle % 2) * 2;
    channels[0] = c0;
    channels[1] = c0 + 1;
    channelCount = 2;
    ++toggle;
  }
  for (int i = 0; i < n; ++i) {
    std::copy(channels, channels + 4, gJobs[i].channels);
    gJobs[i].channelCount = channelCount;
  }
  if (!platform::runTeam(n, encodeWorker)) {
    platform::messageBox("Could not create Encode process", "Tessaron", vfw::MB_OK);
    return false;
  }
  const int sequences = formatIndex == 3 ? 12 : 10;
  for (int ci = 0; ci < channelCount; ++ci) {
    const int c = channels[ci];
    uint8_t* base = destination + enc::channelBase(formatIndex, c);
    for (int s = 0; s < sequences; ++s) enc::writeNonVideoBlocks(base + 12000 * s, c, s, formatIndex);
    // Parts of the frame no segment reaches: DIF sequences 10 and 11 of 720/50,
    // and the video blocks of sequence 11 in channels 1..3 of 1080/50.
    if (formatIndex == 4) {
      for (int s = 10; s < 12; ++s) {
        enc::writeNonVideoBlocks(base + 12000 * s, c, s, formatIndex);
        writeUnaddressedVideo(destination, formatIndex, c, s);
      }
    } else if (formatIndex == 3 && c >= 1) {
      writeUnaddressedVideo(destination, formatIndex, c, 11);
    }
  }
  enc::advanceTimecode(formatIndex);
  return true;
}

}  // namespace tsr
