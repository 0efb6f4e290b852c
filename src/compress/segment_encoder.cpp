// Segment encoder: five macroblocks of the picture into the five video DIF
// blocks of one video segment.  Colour conversion, forward DCT, weighting,
// the QNO search against the segment's 2560 AC bits, class choice,
// quantisation, run/amplitude coding and the three passes of DV bit
// distribution (own area, macroblock, segment).
//
// A block's weighted values are put in zigzag order the first time the
// segment estimates or codes it, so every quantisation yields its levels and
// their non-zero mask in scan order.  The QNO search's estimates are kept per
// block and reciprocal step.  This file holds the scalar entries of the
// segment encoder's table (compress/segment_dsp.h), the reference every
// instruction set's entries give the bytes of, and the table's init.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "compress/compress.h"
#include "compress/encoder.h"
#include "platform/cpu.h"
#include "platform/platform.h"

#define TSR_SEGMENT_TARGET
#include "compress/segment_kernels.h"

namespace tsr::compress {

const uint8_t StartClass[16] = {0, 3, 2, 2, 1, 1, 1, 1, 0, 2, 2, 2, 2, 2, 2, 1};

const CodeTables& codeTables() {
  static const CodeTables t = [] {
    CodeTables r{};
    for (int run = 0; run < 15; ++run)
      for (int a = 0; a < 32; ++a) {
        dv::VlcCode c = dv::lookupCode(run, a);
        r.bits[run][a] = c.bits;
        r.len[run][a] = uint8_t(c.length);
      }
    static const uint8_t lowCost[18] = {0, 3, 4, 5, 5, 6, 6, 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9};
    for (int a = 0; a < 256; ++a) r.level0Cost[a] = a > 22 ? 16 : a >= 18 ? 10 : lowCost[a];
    for (int q = 0; q < 16; ++q)
      for (int cls = 0; cls < 4; ++cls) {
        const int step = dv::StepTable[q][cls];
        r.recipStep[q][cls] = uint8_t(step > 0 ? 128 / step : 0);
        r.classFrom[q][cls] = cls > 0 && cls <= StartClass[q] ? 64 * step : INT32_MAX;
      }
    bool used[129] = {};
    int slots = 0;
    for (int q = 1; q < 16; ++q)
      for (int cls = 0; cls < 4; ++cls)
        if (const int step = dv::StepTable[q][cls]; step > 0 && !used[128 / step]) {
          used[128 / step] = true;
          r.scSlot[128 / step] = uint8_t(slots++);  // 19 slots
        }
    for (int run = 0; run < 16; ++run)
      for (int a = 0; a < 32; ++a) {
        const bool coded = run < 15 && r.len[run][a];
        r.cost[run][a] = uint8_t(coded ? r.len[run][a] + 1 : zeroRunCost(run) + r.level0Cost[a]);
        r.signedCode[run][a] = coded ? r.bits[run][a] << 1 : 0;
        r.signedLen[run][a] = uint8_t(coded ? r.len[run][a] + 1 : 0);
        if (coded && a > 0) {
          r.levelCode[run][32 + a] = (r.signedCode[run][a] << 5) | r.signedLen[run][a];
          if (a < 32) r.levelCode[run][32 - a] = ((r.signedCode[run][a] | 1u) << 5) | r.signedLen[run][a];
        }
      }
    for (int a = 0; a < 24; ++a) {
      r.runZeroCost[a] = r.cost[0][a];
      const uint32_t code = a == 23 ? 0x7Fu << 9 : r.signedCode[0][a];
      r.runZeroCode[0][a] = uint8_t(code);
      r.runZeroCode[1][a] = uint8_t(code >> 8);
      r.runZeroCode[2][a] = uint8_t(a == 23 ? 16 : r.signedLen[0][a]);
    }
    for (int t = 0; t < 4; ++t)
      for (int e = 0; e < 64; ++e) {
        int w = dv::WeightTables[t][e];
        r.recip[t][e] = int16_t(w > 0 ? 65536 / w : 0);
      }
    return r;
  }();
  return t;
}


const ScanMasks& scanMasks() {
  static const ScanMasks t = [] {
    ScanMasks r{};
    int scanOf[64];
    for (int p = 0; p < 64; ++p) scanOf[dv::ZigZag[p]] = p;
    for (int k = 0; k < 8; ++k)
      for (int v = 0; v < 256; ++v)
        for (int bit = 0; bit < 8; ++bit)
          if (v & (1 << bit)) r.byByte[k][v] |= uint64_t(1) << scanOf[8 * k + bit];
    return r;
  }();
  return t;
}


namespace {

constexpr int kRawCoefficientBytes = 5 * 8 * 64 * 2 + 16;
constexpr int kSpillBits = 8192;  // overflow of a macroblock

inline int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
inline int16_t abs16(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(v < 0 ? -v : v); }
// 16-bit quantisation: (v * sc + 64) >> 7 with a 16-bit product and sum.
inline int16_t quant16(int16_t v, int sc) {
  int16_t prod = int16_t(uint16_t(int32_t(v) * sc));
  int16_t sum = int16_t(uint16_t(prod + 64));
  return int16_t(sum >> 7);
}

// The scalar primitives of the segment kernels (compress/segment_kernels.h).
struct Scalar {
  static constexpr bool kRunZeroLanes = false;

