// Frame geometry of the four DVCPRO HD formats, the shuffling tables that map a
// segment address to its DIF blocks and to its macroblocks' picture positions,
// the quantisation tables, and the one-time codec initialisation.
#include <atomic>
#include <mutex>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr::dv {

// Holds the format and quantisation constants and builds two lookup tables, which turn a segment
// address (format, channel, row, position, macroblock) into a byte offset in the frame and a pixel
// position in the picture. Both are built under one once-flag, by a static object at load or by
// CodecTablesInit, whichever runs first, and are only read after that. They cover formats 1 to 4,
// while FormatTable has rows up to 8.
const FormatRow FormatTable[9] = {
    {0, 0, 0, 0, 0, 0},
    {480000, 1280, 1920, 1080, 160, 135},
    {240000, 960, 1280, 720, 240, 180},
    {576000, 1440, 1920, 1080, 180, 135},
    {288000, 960, 1280, 720, 240, 180},
    {120000, 720, 720, 480, 0, 0},
    {144000, 720, 720, 576, 0, 0},
    {288000, 720, 720, 576, 0, 0},
    {240000, 720, 720, 480, 0, 0},
};

int channelsOf(int f) { return is1080(f) ? 4 : 2; }
int sequencesPerChannel(int f) { return (f == 3 || f == 4) ? 12 : 10; }
// A sequence is 12000 bytes, or 150 blocks of 80. Format 3 has 12 of them in each of 4 channels: 4
// x 144000 = 576000, the first value of its FormatTable row.
int channelBytes(int f) { return sequencesPerChannel(f) * 12000; }
// Counts 11 or 10 rows of 27 segments; the extra row 11 that format 3 has in channel 0 is not
// included.
int unitsPerChannel(int f) { return f == 3 ? 297 : 270; }

namespace {

constexpr int kRows = 12;  // super-block rows a = 0..11
constexpr int kPositions = 5;
constexpr int kMacroblocks = 27;

DifLocation gDif[5][4][kRows][kPositions][kMacroblocks];
PicturePosition gPos[5][4][kPositions][kRows][kMacroblocks];

std::once_flag gBuildOnce;
std::atomic<bool> gInitialised{false};
std::atomic<int> gWorkerCount{1};

// The % operator keeps the dividend's sign, and a - 4c falls to -12; floorMod(-12, 10) is 8, a
// usable index.
int floorMod(int v, int n) {
  int r = v % n;
  return r < 0 ? r + n : r;
}

uint32_t blockOffset(int formatIndex, int c, int s, int b) {
  uint32_t base = 0;
  switch (formatIndex) {
    case 1: base = 120000u * c; break;
    // Two channels fill a 720-line frame, so channels 2 and 3 reuse the byte ranges of 0 and 1.
    case 2: base = 120000u * (c % 2); break;
    case 3: base = 144000u * c; break;
    case 4: base = 144000u * (c % 2); break;
  }
  // Skips 7 blocks at the start of the sequence and one block before each further run of 15. The
  // last block, b = 134, starts at 560 + 10240 + 1120 = 11920 and ends exactly at 12000.
  return base + 12000u * s + 560u + 1280u * (b / 15) + 80u * (b % 15);
}

void setDif(int f, int c, int a, int m, int k, int s, int g) {
  DifLocation& e = gDif[f][c][a][m][k];
  int b = 5 * g + m;
  e.sequence = static_cast<uint16_t>(s);
  e.block = static_cast<uint16_t>(b);
  e.offset = blockOffset(f, c, s, b);
}

void buildDifTables() {
  for (int f : {1, 2, 4}) {
    for (int c = 0; c < 4; ++c)
      for (int a = 0; a < 10; ++a)
        for (int m = 0; m < kPositions; ++m)
          for (int k = 0; k < kMacroblocks; ++k) {
            // The parity of a picks the lower or upper five sequences, and n runs from 0 to 134
            // within them. For c = 1, a = 0, k = 10: l = 6 / 2 = 3, n = 53, hence sequence 1,
            // group 26.
            int j = a % 2;
            int l = floorMod(a - 4 * c, 10) / 2;
            int n = l + 5 * k;
            setDif(f, c, a, m, k, 5 * j + n / 27, n % 27);
          }
  }
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 11; ++a)
      for (int m = 0; m < kPositions; ++m)
        for (int k = 0; k < kMacroblocks; ++k) {
          int n = floorMod(a - 4 * c, 11) + 11 * k;
          setDif(3, c, a, m, k, n / 27, n % 27);
        }
  // Rows 0 to 10 use up sequences 0 to 10; the twelfth sequence of channel 0 carries this extra
  // row. Other channels have no row 11, and their entries stay unset.
  for (int m = 0; m < kPositions; ++m)
    for (int k = 0; k < kMacroblocks; ++k) setDif(3, 0, 11, m, k, 11, k);
}

