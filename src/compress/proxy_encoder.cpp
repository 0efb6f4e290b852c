// Tessaron proxy encoder: 4 x 4 reduction and the chunked DCT coding of the
// ProxyPicture, spread over the worker threads.
#include "compress/proxy_encoder.h"

#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "compress/compress.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#include "tessaron/vfw.h"

namespace tsr::compress {

namespace proxy {

constexpr int kChunks = 8;
constexpr int kChunkBits = 96;
constexpr uint32_t kEndOfBlock = 0x6;  // 0110
constexpr int kEndOfBlockBits = 4;
// Worst case per component: 2 bytes of DC and quantiser, then 8 chunks of a count byte and 12 data
// bytes, 106 in all. A block's three components need at most 318, which sizes the job buffers.
constexpr int kMaxComponentBytes = 2 + kChunks * (1 + kChunkBits / 8);
constexpr int kMaxBlockBytes = 3 * kMaxComponentBytes;

// Bits are packed from the top of bytes[0]; bits is both the length so far and the next write
// position.
struct Chunk {
  uint8_t bytes[kChunkBits / 8 + 1];
  int bits;
};

// One worker's scratch state. The geometry is set by prepare for a whole picture, while the chunk
// fields are reset by startComponent for each component.
struct ProxyEncoder {
  int width = 0, height = 0, bytesPerPixel = 4, blockColumns = 0, pitch = 0;
  alignas(16) int16_t block[3][64];
  int quant[3] = {0, 0, 0};
  alignas(16) int16_t levels[64];
  Chunk chunk[kChunks];
  int bitsLeft = kChunkBits;
  int current = 0;
  bool overflow = false;
};

namespace {
// One encoder per worker slot, so the workers of a team share nothing. Two encodeProxy calls at
// once would share these slots; CX holds the codec mutex around its call.
ProxyEncoder gEncoders[dv::kWorkerSlots];

// Only ORs in one bits, most significant first, so the chunk must have been zeroed by
// startComponent.
void putBits(Chunk& c, uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if ((code >> i) & 1) c.bytes[c.bits >> 3] |= uint8_t(0x80 >> (c.bits & 7));
    ++c.bits;
  }
}

int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * int32_t(b)) >> 16); }

// floor(65536 / weight) of the 720-line luma table, element 0 unused.
struct Reciprocals {
  int16_t r[64];
  Reciprocals() {
    for (int e = 0; e < 64; ++e) {
      const int w = dv::WeightTables[2][e];
      // A weight of 2 would give 32768, one more than int16_t holds, and 0 cannot divide; weights
      // up to 2 therefore get 0.
      r[e] = int16_t(e == 0 || w <= 2 ? 0 : 65536 / w);
    }
  }
};
const Reciprocals& reciprocals() {
  // Built on the first call, from the weights as they stand then. Initialisation of a local static
  // is thread-safe, so several workers may arrive here together.
  static const Reciprocals r;
  return r;
}