  static uint64_t quantiseInOrder(const int16_t* w, int sc, bool magnitude, int16_t* levels) {
    uint64_t mask = 0;
    for (int e = 0; e < 64; ++e) {
      const int16_t l = quant16(magnitude ? abs16(w[e]) : w[e], sc);
      levels[e] = l;
      if (l) mask |= uint64_t(1) << e;
    }
    return mask;
  }

  static void scanOrder(const int16_t* raster, int16_t* scan) {
    for (int p = 0; p < 64; ++p) scan[p] = raster[dv::ZigZag[p]];
  }

  // Eight pixels (B, G, R bytes, bpp apart) to eight luma samples and the four
  // Cr and Cb samples of their pairs.
  static void convertLine(const uint8_t* px, int bpp, int16_t* y, int16_t* cr, int16_t* cb) {
    int cb1[8], cr1[8];
    for (int x = 0; x < 8; ++x, px += bpp) {
      const int B = px[0], G = px[1], R = px[2];
      y[x] = int16_t(((37 * R + 71 * G + 14 * B + 64) >> 7) - 122);
      cb1[x] = (-19 * R - 37 * G + 56 * B + 64) >> 7;
      cr1[x] = (56 * R - 47 * G - 9 * B + 64) >> 7;
    }
    for (int x = 0; x < 4; ++x) {
      cr[x] = int16_t((cr1[2 * x] + cr1[2 * x + 1] + 1) >> 1);
      cb[x] = int16_t((cb1[2 * x] + cb1[2 * x + 1] + 1) >> 1);
    }
  }

  // Weights the AC elements of a transformed block in place:
  // w = mulhi(coefficient << 5, floor(65536 / weight)); returns the largest |w|.
  static int16_t weightBlock(int16_t* blk, const int16_t* recip) {
    int16_t result = 0;
    for (int el = 1; el < 64; ++el) {
      const int16_t w = mulhi(int16_t(uint16_t(uint16_t(blk[el]) << 5)), recip[el]);
      blk[el] = w;
      result = std::max(result, abs16(w));
    }
    return result;
  }

