// Tessaron: the per-open record and the few process-wide items that every
// direction of the codec shares (frame lock, 16-bit output flag, current
// FormatIndex, diagnostic log).  Lives below driver/, decompress/, compress/
// and mxf/ so that each of them can use it without depending upward.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace tsr::common {

// One record per DRV_OPEN; its address is the driver identifier.
struct CodecInstance {
  uint32_t magic = kMagic;  // live-instance check of the dispatcher
  int decodeFile = -1;
  char decodePath[256] = {};
  int referenceFile = -1;
  char referencePath[256] = {};
  int framesWritten = 0;
  int frameBytes = 0;
  // What the render's reference file holds: the frames appended to it and their
  // bytes (frames that went out self-contained when the settings changed part-way
  // are counted in framesWritten only).
  int referenceFrames = 0;
  uint64_t referenceBytes = 0;
  int64_t lastSettingsReload = 0;
  int messagesEnabled = 1;

  static constexpr uint32_t kMagic = 0x4E525354;  // "TSRN"
};

// CodecMutex: serialises all frame work of the process.
platform::Mutex& codecMutex();

// 16-bit output flag: -1 undecided, 0 RGB delivered, 1 YUY2 delivered.
std::atomic<int>& sixteenBitOutputFlag();

// FormatIndex of the frame being handled (also reported by the MXF open message).
std::atomic<int>& currentFormatIndex();

// What a frame's stages could not do, for the handler of the frame (or of the
// message) to tell the user: the stages show nothing themselves.  Each counted
// failure is one message box, shown in the order of the fields.
struct StageNotices {
  // The tables' initialisation found no MMX, SSE or SSE2.
  bool oldProcessor = false;
  // Segments a decoder skipped without its coefficient buffer.
  int dctBuffersRefused = 0;
  // Bit buffers left without storage: a decoder's leftover strings (the
  // segment skipped), an encoder's macroblock overflow (the segment written empty).
  int bitBuffersRefused = 0;

  StageNotices& operator+=(const StageNotices& o) {
    oldProcessor = oldProcessor || o.oldProcessor;
    dctBuffersRefused += o.dctBuffersRefused;
    bitBuffersRefused += o.bitBuffersRefused;
    return *this;
  }
};
// Shows the boxes of `n`, with no owner window and the caption "Tessaron".
void showStageNotices(const StageNotices& n);

// Diagnostic log: each handler's fixed line goes to the debug output and,
// when open, to the log file.
bool openLog(const char* path);
void closeLog();
bool logIsOpen();
void logLine(const char* text);

}  // namespace tsr::common