// Segment position m -> (super-block row offset, super-block column).
constexpr int kRowOffset[5] = {2, 6, 8, 0, 4};
// Offsets and columns are all distinct, so a segment's five macroblocks land in different
// super-block rows and columns. A repeated column would be covered twice and another left empty.
constexpr int kColumn[5] = {2, 1, 3, 0, 4};

PicturePosition position1080(int f, int c, int m, int a, int k) {
  const int n = (f == 3) ? 11 : 10;
  const int r = (a + kRowOffset[m]) % n;
  const int q = kColumn[m];
  const int X = 18 * q + 9 * (c % 2) + (k % 9);
  // Super blocks are 9 macroblocks wide and 3 high; channels 0 and 1 take the even macroblock
  // rows, 2 and 3 the odd ones.
  const int Y = 2 * (3 * r + k / 9) + (c / 2);
  if (f == 3) return {16 * X, 16 * (Y + 1)};
  if (X < 80) return {16 * X, 16 * (Y + 4)};
  // Format 1 is 80 macroblocks wide but X reaches 89, so the ten surplus columns are refolded into
  // the rows above and below the main area. X = 85, Y = 10 gives x = 16 * (5 + 20) = 400, y = 32.
  const int x2 = X - 80;
  if (Y < 32) return {16 * (x2 + 10 * (Y / 4)), 16 * (Y % 4)};
  if (Y < 56) return {16 * (x2 + 10 * ((Y - 32) / 3)), 16 * (64 + (Y - 32) % 3)};
  return {16 * (x2 + 10 * (Y - 56)), 1072};
}

PicturePosition position720(int c, int m, int a, int k) {
  const int r = (a + kRowOffset[m]) % 10;
  const int q = kColumn[m];
  int Y, X0;
  if (r % 2 == 0) {
    Y = 9 * (r / 2) + k / 6;
    X0 = 6 * q + k % 6;
  } else {
    // An even and an odd super block share 9 rows of 6 macroblocks. The even one ends with three
    // in its fifth row, and the shift by 3 starts the odd one right beside them.
    const int k2 = k + 3;
    Y = 9 * (r / 2) + 4 + k2 / 6;
    X0 = 6 * q + k2 % 6;
  }
  const int X = 12 * q + 6 * (c % 2) + (X0 % 6);
  return {16 * X, 16 * Y};
}

void buildPositionTables() {
  for (int c = 0; c < 4; ++c)
    for (int m = 0; m < kPositions; ++m)
      for (int a = 0; a < 10; ++a)
        for (int k = 0; k < kMacroblocks; ++k) gPos[1][c][m][a][k] = position1080(1, c, m, a, k);
  for (int c = 0; c < 4; ++c)
    for (int m = 0; m < kPositions; ++m)
      for (int a = 0; a < 11; ++a)
        for (int k = 0; k < kMacroblocks; ++k) gPos[3][c][m][a][k] = position1080(3, c, m, a, k);
  for (int m = 0; m < kPositions; ++m)
    for (int k = 0; k < kMacroblocks; ++k) {
      const int X = 27 * m + k;
      gPos[3][0][m][11][k] = X < 90 ? PicturePosition{16 * X, 0} : PicturePosition{16 * (X - 90), 1072};
    }
  for (int f : {2, 4})
    for (int c = 0; c < 4; ++c)
      for (int m = 0; m < kPositions; ++m)
        for (int a = 0; a < 10; ++a)
          for (int k = 0; k < kMacroblocks; ++k) gPos[f][c][m][a][k] = position720(c, m, a, k);
}

void buildTables() {
  buildDifTables();
  buildPositionTables();
}

// The tables are filled when the library loads, so a lookup never meets an
// unfilled table; CodecTablesInit does the processor check and the worker count.
struct TableBuilder {
  TableBuilder() { std::call_once(gBuildOnce, buildTables); }
} gTableBuilder;

}  // namespace

// Neither lookup checks its indexes, and the two take a and m in opposite order.
const DifLocation& difLocation(int f, int c, int a, int m, int k) { return gDif[f][c][a][m][k]; }
const PicturePosition& picturePosition(int f, int c, int m, int a, int k) {
  return gPos[f][c][m][a][k];
}