  static void forwardDct(int16_t* block) { forwardDctScalar(block); }
};

SegmentEncoder gEncoders[dv::kWorkerSlots];

// Weighting table index of block b in formatIndex.
inline int weightTable(int formatIndex, int b) { return (dv::is1080(formatIndex) ? 0 : 2) + (b < 4 ? 0 : 1); }

// Block areas inside a video DIF block.
inline int blockStart(int b) { return b < 7 ? 4 + 10 * b : 72; }
inline int acRoom(int b) { return b < 6 ? 68 : 52; }

// A block area as a bit string of up to 128 bits, most significant first:
// the DC, DCT mode and class (12 bits), then the area's AC bits.
struct AreaBits {
  uint64_t hi, lo;
  // ORs n <= 32 bits (left-aligned in v, the rest zero) in at bit position p.
  void put(int p, uint32_t v, int n) {
    const uint64_t w = uint64_t(v) << 32;
    if (p < 64) {
      hi |= w >> p;
      lo |= (w << 1) << (63 - p);  // the bits past hi's end (none when p + n <= 64)
    } else {
      lo |= w >> (p - 64);
    }
  }
};
inline uint64_t topBits64(int n) { return n <= 0 ? 0 : n >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> n); }
inline uint32_t topBits32(int n) { return n <= 0 ? 0 : n >= 32 ? ~0u : ~(~0u >> n); }
// The same for 1 <= n <= 32, without a branch.
inline uint32_t someTopBits32(int n) { return ~0u << (32 - n); }
// 32 bits of a left-aligned word string from bit position p (the word after
// p's word must exist).
inline uint32_t bitsAt(const uint32_t* words, int p) {
  const int sh = p & 31;
  const uint64_t pair = (uint64_t(words[p >> 5]) << 32) | words[(p >> 5) + 1];
  return uint32_t((pair << sh) >> 32);
}
inline void storeBigEndian64(uint8_t* d, uint64_t v) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  std::memcpy(d, &v, 8);
#else
  for (int i = 0; i < 8; ++i) d[i] = uint8_t(v >> (56 - 8 * i));
#endif
}


// Bit string writer over words, most significant bit first, that keeps its
// pending bits in a 64-bit accumulator and never writes past its capacity.
struct SpillWriter {
  uint32_t* out;
  int capacity;
  uint64_t acc = 0;  // pending bits, left-aligned
  int pending = 0, written = 0;
  void put(uint32_t v, int n) {  // v left-aligned, its other bits zero, n <= 32
    if (n > capacity - written) {
      n = capacity - written;
      if (n <= 0) return;
      v &= topBits32(n);
    }
    acc |= uint64_t(v) << (32 - pending);
    pending += n;
    written += n;
    *out = uint32_t(acc >> 32);  // as CodeWriter: the word in progress, no branch
    out += pending >> 5;
    acc <<= pending & 32;
    pending &= 31;
  }
  // Bits [from, to) of a left-aligned word string.
  void copy(const uint32_t* words, int from, int to) {
    for (int p = from; p < to; p += 32) {
      const int take = std::min(32, to - p);
      put(bitsAt(words, p) & someTopBits32(take), take);
    }
  }
  // Ends the string with two zero words (bitsAt reads the word after a position).
  int finish() {
    out[0] = uint32_t(acc >> 32);
    out[1] = 0;
    out[2] = 0;
    return written;
  }
};

// Bits [from, from + count) of a left-aligned word string into an area at bit at.
inline void copyInto(AreaBits& area, int at, const uint32_t* words, int from, int count) {
  for (; count > 0; at += 32, from += 32, count -= 32) {
    const int take = std::min(32, count);
    area.put(at, bitsAt(words, from) & someTopBits32(take), take);
  }
}

