// The per-frame handler CX: format decisions, refusals, the three output modes
// and the reference file's frames and records.
#include <cstring>

#include "common/common.h"
#include "compress/compress.h"
#include "compress/proxy_encoder.h"
#include "record/reference_file.h"
#include "picture/buffers.h"
#include "record/reference_record.h"
#include "dvcprohd/dvcprohd.h"
#include "support/render_host.h"

namespace {
using namespace tsr;
using namespace tsr::compress;
using render_test::be32;
using render_test::be64;
using render_test::readAll;

// The height may be negative for a top-down picture. biSizeImage stays 0, so a test that passes
// this as the output header sets the host's buffer size itself.
vfw::BITMAPINFOHEADER header(int w, int h, int bits, uint32_t compression = vfw::BI_RGB) {
  vfw::BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(bits);
  b.biCompression = compression;
  return b;
}

// A picture with some structure, B, G, R(, X), rows padded to 4 bytes.
std::vector<uint8_t> picture(int w, int h, int bits, int seed = 0) {
  const int bpp = bits / 8;
  // Rounds the row up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, and (15 + 3) & ~3
  // gives 16.
  const size_t pitch = (size_t(w) * bpp + 3) & ~size_t(3);
  const int rows = h < 0 ? -h : h;
  // Starts as zeros, so the row padding and the fourth byte of 32-bit pixels stay 0; the loops
  // below fill just the three colour bytes.
  std::vector<uint8_t> p(pitch * rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[y * pitch + size_t(x) * bpp + c] = uint8_t((x * (c + 1) + y * 3 + seed * 17) & 0xFF);
  return p;
}

// Drives CX as a host would, with one codec instance, one output buffer and one flags word. A test
// sets the settings, calls apply and CXBEGIN, then compresses frames; cacheDecodedFrame lets it
// supply known frame bytes, so that the output or the reference file shows where each frame went.
class CompressFrame : public render_test::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    record::resetDescriptorItems();
    // The 0xEE fill lets a test tell bytes that CX wrote from bytes it left alone.
    output.assign(4151296, 0xEE);  // what ICM_COMPRESS_GET_SIZE asks for
  }
  void TearDown() override {
    // Ends a render that a test left open, including one stopped early by a failed ASSERT, before
    // the base fixture tears down. A render without a reference file is not ended here.
    if (inst.referenceFile >= 0) CXEND(&inst);
    RenderFixture::TearDown();
  }
  // The input header is a copy, but the output header is a reference because CX writes the real
  // frame size and bit count back into it. A test that compresses again with the same header has
  // to restore biSizeImage first if it needs the full buffer size.
  intptr_t compress(vfw::BITMAPINFOHEADER in, vfw::BITMAPINFOHEADER& out, const std::vector<uint8_t>& pic) {
    vfw::ICCOMPRESS c{};
    c.lpbiInput = &in;
    c.lpInput = const_cast<uint8_t*>(pic.data());
    c.lpbiOutput = &out;
    c.lpOutput = output.data();
    c.lpdwFlags = &frameFlags;
    return CX(&inst, &c);
  }
  // Makes every FastBuffer slot hold a recognisable frame decoded to this picture.
  // storedBits: the bit count the slot claims (the signature is taken at bits).
  void cacheDecodedFrame(const std::vector<uint8_t>& pic, int w, int h, int bits, int formatIndex, uint8_t fill,
                         int storedBits = 0) {
    picture::SharedBuffers& sb = picture::sharedBuffers();
    // The buffer is allocated here when absent, since the end of a render releases it; a test must
    // therefore fill the cache again after each CXBEGIN that follows a CXEND.
    if (!sb.fastBuffer) sb.fastBuffer = static_cast<uint8_t*>(platform::allocateLarge(picture::kFastBufferBytes));
    std::memset(sb.fastBuffer, 0, picture::kFastBufferBytes);
    // The signature is computed from the picture that will be compressed, so the lookup finds
    // these slots for that picture.
    const uint64_t sig = picture::pictureSignature(pic.data(), w, h, bits);
    // A slot starts with a 16-byte head: the signature in 8 bytes, low byte first, then format
    // index, width, height and bit count in 2 bytes each. A width of 1920 (0x0780) is stored as
    // 0x80, 0x07. The frame bytes follow at offset 16. Filling all three slots alike makes the
    // result independent of which one is looked at.
    for (int k = 0; k < 3; ++k) {
      uint8_t* slot = sb.fastBuffer + size_t(k) * picture::kFastSlotBytes;
      for (int i = 0; i < 8; ++i) slot[i] = uint8_t(sig >> (8 * i));
      const int fields[4] = {formatIndex, w, h, storedBits ? storedBits : bits};
      for (int i = 0; i < 4; ++i) {
        slot[8 + 2 * i] = uint8_t(fields[i]);
        slot[9 + 2 * i] = uint8_t(fields[i] >> 8);
      }
      std::memset(slot + 16, fill, 576000);
    }
  }
  common::CodecInstance inst;
  std::vector<uint8_t> output;
  uint32_t frameFlags = 0;
};