bool CodecTablesInit() {
  std::call_once(gBuildOnce, buildTables);
  const platform::CpuFeatures cpu = platform::cpuFeatures();
  // An unsuitable processor only changes the return value; the worker count and the initialised
  // flag are set regardless.
  const bool compatible =
      cpu.mmx && cpu.sse && cpu.sse2 && !platform::injectFault(platform::faults().processorCheck);
  // The per-worker tables hold kWorkerSlots entries; an empty mask still needs
  // one worker to decode anything.
  int n = platform::affinityProcessorCount();
  if (n < 1) n = 1;
  if (n > kWorkerSlots) n = kWorkerSlots;
  gWorkerCount.store(n, std::memory_order_relaxed);
  // Stored last with release order, so a thread that sees tablesBuilt() return true also sees the
  // worker count.
  gInitialised.store(true, std::memory_order_release);
  return compatible;
}

bool tablesBuilt() { return gInitialised.load(std::memory_order_acquire); }
int WorkerCount() { return gWorkerCount.load(std::memory_order_relaxed); }

int formatIndexOfFrame(const uint8_t* frame, int height) {
  const bool is720 = height == 720;
  int f = is720 ? 2 : 1;
  if (frame[3] & 0x80) f = is720 ? 4 : 3;
  // When this byte matches, byte 451 overrides the guess made from height and byte 3: 0x38 gives 1
  // + 2 + 1 = 4. The frame must hold at least 452 bytes.
  if (frame[448] == 0x60) {
    const uint8_t b = frame[451];
    f = 1 + 2 * ((b >> 5) & 1) + ((b & 0x1F) == 0x18 ? 1 : 0);
  }
  return f;
}

// ---- Quantisation tables -----------------------------------------------------
const int8_t StepTable[16][4] = {
    {-1, -1, -1, -1}, {1, 2, 4, 8},     {2, 4, 8, -1},     {3, 6, 12, -1},
    {4, 8, -1, -1},   {5, 10, -1, -1},  {6, 12, -1, -1},   {7, 14, -1, -1},
    {8, -1, -1, -1},  {16, 32, 64, -1}, {18, 36, 72, -1},  {20, 40, 80, -1},
    {22, 44, 88, -1}, {24, 48, 96, -1}, {28, 56, 112, -1}, {52, 104, -1, -1},
};

// Weights are in raster order and are reached through ZigZag. Step 2 with weight 16 makes 32,
// which the division by 32 in storeLevel turns into a factor of 1.
const int16_t WeightTables[4][64] = {
    // 1080-line luma
    {128, 16, 17, 18, 18, 19, 42, 44,   16, 17, 18, 18, 19, 38, 43, 45,
     17, 18, 19, 19, 40, 41, 45, 48,    18, 18, 19, 40, 41, 42, 45, 49,
     18, 19, 40, 41, 42, 43, 48, 101,   19, 38, 41, 42, 43, 44, 98, 104,
     42, 43, 45, 46, 48, 98, 109, 116,  44, 45, 48, 49, 101, 104, 116, 123},
    // 1080-line chroma
    {128, 16, 17, 25, 26, 26, 42, 44,     16, 17, 25, 25, 26, 38, 43, 91,
     17, 25, 26, 27, 40, 41, 91, 96,      25, 25, 27, 40, 41, 84, 93, 197,
     26, 26, 40, 41, 84, 86, 191, 203,    26, 38, 41, 84, 86, 177, 197, 209,
     42, 43, 91, 93, 191, 197, 219, 232,  44, 91, 96, 197, 203, 209, 232, 246},
    // 720-line luma
    {128, 16, 17, 18, 18, 19, 42, 44,     16, 17, 18, 18, 19, 38, 43, 68,
     17, 18, 19, 19, 40, 41, 68, 96,      18, 18, 19, 40, 41, 63, 92, 98,
     18, 19, 40, 41, 63, 86, 96, 202,     19, 38, 41, 63, 86, 88, 196, 208,
     42, 43, 68, 92, 96, 196, 218, 232,   44, 68, 96, 98, 202, 208, 232, 246},
    // 720-line chroma
    {128, 24, 26, 36, 36, 38, 84, 88,       24, 26, 36, 36, 38, 76, 86, 182,
     26, 36, 38, 38, 80, 82, 182, 192,      36, 36, 38, 80, 82, 168, 186, 394,
     36, 38, 80, 82, 168, 192, 382, 406,    38, 76, 82, 168, 172, 354, 394, 418,
     84, 86, 182, 186, 382, 394, 438, 464,  88, 182, 192, 394, 406, 418, 464, 492},
};

// Maps scan position to raster index (8 x row + column). Weight lookup and coefficient storage
// both use it, so they stay in step.
const uint8_t ZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

}  // namespace tsr::dv