// The five video DIF blocks of segment (c, a, k) from the coded blocks: IDs and
// quantisation bytes, then the three passes of the bit distribution (each
// block's own area; the free room of a macroblock's blocks from its overflow;
// the segment's free room from the overflows of all five in turn).  The areas
// are put together as bit strings and written once at the end.
void writeSegmentBlocks(SegmentEncoder& e, int c, int a, int k, uint8_t* frame) {
  static constexpr int kRoom[8] = {68, 68, 68, 68, 68, 68, 52, 52};
  const int fi = e.formatIndex;
  AreaBits areas[5][8];
  int fill[5][8];  // AC bits used of every block area
  uint8_t* blocks[5];
  int end[5], read[5];
  uint64_t open = 0;  // blocks (bit 8m + b) whose areas have AC room left
  for (int m = 0; m < 5; ++m) {
    const dv::DifLocation& loc = dv::difLocation(fi, c, a, m, k);
    const int q = std::min(e.qno[m], 15);
    uint8_t* d = frame + loc.offset;
    blocks[m] = d;
    d[0] = 0x9F;
    d[1] = difIdByte1(loc.sequence, c);
    d[2] = uint8_t(loc.block);
    d[3] = uint8_t(q);
    SpillWriter spill{e.spill[m], kSpillBits};
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      const int16_t* w = e.coefficients + (8 * m + b) * 64;
      const int dc = std::clamp(w[0] / 4, -255, 255);
      const unsigned header = ((unsigned(dc) & 0x1FF) << 3) | unsigned(e.cls[m][b]);  // DCT mode 0
      const int room = kRoom[b];
      // Pass 1: the block's own area; what does not fit goes to the macroblock's overflow.
      const uint32_t* words = e.codes[m][b];
      const int n = e.codeBits[m][b];
      AreaBits& ar = areas[m][b];
      if (n == 4) {  // the end of block alone (most blocks)
        ar.hi = (uint64_t(header) << 52) | (uint64_t(0x6) << 48);
        ar.lo = 0;
        fill[m][b] = 4;
        open |= uint64_t(1) << (8 * m + b);
        continue;
      }
      const int own = std::min(n, room);
      const uint64_t first = ((uint64_t(words[0]) << 32) | words[1]) & topBits64(own);
      ar.hi = (uint64_t(header) << 52) | (first >> 12);
      // AC bits 52..67 (words[2] holds bits 64..95)
      ar.lo = ((first << 52) | ((uint64_t(words[2]) << 20) & topBits64(own - 52))) & topBits64(own - 52);
      if (n > room) spill.copy(words, room, n);
      fill[m][b] = own;
      if (own < room) open |= uint64_t(1) << (8 * m + b);
    }
    end[m] = spill.finish();
    read[m] = 0;
  }
  // Pass 2: free room of each macroblock's blocks from its own overflow (the
  // blocks with room visited by their bits, in block order).
  for (int m = 0; m < 5; ++m)
    for (uint64_t rest = open & (uint64_t(0xFF) << (8 * m)); rest && read[m] < end[m]; rest &= rest - 1) {
      const int b = __builtin_ctzll(rest) - 8 * m;
      const int take = std::min(kRoom[b] - fill[m][b], end[m] - read[m]);
      copyInto(areas[m][b], 12 + fill[m][b], e.spill[m], read[m], take);
      fill[m][b] += take;
      read[m] += take;
      if (fill[m][b] == kRoom[b]) open &= ~(uint64_t(1) << (8 * m + b));
    }
  // Pass 3: remaining free room of the segment from the chain of all five.
  int source = 0;
  while (source < 5 && read[source] >= end[source]) ++source;
  for (uint64_t rest = open; rest && source < 5; rest &= rest - 1) {
    const int m = __builtin_ctzll(rest) / 8, b = __builtin_ctzll(rest) % 8;
    while (fill[m][b] < kRoom[b]) {
      const int take = std::min(kRoom[b] - fill[m][b], end[source] - read[source]);
      copyInto(areas[m][b], 12 + fill[m][b], e.spill[source], read[source], take);
      fill[m][b] += take;
      read[source] += take;
      while (source < 5 && read[source] >= end[source]) ++source;
      if (source == 5) break;
    }
  }
  for (int m = 0; m < 5; ++m)
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      uint8_t* area = blocks[m] + blockStart(b);
      storeBigEndian64(area, areas[m][b].hi);
      if (kRoom[b] > 52) {
        area[8] = uint8_t(areas[m][b].lo >> 56);
        area[9] = uint8_t(areas[m][b].lo >> 48);
      }
    }
}

}  // namespace

void segmentDspInit(SegmentDsp& dsp, unsigned cpuFlags) {
  dsp.pairCoefficients = &pairCoefficientsOf<Scalar>;
  dsp.convertLine = &Scalar::convertLine;
  dsp.weightBlock = &Scalar::weightBlock;
  dsp.scanOrder = &Scalar::scanOrder;
  fillSearchEntries<Scalar>(dsp);
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) segment::initSse2(dsp);
#endif
#if TSR_X86_64
  if (cpuFlags & platform::kCpuAvx2) segment::initAvx2(dsp);
