// Tessaron frame decode: one compressed DVCPRO HD frame into the host's output
// bitmap by the decode worker team, segments first, then the stretch stage's
// rows when the picture has to be converted, widened or mirrored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "tessaron/vfw.h"

namespace tsr::decompress {

// The frame's decode settings, shared by every worker (written before the team
// starts, only read by it).
struct DecodeJob {
  uint8_t* target = nullptr;  // output bitmap or tempBuffer
  int width = 0;              // output width in pixels
  int height = 0;             // absolute output height
  const uint8_t* frame = nullptr;
  bool yuy2 = false;
  int formatIndex = 1;
  bool fullQuality = true;
  bool flip = false;
  int scale = 1;
  bool stretch = false;
  bool fullWidth = false;
  int bitCount = 32;
};

// One job of the frame's queue: a run of units of one channel, decoded by
// whichever worker takes it, on that worker's own SegmentDecoder.
struct DecodeSpan {
  int channel = 0;
  int firstSegment = 0;  // unit numbers u = 27a + k within the channel
  int lastSegment = -1;  // inclusive
};

// How a frame is decoded into an output of the given geometry.
struct DecodePlan {
  bool flip = false;
  int height = 0;  // absolute
  bool stretch = false;
  bool fullWidth = false;
  bool useTemp = false;
  int rowPitch = 0;      // bytes per output row
  int neededRows = 0;    // rows the segment decoders write
  int neededColumns = 0; // pixels per row the segment decoders write
};
DecodePlan planDecode(int width, int signedHeight, bool fullQuality, bool yuy2, int formatIndex, int bitCount,
                      int scale, bool rotate180);

// Smallest of 1, 2, 4, 8 that brings the input height to the output height or
// below, else 16 (1 for an output height of 0).
int decodeScale(int inputHeight, int outputHeight);

// First and last unit of part m of n over `units` units (the contiguous split
// of a channel's units into the frame's jobs).
inline int firstUnitOf(int m, int n, int units) { return m * units / n; }
inline int lastUnitOf(int m, int n, int units) { return (m + 1) * units / n - 1; }

// How a frame decode ended.  It shows nothing itself: the frame handler tells
// the user what the decode adds to `notices` (an old processor found by the
// tables' first initialisation, segments skipped for want of a buffer), then
// of a worker that could not be started ("Could not create Decode thread"),
// and draws the error screen over an unfinished output.
enum class DecodeResult {
  kDone,
  kRefused,   // a frame or output this decode cannot take (nothing written)
  kNoThread,  // a worker could not be started (the output is unfinished)
};

// Decodes `frame` (frameBytes available) into `output`.  kRefused when the
// frame cannot be decoded into this output (a format whose frame is longer
// than the bytes given, an output smaller than the decoded picture, a picture
// that does not fit tempBuffer, a bit count other than 16/24/32, a stretch
// that cannot have its line buffers).
//
// tempFourthClear, when given, is the caller's count of leading bytes of
// tempBuffer whose every fourth byte is known to be 0; the decode keeps it up
// to date.  Without it the decode assumes nothing of tempBuffer's contents.
// notices, when given, gathers what the user is to be told (whatever the result).
DecodeResult FrameDecode(const vfw::BITMAPINFOHEADER* outputHeader, uint8_t* output,
                         const vfw::BITMAPINFOHEADER* inputHeader, const uint8_t* frame, size_t frameBytes,
                         uint8_t* tempBuffer, size_t tempBytes, bool yuy2, bool fullQuality, bool rotate180,
                         size_t* tempFourthClear = nullptr, common::StageNotices* notices = nullptr);

// The scheduler: one team of WorkerCount workers per frame, taking small jobs
// from one queue: every channel's segment units (for FormatIndex 3 with the 27
// units of super-block row 11 of channel 0), then the stretch's row bands, each
// once the jobs that write its rows are decoded.
DecodeResult Schedule(uint8_t* output, int width, int signedHeight, const uint8_t* frame, uint8_t* tempBuffer,
                      bool fullQuality, bool yuy2, int formatIndex, int bitCount, int scale, bool rotate180,
                      size_t* tempFourthClear = nullptr, common::StageNotices* notices = nullptr);

// The last scheduled frame's settings, and its decode jobs in queue order (tests).
const DecodeJob& decodeJob();
int decodeSpanCount();
const DecodeSpan& decodeSpan(int i);
// The last scheduled frame's stretch bands (0 without a stretch): the band at
// each place of the queue after the spans, and the spans (queue indices) whose
// macroblocks reach each band's rows, which the band waits for.  Band b covers
// rows firstUnitOf(b, bands, height) .. lastUnitOf(b, bands, height).
int decodeBandCount();
int decodeBandAt(int position);
int decodeBandSpanCount(int band);
int decodeBandSpan(int band, int i);

}  // namespace tsr::decompress
