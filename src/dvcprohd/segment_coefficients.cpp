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

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/dvcprohd.h"
#include "dvcprohd/vlc_internal.h"
#include "platform/platform.h"

namespace tsr::dv {

bool SegmentDecoder::ensureLeftovers() {
  if (leftover) return true;
  void* p = platform::allocate(2 * kLeftoverWords * sizeof(uint64_t));
  if (!p) {
    platform::messageBox("Could not allocate Tessaron buffers, out of memory?", "Tessaron", 0);
    return false;
  }
  leftover = static_cast<uint64_t*>(p);
  gathered = leftover + kLeftoverWords;
  std::memset(p, 0, 2 * kLeftoverWords * sizeof(uint64_t));
  return true;
}

namespace {

// Weights in scan order: [0] 1080 luma, [1] 1080 chroma, [2] 720 luma, [3] 720 chroma.
struct ScanWeights {
  int16_t w[4][64];
  ScanWeights() {
    for (int g = 0; g < 4; ++g)
      for (int p = 0; p < 64; ++p) w[g][p] = WeightTables[g][ZigZag[p]];
  }
};
const ScanWeights kScanWeights;

inline const int16_t* scanWeightsOf(int formatIndex, int b) {
  return kScanWeights.w[(is1080(formatIndex) ? 0 : 2) + (b >= 4 ? 1 : 0)];
}

// The dequantised level at scan position p (0..63) of a block.
inline void storeLevel(int16_t* blk, const int16_t* weights, int step, int p, int level) {
  blk[ZigZag[p]] = static_cast<int16_t>(level * step * weights[p] / 32);
}

// The code table in four bytes an entry, for the decoding loops: end of block
// and the escapes carry run 64, so that one test of the scan position catches
// them along with a level that would pass position 63.
struct FastCode {
  uint8_t length;
  uint8_t run;
  int16_t level;
};
constexpr int kSpecialRun = 64;
struct FastCodes {
  FastCode e[8192];
  FastCodes() {
    const CodeEntry* t = codeTable();
    for (int i = 0; i < 8192; ++i)
      e[i] = {static_cast<uint8_t>(t[i].length),
              static_cast<uint8_t>(t[i].kind == CodeEntry::kCode ? t[i].run : kSpecialRun), t[i].level};
  }
};
const FastCodes kFastCodes;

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

inline uint16_t topBits(uint32_t top, int n) { return static_cast<uint16_t>(top & ~(0xFFFFu >> n)); }

// Passes 2 and 3 of one unfinished block: its pending bits, then the bits of
// the string `w` from `pos` up to `end`.  Returns the new position.  A block
// that ends with end of block is finished; one whose level would pass scan
// position 63 stops for this pass with its resume position unchanged; one that
// runs out of bits keeps what it saw as pending bits.
int continueBlock(SegmentDecoder& d, int idx, const int16_t* weights, const uint64_t* w, int pos, int end) {
  const FastCode* fast = kFastCodes.e;
  const CodeEntry* table = codeTable();
  const int step = d.savedStep[idx];
  int16_t* blk = d.coefficients + 64 * idx;
  int p = d.resume[idx];
  enum { kNext, kEnd, kStop };
  // Stores the level of a complete code; kEnd at end of block, kStop when the
  // level would pass scan position 63.
  auto apply = [&](uint32_t top, FastCode e) {
    int run = e.run, level = e.level;
    if (p + run > 63) {
      const int kind = table[top >> 3].kind;
      if (kind == CodeEntry::kEndOfBlock) return kEnd;
      if (kind == CodeEntry::kRunEscape) {
        run = (top >> 3) & 0x3F;
      } else if (kind == CodeEntry::kLevelEscape) {
        run = 0;
        const int amplitude = (top >> 1) & 0xFF;
        level = (top & 1) ? -amplitude : amplitude;
      }
      if (p + run > 63) return kStop;
    }
    p += run;
    storeLevel(blk, weights, step, p, level);
    ++p;
    return kNext;
  };
  auto finish = [&](int how, int at) {
    d.pendingLength[idx] = 0;
    if (how == kEnd) d.resume[idx] = 0;
    return at;
  };
  auto cut = [&](uint32_t top, int avail) {
    // avail < 16 here: what is left becomes the pending bits.
    d.pending[idx] = topBits(top, avail);
    d.pendingLength[idx] = static_cast<uint16_t>(avail);
    d.resume[idx] = static_cast<uint16_t>(p);
    return end;
  };

  int left = end - pos;  // bits of the string from pos on
  if (const int first = d.pendingLength[idx]) {
    // The first code completes the pending bits with the string's first bits.
    const uint64_t win = (static_cast<uint64_t>(d.pending[idx]) << 48) | (peek64(w, pos) >> first);
    const uint32_t top = static_cast<uint32_t>(win >> 48);
    const FastCode e = fast[top >> 3];
    if (e.length > first + left) return cut(top, first + left);
    if (e.length > first) {
      pos += e.length - first;
      left -= e.length - first;
    }
    if (const int how = apply(top, e); how != kNext) return finish(how, pos);
  }
  uint64_t win = peek64(w, pos);
  int got = 64;  // bits of win not yet used
  for (;;) {
    const uint32_t top = static_cast<uint32_t>(win >> 48);
    const FastCode e = fast[top >> 3];
    const int length = e.length;
    if (length > left) return cut(top, left);
    win <<= length;
    got -= length;
    left -= length;
    if (const int how = apply(top, e); how != kNext) return finish(how, end - left);
    if (got < 16) {
      win = peek64(w, end - left);
      got = 64;
    }
  }
}

}  // namespace

bool decodeSegmentCoefficients(SegmentDecoder& d, int c, int a, int k, const uint8_t* frame, int formatIndex) {
  if (!d.ensureCoefficients()) return false;
  if (!d.ensureLeftovers()) return false;
  std::memset(d.coefficients, 0, kSegmentBlocks * 64 * sizeof(int16_t));
  d.dirtyBlocks = ~uint64_t(0);
  const FastCode* fast = kFastCodes.e;
  const CodeEntry* table = codeTable();
  uint64_t* const left = d.leftover;
  int regionStart[6];
  int write = 0;
  left[0] = 0;
  bool unfinished = false;

  // Pass 1: every block from its own area.
  for (int m = 0; m < 5; ++m) {
    regionStart[m] = write;
    const uint8_t* dif = frame + difLocation(formatIndex, c, a, m, k).offset;
    const int qno = dif[3] & 0x0F;
    for (int b = 0; b < 8; ++b) {
      const int idx = 8 * m + b;
      const uint8_t* second = dif + (b <= 6 ? 5 + 10 * b : 73);
      // Header: 9-bit DC, DCT mode (block 0 of the macroblock), class.
      const int raw = second[-1] * 2 + (second[0] >> 7);
      int16_t* blk = d.coefficients + 64 * idx;
      blk[0] = static_cast<int16_t>(4 * (raw >= 256 ? raw - 512 : raw));
      if (b == 0) d.dctModes[m] = static_cast<uint8_t>((second[0] >> 6) & 1);
      const int step = StepTable[qno][(second[0] >> 4) & 3];
      d.savedStep[idx] = step;
      d.pendingLength[idx] = 0;
      d.resume[idx] = 0;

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

      const int16_t* weights = scanWeightsOf(formatIndex, b);
      int p = 1;
      // The codes shift through hi alone; the area's last 4 bits (lo) join it
      // once fewer than 16 of hi's own bits are left.
      int joinBelow = b < 6 ? 20 : 0;
      for (;;) {
        if (bits < joinBelow) {
          hi |= lo >> (bits - 4);
          joinBelow = 0;
        }
        const uint32_t top = static_cast<uint32_t>(hi >> 48);
        const FastCode e = fast[top >> 3];
        const int length = e.length;
        if (length > bits) {
          // Cut code (bits < 16): its bits wait for the leftovers.
          d.pending[idx] = static_cast<uint16_t>(top);
          d.pendingLength[idx] = static_cast<uint16_t>(bits);
          d.resume[idx] = static_cast<uint16_t>(p);
          unfinished = true;
          break;
        }
        hi <<= length;
        bits -= length;
        int run = e.run, level = e.level;
        if (p + run > 63) {
          const int kind = table[top >> 3].kind;
          if (kind == CodeEntry::kEndOfBlock) {
            // The rest of the area goes to the macroblock's leftovers.
            if (joinBelow) {
              put64(left, write, hi, bits - 4);
              put64(left, write, lo, 4);
            } else {
              put64(left, write, hi, bits);
            }
            break;
          }
          if (kind == CodeEntry::kRunEscape) {
            run = (top >> 3) & 0x3F;
          } else if (kind == CodeEntry::kLevelEscape) {
            run = 0;
            const int amplitude = (top >> 1) & 0xFF;
            level = (top & 1) ? -amplitude : amplitude;
          }
          if (p + run > 63) break;
        }
        p += run;
        storeLevel(blk, weights, step, p, level);
        ++p;
      }
    }
  }
  regionStart[5] = write;
  left[(write >> 6) + 1] = 0;
  if (!unfinished) return true;

  // Pass 2: unfinished blocks continue in their macroblock's leftover bits.
  int readTo[5];
  for (int m = 0; m < 5; ++m) {
    int pos = regionStart[m];
    const int end = regionStart[m + 1];
    for (int b = 0; b < 8; ++b)
      if (d.resume[8 * m + b]) pos = continueBlock(d, 8 * m + b, scanWeightsOf(formatIndex, b), left, pos, end);
    readTo[m] = pos;
  }

  // Pass 3: then in the leftover bits of the whole segment, macroblocks 0 to 4
  // in order, gathered into one string.
  unfinished = false;
  for (int i = 0; i < kSegmentBlocks && !unfinished; ++i) unfinished = d.resume[i] != 0;
  if (!unfinished) return true;
  uint64_t* const all = d.gathered;
  int end = 0;
  all[0] = 0;
  for (int m = 0; m < 5; ++m) copyBits(all, end, left, readTo[m], regionStart[m + 1]);
  if (end == 0) return true;
  all[(end >> 6) + 1] = 0;
  int pos = 0;
  for (int i = 0; i < kSegmentBlocks; ++i)
    if (d.resume[i]) pos = continueBlock(d, i, scanWeightsOf(formatIndex, i & 7), all, pos, end);
  return true;
}

}  // namespace tsr::dv