// Codes the levels of scan positions 1..63 as the segment encoder does.
void codeLevels(ProxyEncoder& e, const int16_t* levels) {
  // Zeros after the last nonzero level are never coded; the end of block stands for them.
  int run = 0;
  for (int pos = 1; pos < 64; ++pos) {
    const int level = levels[dv::ZigZag[pos]];
    if (level == 0) {
      ++run;
      continue;
    }
    // The level escape has eight bits for the magnitude, so larger levels are clamped to 255.
    const int a = std::min(level < 0 ? -level : level, 255);
    const uint32_t sign = level < 0 ? 1 : 0;
    dv::VlcCode code{0, 0};
    // The joint code covers run and level together. A length of 0 means there is none, and the run
    // and the level are then coded separately.
    if (run < 15 && a < 32) code = dv::lookupCode(run, a);
    if (code.length > 0) {
      appendProxyCode(e, (code.bits << 1) | sign, code.length + 1);
    } else {
      if (run > 0) {
        if (run <= 6) {
          const dv::VlcCode zeros = dv::lookupCode(run - 1, 0);
          appendProxyCode(e, zeros.bits, zeros.length);
        } else {
          // Seven prefix bits and six for run - 1: a run of 20 gives 0x1F80 | 19 = 0x1F93. The
          // longest run, 62, still fits.
          appendProxyCode(e, (0x7Eu << 6) | uint32_t(run - 1), 13);  // run escape
        }
      }
      if (a <= 22) {
        const dv::VlcCode c0 = dv::lookupCode(0, a);
        appendProxyCode(e, (c0.bits << 1) | sign, c0.length + 1);
      } else {
        // Seven prefix bits, eight of magnitude and the sign: level -100 gives 0xFE00 | 200 | 1 =
        // 0xFEC9.
        appendProxyCode(e, (0x7Fu << 9) | (uint32_t(a) << 1) | sign, 16);  // level escape
      }
    }
    run = 0;
  }
}
}  // namespace

ProxyEncoder& proxyEncoder(int slot) { return gEncoders[slot]; }

void prepare(ProxyEncoder& e, int height, int width, int bytesPerPixel, int blockColumns, int pitch) {
  e.height = height;
  e.width = width;
  e.bytesPerPixel = bytesPerPixel;
  e.blockColumns = blockColumns;
  e.pitch = pitch;
}

void startComponent(ProxyEncoder& e) {
  std::memset(e.chunk, 0, sizeof e.chunk);
  e.bitsLeft = kChunkBits;
  e.current = 0;
  e.overflow = false;
}
int chunkNumber(const ProxyEncoder& e) { return e.current; }
int bitsLeft(const ProxyEncoder& e) { return e.bitsLeft; }
bool overflowed(const ProxyEncoder& e) { return e.overflow; }

// Adds a code whole, never split across chunks. When it does not fit, the chunk is closed and the
// code opens the next one.
void appendProxyCode(ProxyEncoder& e, uint32_t code, int length) {
  if (e.overflow) return;
  // The strict comparison leaves at least 5 bits after each code, so the closing 4-bit end of
  // block fits and a chunk never exceeds 95 bits.
  if (e.current < kChunks && length + kEndOfBlockBits < e.bitsLeft) {
    putBits(e.chunk[e.current], code, length);
    e.bitsLeft -= length;
    return;
  }
  // The chunk is closed with an end of block; there is always room for it.
  putBits(e.chunk[e.current], kEndOfBlock, kEndOfBlockBits);
  if (e.current == kChunks - 1) {
    e.overflow = true;  // this code and the rest of the component are dropped
    return;
  }
  ++e.current;
  putBits(e.chunk[e.current], code, length);
  e.bitsLeft = kChunkBits - length;
}

// Returns the first index whose divisor brings maxAC down to 255 or less, or 10 if none does;
// codeLevels then clamps what is still too large. The result fits the four bits it gets in the
// stream.
int proxyQuantIndex(int maxAC) {
  int idx = 0, m = maxAC;
  while (m > 255) {
    ++idx;
    if (idx > 10) {
      idx = 10;
      break;
    }
    m = maxAC / kProxyQuant[idx];
  }
  return idx;
}

