// The DV AC coefficient code: the canonical code table, the 13-bit decode
// tables built from it, the encoder's (run, amplitude) lookup, and the
// single-pass block decoder used by the half-resolution and proxy paths.
#include "dvcprohd/dvcprohd.h"

namespace tsr::dv {

namespace {

// Builds the coefficient code from symbol lists ordered by code length, so no codeword is written
// out: the Tables constructor counts through them and fills an encode lookup and a decode table
// covering every 13-bit window. decodeCoefficientCode resolves one code from a 16-bit window,
// while decodeBlockFast walks a block of up to 96 bits and scales each level as it goes. Both
// index the same decode table and read escape payloads from the window itself. The tables are
// built once and only read afterwards.
struct Symbol {
  int8_t run, amplitude;
};

// Symbols of each code length (without sign), in increasing codeword order.
// Run -1 is end of block.
const Symbol kLen2[] = {{0, 1}};
const Symbol kLen3[] = {{0, 2}};
const Symbol kLen4[] = {{-1, 0}, {1, 1}, {0, 3}, {0, 4}};
const Symbol kLen5[] = {{2, 1}, {1, 2}, {0, 5}, {0, 6}};
const Symbol kLen6[] = {{3, 1}, {4, 1}, {0, 7}, {0, 8}};
const Symbol kLen7[] = {{5, 1}, {6, 1}, {2, 2}, {1, 3}, {1, 4}, {0, 9}, {0, 10}, {0, 11}};
const Symbol kLen8[] = {{7, 1},  {8, 1},  {9, 1},  {10, 1}, {3, 2},  {4, 2},  {2, 3},  {1, 5},
                        {1, 6},  {1, 7},  {0, 12}, {0, 13}, {0, 14}, {0, 15}, {0, 16}, {0, 17}};
const Symbol kLen9[] = {{11, 1}, {12, 1}, {13, 1}, {14, 1}, {5, 2},  {6, 2},  {3, 3},  {4, 3},
                        {2, 4},  {2, 5},  {1, 8},  {0, 18}, {0, 19}, {0, 20}, {0, 21}, {0, 22}};
const Symbol kLen10[] = {{5, 3}, {3, 4}, {3, 5}, {2, 6}, {1, 9}, {1, 10}, {1, 11}};
const Symbol kLen11[] = {{0, 0}, {1, 0}, {6, 3}, {4, 4}, {3, 6}, {1, 12}, {1, 13}, {1, 14}};
const Symbol kLen12[] = {{2, 0},  {3, 0},  {4, 0},  {5, 0},  {7, 2},  {8, 2},  {9, 2},
                         {10, 2}, {7, 3},  {8, 3},  {4, 5},  {3, 7},  {2, 7},  {2, 8},
                         {2, 9},  {2, 10}, {2, 11}, {1, 15}, {1, 16}, {1, 17}};

struct LengthGroup {
  const Symbol* symbols;
  int count;
};
#define TSR_GROUP(a) {a, static_cast<int>(sizeof(a) / sizeof(a[0]))}
const LengthGroup kGroups[13] = {
    {nullptr, 0},     {nullptr, 0},     TSR_GROUP(kLen2),  TSR_GROUP(kLen3), TSR_GROUP(kLen4),
    TSR_GROUP(kLen5), TSR_GROUP(kLen6), TSR_GROUP(kLen7),  TSR_GROUP(kLen8), TSR_GROUP(kLen9),
    TSR_GROUP(kLen10), TSR_GROUP(kLen11), TSR_GROUP(kLen12),
};
#undef TSR_GROUP

struct Tables {
  CodeEntry decode[8192];
  VlcCode encode[15][32];
  Tables() {
    for (auto& row : encode)
      for (auto& e : row) e = {0, 0};
    uint32_t code = 0;
    int prevLength = 2;
    bool first = true;
    for (int len = 2; len <= 12; ++len) {
      const LengthGroup& g = kGroups[len];
      for (int i = 0; i < g.count; ++i) {
        if (first) {
          code = 0;
          first = false;
        } else {
          // The next codeword is the last plus one, with zeros appended when the length grows: 010
          // ends length 3, so length 4 starts at (2 + 1) << 1 = 6, or 0110. Length 12 ends at
          // 4031, which leaves exactly the 13-bit values from 8064 up for the escapes.
          code = (code + 1) << (len - prevLength);
        }
        prevLength = len;
        const Symbol s = g.symbols[i];
        // The stored length leaves out the sign bit, which has to be appended for a nonzero
        // amplitude.
        if (s.run >= 0) encode[s.run][s.amplitude] = {code, len};
        fill(code, len, s);
      }
    }
    // Escapes: 1111110 + 6-bit run, 1111111 + 8-bit amplitude + sign.
    for (int i = 0; i < 64; ++i) {
      CodeEntry& e = decode[(0x7E << 6) | i];
      e = {13, static_cast<int8_t>(i), 0, CodeEntry::kRunEscape};
    }
    // Only six of the eight amplitude bits fall inside the index, so the entry holds no level and
    // the decoders take it from the 16-bit window.
    for (int i = 0; i < 64; ++i) {
      CodeEntry& e = decode[(0x7F << 6) | i];
      e = {16, 0, 0, CodeEntry::kLevelEscape};
    }
  }
  void fill(uint32_t code, int len, Symbol s) {
    if (s.run < 0) {
      const int span = 1 << (13 - len);
      for (int i = 0; i < span; ++i) decode[(code << (13 - len)) | i] = {4, -1, 0, CodeEntry::kEndOfBlock};
      return;
    }
    if (s.amplitude == 0) {
      const int span = 1 << (13 - len);
      for (int i = 0; i < span; ++i)
        decode[(code << (13 - len)) | i] = {static_cast<int8_t>(len), s.run, 0, CodeEntry::kCode};
      return;
    }
    // The sign follows the code as one more bit, and every index sharing that prefix gets the same
    // entry: (0, 1) is 00, so 0 to 1023 give +1 and 1024 to 2047 give -1.
    const int total = len + 1;
    const int span = 1 << (13 - total);
    for (int sign = 0; sign < 2; ++sign) {
      const uint32_t full = (code << 1) | sign;
      const int16_t level = sign ? -s.amplitude : s.amplitude;
      for (int i = 0; i < span; ++i)
        decode[(full << (13 - total)) | i] = {static_cast<int8_t>(total), s.run, level, CodeEntry::kCode};
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Scan position -> raster element; positions past 63, which only damaged data
// reaches, all land on element 0 so that no write leaves the block.
struct ExtendedScan {
  uint8_t element[512];
  ExtendedScan() {
    for (int i = 0; i < 512; ++i) element[i] = i < 64 ? ZigZag[i] : 0;
  }
};
const ExtendedScan& extendedScan() {
  static const ExtendedScan s;
  return s;
}

// Build the tables when the library loads, before any worker thread exists.
struct Warm {
  Warm() {
    tables();
    extendedScan();
  }
} gWarm;

}  // namespace

const CodeEntry* codeTable() { return tables().decode; }

CoefficientCode decodeCoefficientCode(uint16_t window, int valid) {
  const CodeEntry& e = tables().decode[window >> 3];
  CoefficientCode r;
  switch (e.kind) {
    case CodeEntry::kEndOfBlock:
      return {4, -1, 0};
    case CodeEntry::kRunEscape:
      r = {13, (window >> 3) & 0x3F, 0};
      break;
    case CodeEntry::kLevelEscape: {
      const int amplitude = (window >> 1) & 0xFF;
      r = {16, 0, (window & 1) ? -amplitude : amplitude};
      break;
    }
    default:
      r = {e.length, e.run, e.level};
      break;
  }
  // Run -2 means the code needs more bits than are valid, and length tells how many; end of block
  // has returned above without this check.
  if (r.length > valid) return {r.length, -2, 0};
  return r;
}

VlcCode lookupCode(int run, int amplitude) {
  // Length 0 means there is no code for the pair, the same answer as for an in-range pair absent
  // from the lists.
  if (run < 0 || run > 14 || amplitude < 0 || amplitude > 31) return {0, 0};
  return tables().encode[run][amplitude];
}

int decodeBlockFast(const uint8_t* bytes, int step, int bitCount, int16_t* coefficients,
                    bool skipHeader, int startPosition) {
  const int headerBits = skipHeader ? 4 : 0;
  if (bitCount > 96 - headerBits) bitCount = 96 - headerBits;
  // Only the bytes that hold the block's bits are read (the window beyond them
  // is zero and never used), so a block at the very end of a frame stays inside it.
  const int byteCount = (headerBits + (bitCount > 0 ? bitCount : 0) + 7) / 8;
  uint64_t hi = 0;
  uint32_t lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | (i < byteCount ? bytes[i] : 0);
  for (int i = 8; i < 12; ++i) lo = (lo << 8) | (i < byteCount ? bytes[i] : 0u);
  if (headerBits) {
    hi = (hi << 4) | (lo >> 28);
    lo <<= 4;
  }
  const CodeEntry* table = tables().decode;
  const uint8_t* scan = extendedScan().element;
  int remaining = bitCount;
  int position = startPosition;
  for (;;) {
    const uint32_t top16 = static_cast<uint32_t>(hi >> 48);
    const CodeEntry& e = table[top16 >> 3];
    if (e.kind == CodeEntry::kEndOfBlock) break;
    int length = e.length;
    remaining -= length;
    // Zero padding would decode as (0, 1) codes, so the bit count has to end the loop when no end
    // of block comes. A code cut off by the limit is dropped whole.
    if (remaining < 0) break;
    if (e.kind == CodeEntry::kRunEscape) {
      // A run escape moves on by run + 1 and writes nothing; a coded run advances as far, its
      // extra one coming from the increment after the write.
      position += ((top16 >> 3) & 0x3F) + 1;
    } else {
      int level = e.level;
      if (e.kind == CodeEntry::kLevelEscape) {
        const int amplitude = (top16 >> 1) & 0xFF;
        level = (top16 & 1) ? -amplitude : amplitude;
      } else {
        position += e.run;
      }
      if (position > 511) position = 511;
      // Truncated to 16 bits first, then halved rounding down: step 3 with level -1 gives -3 >> 1
      // = -2, while level 1 gives 1.
      const int16_t product = static_cast<int16_t>(step * level);
      coefficients[scan[position]] = static_cast<int16_t>(product >> 1);
      ++position;
    }
    if (position > 511) position = 511;
    hi = (hi << length) | (static_cast<uint64_t>(lo) >> (32 - length));
    lo <<= length;
  }
  return position;
}

}  // namespace tsr::dv
