// Decompression negotiation through DriverProc, outside Windows Media Player and
// before any frame was decompressed (16-bit output undecided).
#include <cstring>

#include "driver/driver_harness.h"

using namespace tsr::vfw;
using tsrtest::send;

namespace {

// Asks the driver which output bitmaps it accepts for an input, and which one it proposes, by
// comparing return codes and header fields. header() builds both sides of each question, and the
// fixture opens one instance that query() and queryEx() share. The two helpers put the same
// question through the plain and the extended message, so their answers can be held against each
// other. No compression or decompression session is started here.
BITMAPINFOHEADER header(int32_t w, int32_t h, uint32_t compression, uint16_t bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  return b;
}

class Negotiate : public tsrtest::DriverTest {
 protected:
  uintptr_t id = 0;
  // The base class prepares the driver first; only then can the instance be opened.
  void SetUp() override {
    DriverTest::SetUp();
    id = open();
  }
  intptr_t query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return send(id, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(out));
  }
  intptr_t queryEx(BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    ICDECOMPRESSEX ex{};
    ex.lpbiSrc = in;
    ex.lpbiDst = out;
    // 12345 matches no width in the table, so a handler that compared the rectangle would refuse
    // cases that are expected to pass.
    ex.dxDst = 12345;  // rectangles are not read
    return send(id, ICM_DECOMPRESSEX_QUERY, reinterpret_cast<intptr_t>(&ex), sizeof ex);
  }
};

// An output passes when both its sides equal the input's divided by the same 1, 2 or 4, ignoring
// the sign of the output height. For 1366x777 the quarter is 341x194, from 341.5 and 194.25. For
// 3x3 the quarter truncates to 0x0, so the sizes agree and only the rule against empty outputs
// refuses it; 1920x3 gives 480x0 in the same way.
TEST_F(Negotiate, QueryTable) {
  struct Case {
    int32_t inW, inH;
    uint32_t inFcc;
    int32_t outW, outH;
    uint32_t outFcc;
    uint16_t outBits;
    intptr_t expected;
  } cases[] = {
      // Sizes: full, half and quarter in both dimensions, either orientation.
      {1920, 1080, FOURCC_dvh1, 1920, 1080, BI_RGB, 24, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 1920, 1080, BI_RGB, 32, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 1920, -1080, BI_RGB, 32, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 960, 540, BI_RGB, 24, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 960, -540, BI_RGB, 32, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 480, 270, BI_RGB, 32, ICERR_OK},
      {1920, 1080, FOURCC_dvh1, 1280, 720, BI_RGB, 24, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 640, 360, BI_RGB, 24, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 960, 1080, BI_RGB, 24, ICERR_BADFORMAT},  // mixed scales
      {1920, 1080, FOURCC_dvh1, 1920, 540, BI_RGB, 24, ICERR_BADFORMAT},
      {3, 3, FOURCC_dvh1, 0, 0, BI_RGB, 24, ICERR_BADFORMAT},  // an empty output is never accepted
      {1920, 3, FOURCC_dvh1, 480, 0, BI_RGB, 24, ICERR_BADFORMAT},
      {1280, 720, FOURCC_TSRN, 320, 180, BI_RGB, 24, ICERR_OK},
      {1280, 720, FOURCC_TSRN, 640, 360, BI_RGB, 32, ICERR_OK},
      {1280, 720, FOURCC_TSRN, 1280, 720, BI_RGB, 32, ICERR_OK},
      {1366, 777, FOURCC_TSRN, 341, 194, BI_RGB, 24, ICERR_OK},  // divisions truncate
      // The input height's sign counts: a top-down input matches no positive size.
      {1920, -1080, FOURCC_dvh1, 1920, 1080, BI_RGB, 24, ICERR_BADFORMAT},
      {1920, -1080, FOURCC_dvh1, 1920, -1080, BI_RGB, 24, ICERR_BADFORMAT},
      // Output kinds: RGB 24/32 only while RGB is decided.
      {1920, 1080, FOURCC_dvh1, 1920, 1080, FOURCC_YUY2, 16, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 1920, 1080, BI_RGB, 16, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 1920, 1080, BI_RGB, 8, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 1920, 1080, 1 /* BI_RLE8 */, 8, ICERR_BADFORMAT},
      {1920, 1080, FOURCC_dvh1, 1920, 1080, 3 /* BI_BITFIELDS */, 32, ICERR_BADFORMAT},
      // Inputs: TSRN and dvh1 only; nothing else of the input is looked at.
      {1920, 1080, fourcc('d', 'v', 's', 'd'), 1920, 1080, BI_RGB, 24, ICERR_BADFORMAT},
      {1920, 1080, BI_RGB, 1920, 1080, BI_RGB, 24, ICERR_BADFORMAT},
      {1920, 1080, fourcc('D', 'V', 'H', '1'), 1920, 1080, BI_RGB, 24, ICERR_BADFORMAT},
      {100, 100, FOURCC_TSRN, 100, 100, BI_RGB, 24, ICERR_OK},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER in = header(c.inW, c.inH, c.inFcc, 24), out = header(c.outW, c.outH, c.outFcc, c.outBits);
    // Both queries of a case report under this description, since the line number alone would not
    // tell which table row failed.
    SCOPED_TRACE(::testing::Message() << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH << " fcc 0x"
                                      << std::hex << c.outFcc << std::dec << " " << c.outBits << " bits");
    EXPECT_EQ(query(&in, &out), c.expected);
    EXPECT_EQ(queryEx(&in, &out), c.expected);
  }
}