int encodeProxyBlock(ProxyEncoder& e, uint8_t* output, const uint8_t* picture, int blockColumn, int blockRow,
                     int step) {
  (void)step;  // only the chunked form is written
  const int x0 = 8 * blockColumn, y0 = 8 * blockRow;
  for (int l = 0; l < 8; ++l) {
    const int row = std::min(y0 + l, e.height - 1);
    const uint8_t* line = picture + size_t(row) * size_t(e.pitch);
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = line + size_t(std::min(x0 + x, e.width - 1)) * size_t(e.bytesPerPixel);
      for (int c = 0; c < 3; ++c) e.block[c][8 * l + x] = int16_t(p[c] - 128);
    }
  }
  const Reciprocals& rec = reciprocals();
  uint8_t* out = output;
  for (int c = 0; c < 3; ++c) {
    int16_t* b = e.block[c];
    forwardDct(b);
    int maxAC = 0;
    for (int el = 1; el < 64; ++el) {
      // Computes about 32 * coefficient / weight: 100 with weight 32 gives (3200 * 2048) >> 16 =
      // 100. Shifting as unsigned keeps negative values well defined.
      b[el] = mulhi(int16_t(uint16_t(b[el]) << 5), rec.r[el]);
      const int mag = b[el] < 0 ? std::min(-int(b[el]), 32767) : b[el];
      maxAC = std::max(maxAC, mag);
    }
    const int idx = proxyQuantIndex(maxAC);
    e.quant[c] = idx;
    // Stored as 12-bit two's complement, low byte first, with the top four bits beside the
    // quantiser index: dc -3 with index 2 gives 0xFD, 0x2F.
    const int dc = b[0] / 4;
    const int q = kProxyQuant[idx];
    e.levels[0] = 0;
    for (int el = 1; el < 64; ++el) e.levels[el] = int16_t(b[el] / q);

    startComponent(e);
    codeLevels(e, e.levels);
    // With 8 or fewer bits left, even this code closes the chunk and opens another holding only
    // 0110. After an overflow the last chunk already has its end of block.
    if (!e.overflow) appendProxyCode(e, kEndOfBlock, kEndOfBlockBits);

    *out++ = uint8_t(dc & 0xFF);
    *out++ = uint8_t(idx * 16 + ((dc >> 8) & 0x0F));
    // Each chunk is preceded by its byte count, at most 12, which leaves the top bit free to mark
    // the component's last chunk.
    for (int k = 0; k <= e.current; ++k) {
      const int n = (e.chunk[k].bits + 7) / 8;
      *out++ = uint8_t((k == e.current ? 0x80 : 0) + n);
      std::memcpy(out, e.chunk[k].bytes, size_t(n));
      out += n;
    }
  }
  return int(out - output);
}

}  // namespace proxy

