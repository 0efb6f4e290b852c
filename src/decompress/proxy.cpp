// Proxy pictures of ReferenceRecords: decoding the compressed form (8 x 8 DCT
// blocks per colour, DC bytes plus chunks of DV run/level codes) into a 24-bit
// bottom-up picture, and scaling a 24-bit proxy to the output bitmap.
#include "decompress/proxy.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "decompress/reference_record.h"
#include "dvcprohd/dvcprohd.h"
#include "overlay/overlay.h"

namespace tsr {
namespace {

constexpr int kQuantTable[11] = {1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32};
constexpr int kMaxQuantIndex = 10;
constexpr int kMaxChunkBytes = 12;  // the 96-bit window of the fast block decoder
constexpr int kChunkedMode = 2;

int le16s(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

// Reader over the coded blocks; every read is checked against the end of the record.
struct ProxyReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool fixedForm;
  int blockStep;
};

// Decodes one component block (DC bytes, then its coefficient data) into
// block and runs the inverse DCT on it.  false when the data is malformed.
bool decodeComponent(ProxyReader& rd, int16_t* block) {
  if (rd.size - rd.pos < 2) return false;
  const uint8_t b0 = rd.data[rd.pos], b1 = rd.data[rd.pos + 1];
  const int quantIndex = b1 >> 4;
  if (quantIndex > kMaxQuantIndex) return false;
  int dc = ((b1 & 0x0F) << 8) | b0;
  if (dc & 0x800) dc -= 0x1000;
  block[0] = int16_t(dc * 4);
  const int q = kQuantTable[quantIndex];
  rd.pos += 2;

  if (!rd.fixedForm) {
    int state = 1;
    for (;;) {
      if (rd.pos >= rd.size) return false;
      const uint8_t lengthByte = rd.data[rd.pos];
      const int n = lengthByte & 0x7F;
      if (n > kMaxChunkBytes || size_t(n) > rd.size - rd.pos - 1) return false;
      if (n > 0) state = dv::decodeBlockFast(rd.data + rd.pos + 1, q, n * 8, block, false, state);
      rd.pos += size_t(n) + 1;
      if (lengthByte & 0x80) break;
    }
  } else {
    const int dataBytes = rd.blockStep - 2;
    if (dataBytes > kMaxChunkBytes) return false;
    if (dataBytes > 0) {
      if (size_t(dataBytes) > rd.size - rd.pos) return false;
      dv::decodeBlockFast(rd.data + rd.pos, q, dataBytes * 8, block, false, 1);
    }
    // The next component block starts blockStep bytes after the DC bytes.
    rd.pos = std::min(rd.size, rd.pos + size_t(rd.blockStep));
  }
  dv::inverseDct(block);
  return true;
}

uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

std::once_flag gTablesOnce;

}  // namespace

bool DecodeProxy(uint8_t* target, size_t targetBytes, const uint8_t* record, size_t recordBytes) {
  std::call_once(gTablesOnce, [] { dv::CodecTablesInit(); });
  if (!target || !record || recordBytes < size_t(refrec::kProxyHeaderBytes)) return false;

  const int blockStep = record[4];
  const int mode = record[5];
  const int columns = record[6];
  const int rows = record[7];
  const int width = le16s(record + 8);
  const int height = le16s(record + 10);
  if (width <= 0 || height <= 0) return false;
  // The blocks must cover the picture, or part of it would show stale memory.
  if (columns * 8 < width || rows * 8 < height) return false;
  const size_t pitch = (size_t(width) * 3 + 3) & ~size_t(3);
  // Block rows are written in full (up to 7 rows past the picture), and the
  // scaler reads the picture's rows: both must lie inside the target.
  if (size_t(std::max(rows * 8, height)) * pitch > targetBytes) return false;

  ProxyReader rd{record, recordBytes, size_t(refrec::kProxyHeaderBytes), mode != kChunkedMode, blockStep};
  alignas(16) int16_t blocks[3][64];
  for (int j = 0; j < rows; ++j) {
    for (int k = 0; k < columns; ++k) {
      std::memset(blocks, 0, sizeof blocks);
      for (int i = 0; i < 3; ++i)
        if (!decodeComponent(rd, blocks[i])) return false;
      for (int r = 0; r < 8; ++r) {
        uint8_t* out = target + size_t(8 * j + r) * pitch;
        for (int x = 0; x < 8; ++x) {
          const size_t at = size_t(8 * k + x) * 3;
          if (at + 3 > pitch) break;  // block columns past the row's end stay out of the next row
          out[at + 0] = clampByte(blocks[0][8 * r + x] + 128);
          out[at + 1] = clampByte(blocks[1][8 * r + x] + 128);
          out[at + 2] = clampByte(blocks[2][8 * r + x] + 128);
        }
      }
    }
  }
  return true;
}

namespace {

int16_t sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One colour byte of the bilinear filter in 16-bit arithmetic with 7-bit fractions.
int lerp7(int a, int b, int f) {
  const int16_t diff = sat16(b - a);
  const int16_t product = int16_t(diff * f);  // low 16 bits of the product, as the SIMD multiply keeps
  return sat16(a + (product >> 7));
}

}  // namespace

void ProxyScaler(uint8_t* destination, const uint8_t* source, int dstWidth, int dstHeight, int srcWidth,
                 int srcHeight, int bitCount, int srcBytesPerPixel, bool rotate180, bool markFidelity) {
  if (!destination || !source || dstWidth <= 0 || dstHeight == 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // Only RGB outputs show a proxy; other outputs are left as they are, without the
  // red mark, which would claim a proxy picture that is not there.
  if (bitCount != 24 && bitCount != 32) return;

  const int H = dstHeight < 0 ? -dstHeight : dstHeight;
  bool flipRows = dstHeight < 0;
  if (rotate180) flipRows = !flipRows;
  const int dstBpp = bitCount / 8;
  const size_t dstPitch = bitCount == 24 ? (size_t(dstWidth) * 3 + 3) & ~size_t(3) : size_t(dstWidth) * 4;
  const int sbpp = srcBytesPerPixel;
  const size_t srcPitch = (size_t(srcWidth) * sbpp + 3) & ~size_t(3);

  auto outRow = [&](int r) { return destination + size_t(flipRows ? H - 1 - r : r) * dstPitch; };
  auto outPixel = [&](uint8_t* row, int i) { return row + size_t(rotate180 ? dstWidth - 1 - i : i) * dstBpp; };

  if (srcWidth < dstWidth && dstWidth < 720) {
    const int64_t yStep = (int64_t(srcHeight) << 7) / H;
    const int64_t xStep = (int64_t(srcWidth - 1) << 7) / dstWidth;
    for (int r = 0; r < H; ++r) {
      const int64_t yAcc = r * yStep;
      const int sy = int(yAcc >> 7), fy = int(yAcc & 127);
      const int sy2 = (sy + 1 >= srcHeight - 1) ? sy : sy + 1;
      const uint8_t* top = source + size_t(sy) * srcPitch;
      const uint8_t* low = source + size_t(sy2) * srcPitch;
      uint8_t* row = outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const int64_t xAcc = i * xStep;
        const int sx = int(xAcc >> 7), fx = int(xAcc & 127);
        const int sx2 = std::min(sx + 1, srcWidth - 1);
        uint8_t* p = outPixel(row, i);
        for (int c = 0; c < 3; ++c) {
          const int t = lerp7(top[sx * sbpp + c], top[sx2 * sbpp + c], fx);
          const int b = lerp7(low[sx * sbpp + c], low[sx2 * sbpp + c], fx);
          p[c] = clampByte(lerp7(t, b, fy));
        }
        if (dstBpp == 4) p[3] = 0;
      }
    }
  } else {
    const int shift = bitCount == 24 ? 10 : 14;
    const int64_t yStep = (int64_t(srcHeight) << shift) / H;
    const int64_t xStep = (int64_t(srcWidth) << shift) / dstWidth;
    for (int r = 0; r < H; ++r) {
      const uint8_t* src = source + size_t((r * yStep) >> shift) * srcPitch;
      uint8_t* row = outRow(r);
      for (int i = 0; i < dstWidth; ++i) {
        const uint8_t* s = src + size_t((i * xStep) >> shift) * sbpp;
        uint8_t* p = outPixel(row, i);
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        if (dstBpp == 4) p[3] = 0;
      }
    }
  }

  if (markFidelity) overlay::DrawFidelityMark(destination, dstWidth, dstHeight, bitCount, overlay::Level::Red);
}

}  // namespace tsr
