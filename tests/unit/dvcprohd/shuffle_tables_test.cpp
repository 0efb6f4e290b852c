// Every entry of the DIF location and picture position tables against the
// shuffling formulas of DVCPRO HD written out once more here, independently
// of the table builder: a wrong entry that still tiles the picture shows up.
#include <gtest/gtest.h>

#include "dvcprohd/dvcprohd.h"

using namespace tsr::dv;

namespace {

// The % operator keeps the sign of its left operand, so -4 % 11 is -4; this gives 7. n must be
// positive.
int mod(int a, int n) { return ((a % n) + n) % n; }

// Finds the sequence s and the group g of five blocks, then takes block m of that group. Format 1,
// c 1, a 0, m 0, k 0: mod(-4, 10) / 2 is 3, so s is 0, g is 3, b is 15 and the offset 120000 + 560
// + 1280 = 121840.
DifLocation expectedLocation(int f, int c, int a, int m, int k) {
  int s, g;
  if (f == 3 && a == 11) {
    s = 11;
    g = k;
  } else if (f == 3) {
    const int n = mod(a - 4 * c, 11) + 11 * k;
    s = n / 27;
    g = n % 27;
  } else {
    // The parity of a picks the first or second five sequences. Subtracting 4 * c keeps that
    // parity, so the halving below loses nothing that j does not hold.
    const int j = a % 2;
    const int l = mod(a - 4 * c, 10) / 2;
    const int n = l + 5 * k;
    s = 5 * j + n / 27;
    g = n % 27;
  }
  const int b = 5 * g + m;
  int base = 0;
  switch (f) {
    case 1: base = 120000 * c; break;
    case 2: base = 120000 * (c % 2); break;
    case 3: base = 144000 * c; break;
    case 4: base = 144000 * (c % 2); break;
  }
  DifLocation d;
  d.sequence = uint16_t(s);
  d.block = uint16_t(b);
  // A sequence is 150 blocks of 80 bytes. Seven precede the first video block, and one more sits
  // between runs of 15, hence the stride of 1280. Block 134 ends exactly at byte 12000.
  d.offset = uint32_t(base + 12000 * s + 560 + 1280 * (b / 15) + 80 * (b % 15));
  return d;
}

// Takes m before a, unlike expectedLocation; both are plain ints, so a swap would compile.
PicturePosition expectedPosition(int f, int c, int m, int a, int k) {
  static const int kRowOffset[5] = {2, 6, 8, 0, 4};
  static const int kColumn[5] = {2, 1, 3, 0, 4};
  if (f == 3 && a == 11) {
    const int X = 27 * m + k;
    return X < 90 ? PicturePosition{16 * X, 0} : PicturePosition{16 * (X - 90), 1072};
  }
  const int N = f == 3 ? 11 : 10;
  const int r = (a + kRowOffset[m]) % N;
  const int q = kColumn[m];
  if (f == 1 || f == 3) {
    const int X = 18 * q + 9 * (c % 2) + k % 9;
    const int Y = 2 * (3 * r + k / 9) + c / 2;
    if (f == 3) return {16 * X, 16 * (Y + 1)};
    if (X < 80) return {16 * X, 16 * (Y + 4)};
    const int x2 = X - 80;
    // The main area is 80 macroblocks wide, so columns 80 to 89 are folded into the rows above and
    // below it. X 85, Y 37 lands in column 5 + 10 * 1 = 15 of row 64 + 2 = 66.
    if (Y < 32) return {16 * (x2 + 10 * (Y / 4)), 16 * (Y % 4)};
    if (Y < 56) return {16 * (x2 + 10 * ((Y - 32) / 3)), 16 * (64 + (Y - 32) % 3)};
    return {16 * (x2 + 10 * (Y - 56)), 1072};
  }
  int Y, X0;
  if (r % 2 == 0) {
    Y = 9 * (r / 2) + k / 6;
    X0 = 6 * q + k % 6;
  } else {
    // An even r ends halfway through its fifth row; starting three further on fills the rest, so
    // two values of r cover nine full rows.
    const int k2 = k + 3;
    Y = 9 * (r / 2) + 4 + k2 / 6;
    X0 = 6 * q + k2 % 6;
  }
  const int X = 12 * q + 6 * (c % 2) + X0 % 6;
  return {16 * X, 16 * Y};
}

TEST(AuditTables, EveryEntryFollowsTheShufflingFormulas) {
  CodecTablesInit();
  for (int f = 1; f <= 4; ++f) {
    int mismatches = 0;
    for (int c = 0; c < 4; ++c) {
      const int rows = f == 3 ? (c == 0 ? 12 : 11) : 10;
      for (int a = 0; a < rows; ++a)
        for (int m = 0; m < 5; ++m)
          for (int k = 0; k < 27; ++k) {
            const DifLocation want = expectedLocation(f, c, a, m, k);
            const DifLocation& got = difLocation(f, c, a, m, k);
            const PicturePosition wantPos = expectedPosition(f, c, m, a, k);
            const PicturePosition& gotPos = picturePosition(f, c, m, a, k);
            const bool ok = got.sequence == want.sequence && got.block == want.block &&
                            got.offset == want.offset && gotPos.x == wantPos.x && gotPos.y == wantPos.y;
            // Counts each mismatch but prints the first five per format.
            if (!ok && ++mismatches <= 5)
              ADD_FAILURE() << "format " << f << " c " << c << " a " << a << " m " << m << " k " << k
                            << ": location " << got.sequence << "/" << got.block << "/" << got.offset
                            << " expected " << want.sequence << "/" << want.block << "/" << want.offset
                            << ", position " << gotPos.x << "," << gotPos.y << " expected " << wantPos.x
                            << "," << wantPos.y;
          }
    }
    EXPECT_EQ(mismatches, 0) << "format " << f;
  }
}

}  // namespace