TEST_F(Negotiate, QueryWithoutOutputAsksAboutTheInputOnly) {
  BITMAPINFOHEADER dv = header(1920, 1080, FOURCC_dvh1, 24), rgb = header(1920, 1080, BI_RGB, 24);
  EXPECT_EQ(query(&dv, nullptr), ICERR_OK);
  EXPECT_EQ(queryEx(&dv, nullptr), ICERR_OK);
  EXPECT_EQ(query(&rgb, nullptr), ICERR_BADFORMAT);
  EXPECT_EQ(query(nullptr, nullptr), ICERR_BADFORMAT);
  // Here the ICDECOMPRESSEX structure itself is null, not just a header inside it, and the answer
  // is still a plain refusal.
  EXPECT_EQ(send(id, ICM_DECOMPRESSEX_QUERY, 0, 0), ICERR_BADFORMAT);
}

// The image size is width * 3 * height without the sign: 1920 * 3 * 1080 = 6220800, also for
// -1080. The 1x1 case gives 3, so rows are not padded to four bytes in this figure.
TEST_F(Negotiate, GetFormatProposesFullSize24BitRgb) {
  struct Case {
    int32_t w, h;
    uint32_t fcc;
    uint32_t sizeImage;
  } cases[] = {
      {1920, 1080, FOURCC_dvh1, 6220800},
      {1920, -1080, FOURCC_dvh1, 6220800},
      {1280, 720, FOURCC_TSRN, 2764800},
      {1, 1, FOURCC_TSRN, 3},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER in = header(c.w, c.h, c.fcc, 0);
    // These unusual values show which fields come from the input and which are fixed: the two
    // resolutions are carried over, while planes 7, header size 44 and the colour counts 3 and 2
    // must come out as 1, 40, 0 and 0.
    in.biXPelsPerMeter = 2835;
    in.biYPelsPerMeter = 2836;
    in.biClrUsed = 3;
    in.biClrImportant = 2;
    in.biPlanes = 7;
    in.biSize = 44;
    BITMAPINFOHEADER out;
    // The fill makes a field that the driver leaves unwritten fail its check, instead of passing
    // on a zero that happened to be there.
    std::memset(&out, 0xCC, sizeof out);
    ASSERT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&out)),
              ICERR_OK);
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, c.w);
    // The sign is kept, so a top-down input gets a top-down proposal.
    EXPECT_EQ(out.biHeight, c.h);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biCompression, BI_RGB);
    EXPECT_EQ(out.biSizeImage, c.sizeImage);
    EXPECT_EQ(out.biXPelsPerMeter, 2835);
    EXPECT_EQ(out.biYPelsPerMeter, 2836);
    EXPECT_EQ(out.biClrUsed, 0u);
    EXPECT_EQ(out.biClrImportant, 0u);
    // The proposal is acceptable to the query (the size rule compares the input
    // height with its sign, so a negative input height matches no output).
    EXPECT_EQ(query(&in, &out), c.h > 0 ? ICERR_OK : ICERR_BADFORMAT);
  }
}

TEST_F(Negotiate, GetFormatSizeAndRefusals) {
  BITMAPINFOHEADER in = header(1920, 1080, FOURCC_dvh1, 0);
  // Without an output pointer the return value is the number of bytes the format needs, here the
  // bare 40-byte header.
  EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0), 40);
  // The input's colour count adds four bytes per entry, 256 * 4 = 1024, although the proposed
  // format itself reports no colours.
  in.biClrUsed = 256;
  EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0), 40 + 1024);
  for (uint32_t fcc : {fourcc('d', 'v', 's', 'd'), BI_RGB}) {
    BITMAPINFOHEADER bad = header(1920, 1080, fcc, 24), out{};
    // A marker value that shows whether a refusal wrote to the caller's header.
    out.biWidth = 77;
    EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&bad), reinterpret_cast<intptr_t>(&out)),
              ICERR_BADFORMAT);
    EXPECT_EQ(out.biWidth, 77);  // untouched
    // Asking only for the size does not get round the input check: the answer is the refusal code,
    // not 40.
    EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&bad), 0), ICERR_BADFORMAT);
  }
  EXPECT_EQ(send(id, ICM_DECOMPRESS_GET_FORMAT, 0, 0), ICERR_BADFORMAT);
}

// The negotiation needs no instance.
TEST_F(Negotiate, WorksWithoutAnInstance) {
  // The first argument of the calls below is 0 instead of an instance, and a half-size output gets
  // the same answer as in the table.
  BITMAPINFOHEADER in = header(1920, 1080, FOURCC_dvh1, 24), out = header(960, 540, BI_RGB, 32);
  EXPECT_EQ(send(0, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&out)),
            ICERR_OK);
  EXPECT_EQ(send(0, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0), 40);
}

}  // namespace
