// Tessaron MXF clip access: the KLV reader behind the two private messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::mxf {
// How a frame read ended.  The reader shows nothing: the driver tells the user
// of a clip of a picture size it does not know ("This type MXF is not supported.").
enum class FrameRead {
  kRead,         // read and classified
  kNotRead,      // no clip, a frame outside it, or the file refused
  kUnknownSize,  // read; its picture size is none of the system's (clip FormatIndex 0)
};

// 0x3FF6: lParam1 = path text, lParam2 = MxfClipInfo to fill.  Returns 0.  The
// driver runs the codec tables' initialisation before it.
intptr_t openClipMessage(intptr_t lParam1, intptr_t lParam2);
// 0x3FF8: lParam1 = frame number, lParam2 = record of at least four 32-bit words.
// Returns 0; *read (when given) receives how the frame read ended.
intptr_t readFrameMessage(intptr_t lParam1, intptr_t lParam2, FrameRead* read = nullptr);

// ---- The reader itself (used by the two messages, and by the unit tests) ----

// Results of parseClip.
enum ParseResult : int { kNothingFound = 0, kVideoFound = 1, kAudioFound = 2 };

// Bounds on what a clip may make the reader read or allocate.
constexpr size_t kMaxPathBytes = 4096;           // path text of the open message, with its zero
constexpr int64_t kMaxDescriptorBytes = 65536;   // a descriptor local set read into memory
constexpr uint64_t kMaxFrameBytes = 16u << 20;   // one frame of the frame read message
constexpr size_t kMaxAudioFiles = 16;            // audio clips kept open at once

struct AudioClip {
  int file = -1;
};

// Process-wide state of the reader: one video clip at a time.
struct MxfClipState {
  int clipFile = -1;           // open video clip, -1 when none
  int64_t essenceStart = 0;    // file position of the first byte of the video essence value
  int64_t essenceLength = 0;   // length of the video essence value
  uint64_t bytesPerFrame = 0;  // one video frame of the essence
  uint64_t clipDuration = 0;   // frames of the open video clip

  AudioClip audioFiles[kMaxAudioFiles];  // oldest first
  size_t audioCount = 0;
  int64_t audioStart = 0, audioLength = 0;  // of the last audio clip opened
  uint64_t audioBytesPerUnit = 0;

  uint8_t* frameBuffer = nullptr;  // one frame, created by the first frame read
  uint64_t frameBufferBytes = 0;
  int clipFormatIndex = 0;         // found by the last frame read

  // Values kept for the messages: those of the last descriptor read.
  int32_t storedWidth = 0;
  int32_t storedHeight = 0;
  float sampleRate = 0.0f;
  uint64_t duration = 0;

  ~MxfClipState();
};
MxfClipState& clipState();
// Closes every clip file and drops the frame buffer (library unload; tests).
void resetClipState();

// Reads one 16-byte key from the file's current position into key (may be null).
// True when 16 bytes arrived and they begin 0x06 0x0E.
bool readKey(int file, uint8_t* key);
// Reads a BER length: short form, or 0x80 | n followed by n big-endian bytes.
// -1 on error (also written to standard output).  fileName names the file in that line.
int64_t readBerLength(int file, const char* fileName = "");
// Parses the clip at path into clipState().  Returns a ParseResult.
int parseClip(const char* path);
// Reads frame frameNumber of the open video clip into the frame buffer and
// classifies it by the clip's picture size (clipState().clipFormatIndex).
FrameRead readClipFrame(int64_t frameNumber, int width, int height);

}  // namespace tsr::mxf