TEST_F(CompressFrame, SizeRefusals) {
  settings.red = true;  // proxy only: these refusals come before any frame work
  settings.blue = false;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  const struct {
    int inW, inH, outW, outH;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {1920, 1080, 1920, 1080, nullptr},
      {1920, -1080, 1920, 1080, nullptr},  // top-down input of the same size
      {960, 720, 1280, 720, nullptr},
      {1280, 720, 960, 720, nullptr},
      {1280, 1080, 1920, 1080, nullptr},
      {1440, 1080, 1920, 1080,
       "Tessaron cannot resize from 1440 x 1080 to 1920 x 1080 frame size, use the same frame size as the project "
       "settings"},  // 1440 needs the 50 Hz system
      {1920, 1080, 1440, 1080,
       "Tessaron cannot resize from 1920 x 1080 to 1440 x 1080 frame size, use the same frame size as the project "
       "settings"},
      {1280, 720, 1920, 1080,
       "Tessaron cannot resize from 1280 x 720 to 1920 x 1080 frame size, use the same frame size as the project "
       "settings"},  // rows must match: the encoder would read past the picture
      {1920, 720, 1920, 720, "Tessaron cannot output 1920 x 720 frame size, use standard HD frame sizes"},
      {1000, 1080, 1000, 1080, "Tessaron cannot output 1000 x 1080 frame size, use standard HD frame sizes"},
      {1920, 1088, 1920, 1088, "Frame size must be 1080 or 720 lines high"},
  };
  for (auto& c : cases) {
    messages.clear();
    // The cases share one render, and a render shows one message only, so the flag is set again or
    // the second refusal would be silent.
    inst.messagesEnabled = 1;
    vfw::BITMAPINFOHEADER out = header(c.outW, c.outH, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    // For the top-down case the negative height reaches both the header and picture(), which
    // allocates by its absolute value.
    const intptr_t r = compress(header(c.inW, c.inH, 24), out, picture(c.inW, c.inH, 24));
    const std::string label = std::to_string(c.inW) + "x" + std::to_string(c.inH) + "->" + std::to_string(c.outW) +
                              "x" + std::to_string(c.outH);
    if (!c.message) {
      EXPECT_EQ(r, vfw::ICERR_OK) << label;
      EXPECT_TRUE(messages.empty()) << label;
    } else {
      EXPECT_EQ(r, vfw::ICERR_BADFORMAT) << label;
      ASSERT_EQ(messages.size(), 1u) << label;
      EXPECT_EQ(messages[0].text, c.message) << label;
    }
  }
}

TEST_F(CompressFrame, OneMessagePerRender) {
  // The message limit belongs to the render: the second refusal below returns the same error
  // silently, and CXBEGIN after CXEND allows a message again.
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  vfw::BITMAPINFOHEADER out = header(1920, 1000, 24, vfw::FOURCC_TSRN);
  std::vector<uint8_t> pic = picture(1920, 1000, 24);
  EXPECT_EQ(compress(header(1920, 1000, 24), out, pic), vfw::ICERR_BADFORMAT);
  EXPECT_EQ(compress(header(1920, 1000, 24), out, pic), vfw::ICERR_BADFORMAT);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(inst.framesWritten, 0);
  CXEND(&inst);
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  EXPECT_EQ(compress(header(1920, 1000, 24), out, pic), vfw::ICERR_BADFORMAT);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(CompressFrame, OnlyTwentyFourAndThirtyTwoBitInput) {
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  for (int bits : {8, 16}) {
    vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
    // The 24-bit picture is larger than an 8-bit or 16-bit one of this size, so the buffer would
    // be big enough even if the handler read it. Both depths are refused, yet one message is
    // expected for the render.
    EXPECT_EQ(compress(header(1920, 1080, bits), out, picture(1920, 1080, 24)), vfw::ICERR_BADFORMAT) << bits;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Tessaron can only compress 24-bit or 32-bit RGB pictures");
}

TEST_F(CompressFrame, RedRefusesSelfContainedAndFastRender) {
  // Variant 0 turns on self-contained frames alone and variant 1 fast render alone, so each
  // setting has to cause the refusal by itself.
  for (int variant = 0; variant < 2; ++variant) {
    settings.red = true;
    settings.blue = false;
    settings.selfContained = variant == 0;
    settings.fastRender = variant == 1;
    apply();
    messages.clear();
    ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
    vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    EXPECT_EQ(compress(header(1920, 1080, 24), out, picture(1920, 1080, 24)), vfw::ICERR_BADFORMAT);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Self-contained AVI's or \"Fast Render\" cannot be rendered in Tessaron Red,\r\ncheck configuration or "
              "change quality level");
    CXEND(&inst);
  }
}

TEST_F(CompressFrame, ProxyOnlyRecordReportsItsRealSize) {
  settings.red = true;
  settings.blue = false;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  for (int bits : {24, 32}) {
    // The output header claims 32 bits on purpose: the handler must overwrite it with 24, whatever
    // the input depth.
    vfw::BITMAPINFOHEADER out = header(1920, 1080, 32, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    ASSERT_EQ(compress(header(1920, 1080, bits), out, picture(1920, 1080, bits)), vfw::ICERR_OK);
    // The output is the proxy followed by a 264-byte tail. Without a reference frame that tail
    // must be written as zeros; leftover 0xEE fill from SetUp would fail the loop below.
    const int32_t s = proxySize(output.data());
    EXPECT_GT(s, 1968);
    EXPECT_EQ(out.biSizeImage, uint32_t(s + 264));
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(output[0], 0x11);
    for (int i = 0; i < 264; ++i) ASSERT_EQ(output[size_t(s) + i], 0) << i;
  }
  EXPECT_EQ(inst.framesWritten, 2);
  // Nothing went to the reference file.
  const std::string path = inst.referencePath;
  CXEND(&inst);
  // The file holds its 110 bytes of header and no frame data, although two frames were compressed.
  EXPECT_EQ(readAll(path).size(), 110u);
}

TEST_F(CompressFrame, ReferenceRecordsPointAtTheFramesInTheFile) {
  settings.suppressRecomp = true;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  const std::string path = inst.referencePath;
  std::vector<uint8_t> pic = picture(1920, 1080, 32);
  for (int k = 0; k < 10; ++k) {
    // Each frame gets its own fill byte, 0x40 to 0x49, so the finished file shows whether the
    // frames were appended in order and whole.
    cacheDecodedFrame(pic, 1920, 1080, 32, 1, uint8_t(0x40 + k));
    vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    ASSERT_EQ(compress(header(1920, 1080, 32), out, pic), vfw::ICERR_OK) << k;
    const int32_t s = proxySize(output.data());
    EXPECT_EQ(out.biSizeImage, uint32_t(s + 264));
    EXPECT_EQ(out.biBitCount, 24);
    const uint8_t* tail = output.data() + s;
    // The tail starts with the frame's file offset in 8 bytes, low byte first, XORed with a mask
    // that offsetMask derives from the proxy in the same output. For k = 3 the unmasked value is
    // 110 + 3 * 480000 = 1440110.
    const uint64_t masked = uint64_t(record::le32(tail)) | (uint64_t(record::le32(tail + 4)) << 32);
    EXPECT_EQ(masked ^ record::offsetMask(output.data()), uint64_t(110 + k * 480000)) << k;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 8)), path);
    const uint8_t trailer[6] = {1, 0, 4, 1, 0, 0};
    // The path field runs from byte 8 up to byte 258 of the tail, and these 6 bytes complete the
    // 264.
    EXPECT_EQ(0, std::memcmp(tail + 258, trailer, 6));
  }
  EXPECT_EQ(inst.framesWritten, 10);
  EXPECT_EQ(CXEND(&inst), vfw::ICERR_OK);
  std::vector<uint8_t> bytes = readAll(path);
  ASSERT_EQ(bytes.size(), 110u + 10u * 480000u);
  // Header numbers are stored high byte first. The 8 bytes at 102, just ahead of the first frame,
  // give the size of the frame data: 10 * 480000 = 4800000. The frame count is at 33.
  EXPECT_EQ(be64(bytes.data() + 102), 4800000u);
  EXPECT_EQ(be32(bytes.data() + 25 + 4), 0u);
  EXPECT_EQ(be32(bytes.data() + 25 + 8), 10u);
  for (int k = 0; k < 10; ++k) {
    // Checking the first and last byte of each 480000-byte frame catches a shifted or shortened
    // write.
    EXPECT_EQ(bytes[110 + size_t(k) * 480000], 0x40 + k);
    EXPECT_EQ(bytes[110 + size_t(k) * 480000 + 479999], 0x40 + k);
  }
}

