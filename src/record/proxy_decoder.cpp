// Proxy pictures of ReferenceRecords: decoding the compressed form (8 x 8 DCT
// blocks per colour, DC bytes plus chunks of DV run/level codes) into a 24-bit
// bottom-up picture.
#include "record/proxy.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "picture/pixel_pack.h"
#include "record/reference_record.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "record/proxy_decoder_dsp.h"

namespace tsr::record {
namespace {

using picture::clampByte;

constexpr int kQuantTable[11] = {1, 2, 3, 5, 7, 9, 11, 15, 20, 25, 32};
constexpr int kMaxQuantIndex = 10;
constexpr int kMaxChunkBytes = 12;  // the 96-bit window of the fast block decoder
constexpr int kChunkedMode = 2;

int le16s(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

struct ShortCode;

// Reader over the coded blocks; every read is checked against the end of the record.
struct ProxyReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool fixedForm;
  int blockStep;
  const dv::CodeEntry* codes;  // the chunk reader of the vector levels; null for the reference
  const ShortCode* shortCodes;
};

// Scan position -> coefficient for positions 0..511: past the last position a
// code lands on coefficient 0, as in the block decoder.
struct ChunkScan {
  uint8_t element[512];
  ChunkScan() {
    for (int i = 0; i < 512; ++i) element[i] = i < 64 ? dv::ZigZag[i] : 0;
  }
};
const ChunkScan kChunkScan;

// The codes of at most 10 bits (sign included) by the top 10 bits of the window,
// in 4 bytes an entry (4 KiB, which stay in the first-level cache beside the
// 13-bit table): the common short codes take one small lookup; length 0 sends
// the window to the 13-bit table (longer codes, end of block, escapes).
struct ShortCode {
  int8_t length;
  int8_t run;
  int16_t level;
};
struct ShortCodes {
  ShortCode entry[1024];
  explicit ShortCodes(const dv::CodeEntry* table) {
    for (int i = 0; i < 1024; ++i) {
      // A code of at most 10 bits is the entry of every 13-bit window it starts.
      const dv::CodeEntry& e = table[i << 3];
      const bool isShort = e.kind == dv::CodeEntry::kCode && e.length > 0 && e.length <= 10;
      entry[i] = isShort ? ShortCode{e.length, e.run, e.level} : ShortCode{0, 0, 0};
    }
  }
};
const ShortCodes& shortCodes() {
  static const ShortCodes codes(dv::codeTable());
  return codes;
}

inline uint64_t loadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint32_t loadBig32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// One chunk of n (1..12) bytes of run/level codes from scan position `position`,
// the block decoder's reading of a block without header: the window is the
// chunk's bytes followed by zeros, codes that do not end inside the chunk are
// not taken.  `wide` says 12 bytes may be read from p.  Returns the next position.
int readChunk(const dv::CodeEntry* table, const ShortCode* shortTable, const uint8_t* p, int n, bool wide, int step,
              int16_t* block, int position) {
  uint64_t hi;
  uint32_t lo;
  if (wide) {
    hi = loadBig64(p);
    lo = loadBig32(p + 8);
    if (n < 8) hi &= ~uint64_t(0) << (64 - 8 * n);
    if (n <= 8)
      lo = 0;
    else if (n < 12)
      lo &= ~uint32_t(0) << (32 - 8 * (n - 8));
  } else {
    hi = 0;
    lo = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | (i < n ? p[i] : 0);
    for (int i = 8; i < 12; ++i) lo = (lo << 8) | (i < n ? p[i] : 0u);
  }
  const uint8_t* scan = kChunkScan.element;
  int remaining = 8 * n;
  for (;;) {
    const uint32_t top16 = uint32_t(hi >> 48);
    const ShortCode c = shortTable[top16 >> 6];
    if (c.length > 0) {
      remaining -= c.length;
      if (remaining < 0) break;
      position += c.run;
      if (position > 511) position = 511;
      block[scan[position]] = int16_t(int16_t(step * c.level) >> 1);
      position = std::min(position + 1, 511);
      hi = (hi << c.length) | (uint64_t(lo) >> (32 - c.length));
      lo <<= c.length;
      continue;
    }
    const dv::CodeEntry& e = table[top16 >> 3];
    if (e.kind == dv::CodeEntry::kEndOfBlock) break;
    const int length = e.length;
    remaining -= length;
    if (remaining < 0) break;
    if (e.kind == dv::CodeEntry::kRunEscape) {
      position += int((top16 >> 3) & 0x3F) + 1;
    } else {
      int level = e.level;
      if (e.kind == dv::CodeEntry::kLevelEscape) {
        const int amplitude = int((top16 >> 1) & 0xFF);
        level = (top16 & 1) ? -amplitude : amplitude;
      } else {
        position += e.run;
      }
      if (position > 511) position = 511;
      block[scan[position]] = int16_t(int16_t(step * level) >> 1);
      ++position;
    }
    if (position > 511) position = 511;
    hi = (hi << length) | (uint64_t(lo) >> (32 - length));
    lo <<= length;
  }
  return position;
}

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
      if (n > 0) {
        const uint8_t* chunk = rd.data + rd.pos + 1;
        if (rd.codes)
          state = readChunk(rd.codes, rd.shortCodes, chunk, n, rd.size - rd.pos - 1 >= size_t(kMaxChunkBytes), q,
                            block, state);
        else
          state = dv::decodeBlockFast(chunk, q, n * 8, block, false, state);
      }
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


std::once_flag gTablesOnce;

}  // namespace

void writeBlockScalar(uint8_t* out, size_t pitch, const int16_t (*blocks)[64], int pixels) {
  for (int r = 0; r < 8; ++r, out += pitch)
    for (int x = 0; x < pixels; ++x) {
      out[3 * x + 0] = clampByte(blocks[0][8 * r + x] + 128);
      out[3 * x + 1] = clampByte(blocks[1][8 * r + x] + 128);
      out[3 * x + 2] = clampByte(blocks[2][8 * r + x] + 128);
    }
}

namespace {
void writeBlocksEntry(uint8_t* out, size_t pitch, const int16_t (*blocks)[3][64], int n) {
  for (int b = 0; b < n; ++b) writeBlockScalar(out + 24 * b, pitch, blocks[b], 8);
}
constexpr ProxyDecoderDsp kScalar = {&writeBlocksEntry, false};
constinit ProxyDecoderDsp gDsp = kScalar;
void fillTable(unsigned flags) { proxyDecoderDspInit(gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

void proxyDecoderDspInit(ProxyDecoderDsp& dsp, unsigned cpuFlags) {
  dsp = kScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) initDecoderSse2(dsp);
#endif
}

const ProxyDecoderDsp& proxyDecoderDsp() { return gDsp; }

bool decodeProxy(uint8_t* target, size_t targetBytes, const uint8_t* record, size_t recordBytes,
                 bool* oldProcessor) {
  std::call_once(gTablesOnce, [oldProcessor] {
    if (!dv::CodecTablesInit() && oldProcessor) *oldProcessor = true;
  });
  if (!target || !record || recordBytes < size_t(record::kProxyHeaderBytes)) return false;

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

  const ProxyDecoderDsp& dsp = proxyDecoderDsp();
  const bool simd = dsp.chunkReader;
  ProxyReader rd{record,      recordBytes, size_t(record::kProxyHeaderBytes), mode != kChunkedMode, blockStep,
                 simd ? dv::codeTable() : nullptr, simd ? shortCodes().entry : nullptr};
  // Whole blocks side by side are written kProxyBatch at a time; a block the
  // row's end cuts, the row's end and a failed block write what is pending.
  alignas(16) int16_t batch[kProxyBatch][3][64];
  int pending = 0;
  uint8_t* pendingOut = nullptr;
  auto flush = [&] {
    if (pending) dsp.writeBlocks(pendingOut, pitch, batch, pending);
    pending = 0;
  };
  for (int j = 0; j < rows; ++j) {
    for (int k = 0; k < columns; ++k) {
      int16_t (*blocks)[64] = batch[pending];
      std::memset(blocks, 0, sizeof batch[0]);
      for (int i = 0; i < 3; ++i)
        if (!decodeComponent(rd, blocks[i])) {
          flush();
          return false;
        }
      // Block columns past the row's end stay out of the next row.
      const size_t at = size_t(8 * k) * 3;
      const int pixels = at >= pitch ? 0 : int(std::min<size_t>(8, (pitch - at) / 3));
      uint8_t* out = target + size_t(8 * j) * pitch + at;
      if (pixels == 8) {
        if (pending == 0) pendingOut = out;
        if (++pending == kProxyBatch) flush();
      } else {
        flush();
        writeBlockScalar(out, pitch, blocks, pixels);
      }
    }
    flush();
  }
  return true;
}

}  // namespace tsr::record
