// The half decoder's reading of a segment's blocks: for each block its DC,
// class and step from the header and its AC codes from its own area only, in
// one pass.  The same coefficients as readBlockHeader followed by
// decodeBlockFast, with the block area read in two wide loads and the short
// codes resolved by a table small enough to stay in the first-level cache.
#include <cstring>

#include "dvcprohd/decoder_internal.h"
#include "dvcprohd/half_dsp.h"

namespace tsr::dv::half {

namespace {

// Scan position -> raster element; positions past 63 (damaged data only)
// land on element 0, as in the shared block decoder.  A code starts at a
// position of at most 511 and moves it by its run (less than 128), so the
// position is held to 511 once per code.
struct Scan {
  uint8_t element[640];
  Scan() {
    for (int i = 0; i < 640; ++i) element[i] = i < 64 ? ZigZag[i] : 0;
  }
};
const Scan kScan;

inline uint64_t bigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#else
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | b[i];
  return r;
#endif
}

// The codes of up to 10 bits (with their sign), by the first 10 bits of the
// window, in 4 KB: length, run and level.  Entries of length 0 mark, in
// place of the run, the end of block, the escapes (with their length in
// place of the level: the 10 bits hold their prefix) and the other longer
// codes.
struct ShortCode {
  uint8_t length;
  uint8_t run;  // or the mark
  int16_t level;
};
constexpr uint8_t kEndMark = 1, kLongMark = 2, kLevelEscapeMark = 3, kRunEscapeMark = 4;
struct ShortCodes {
  ShortCode entry[1024];
  explicit ShortCodes(const CodeEntry* table) {
    for (uint32_t i = 0; i < 1024; ++i) {
      const CodeEntry& e = table[i << 3];
      // An escape whose 10-bit prefix every longer window shares.
      bool sameEscape = e.kind == CodeEntry::kLevelEscape || e.kind == CodeEntry::kRunEscape;
      for (uint32_t x = 1; x < 8; ++x)
        sameEscape = sameEscape && table[i << 3 | x].kind == e.kind && table[i << 3 | x].length == e.length;
      if (e.kind == CodeEntry::kEndOfBlock)
        entry[i] = {0, kEndMark, 0};
      else if (sameEscape)
        entry[i] = {0, e.kind == CodeEntry::kLevelEscape ? kLevelEscapeMark : kRunEscapeMark, int16_t(e.length)};
      else if (e.kind != CodeEntry::kCode || e.length > 10)
        entry[i] = {0, kLongMark, 0};
      else
        entry[i] = {uint8_t(e.length), uint8_t(e.run), e.level};
    }
  }
};
const ShortCodes& shortCodes() {
  static const ShortCodes codes(codeTable());
  return codes;
}

// AC codes of one block of Bits (68 or 52) AC bits.  hi holds the first 64
// left-aligned, zeros past the block's bits; extra the 4 bits after them
// (68-bit blocks).  The window moves by shifts alone: its top 16 bits, all a
// code can look at, stay valid for two codes, after which the extra bits join
// it in their place.  True when no code wrote a coefficient.
template <int Bits>
inline bool decodeCodes(uint64_t hi, uint32_t extra, int step, int16_t* coefficients, const CodeEntry* table,
                        const ShortCode* shortTable) {
  const uint8_t* scan = kScan.element;
  int position = 1;
  int remaining = Bits;
  // One code; false at the end of the block or at a code that does not fit.
  auto code = [&]() __attribute__((always_inline)) {
    const ShortCode s = shortTable[hi >> 54];
    int length = s.length;
    if (length) {
      remaining -= length;
      if (remaining < 0) return false;
      position += s.run;
      const int16_t product = static_cast<int16_t>(step * s.level);
      coefficients[scan[position]] = static_cast<int16_t>(product >> 1);
      ++position;
    } else if (s.run == kEndMark) {
      return false;
    } else if (s.run == kLevelEscapeMark) {
      // Prefix, 8 bits of amplitude, sign.
      length = s.level;
      remaining -= length;
      if (remaining < 0) return false;
      const uint32_t top16 = static_cast<uint32_t>(hi >> 48);
      const int amplitude = (top16 >> 1) & 0xFF;
      const int16_t product = static_cast<int16_t>(step * ((top16 & 1) ? -amplitude : amplitude));
      coefficients[scan[position]] = static_cast<int16_t>(product >> 1);
      ++position;
    } else if (s.run == kRunEscapeMark) {
      // Prefix and 6 bits of run, no coefficient.
      length = s.level;
      remaining -= length;
      if (remaining < 0) return false;
      position += ((static_cast<uint32_t>(hi >> 48) >> 3) & 0x3F) + 1;
    } else {
      const uint32_t top16 = static_cast<uint32_t>(hi >> 48);
      const CodeEntry& e = table[top16 >> 3];
      length = e.length;
      remaining -= length;
      if (remaining < 0) return false;
      if (e.kind == CodeEntry::kRunEscape) {
        position += ((top16 >> 3) & 0x3F) + 1;
      } else {
        int level = e.level;
        if (e.kind == CodeEntry::kLevelEscape) {
          const int amplitude = (top16 >> 1) & 0xFF;
          level = (top16 & 1) ? -amplitude : amplitude;
        } else {
          position += e.run;
        }
        const int16_t product = static_cast<int16_t>(step * level);
        coefficients[scan[position]] = static_cast<int16_t>(product >> 1);
        ++position;
      }
    }
    if (position > 511) position = 511;
    hi <<= length;
    return true;
  };
  if (code() && code()) {
    // At least 4 bits are used (every code has 2 or more).
    if (Bits > 64) hi |= uint64_t(extra) << (Bits - remaining - 4);
    while (code()) {
    }
  }
  return position == 1;
}

}  // namespace

