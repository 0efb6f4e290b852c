// Tessaron DVCPRO HD core: frame geometry, shuffling tables, bit buffers,
// coefficient codes, segment decoders, inverse DCT and block placement, and the
// tables the encoder shares.  This header is the folder's only door.
#pragma once

#include <cstdint>

namespace tsr::dv {

// ---- Formats -------------------------------------------------------------
// FormatIndex 1 = 1080/60, 2 = 720/60, 3 = 1080/50, 4 = 720/50 (5..8 are table rows only).
struct FormatRow {
  int32_t frameBytes, codedWidth, displayWidth, height, proxyWidth, proxyHeight;
};
extern const FormatRow FormatTable[9];

inline bool isValidFormat(int f) { return f >= 1 && f <= 4; }
inline bool is1080(int f) { return f == 1 || f == 3; }
int channelsOf(int formatIndex);          // 4 or 2
int sequencesPerChannel(int formatIndex); // 10 or 12
int channelBytes(int formatIndex);        // 120000 or 144000
int unitsPerChannel(int formatIndex);     // decode: 297 for 3, else 270

struct DifLocation {
  uint16_t sequence;  // DIF sequence within the channel
  uint16_t block;     // video DIF block number 0..134 within the sequence
  uint32_t offset;    // byte offset of the VideoDifBlock from the frame start
};
struct PicturePosition {
  int32_t x, y;  // top-left luma pixel of the macroblock in the coded picture
};

// Lookups; arguments must lie in the ranges of the format (a = 11 only for format 3, c = 0).
const DifLocation& difLocation(int formatIndex, int c, int a, int m, int k);
const PicturePosition& picturePosition(int formatIndex, int c, int m, int a, int k);

// Builds the tables (idempotent), checks the processor, sets WorkerCount.
// False when the processor lacks MMX, SSE or SSE2 (the caller's handler warns;
// everything is initialised all the same).
bool CodecTablesInit();
bool tablesBuilt();
// Processors in the affinity mask, limited to 1..8 (the worker slots); 1 before CodecTablesInit.
int WorkerCount();
constexpr int kWorkerSlots = 8;

// FormatIndex of a DVCPRO HD frame from its header bytes and the host's height.
int formatIndexOfFrame(const uint8_t* frame, int height);

// ---- Bit buffers -----------------------------------------------------------
class SegmentBitBuffers {
 public:
  SegmentBitBuffers();
  ~SegmentBitBuffers();
  SegmentBitBuffers(const SegmentBitBuffers&) = delete;
  SegmentBitBuffers& operator=(const SegmentBitBuffers&) = delete;

  // Clears the buffer, making storage for the capacity first if it has none
  // or too little.  False when that storage could not be had: the buffer is
  // left without storage (the caller's handler tells the user).
  bool allocateBuffer(int index, int capacityBits);
  bool hasStorage(int index) const;
  void clearBuffer(int index);
  void releaseBuffer(int index) {}
  int appendBits(int index, uint32_t leftAligned, int count);
  uint32_t peekBits(int index, int count, int& available) const;  // index -1 = chain 0..4
  int skipBits(int index, int count);                              // index -1 = chain 0..4
  int unreadBits(int index) const;
  int writePosition(int index) const;
  // Direct access for readers that keep their own position (the segment
  // decoder's later passes): the words, and the read position to resume from.
  const uint32_t* storage(int index) const { return b_[index].words; }
  int readPosition(int index) const { return b_[index].read; }
  void setReadPosition(int index, int position) {
    Buffer& b = b_[index];
    b.read = position < 0 ? 0 : (position > b.write ? b.write : position);
  }

 private:
  struct Buffer {
    uint32_t* words = nullptr;
    int write = 0, capacity = 0, read = 0;
  };
  Buffer b_[8];
};

// ---- Coefficient codes -------------------------------------------------------
struct CoefficientCode {
  int length;  // including the sign bit
  int run;     // -1 end of block, -2 incomplete
  int level;   // signed
};
CoefficientCode decodeCoefficientCode(uint16_t window, int valid);

// Encoder side: the table code of (run, amplitude) without its sign bit.
struct VlcCode {
  uint32_t bits;  // right-aligned
  int length;     // without the sign bit; 0 when the pair has no table code
};
VlcCode lookupCode(int run, int amplitude);  // run 0..14, amplitude 0..31

// Decoder side: the 13-bit code table, 8192 entries indexed by the top 13 bits
// of a code window (the segment decoders and the proxy picture's chunk reader).
struct CodeEntry {
  enum Kind : uint8_t { kCode = 0, kEndOfBlock = 1, kRunEscape = 2, kLevelEscape = 3 };
  int8_t length;  // with the sign bit where there is one
  int8_t run;
  int16_t level;  // signed
  uint8_t kind;
};
const CodeEntry* codeTable();

// Single-pass whole-block decode from one block's own bits (half-resolution and proxy).
int decodeBlockFast(const uint8_t* bytes, int step, int bitCount, int16_t* coefficients,
                    bool skipHeader, int startPosition);

// ---- Quantisation tables -------------------------------------------------------
extern const int8_t StepTable[16][4];
// [0] 1080 luma, [1] 1080 chroma, [2] 720 luma, [3] 720 chroma; raster order.
extern const int16_t WeightTables[4][64];
extern const uint8_t ZigZag[64];  // scan position -> raster element

// ---- Inverse DCT ------------------------------------------------------------------
void inverseDct(int16_t* block);         // dispatches to the best kernel
void inverseDctScalar(int16_t* block);   // reference

// ---- Segment decoders ----------------------------------------------------------------
struct SegmentDecoder;
SegmentDecoder& segmentDecoder(int slot);  // slot 0..7, process-wide

void startFrame(SegmentDecoder& d, bool flip, int scale, bool fullWidth, int bitsPerPixel);
// How a segment decode ended.  A segment whose buffer could not be allocated
// is skipped (its area keeps what it held); the allocation is tried again on
// the next segment, and the frame's handler tells the user of each refusal.
enum class SegmentResult {
  kDone,
  kNoDctBuffer,  // the coefficient buffer
  kNoBitBuffer,  // the leftover strings (full decoder only)
};
SegmentResult decodeSegmentFull(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width,
                                int height, const uint8_t* frame, bool yuy2, int formatIndex);
SegmentResult decodeSegmentHalf(SegmentDecoder& d, int c, int a, int k, uint8_t* output, int width,
                                int height, const uint8_t* frame, bool yuy2, int formatIndex);

// Whole frame on the calling thread into the coded picture (unit tests, benchmarks):
// fullQuality selects decodeSegmentFull, else decodeSegmentHalf.
void decodeFrameSingleThread(const uint8_t* frame, int formatIndex, uint8_t* output, int width,
                             int height, int bitsPerPixel, bool yuy2, bool flip, int scale,
                             bool fullQuality, bool fullWidth);

}  // namespace tsr::dv
