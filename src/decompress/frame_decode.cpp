// Tessaron frame decode and its worker scheduler.
//
// A frame is decoded channel by channel: for each channel pass, WorkerCount
// threads each take a contiguous range of the channel's segment units and run
// their own SegmentDecoder over it.  Workers of a pass write disjoint
// macroblocks, so the join after each pass is the only synchronisation.  After
// the last pass the stretch stage finishes the picture when it went through
// tempBuffer (planar rows to convert, a display width to reach, or a rotation).
#include "decompress/frame_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "decompress/stretch.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr {
namespace {

DecodeJob gJobs[dv::kWorkerSlots];
std::atomic<bool> gTablesPending{true};

int workerCount() { return std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots); }

void decodeWorker(int m) {
  const DecodeJob& job = gJobs[m];
  dv::SegmentDecoder& d = dv::segmentDecoder(m);
  dv::startFrame(d, job.flip, job.scale, job.fullWidth, job.bitCount);
  for (int u = job.firstSegment; u <= job.lastSegment; ++u) {
    if (job.fullQuality)
      dv::decodeSegmentFull(d, job.channel, u / 27, u % 27, job.target, job.width, job.height, job.frame,
                            job.yuy2, job.formatIndex);
    else
      dv::decodeSegmentHalf(d, job.channel, u / 27, u % 27, job.target, job.width, job.height, job.frame,
                            job.yuy2, job.formatIndex);
  }
}

// One pass over every worker slot; false (after a message box) when a thread
// could not be started.  Threads already started are always waited for.
bool runPass(const char* failureText) {
  if (platform::runTeam(workerCount(), decodeWorker)) return true;
  platform::messageBox(failureText, "Tessaron", vfw::MB_OK);
  return false;
}

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

int decodeScale(int inputHeight, int outputHeight) {
  int s = 1;
  if (outputHeight == 0) return s;
  const int in = std::abs(inputHeight), out = std::abs(outputHeight);
  while (s < 16 && in / s > out) s *= 2;
  return s;
}

DecodePlan planDecode(int width, int signedHeight, bool fullQuality, bool yuy2, int formatIndex, int bitCount,
                      int scale, bool rotate180) {
  DecodePlan plan;
  plan.flip = signedHeight > 0;
  plan.height = std::abs(signedHeight);
  if (rotate180) plan.flip = !plan.flip;
  const dv::FormatRow& row = dv::FormatTable[formatIndex];
  const int w = width * scale;
  const bool fitsDisplay = w == row.displayWidth;
  plan.stretch = fullQuality && fitsDisplay;
  plan.fullWidth = !fullQuality && fitsDisplay;
  plan.useTemp = (fullQuality && scale == 1 && !yuy2) || rotate180 || plan.stretch;
  const int g = yuy2 ? 2 : bitCount / 8;
  plan.rowPitch = width * g;
  if (g == 3) plan.rowPitch = (plan.rowPitch + 3) & ~3;
  plan.neededRows = ceilDiv(row.height, scale);
  plan.neededColumns = ceilDiv(plan.fullWidth ? row.displayWidth : row.codedWidth, scale);
  return plan;
}

const DecodeJob& decodeJob(int m) { return gJobs[m]; }

bool Schedule(uint8_t* output, int width, int signedHeight, const uint8_t* frame, uint8_t* tempBuffer,
              bool fullQuality, bool yuy2, int formatIndex, int bitCount, int scale, bool rotate180) {
  const DecodePlan plan =
      planDecode(width, signedHeight, fullQuality, yuy2, formatIndex, bitCount, scale, rotate180);
  uint8_t* target = plan.useTemp ? tempBuffer : output;

  int channels[4] = {0, 1, 2, 3};
  int passes = 4;
  if (!dv::is1080(formatIndex)) {
    passes = 2;
    if (!(frame[1] & 0x04)) channels[0] = 2, channels[1] = 3;
  }
  const int units = formatIndex == 3 ? 297 : 270;
  const int n = workerCount();
  for (int m = 0; m < n; ++m) {
    DecodeJob& job = gJobs[m];
    job.firstSegment = firstUnitOf(m, n, units);
    job.lastSegment = lastUnitOf(m, n, units);
    job.target = target;
    job.width = width;
    job.height = plan.height;
    job.frame = frame;
    job.yuy2 = yuy2;
    job.formatIndex = formatIndex;
    job.fullQuality = fullQuality;
    job.flip = plan.flip;
    job.scale = scale;
    job.stretch = plan.stretch;
    job.fullWidth = plan.fullWidth;
    job.bitCount = bitCount;
  }
  for (int i = 0; i < passes; ++i) {
    for (int m = 0; m < n; ++m) gJobs[m].channel = channels[i];
    if (!runPass("Could not create Decode thread")) return false;
  }
  if (formatIndex == 3) {
    // Super-block row 11: 27 more units, in channel 0 only.
    for (int m = 0; m < n; ++m) {
      gJobs[m].firstSegment = 297 + firstUnitOf(m, n, 27);
      gJobs[m].lastSegment = 297 + lastUnitOf(m, n, 27);
      gJobs[m].channel = 0;
    }
    if (!runPass("Could not create Decode process")) return false;
  }
  if (!plan.useTemp) return true;
  StretchParams sp;
  sp.destination = output;
  sp.source = target;
  sp.height = plan.height;
  sp.width = width;
  sp.bytesPerPixel = bitCount / 8;
  sp.yuy2 = yuy2;
  sp.formatIndex = formatIndex;
  sp.scale = scale;
  sp.stretch = plan.stretch;
  sp.decodeDirection = true;
  sp.rotate180 = rotate180;
  sp.fullQuality = fullQuality;
  return runStretch(sp);
}

bool FrameDecode(const vfw::BITMAPINFOHEADER* outputHeader, uint8_t* output,
                 const vfw::BITMAPINFOHEADER* inputHeader, const uint8_t* frame, size_t frameBytes,
                 uint8_t* tempBuffer, size_t tempBytes, bool yuy2, bool fullQuality, bool rotate180) {
  if (gTablesPending.load(std::memory_order_acquire)) {
    dv::CodecTablesInit();
    gTablesPending.store(false, std::memory_order_release);
  }
  if (!outputHeader || !output || !inputHeader || !frame || frameBytes < 452) return false;
  const int width = outputHeader->biWidth;
  const int signedHeight = outputHeader->biHeight;
  const int bitCount = outputHeader->biBitCount;
  if (width <= 0 || signedHeight == 0) return false;
  if (bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  if (yuy2 != (bitCount == 16)) return false;

  const int scale = decodeScale(inputHeader->biHeight, signedHeight);
  const int formatIndex = dv::formatIndexOfFrame(frame, inputHeader->biHeight);
  if (size_t(dv::FormatTable[formatIndex].frameBytes) > frameBytes) return false;

  // The segment decoders write the whole coded picture at 1/scale: refuse an
  // output (or tempBuffer) that cannot hold it.
  const DecodePlan plan =
      planDecode(width, signedHeight, fullQuality, yuy2, formatIndex, bitCount, scale, rotate180);
  if (plan.height < plan.neededRows || width < plan.neededColumns) return false;
  if (plan.useTemp && (!tempBuffer || size_t(plan.rowPitch) * size_t(plan.height) > tempBytes)) return false;

  return Schedule(output, width, signedHeight, frame, tempBuffer, fullQuality, yuy2, formatIndex, bitCount,
                  scale, rotate180);
}

}  // namespace tsr
