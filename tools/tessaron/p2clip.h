// tessaron host: the host's own look at P2 MXF clips, .tsrn reference files and
// DIF streams, for what the codec's private messages do not return (where the
// essence lies, whether a clip holds sound, the stored size before correction).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// What a walk over the KLV items of a clip found, up to its essence element.
struct ClipLayout {
  bool audio = false;          // an AES3 sound descriptor or sound essence
  bool haveDescriptor = false;
  bool haveDuration = false;
  uint64_t duration = 0;       // container duration, in edit units
  uint32_t rateNumerator = 0, rateDenominator = 0;
  uint32_t storedWidth = 0, storedHeight = 0;
  uint32_t aspectNumerator = 0, aspectDenominator = 0;
  // Sound descriptors.
  uint32_t audioSamplingRate = 0, channelCount = 0, quantizationBits = 0;
  // The essence element.
  bool haveEssence = false;
  int64_t essenceStart = 0;    // file position of the first essence byte
  uint64_t essenceLength = 0;  // as the element's length says
  int64_t fileBytes = 0;
  // The walk ended at an essence element of another kind (frame-wrapped DV, or
  // essence other than DV and AES3): an MXF file that is no P2 clip.
  bool otherEssence = false;
};

// What an MXF file says of itself in its header partition pack: the
// operational pattern ("OP1a", "OP-Atom", ...) and the wrapping of its first
// essence container ("frame-wrapped DV-DIF", "clip-wrapped DV-DIF", ...).
struct MxfKind {
  std::string pattern, essence;
  std::string text() const { return "MXF " + pattern + ", " + essence; }
};
MxfKind mxfKind(const std::string& path);

// Walks the file's KLV items up to the first essence element.  false with a
// reason when the file is not KLV or ends before any essence, and when its
// first essence element is not a P2 clip's (otherEssence set).
bool walkClip(const std::string& path, ClipLayout& layout, std::string& error);

// FormatIndex of a DVCPRO HD frame from its own header (VAUX source pack, else
// the DSF bit and the frame size); 0 when it does not look like one.
int difFrameFormat(const uint8_t* frame, size_t available, uint64_t frameBytesHint);

// The timecode of a DIF frame's subcode ("01:00:00;00"), "none" when it has none.
std::string frameTimecode(const uint8_t* frame, size_t available);

// Frame bytes of FormatIndex 1..4 (0 otherwise) and a short name ("1080/60").
uint32_t dvcproHdFrameBytes(int formatIndex);
const char* formatName(int formatIndex);

// What one compressed frame or record is, in a line: "ReferenceRecord, format 1
// (1080/60), compressed proxy, 2696 bytes", "DVCPRO HD frame, ...".  height is
// the frame height the container declares (it tells 1080 from 720 lines).
std::string describeFrame(const uint8_t* frame, size_t n, int height);

// The path a ReferenceRecord's tail names ("" for a proxy-only record, or when
// the bytes are not a whole record: the proxy part and the 264-byte tail).
std::string recordReferencePath(const uint8_t* record, size_t n);

}  // namespace host
