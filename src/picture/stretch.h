// Tessaron stretch stage: row-parallel conversion, mirroring and widening of
// decoded pictures to the display width, and narrowing of input pictures to the
// coded width for the encoder.
#pragma once

#include <cstdint>

namespace tsr::picture {

struct StretchParams {
  uint8_t* destination = nullptr;     // host bitmap (decode) or tempBuffer (encode)
  const uint8_t* source = nullptr;    // tempBuffer (decode) or host picture (encode)
  int height = 0;                     // absolute rows
  int width = 0;                      // decode: output width; encode: input width
  int bytesPerPixel = 4;              // 3, 4 (2 for YUY2)
  bool yuy2 = false;
  int formatIndex = 1;
  int scale = 1;
  bool stretch = false;
  bool decodeDirection = true;        // true = decode (convert, widen), false = encode (narrow)
  bool rotate180 = false;
  bool fullQuality = true;
};

// How a stretch run ended.  The stage shows nothing itself: the handler that
// owns the frame tells the user ("Could not create Stretch thread" for
// kNoThread).  On any result but kDone the picture is unfinished.
enum class StretchResult {
  kDone,
  kRefused,   // a format or pixel size the stretch does not know, or no line buffer
  kNoThread,  // a worker thread could not be started
};

// Runs the stretch over WorkerCount workers.
StretchResult runStretch(const StretchParams& p);

// The same rows as jobs of a team run by the caller (the frame decoder takes
// them from its own queue, after the segments): prepareStretch gives worker
// slots 0..slots-1 the picture and their line buffers (false when a line
// buffer cannot be had or the picture's format or pixel size is not one the
// stretch knows); stretchRows then finishes rows firstRow..lastRow with slot's
// line buffers.  Concurrent calls must use different slots and rows.
bool prepareStretch(const StretchParams& p, int slots);
void stretchRows(int slot, int firstRow, int lastRow);

// Frees the worker slots' line buffers (library unload, tests); the next run
// allocates them again.  Call only while no stretch runs.
void releaseStretchLineBuffers();

}  // namespace tsr::picture