// Averages 4 x 4 pixel squares into 4-byte pixels, bottom row first whatever the input's
// direction. It reads 4 * pw columns and four rows per output row, so the input must have that
// many.
void reducePicture(uint8_t* target, const uint8_t* picture, int pw, int ph, int inputWidth, int inputHeight,
                   int inputBytesPerPixel) {
  const size_t pitch = (size_t(inputWidth) * size_t(inputBytesPerPixel) + 3) & ~size_t(3);
  const bool topDown = inputHeight < 0;
  const int rows = topDown ? -inputHeight : inputHeight;
  const int outRows = ph < 0 ? -ph : ph;
  for (int i = 0; i < outRows; ++i) {
    uint8_t* out = target + size_t(i) * size_t(pw) * 4;
    for (int j = 0; j < pw; ++j) {
      int sum[3] = {0, 0, 0};
      for (int r = 0; r < 4; ++r) {
        // Row 4i + r counted from the bottom of the picture.
        const int memoryRow = topDown ? rows - 1 - (4 * i + r) : 4 * i + r;
        const uint8_t* p = picture + size_t(memoryRow) * pitch + size_t(4 * j) * size_t(inputBytesPerPixel);
        for (int x = 0; x < 4; ++x, p += inputBytesPerPixel)
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
      for (int c = 0; c < 3; ++c) out[4 * j + c] = uint8_t(std::min(sum[c] >> 4, 255));
      out[4 * j + 3] = 0;
    }
  }
}

int32_t proxySize(const uint8_t* record) {
  return int32_t(uint32_t(record[12]) | (uint32_t(record[13]) << 8) | (uint32_t(record[14]) << 16) |
                 (uint32_t(record[15]) << 24));
}

namespace {
void putLe16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// Splits the blocks into consecutive runs, codes each into its own buffer, then joins them in
// order, so the stream does not depend on the worker count.
ProxyResult encodeProxy(uint8_t* record, size_t capacity, const uint8_t* picture, int pw, int ph,
                        int bytesPerPixel, int formatIndex, common::StageNotices* notices) {
  if (capacity < 16) return ProxyResult::kTooLarge;
  const int bc = (pw + 7) / 8, br = (ph + 7) / 8;
  const int pitch = (pw * bytesPerPixel + 3) & ~3;
  const uint8_t formatByte = uint8_t(0x10 + formatIndex);
  record[0] = record[1] = record[2] = formatByte;
  record[3] = 1;
  record[4] = 0;
  record[5] = 2;
  record[6] = uint8_t(bc);
  record[7] = uint8_t(br);
  putLe16(record + 8, pw);
  putLe16(record + 10, ph);
  // The size stays 0 until the data is in place, so proxySize reads 0 after a failure past this
  // point.
  putLe32(record + 12, 0);
  if (pw <= 0 || ph <= 0) return ProxyResult::kTooLarge;

  // Testing notices last lets the tables be built even when the caller passes none.
  if (!dv::tablesBuilt() && !dv::CodecTablesInit() && notices) notices->oldProcessor = true;
  const int total = bc * br;
  const int n = std::clamp(dv::WorkerCount(), 1, dv::kWorkerSlots);
  struct Job {
    int first, last;
    uint8_t* output;
    int length;
  } jobs[dv::kWorkerSlots] = {};
  bool memoryOk = true;
  for (int i = 0; i < n; ++i) {
    Job& j = jobs[i];
    // Ten blocks over four workers give 0-1, 2-4, 5-6 and 7-9. With fewer blocks than workers,
    // some runs are empty: last is first - 1 and no buffer is allocated.
    j.first = int(int64_t(i) * total / n);
    j.last = int(int64_t(i + 1) * total / n) - 1;
    j.length = 0;
    const int blocks = j.last - j.first + 1;
    j.output = blocks > 0 ? static_cast<uint8_t*>(platform::allocate(size_t(blocks) * proxy::kMaxBlockBytes))
                          : nullptr;
    if (blocks > 0 && !j.output) memoryOk = false;
    proxy::prepare(proxy::proxyEncoder(i), ph, pw, bytesPerPixel, bc, pitch);
  }
  auto freeAll = [&] {
    for (int i = 0; i < n; ++i) platform::release(jobs[i].output);
  };
  if (!memoryOk) {
    freeAll();
    return ProxyResult::kNoMemory;
  }
  const bool started = platform::runTeam(n, [&](int w) {
    Job& j = jobs[w];
    proxy::ProxyEncoder& e = proxy::proxyEncoder(w);
    int length = 0;
    for (int b = j.first; b <= j.last; ++b)
      length += proxy::encodeProxyBlock(e, j.output + length, picture, b % bc, b / bc, 0);
    j.length = length;
  });
  if (!started) {
    freeAll();
    return ProxyResult::kThreadFailed;
  }
  size_t coded = 0;
  for (int i = 0; i < n; ++i) coded += size_t(jobs[i].length);
  // Known only after coding, hence the late capacity check. 1001 coded bytes give 1020, with 3
  // bytes of padding.
  const size_t size = (16 + coded + 3) & ~size_t(3);
  if (size > capacity) {
    freeAll();
    return ProxyResult::kTooLarge;
  }
  uint8_t* out = record + 16;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].length) std::memcpy(out, jobs[i].output, size_t(jobs[i].length));
    out += jobs[i].length;
  }
  std::memset(out, 0, size - 16 - coded);  // padding to a multiple of 4
  freeAll();
  putLe32(record + 12, uint32_t(size));
  return ProxyResult::kDone;
}

}  // namespace tsr::compress