TEST_F(CompressFrame, FullDiskFailsTheFrameAndKeepsEarlierOnes) {
  settings.suppressRecomp = true;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  const std::string path = inst.referencePath;
  std::vector<uint8_t> pic = picture(1280, 720, 24);
  // Puts a frame with the given fill in the cache and compresses its picture, so the fill
  // identifies the frame in the file. Format index 2 at 1280 x 720 takes 240000 bytes.
  auto frame = [&](uint8_t fill) {
    cacheDecodedFrame(pic, 1280, 720, 24, 2, fill);
    vfw::BITMAPINFOHEADER out = header(1280, 720, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    return compress(header(1280, 720, 24), out, pic);
  };
  ASSERT_EQ(frame(1), vfw::ICERR_OK);
  // The fault is not reset before frame 3, so the test relies on it being used up by the write
  // that fails in frame 2.
  platform::faults().fileWrite = 0;
  EXPECT_EQ(frame(2), vfw::ICERR_ERROR);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Could not write to the reference file " + path + " - disk full?");
  ASSERT_EQ(frame(3), vfw::ICERR_OK);
  const int32_t s = proxySize(output.data());
  const uint64_t masked = uint64_t(record::le32(output.data() + s)) | (uint64_t(record::le32(output.data() + s + 4)) << 32);
  // Frame 3 takes the place the failed frame would have had, 110 + 240000 = 240110. The record and
  // the file would disagree if the offset had advanced on the failure.
  EXPECT_EQ(masked ^ record::offsetMask(output.data()), 110u + 240000u);
  EXPECT_EQ(inst.framesWritten, 2);
  CXEND(&inst);
  std::vector<uint8_t> bytes = readAll(path);
  ASSERT_EQ(bytes.size(), 110u + 2u * 240000u);
  EXPECT_EQ(bytes[110], 1);
  EXPECT_EQ(bytes[110 + 240000], 3);
  EXPECT_EQ(be64(bytes.data() + 102), 480000u);
}

TEST_F(CompressFrame, ReuseNeedsTheSameFormatAndGeometry) {
  settings.suppressRecomp = true;
  settings.selfContained = true;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  std::vector<uint8_t> pic = picture(1920, 1080, 24);
  vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
  out.biSizeImage = 576000;
  cacheDecodedFrame(pic, 1920, 1080, 24, 1, 0x5A);
  ASSERT_EQ(compress(header(1920, 1080, 24), out, pic), vfw::ICERR_OK);
  EXPECT_EQ(out.biSizeImage, 480000u);
  EXPECT_EQ(output[0], 0x5A);
  EXPECT_EQ(output[479999], 0x5A);
  // The byte just past the 480000 copied ones still has the fill from SetUp: the copy must stop at
  // the frame size of the format, not at the 576000 bytes a slot can hold.
  EXPECT_EQ(output[480000], 0xEE);
  // Cached frames of another format or another bit depth are not reused (the
  // frame is encoded instead, which fails without an encoder).
  const struct {
    // The first entry differs in format index alone. The second stores 32 bits while the signature
    // is still taken at 24, so the signature matches and the stored bit count must rule the slot
    // out.
    int formatIndex, bits;
  } others[] = {{3, 24}, {1, 32}};
  for (auto& o : others) {
    cacheDecodedFrame(pic, 1920, 1080, 24, o.formatIndex, 0x77, o.bits);
    output.assign(output.size(), 0xEE);
    out.biSizeImage = 576000;
    // The result is not checked, because the test only asks whether the cached 0x77 bytes were
    // copied to the output.
    compress(header(1920, 1080, 24), out, pic);
    EXPECT_NE(output[0], 0x77) << o.formatIndex << " " << o.bits;
  }
  // A self-contained frame needs the host's buffer to hold it.
  cacheDecodedFrame(pic, 1920, 1080, 24, 1, 0x5A);
  // One byte less than the 480000 the frame needs. The cache matches again, so the refusal comes
  // from the buffer size and not from encoding.
  out.biSizeImage = 479999;
  messages.clear();
  // An earlier frame of this render may have used up its one message, so messages are enabled
  // again.
  inst.messagesEnabled = 1;
  EXPECT_EQ(compress(header(1920, 1080, 24), out, pic), vfw::ICERR_BADFORMAT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Your editing system buffer not large enough for DVCPROHD Frame");
}

TEST_F(CompressFrame, UnfinishedProxiesFailTheFrame) {
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  const std::string path = inst.referencePath;
  vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
  out.biSizeImage = 576000;
  std::vector<uint8_t> pic = picture(1920, 1080, 24);
  // A proxy thread that cannot start.
  platform::faults().threadStart = 0;
  EXPECT_EQ(compress(header(1920, 1080, 24), out, pic), vfw::ICERR_BADFORMAT);
  // A proxy output buffer that cannot be had (the shared buffers exist by now).
  ASSERT_NE(picture::sharedBuffers().tempBuffer, nullptr);
  platform::faults().allocation = 0;
  EXPECT_EQ(compress(header(1920, 1080, 24), out, pic), vfw::ICERR_MEMORY);
  EXPECT_EQ(inst.framesWritten, 0);
  CXEND(&inst);
  // A proxy failure must leave the reference file at its bare header, or it would hold frames that
  // no record points to.
  EXPECT_EQ(readAll(path).size(), 110u);
}

TEST_F(CompressFrame, ReferenceModeNeedsAReferenceFile) {
  // Settings switched to reference mode after a self-contained render began.
  settings.selfContained = true;
  apply();
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  // Changes the live settings directly, without a new CXBEGIN, so the instance still has no
  // reference file when CX sees reference mode.
  settings::codecSettings().selfContained = 0;
  vfw::BITMAPINFOHEADER out = header(1920, 1080, 24, vfw::FOURCC_TSRN);
  out.biSizeImage = 576000;
  EXPECT_EQ(compress(header(1920, 1080, 24), out, picture(1920, 1080, 24)), vfw::ICERR_BADFORMAT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Tessaron has no reference file for this render - start the render again");
  EXPECT_EQ(output[0], 0xEE);  // nothing half-written
}

TEST_F(CompressFrame, FramesTheEncoderCouldNotFinishFail) {
  dv::CodecTablesInit();
  std::vector<uint8_t> pic = picture(1280, 720, 24);
  for (int selfContained = 0; selfContained < 2; ++selfContained) {
    settings.selfContained = selfContained;
    apply();
    ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
    const std::string path = inst.referencePath;
    vfw::BITMAPINFOHEADER out = header(1280, 720, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    // The proxy's team starts (reference mode); the encoder's first worker does not.
    platform::faults().threadStart = selfContained ? 0 : dv::WorkerCount();
    EXPECT_EQ(compress(header(1280, 720, 24), out, pic), vfw::ICERR_BADFORMAT) << selfContained;
    EXPECT_EQ(inst.framesWritten, 0);
    // The same render must go on after the failure: with the fault cleared the retry succeeds, and
    // the file ends up with one frame of 240000 bytes.
    platform::faults().reset();
    out.biSizeImage = 576000;
    EXPECT_EQ(compress(header(1280, 720, 24), out, pic), vfw::ICERR_OK) << selfContained;
    CXEND(&inst);
    if (!selfContained) EXPECT_EQ(readAll(path).size(), 110u + 240000u);
  }
}

TEST_F(CompressFrame, EveryFrameIsAKeyFrame) {
  // Hosts index the frames by this flag; a frame reported as a delta frame makes
  // players decode from the start to seek to it.
  const struct {
    const char* mode;
    bool selfContained, red;
  } modes[] = {{"self-contained", true, false}, {"reference", false, false}, {"proxy only", false, true}};
  std::vector<uint8_t> pic = picture(1280, 720, 24);
  for (auto& m : modes) {
    settings.suppressRecomp = true;
    settings.selfContained = m.selfContained;
    settings.red = m.red;
    settings.blue = !m.red;
    apply();
    ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK) << m.mode;
    for (int k = 0; k < 2; ++k) {
      cacheDecodedFrame(pic, 1280, 720, 24, 2, uint8_t(k));
      vfw::BITMAPINFOHEADER out = header(1280, 720, 24, vfw::FOURCC_TSRN);
      out.biSizeImage = 576000;
      // Cleared before every frame, so a flag left by the previous one cannot make the check below
      // pass.
      frameFlags = 0;
      ASSERT_EQ(compress(header(1280, 720, 24), out, pic), vfw::ICERR_OK) << m.mode << " " << k;
      EXPECT_EQ(frameFlags, vfw::AVIIF_KEYFRAME) << m.mode << " " << k;
    }
    CXEND(&inst);
  }
}

TEST_F(CompressFrame, RenderEndKeepsTheFrameBuffersOfTheProcess) {
  // Only the cache of decoded frames ends with a render; the frame buffers serve
  // the later renders and playbacks of the process without allocating again.
  settings.suppressRecomp = true;
  apply();
  std::vector<uint8_t> pic = picture(1280, 720, 24);
  for (int render = 0; render < 2; ++render) {
    // Keeps only the text of the current render. The check for allocation messages applies to the
    // second render, since the first may have to allocate the frame buffers.
    debugText.clear();
    ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
    cacheDecodedFrame(pic, 1280, 720, 24, 2, 0x33);
    vfw::BITMAPINFOHEADER out = header(1280, 720, 24, vfw::FOURCC_TSRN);
    out.biSizeImage = 576000;
    ASSERT_EQ(compress(header(1280, 720, 24), out, pic), vfw::ICERR_OK);
    EXPECT_EQ(CXEND(&inst), vfw::ICERR_OK);
    const picture::SharedBuffers& sb = picture::sharedBuffers();
    EXPECT_EQ(sb.fastBuffer, nullptr) << render;
    EXPECT_NE(sb.frameBuffer, nullptr) << render;
    EXPECT_NE(sb.tempBuffer, nullptr) << render;
    if (render == 1) {
      EXPECT_EQ(debugText.find("not allocated, retrying"), std::string::npos) << debugText;
    }
  }
}

TEST_F(CompressFrame, HeaderCountsTheFramesTheFileHolds) {
  // The settings flip between reference and self-contained frames part-way (they
  // are read on every frame): only the frames appended to the file count, in the
  // header kept while the render runs and in the one written however it ends.
  settings.suppressRecomp = true;
  std::vector<uint8_t> pic = picture(1280, 720, 24);
  // The three ways a render can finish. Each entry is a lambda without captures, which converts to
  // the plain function pointer.
  const struct {
    const char* ending;
    void (*end)(common::CodecInstance*);
  } endings[] = {
      {"ICM_COMPRESS_END", [](common::CodecInstance* i) { CXEND(i); }},
      {"a second ICM_COMPRESS_BEGIN", [](common::CodecInstance* i) { CXBEGIN(i); }},
      {"DRV_CLOSE", [](common::CodecInstance* i) { releaseCompressInstance(i); }},
  };
  for (auto& e : endings) {
    settings.selfContained = false;
    apply();
    ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
    // Copied now because a second CXBEGIN starts a render with another reference file, while the
    // checks after the ending are about this one.
    const std::string path = inst.referencePath;
    const bool selfContained[] = {false, true, false, true};
    int inFile = 0;
    for (bool sc : selfContained) {
      // inFile becomes 1, 1, 2, 2 over the four frames, so the expected size is 240110 bytes after
      // the first two and 480110 after the last two.
      settings::codecSettings().selfContained = sc;
      cacheDecodedFrame(pic, 1280, 720, 24, 2, uint8_t(0x60 + inFile));
      vfw::BITMAPINFOHEADER out = header(1280, 720, 24, vfw::FOURCC_TSRN);
      out.biSizeImage = 576000;
      ASSERT_EQ(compress(header(1280, 720, 24), out, pic), vfw::ICERR_OK) << e.ending;
      if (!sc) ++inFile;
      // What a host reading the file of a render killed now would find.
      std::vector<uint8_t> bytes = readAll(path);
      ASSERT_EQ(bytes.size(), 110u + uint64_t(inFile) * 240000u) << e.ending;
      EXPECT_EQ(be64(bytes.data() + 102), uint64_t(inFile) * 240000u) << e.ending;
      EXPECT_EQ(be32(bytes.data() + 25 + 8), uint32_t(inFile)) << e.ending;
    }
    // framesWritten counts the self-contained frames too, so it must not be used for the header,
    // which has to say 2 here.
    EXPECT_EQ(inst.framesWritten, 4);
    e.end(&inst);
    std::vector<uint8_t> bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 110u + 2u * 240000u) << e.ending;
    EXPECT_EQ(be64(bytes.data() + 102), 480000u) << e.ending;
    EXPECT_EQ(be32(bytes.data() + 25 + 8), 2u) << e.ending;
    EXPECT_EQ(record::descriptorItems()[0].second, 2u) << e.ending;  // the next file's provisional duration
    if (inst.referenceFile >= 0) CXEND(&inst);  // the second begin's render
  }
}

}  // namespace