#endif
}

namespace segment {
constinit SegmentDsp gDsp = {&pairCoefficientsOf<Scalar>, &chooseQnosOf<Scalar>, &codeSegmentOf<Scalar>,
                             &segmentBitsOf<Scalar>,      &Scalar::convertLine,  &Scalar::weightBlock,
                             &quantiseOf<Scalar>,         &Scalar::scanOrder,    &blockBitsOf<Scalar>,
                             &codeBlockOf<Scalar>};
}  // namespace segment

namespace {
void fillTable(unsigned flags) { segmentDspInit(segment::gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

const int16_t* reciprocalWeights(int table) { return codeTables().recip[table]; }

int chooseClass(int q, int maxAC) { return classOf(codeTables(), q, maxAC); }

SegmentEncoder::SegmentEncoder() = default;
SegmentEncoder::~SegmentEncoder() { platform::release(rawCoefficients); }

SegmentEncoder& segmentEncoder(int slot) { return gEncoders[slot]; }

void resetEncoderState() {
  for (auto& e : gEncoders) {
    for (int& q : e.carriedQno) q = 1;
    e.fullQuality = 1;
  }
  encoderTimecode() = EncoderTimecode{};
  channelPairToggle() = 0;
}

void prepare(SegmentEncoder& e, int flip, int height, int width, int bytesPerPixel, int formatIndex,
             int fullQuality) {
  e.flip = flip;
  e.height = height;
  e.width = width;
  e.bytesPerPixel = bytesPerPixel;
  e.formatIndex = formatIndex;
  e.fullQuality = fullQuality;
}

namespace {
bool haveCoefficients(SegmentEncoder& e) {
  if (!e.coefficients) {
    e.rawCoefficients = platform::allocate(kRawCoefficientBytes);
    if (!e.rawCoefficients) return false;
    e.coefficients = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(e.rawCoefficients) + 15) &
                                                ~uintptr_t(15));
  }
  return true;
}
}  // namespace

bool loadSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
  if (!haveCoefficients(e)) return false;
  const CodeTables& t = codeTables();
  const SegmentDsp& dsp = segmentDsp();
  const int fi = e.formatIndex;
  const int bpp = e.bytesPerPixel;
  const size_t pitch = size_t(e.width) * bpp;
  const int16_t* recipLuma = t.recip[weightTable(fi, 0)];
  const int16_t* recipChroma = t.recip[weightTable(fi, 4)];
  for (int m = 0; m < 5; ++m) {
    const dv::PicturePosition& pos = dv::picturePosition(fi, c, m, a, k);
    int16_t* mb = e.coefficients + 8 * m * 64;
    const bool halfRow = dv::is1080(fi) && pos.y >= 1072;
    // Two pairs of luma blocks side by side: (0, 1) with Cr 4 and Cb 6, (2, 3)
    // with Cr 5 and Cb 7; the pairs lie one above the other, or (at the foot of
    // a 1080-line picture, 8 rows high) one after the other.
    for (int p = 0; p < 2; ++p) {
      const int xb = halfRow ? 2 * pos.x + 16 * p : pos.x;
      const int yb = halfRow ? pos.y : pos.y + 8 * p;
      const uint8_t* rows[8];
      const uint8_t* column = picture + size_t(xb) * bpp;
      if (yb + 8 <= e.height) {
        const ptrdiff_t step = e.flip ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
        const uint8_t* r = column + size_t(e.flip ? e.height - 1 - yb : yb) * pitch;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i, r += step) rows[i] = r;
      } else {
        for (int i = 0; i < 8; ++i) {
          // Rows past the picture's end repeat its last row.
          const int row = std::min(yb + i, e.height - 1);
          rows[i] = column + size_t(e.flip ? e.height - 1 - row : row) * pitch;
        }
      }
      int16_t mx[4];
      dsp.pairCoefficients(rows, bpp, recipLuma, recipChroma, mb + 2 * p * 64, mb + (2 * p + 1) * 64,
                           mb + (4 + p) * 64, mb + (6 + p) * 64, mx);
      e.maxAC[m][2 * p] = mx[0];
      e.maxAC[m][2 * p + 1] = mx[1];
      e.maxAC[m][4 + p] = mx[2];
      e.maxAC[m][6 + p] = mx[3];
    }
    int16_t mbMax = 0;
    for (int b = 0; b < 8; ++b) mbMax = std::max(mbMax, e.maxAC[m][b]);
    e.maxMB[m] = mbMax;
  }
  for (auto& row : e.mbBits)
    for (int& v : row) v = -1;
  std::memset(e.scKnown, 0, sizeof e.scKnown);
  std::memset(e.scanned, 0, sizeof e.scanned);
  return true;
}