namespace {

// The DC of block b: the header's first 9 bits, signed, times 4.
inline int16_t dcOf(const uint8_t* area) {
  return static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(area[0] << 8 | area[1])) >> 7 << 2);
}

// The AC codes of block B, whose DC is read; every load stays inside the DIF
// block.  True when no code wrote a coefficient.
template <int B>
inline bool readCodes(const uint8_t* dif, int16_t* blk, const int8_t* steps, const CodeEntry* table,
                      const ShortCode* shortTable) {
  const uint8_t* area = dif + blockArea(B);
  const int step = steps[(area[1] >> 4) & 3];
  if (B < 6) {
    const uint64_t hi = (bigEndian64(area + 1) << 4) | (area[9] >> 4);
    return decodeCodes<68>(hi, area[9] & 0x0Fu, step, blk, table, shortTable);
  }
  return decodeCodes<52>(bigEndian64(area) << 12, 0, step, blk, table, shortTable);  // bytes 1..7, zeros after
}

}  // namespace

namespace {
// The frame tables' entries of every segment of every format, five to a
// segment.
constexpr int kChannels = 4, kRows = 12, kUnits = 27;
struct SegmentSources {
  MacroblockSource entry[4][kChannels][kRows][kUnits][5];
  SegmentSources() {
    for (int f = 1; f <= 4; ++f)
      for (int c = 0; c < kChannels; ++c)
        for (int a = 0; a < kRows; ++a)
          for (int k = 0; k < kUnits; ++k)
            for (int m = 0; m < 5; ++m) {
              const PicturePosition& pos = picturePosition(f, c, m, a, k);
              entry[f - 1][c][a][k][m] = {difLocation(f, c, a, m, k).offset, int16_t(pos.x), int16_t(pos.y)};
            }
  }
};
}  // namespace

unsigned headersScalar(const uint8_t* dif, int16_t* blk) {
  unsigned ends = 0;
  for (int b = 0; b < 8; ++b) {
    const uint8_t* area = dif + blockArea(b);
    blk[64 * b] = dcOf(area);
    if ((area[1] & 0x0F) == 0x6) ends |= 1u << b;
  }
  return ends;
}

const MacroblockSource* segmentSources(int formatIndex, int c, int a, int k) {
  static const SegmentSources sources;
  return sources.entry[formatIndex - 1][c][a][k];
}

uint64_t readSegmentBlocks(SegmentDecoder& d, const uint8_t* frame, int formatIndex, int c, int a, int k) {
  uint64_t flat = 0;
  const CodeEntry* table = codeTable();
  const ShortCode* shortTable = shortCodes().entry;
  const MacroblockSource* source = segmentSources(formatIndex, c, a, k);
  const HeaderKernel readHeaders = halfDsp().headers;
  // The next segment of the row (the order spans decode in) is asked for
  // ahead: its five DIF blocks lie apart in the frame, where no hardware
  // prefetcher finds them.
  if (k + 1 < 27) {
    const MacroblockSource* next = source + 5;
    for (int m = 0; m < 5; ++m) {
      __builtin_prefetch(frame + next[m].offset);
      __builtin_prefetch(frame + next[m].offset + 79);
    }
  }
  for (int m = 0; m < 5; ++m) {
    const uint8_t* dif = frame + source[m].offset;
    // Only the blocks and the DCT modes are kept: the decoder's per-block
    // state (class, step) serves the full decoder's later passes alone.
    const int8_t* steps = StepTable[dif[3] & 0x0F];
    d.dctModes[m] = static_cast<uint8_t>((dif[5] >> 6) & 1);
    int16_t* blk = d.block(m, 0);
    unsigned bits = readHeaders(dif, blk);
    // The blocks with codes in block order, each by a test of its own bit
    // rather than one jump on the next block's number: on dense frames every
    // block has codes and each test goes the same way.
    const unsigned coded = ~bits;
    if (coded & (1u << 0)) bits |= unsigned(readCodes<0>(dif, blk, steps, table, shortTable)) << 0;
    if (coded & (1u << 1)) bits |= unsigned(readCodes<1>(dif, blk + 64, steps, table, shortTable)) << 1;
    if (coded & (1u << 2)) bits |= unsigned(readCodes<2>(dif, blk + 128, steps, table, shortTable)) << 2;
    if (coded & (1u << 3)) bits |= unsigned(readCodes<3>(dif, blk + 192, steps, table, shortTable)) << 3;
    if (coded & (1u << 4)) bits |= unsigned(readCodes<4>(dif, blk + 256, steps, table, shortTable)) << 4;
    if (coded & (1u << 5)) bits |= unsigned(readCodes<5>(dif, blk + 320, steps, table, shortTable)) << 5;
    if (coded & (1u << 6)) bits |= unsigned(readCodes<6>(dif, blk + 384, steps, table, shortTable)) << 6;
    if (coded & (1u << 7)) bits |= unsigned(readCodes<7>(dif, blk + 448, steps, table, shortTable)) << 7;
    flat |= uint64_t(bits) << (8 * m);
  }
  return flat;
}

}  // namespace tsr::dv::half
