// Tessaron proxy encoder: the quarter-size ProxyPicture at the start of every
// ReferenceRecord.  reducePicture averages 4 x 4 squares into a 32-bit picture;
// encodeProxy writes the 16-byte ProxyHeader and the coded 8 x 8 ProxyBlocks
// (DC bytes, then chunks of at most 96 bits of DV run/level codes per component).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::common {
struct StageNotices;
}

namespace tsr::compress {

// Reduced picture geometry of an input: width / 4, |height| / 4.
inline int proxyWidthOf(int inputWidth) { return inputWidth / 4; }
inline int proxyHeightOf(int inputHeight) { return (inputHeight < 0 ? -inputHeight : inputHeight) / 4; }

// Averages every 4 x 4 square of the input (bottom-up rows for a positive
// height, top-down for a negative one) into target: pw x ph pixels of 4 bytes
// (B, G, R, unused), pitch pw * 4, first row in memory = bottom row of the picture.
void reducePicture(uint8_t* target, const uint8_t* picture, int pw, int ph, int inputWidth, int inputHeight,
                   int inputBytesPerPixel);

enum class ProxyResult { kDone, kThreadFailed, kNoMemory, kTooLarge };

// Writes the ProxyHeader and the coded blocks of the reduced picture at the
// start of record; capacity is the room for the proxy part (header, blocks and
// padding), kTooLarge when the coded picture would not fit in it.  On kDone the header's size field S (bytes 12..15) gives the
// tail's offset; on any other result the size field is 0 and the record is unusable.
// notices (when given) learns of an old processor found by the tables' first
// initialisation, for the compression handler to warn.
ProxyResult encodeProxy(uint8_t* record, size_t capacity, const uint8_t* picture, int pw, int ph,
                        int bytesPerPixel, int formatIndex, common::StageNotices* notices = nullptr);

// Size field of a written ProxyHeader.
int32_t proxySize(const uint8_t* record);

namespace proxy {
// The per-worker state of the block coder.
struct ProxyEncoder;
ProxyEncoder& proxyEncoder(int slot);  // 0..7, process-wide
// Describes the reduced picture to one encoder.
void prepare(ProxyEncoder& e, int height, int width, int bytesPerPixel, int blockColumns, int pitch);
// Codes one ProxyBlock (three component blocks) at output; returns its bytes.
int encodeProxyBlock(ProxyEncoder& e, uint8_t* output, const uint8_t* picture, int blockColumn, int blockRow,
                     int step);
// Appends one code (right-aligned bits) to the current chunk of the component.
void appendProxyCode(ProxyEncoder& e, uint32_t code, int length);
// Chunk state, for tests.
int chunkNumber(const ProxyEncoder& e);
int bitsLeft(const ProxyEncoder& e);
bool overflowed(const ProxyEncoder& e);
void startComponent(ProxyEncoder& e);
constexpr int kProxyQuant[11] = {1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32};
// Quantiser index for a largest weighted AC magnitude.
int proxyQuantIndex(int maxAC);
}  // namespace proxy

}  // namespace tsr::compress
