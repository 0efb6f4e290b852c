// Coefficient decoding of one video segment: the three passes of DV bit
// distribution over its five macroblocks, with dequantisation as each level is
// stored.
//
// Pass 1 decodes every block from its own area, read from two 64-bit words.  A
// block that ends with end of block leaves the rest of its area to its
// macroblock; the macroblocks' leftovers are written one after another into a
// single string of 64-bit words.  Pass 2 continues each unfinished block in its
// own macroblock's leftovers; pass 3 gathers what pass 2 left unread, macroblocks
// 0 to 4 in order, and continues the blocks still unfinished in it.  A block cut
// in the middle of a code keeps the code's first bits as pending bits, to be
// completed by the first bits of the next string it reads.
#include <cstring>

#include "dvcprohd/coefficients_dsp.h"
#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/cpu.h"
#include "platform/platform.h"

namespace tsr::dv {

bool SegmentDecoder::ensureLeftovers() {
  if (leftover) return true;
  void* p = platform::allocate(2 * kLeftoverWords * sizeof(uint64_t));
  if (!p) return false;
  leftover = static_cast<uint64_t*>(p);
  gathered = leftover + kLeftoverWords;
  std::memset(p, 0, 2 * kLeftoverWords * sizeof(uint64_t));
  return true;
}

namespace {

// Dequantisation rows: step x weight in scan order, for every weight table
// ([0] 1080 luma, [1] 1080 chroma, [2] 720 luma, [3] 720 chroma), quantiser
// number and class.  The coefficient of a level at scan position p is
// level x row[p] / 32.
struct QuantRows {
  int32_t q[4][16][4][64];
  QuantRows() {
    for (int g = 0; g < 4; ++g)
      for (int n = 0; n < 16; ++n)
        for (int k = 0; k < 4; ++k)
          for (int p = 0; p < 64; ++p) q[g][n][k][p] = StepTable[n][k] * WeightTables[g][ZigZag[p]];
  }
};
const QuantRows kQuantRows;

inline void storeLevel(int16_t* blk, const int32_t* q, unsigned p, int level) {
  blk[ZigZag[p]] = static_cast<int16_t>(level * q[p] / 32);
}

// The codes a window's top kPairBits bits begin with, eight bytes an entry:
// two whole (run, level) codes where both fit in those bits, else the one
// whole code that does (its level stored twice at the same position), a code
// followed by end of block or end of block alone (ends set), and for the
// escapes and the longer codes an advance of 64, so that the one test of the
// scan position that catches levels passing position 63 sends them to the
// code-by-code path.  advance is the scan positions the entry moves past its
// first level's run: run1 + 1 + run2 for two codes, run1 for one.  Taking end
// of block here spares most blocks a mispredicted fall to the code-by-code
// path at their last code.
constexpr int kPairBits = 11;
struct PairCode {
  uint8_t length;   // bits of the entry's codes
  uint8_t run1;
  uint8_t advance;  // 64: not for the fast path
  uint8_t ends;     // 1: the entry's last code is end of block
  int16_t level1, level2;
};
struct PairCodes {
  PairCode e[1 << kPairBits];
  const CodeEntry* table;  // the full 13-bit table
  PairCodes() {
    table = codeTable();
    for (int i = 0; i < (1 << kPairBits); ++i) {
      e[i] = {0, 0, 64, 0, 0, 0};
      const CodeEntry& a = table[i << (13 - kPairBits)];
      if (a.kind == CodeEntry::kEndOfBlock) {
        e[i] = {4, 0, 0, 1, 0, 0};
        continue;
      }
      if (a.kind != CodeEntry::kCode || a.length > kPairBits || a.length == 0) continue;
      e[i] = {static_cast<uint8_t>(a.length), static_cast<uint8_t>(a.run), static_cast<uint8_t>(a.run), 0,
              a.level, a.level};
      const int rest = kPairBits - a.length;
      const uint32_t after = (static_cast<uint32_t>(i) << a.length) & ((1u << kPairBits) - 1);
      const CodeEntry& b = table[after << (13 - kPairBits)];
      if (b.kind == CodeEntry::kEndOfBlock && b.length <= rest) {
        e[i] = {static_cast<uint8_t>(a.length + 4), static_cast<uint8_t>(a.run), static_cast<uint8_t>(a.run), 1,
                a.level, a.level};
        continue;
      }
      if (b.kind != CodeEntry::kCode || b.length > rest || b.length == 0) continue;
      e[i] = {static_cast<uint8_t>(a.length + b.length), static_cast<uint8_t>(a.run),
              static_cast<uint8_t>(a.run + 1 + b.run), 0, a.level, b.level};
    }
  }
};
const PairCodes kPairCodes;

// ---- Bit strings of 64-bit words ------------------------------------------------
// Bits past a string's end are zero up to the end of the word after it; a
// string is written once, front to back.

// 64 bits from bit `pos` on.
inline uint64_t peek64(const uint64_t* w, int pos) {
  const int i = pos >> 6, s = pos & 63;
  return (w[i] << s) | ((w[i + 1] >> 1) >> (63 - s));
}

// Appends n (0..64) bits, left-aligned in v with zeros after them, at `pos`.
inline void put64(uint64_t* w, int& pos, uint64_t v, int n) {
  const int i = pos >> 6, s = pos & 63;
  w[i] |= v >> s;
  w[i + 1] = (v << 1) << (63 - s);
  pos += n;
}

// Bits [from, to) of src appended to dst at `pos`.
void copyBits(uint64_t* dst, int& pos, const uint64_t* src, int from, int to) {
  for (; to - from >= 64; from += 64) put64(dst, pos, peek64(src, from), 64);
  const int n = to - from;
  if (n > 0) put64(dst, pos, peek64(src, from) & ~(~0ull >> n), n);
}

// The end of block code, 0110.
constexpr uint64_t kEndOfBlockCode = 0x6;

inline uint16_t topBits(uint32_t top, int n) { return static_cast<uint16_t>(top & ~(0xFFFFu >> n)); }

// The run and level of a code other than end of block, c its entry and top
// the 16 bits it begins (the escapes carry their run or level in them).
inline void runAndLevel(const CodeEntry& c, uint32_t top, int& run, int& level) {
  run = c.run;
  level = c.level;
  if (c.kind == CodeEntry::kRunEscape) {
    run = (top >> 3) & 0x3F;
  } else if (c.kind == CodeEntry::kLevelEscape) {
    run = 0;
    const int amplitude = (top >> 1) & 0xFF;
    level = (top & 1) ? -amplitude : amplitude;
  }
}

// The fast path of the decoding loops: the codes of entry e at scan position
// p, when they fit in `bits` and stay within the block; onEnd after end of
// block.  End of block alone stores nothing: a block stopped in pass 2 comes
// back to pass 3 at a position whose coefficients that pass already wrote.
#define TSR_PAIR_STEP(win, bits, p, blk, q, onTaken, onEnd)                  \
  {                                                                          \
    const PairCode e = pairs[(win) >> (64 - kPairBits)];                     \
    const unsigned last = (p) + e.advance;                                   \
    if (__builtin_expect(last <= 63, 1) && e.length <= (bits)) {             \
      (win) <<= e.length;                                                    \
      onTaken(e.length);                                                     \
      if (__builtin_expect(e.ends, 0)) {                                     \
        if (e.length > 4) storeLevel(blk, q, (p) + e.run1, e.level1);        \
        onEnd;                                                               \
      }                                                                      \
      storeLevel(blk, q, (p) + e.run1, e.level1);                            \
      storeLevel(blk, q, last, e.level2);                                    \
      (p) = last + 1;                                                        \
      continue;                                                              \
    }                                                                        \
  }

// Passes 2 and 3 of one unfinished block: its pending bits, then the bits of
// the string `w` from `pos` up to `end`.  Returns the new position.  A block
// that ends with end of block is finished; one whose level would pass scan
// position 63 stops for this pass with its resume position unchanged; one that
// runs out of bits keeps what it saw as pending bits.
int continueBlock(SegmentDecoder& d, int idx, const uint64_t* w, int pos, int end) {
  const PairCode* pairs = kPairCodes.e;
  const CodeEntry* table = kPairCodes.table;
  const int32_t* q = d.quant[idx];
  int16_t* blk = d.coefficients + 64 * idx;
  unsigned p = d.resume[idx];
  // The pending bits (a code's first bits, so the first code takes them all)
  // lead the window; left counts them with the string's bits from pos on.
  const int first = d.pendingLength[idx];
  int left = end - pos + first;
  uint64_t win = ((static_cast<uint64_t>(d.pending[idx]) << 48) & ~(~0ull >> first)) | (peek64(w, pos) >> first);
  int got = 64;  // bits of win not yet used
  d.pendingLength[idx] = 0;
  for (;;) {
    if (got < 16) {
      win = peek64(w, end - left);
      got = 64;
    }
#define TSR_TAKEN(n) (got -= (n), left -= (n))
    TSR_PAIR_STEP(win, left, p, blk, q, TSR_TAKEN, {
      d.resume[idx] = 0;
      return end - left;
    })
#undef TSR_TAKEN
    // One code at a time.
    const uint32_t top = static_cast<uint32_t>(win >> 48);
    const CodeEntry& c = table[top >> 3];
    const int length = c.length;
    if (length > left) {
      // What is left becomes the pending bits (fewer than 16).
      d.pending[idx] = topBits(top, left);
      d.pendingLength[idx] = static_cast<uint16_t>(left);
      d.resume[idx] = static_cast<uint16_t>(p);
      return end;
    }
    win <<= length;
    got -= length;
    left -= length;
    if (c.kind == CodeEntry::kEndOfBlock) {
      d.resume[idx] = 0;
      return end - left;
    }
    int run, level;
    runAndLevel(c, top, run, level);
    // A level past scan position 63 stops the block for this pass; its
    // resume position stays the one it came with.
    if (p + run > 63) return end - left;
    p += run;
    storeLevel(blk, q, p, level);
    ++p;
  }
}

}  // namespace

void clearSegmentScalar(int16_t* blocks) { std::memset(blocks, 0, kSegmentBlocks * 64 * sizeof(int16_t)); }

void coefficientsDspInit(CoefficientsDsp& dsp, unsigned cpuFlags) {
  dsp.clearSegment = &clearSegmentScalar;
#if TSR_X86
  if (cpuFlags & platform::kCpuSse2) coefficients::initSse2(dsp);
#endif
#if TSR_X86_64
  if (cpuFlags & platform::kCpuAvx2) coefficients::initAvx2(dsp);
#endif
}

constinit CoefficientsDsp coefficients::gDsp = {&clearSegmentScalar};

namespace {
void fillTable(unsigned flags) { coefficientsDspInit(coefficients::gDsp, flags); }
[[maybe_unused]] const bool gFilled = platform::addKernelTable(&fillTable);
}  // namespace

bool decodeSegmentCoefficients(SegmentDecoder& d, int c, int a, int k, const uint8_t* frame, int formatIndex) {
  if (!d.ensureCoefficients()) return false;
  if (!d.ensureLeftovers()) return false;
  // The next segment of the row (the order spans decode in) is asked for
  // ahead: its five DIF blocks lie apart in the frame, where no hardware
  // prefetcher finds them.
  if (k + 1 < 27)
    for (int m = 0; m < 5; ++m) {
      const uint8_t* next = frame + difLocation(formatIndex, c, a, m, k + 1).offset;
      __builtin_prefetch(next);
      __builtin_prefetch(next + 79);
    }
  coefficientsDsp().clearSegment(d.coefficients);
  d.dirtyBlocks = ~uint64_t(0);
  const PairCode* pairs = kPairCodes.e;
  const CodeEntry* table = kPairCodes.table;
  const int group = is1080(formatIndex) ? 0 : 2;
  uint64_t* const left = d.leftover;
  int regionStart[6];
  int write = 0;
  left[0] = 0;
  uint64_t unfinished = 0;  // blocks (bit 8m + b) cut in their own area
  uint64_t dcOnly = 0;

  // Pass 1: every block from its own area.
  for (int m = 0; m < 5; ++m) {
    regionStart[m] = write;
    const uint8_t* dif = frame + difLocation(formatIndex, c, a, m, k).offset;
    const int qno = dif[3] & 0x0F;
    const int32_t(*rows[2])[64] = {kQuantRows.q[group][qno], kQuantRows.q[group + 1][qno]};  // luma, chroma
    d.dctModes[m] = static_cast<uint8_t>((dif[5] >> 6) & 1);
    // Unrolled, so that each block's area shape is known where it is read.
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      const int idx = 8 * m + b;
      const uint8_t* second = dif + (b <= 6 ? 5 + 10 * b : 73);
      // Header: 9-bit DC, DCT mode (block 0 of the macroblock), class.
      const int raw = second[-1] * 2 + (second[0] >> 7);
      int16_t* blk = d.coefficients + 64 * idx;
      blk[0] = static_cast<int16_t>(4 * (raw >= 256 ? raw - 512 : raw));
      const int32_t* q = rows[b >= 4][(second[0] >> 4) & 3];

      // The AC bits of the area (after the 4 header bits of the second byte),
      // left-aligned in hi:lo: 68 bits for blocks 0 to 5, 52 for blocks 6 and 7.
      uint64_t hi, lo;
      int bits;
      if (b < 6) {
        uint64_t v;
        std::memcpy(&v, second, 8);
        v = __builtin_bswap64(v);
        hi = (v << 4) | (second[8] >> 4);
        lo = static_cast<uint64_t>(second[8] & 0x0F) << 60;
        bits = 68;
      } else {
        uint64_t v;
        if (b == 6) {
          std::memcpy(&v, second, 8);
          v = __builtin_bswap64(v);
        } else {
          // The last block of a DIF block: its 8 bytes end the DIF block, so
          // they are read from the byte before its second on.
          std::memcpy(&v, second - 1, 8);
          v = __builtin_bswap64(v) << 8;
        }
        hi = (v << 4) & ~0xFFFull;
        lo = 0;
        bits = 52;
      }

      if ((hi >> 60) == kEndOfBlockCode) {
        // End of block first (most blocks): the rest of the area, lo
        // included, goes to the macroblock's leftovers.
        put64(left, write, (hi << 4) | (lo >> 60), bits - 4);
        dcOnly |= uint64_t(1) << idx;
        continue;
      }
      unsigned p = 1;
      // The codes shift through hi alone; the area's last 4 bits (lo) join it
      // as soon as they fit (60 or fewer of hi's own bits left: after the
      // first code or two), where the test is one a predictor learns, rather
      // than when hi runs short, which falls anywhere in the block.
      int joinBelow = b < 6 ? 65 : 0;
      for (;;) {
        if (bits < joinBelow) {
          hi |= lo >> (bits - 4);
          joinBelow = 0;
        }
#define TSR_TAKEN(n) (bits -= (n))
        TSR_PAIR_STEP(hi, bits, p, blk, q, TSR_TAKEN, {
          if (joinBelow) hi |= lo >> (bits - 4);
          put64(left, write, hi, bits);
          break;
        })
#undef TSR_TAKEN
        // One code at a time.
        const uint32_t top = static_cast<uint32_t>(hi >> 48);
        const CodeEntry& e = table[top >> 3];
        const int length = e.length;
        if (length > bits) {
          // Cut code (bits < 16): its bits wait for the leftovers.
          d.pending[idx] = static_cast<uint16_t>(top);
          d.pendingLength[idx] = static_cast<uint16_t>(bits);
          d.resume[idx] = static_cast<uint16_t>(p);
          d.quant[idx] = q;
          unfinished |= uint64_t(1) << idx;
          break;
        }
        hi <<= length;
        bits -= length;
        if (e.kind == CodeEntry::kEndOfBlock) {
          // The rest of the area goes to the macroblock's leftovers.
          if (joinBelow) hi |= lo >> (bits - 4);
          put64(left, write, hi, bits);
          break;
        }
        int run, level;
        runAndLevel(e, top, run, level);
        if (p + run > 63) break;
        p += run;
        storeLevel(blk, q, p, level);
        ++p;
      }
    }
  }
  d.dcOnlyBlocks = dcOnly;
  regionStart[5] = write;
  left[(write >> 6) + 1] = 0;
  if (!unfinished) return true;