int estimateSegmentBits(SegmentEncoder& e, const int qnos[5]) { return segmentDsp().segmentBits(e, qnos); }

void chooseQnos(SegmentEncoder& e) { segmentDsp().chooseQnos(e); }

void prefetchSegment(const SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
  const int fi = e.formatIndex;
  const int lastRow = fi == 3 ? (c == 0 ? 11 : 10) : 9;
  if (a > lastRow) return;
  const size_t pitch = size_t(e.width) * e.bytesPerPixel;
  for (int m = 0; m < 5; ++m) {
    const dv::PicturePosition& pos = dv::picturePosition(fi, c, m, a, k);
    const bool halfRow = dv::is1080(fi) && pos.y >= 1072;
    const int x = halfRow ? 2 * pos.x : pos.x, rows = halfRow ? 8 : 16, bytes = (halfRow ? 32 : 16) * e.bytesPerPixel;
    // Rows past the picture's end repeat its last row: only the rows inside it
    // are fetched (the last one at least).
    const int first = std::min(pos.y, e.height - 1);
    const int inside = std::max(1, std::min(rows, e.height - first));
    const uint8_t* p = picture + size_t(e.flip ? e.height - 1 - first : first) * pitch + size_t(x) * e.bytesPerPixel;
    const ptrdiff_t step = e.flip ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
    for (int i = 0; i < inside; ++i, p += step) {
      __builtin_prefetch(p, 0, 3);
      if (bytes > 64) __builtin_prefetch(p + 64, 0, 3);
      __builtin_prefetch(p + bytes - 1, 0, 3);
    }
  }
}

namespace {
// The five macroblocks' overflow buffers, cleared (made on first use).
void allocateOverflow(SegmentEncoder& e) {
  for (int i = 0; i < 5; ++i)
    if (!e.bits.allocateBuffer(i, 8192)) ++e.refusedBuffers;
}
}  // namespace

void reserveStorage(SegmentEncoder& e) {
  allocateOverflow(e);
  haveCoefficients(e);
}

bool beginSegment(SegmentEncoder& e, int c, int a, int k, const uint8_t* picture) {
  const dv::SegmentBitBuffers& bb = e.bits;
  allocateOverflow(e);
  bool storage = true;
  for (int i = 0; i < 5; ++i) storage = storage && bb.hasStorage(i);
  return storage && loadSegment(e, c, a, k, picture);
}

void codeSegment(SegmentEncoder& e) { segmentDsp().codeSegment(e); }

void encodeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame, const uint8_t* picture) {
  if (!beginSegment(e, c, a, k, picture)) {
    // Without working storage the segment is written empty (mid grey), so the
    // frame stays decodable; the next segment tries again.
    writeEmptySegment(frame, e.formatIndex, c, a, k);
    return;
  }
  prefetchSegment(e, c, k == 26 ? a + 1 : a, k == 26 ? 0 : k + 1, picture);
  codeSegment(e);
  writeSegment(e, c, a, k, frame);
}

void writeSegment(SegmentEncoder& e, int c, int a, int k, uint8_t* frame) {
  writeSegmentBlocks(e, c, a, k, frame);
  dv::SegmentBitBuffers& bb = e.bits;
  for (int i = 0; i < 5; ++i) bb.releaseBuffer(i);
}

}  // namespace tsr::compress