  // Pass 2: unfinished blocks continue in their macroblock's leftover bits.
  // The blocks are visited by their bits in the mask (in block order), which
  // keeps the ones still unfinished after it.  Once a string is used up the
  // blocks after it are not visited: with no bits to read, a visit would keep
  // their pending bits and resume position as they are.
  int readTo[5];
  for (int m = 0; m < 5; ++m) {
    int pos = regionStart[m];
    const int end = regionStart[m + 1];
    for (uint64_t rest = unfinished & (uint64_t(0xFF) << (8 * m)); rest && pos < end; rest &= rest - 1) {
      const int idx = __builtin_ctzll(rest);
      pos = continueBlock(d, idx, left, pos, end);
      if (!d.resume[idx]) unfinished &= ~(uint64_t(1) << idx);
    }
    readTo[m] = pos;
  }

  // Pass 3: then in the leftover bits of the whole segment, macroblocks 0 to 4
  // in order, gathered into one string.
  if (!unfinished) return true;
  uint64_t* const all = d.gathered;
  int end = 0;
  all[0] = 0;
  for (int m = 0; m < 5; ++m) copyBits(all, end, left, readTo[m], regionStart[m + 1]);
  if (end == 0) return true;
  all[(end >> 6) + 1] = 0;
  int pos = 0;
  for (uint64_t rest = unfinished; rest && pos < end; rest &= rest - 1)
    pos = continueBlock(d, __builtin_ctzll(rest), all, pos, end);
  return true;
}

}  // namespace tsr::dv
