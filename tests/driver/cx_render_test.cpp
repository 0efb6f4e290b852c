// Rendering through DriverProc alone: each output mode compressed and played
// back, reuse of decoded frames, and the reference file's faults.
#include <cmath>
#include <cstring>

#include "driver/driver_harness.h"

namespace {
using namespace tsr::vfw;
using tsrtest::send;

// Drives the codec through its messages as a host would: pictures are compressed with render(),
// the resulting frames or records are decoded with play(), and the bytes and pictures are
// compared. Settings reach the codec as registry text, so openWith must come before the render or
// playback it is meant for. Reference renders also leave a file on disk, which tests find through
// the path in a record and check at fixed byte positions. Lossy results are judged by psnr, while
// copied data must match exactly.
constexpr int kW = 1920, kH = 1080;

struct Settings {
  int blue = 1, yellow = 0, red = 0, system50 = 0, selfContained = 0, suppressRecomp = 0, fastRender = 0;
  std::string folder;
  // Fields follow the version 4 order; green and the flags without a member here are written as 0,
  // and system60 is the opposite of system50 so that exactly one is set.
  std::string text() const {
    char t[600];
    std::snprintf(t, sizeof t, "4 %d 0 %d %d %d %d %d 0 0 0 0 0 %d %d 0 %s", blue, yellow, red, !system50, system50,
                  selfContained, suppressRecomp, fastRender, folder.c_str());
    return t;
  }
  Settings& level(char l) {
    blue = l == 'B', yellow = l == 'Y', red = l == 'R';
    return *this;
  }
};

BITMAPINFOHEADER rgb(int w, int h, int bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(bits);
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits take 30 bytes, stored as 32. A
  // negative, top-down height still gives a positive size.
  b.biSizeImage = uint32_t(((w * bits / 8 + 3) & ~3) * std::abs(h));
  return b;
}

// A smooth picture with a few edges, bottom-up rows.
std::vector<uint8_t> picture(int w, int h, int bits, int n = 0) {
  // Rows are packed without padding, which agrees with rgb() because 1280 and 1920 pixels give
  // multiples of 4 bytes at both depths; other widths at 24 bits may not.
  const int bpp = bits / 8;
  std::vector<uint8_t> p(size_t(w) * bpp * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * bpp];
      // Raising n by 1 swaps the light and shaded boxes, so successive pictures differ clearly.
      const bool box = (x / 240 + y / 180 + n) % 2 == 0;
      q[0] = uint8_t(40 + x * 160 / w);
      q[1] = uint8_t(box ? 180 : 60 + y * 100 / h);
      q[2] = uint8_t(200 - (x + y) * 150 / (w + h));
      if (bpp == 4) q[3] = 0;
    }
  return p;
}

// b must be at least as long as a. Equal data gives 99 instead of a division by zero; an error of
// 8 in every byte gives 10 * log10(65025 / 64), about 30, the bound used for Blue playback.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The top byte is widened first because shifting an int into its sign bit is not portable.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

class Render : public tsrtest::DriverTest {
 protected:
  Settings settings;
  std::string out;

  void SetUp() override {
    DriverTest::SetUp();
    out = dir.file("out");
    std::filesystem::create_directories(out);
    settings.folder = out + "/";
  }
  // Settings take effect for instances opened afterwards.
  uintptr_t openWith(const Settings& s) {
    writeRegistry({{"strSettings", s.text()}});
    return open();
  }

  // Compresses the pictures in one render; the outputs are what the host's file holds.
  intptr_t render(uintptr_t id, const std::vector<std::vector<uint8_t>>& pics, int w, int h, int bits,
                  std::vector<std::vector<uint8_t>>& outputs, bool end = true) {
    BITMAPINFOHEADER in = rgb(w, h, bits), fmt{};
    EXPECT_EQ(send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&fmt)), ICERR_OK);
    // The input may be top-down with a negative height, but the output header is given a positive
    // one.
    fmt.biHeight = std::abs(fmt.biHeight);
    // A refused begin is returned rather than asserted, so tests of bad folders can check the
    // code.
    if (intptr_t r = send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&fmt)); r != ICERR_OK) return r;
    std::vector<uint8_t> buffer(size_t(send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&fmt))));
    for (const auto& pic : pics) {
      // Each picture gets a fresh header: its size field goes in as the buffer's capacity and
      // comes back as the number of bytes to keep.
      BITMAPINFOHEADER o = fmt;
      o.biSizeImage = uint32_t(buffer.size());
      ICCOMPRESS c{};
      c.lpbiOutput = &o;
      c.lpOutput = buffer.data();
      c.lpbiInput = &in;
      c.lpInput = const_cast<uint8_t*>(pic.data());
      if (intptr_t r = send(id, ICM_COMPRESS, intptr_t(&c), sizeof c); r != ICERR_OK) return r;
      EXPECT_EQ(o.biBitCount, 24);
      outputs.emplace_back(buffer.begin(), buffer.begin() + o.biSizeImage);
    }
    return end ? send(id, ICM_COMPRESS_END) : ICERR_OK;
  }

  // Plays frames or records back into bottom-up pictures of the given size and depth.
  std::vector<std::vector<uint8_t>> play(const Settings& s, const std::vector<std::vector<uint8_t>>& inputs, int w,
                                         int h, int bits = 24) {
    uintptr_t id = openWith(s);
    BITMAPINFOHEADER src = rgb(w, h, 24);
    src.biCompression = FOURCC_TSRN;
    BITMAPINFOHEADER dst = rgb(w, h, bits);
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpbiDst = &dst;
    dx.dxDst = w, dx.dyDst = h, dx.dxSrc = w, dx.dySrc = h;
    EXPECT_EQ(send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx), ICERR_OK);
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& input : inputs) {
      // The 0x55 fill makes pixels the codec leaves unwritten count as errors rather than pass as
      // black.
      std::vector<uint8_t> pic(dst.biSizeImage, 0x55);
      src.biSizeImage = uint32_t(input.size());
      dx.lpSrc = const_cast<uint8_t*>(input.data());
      dx.lpDst = pic.data();
      EXPECT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx), ICERR_OK);
      pictures.push_back(std::move(pic));
    }
    send(id, ICM_DECOMPRESSEX_END);
    close(id);
    return pictures;
  }

  // The reference file's frame a record points at, and the record's path.
  static std::string recordPath(const std::vector<uint8_t>& r) {
    // Byte 12 holds s, the length of the part before the 264-byte tail; the path starts 8 bytes
    // into that tail.
    const uint32_t s = le32(&r[12]);
    return std::string(reinterpret_cast<const char*>(&r[s + 8]));
  }
  static uint64_t recordOffset(const std::vector<uint8_t>& r) {
    const uint32_t s = le32(&r[12]);
    // The offset is stored as two masked words, low half first. Two words inside the record, at
    // 1960 and 1964, combined with the constant give the masks, and XOR undoes them: a low word
    // stored as 110 ^ m0 yields 110.
    const uint32_t m0 = le32(&r[1960]) ^ 0x6B1D47E3u, m1 = le32(&r[1964]) ^ 0x6B1D47E3u;
    return (uint64_t(le32(&r[s + 4]) ^ m1) << 32) | (le32(&r[s]) ^ m0);
  }
};

TEST_F(Render, EveryModeRoundTrips) {
  std::vector<std::vector<uint8_t>> pics = {picture(kW, kH, 24, 0), picture(kW, kH, 24, 1)};

  Settings self = settings;
  self.selfContained = 1;
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(render(openWith(self), pics, kW, kH, 24, frames), ICERR_OK);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), 480000u);

  std::vector<std::vector<uint8_t>> records;
  ASSERT_EQ(render(openWith(settings), pics, kW, kH, 24, records), ICERR_OK);
  std::vector<std::vector<uint8_t>> proxies;
  Settings red = settings;
  red.level('R');
  ASSERT_EQ(render(openWith(red), pics, kW, kH, 24, proxies), ICERR_OK);

  // The reference file holds the frames the records point at, whole.
  const std::string path = recordPath(records[0]);
  EXPECT_EQ(path.rfind(out + "/tsrn/File", 0), 0u);
  const std::string file = tsrtest::readFile(path);
  ASSERT_EQ(file.size(), 110u + 2 * 480000u);
  // The last 8 header bytes hold the payload length, most significant byte first: 2 * 480000 =
  // 960000.
  EXPECT_EQ(be64(reinterpret_cast<const uint8_t*>(file.data()) + 102), 960000u);
  std::vector<std::vector<uint8_t>> fileFrames;
  for (int k = 0; k < 2; ++k) {
    // Frames lie back to back after the 110-byte header, so the second starts at 480110.
    EXPECT_EQ(recordOffset(records[k]), 110u + k * 480000u);
    EXPECT_EQ(records[k].size(), le32(&records[k][12]) + 264u);
    fileFrames.emplace_back(file.begin() + 110 + k * 480000, file.begin() + 110 + (k + 1) * 480000);
  }
  // Proxy-only records carry the same proxy and an empty tail.
  ASSERT_EQ(proxies.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const uint32_t s = le32(&proxies[k][12]);
    EXPECT_EQ(proxies[k].size(), s + 264u);
    EXPECT_EQ(0, std::memcmp(proxies[k].data(), records[k].data(), s));
    // An empty path means the record names no file, so its playback depends on the proxy alone.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&proxies[k][s + 8])), "");
  }

  // Blue and Yellow: records decode exactly as the frames they point at; all resemble the source.
  Settings blue = settings, yellow = settings;
  yellow.level('Y');
  auto blueFrames = play(blue, frames, kW, kH), blueRecords = play(blue, records, kW, kH),
       blueFile = play(blue, fileFrames, kW, kH);
  auto yellowRecords = play(yellow, records, kW, kH), yellowFile = play(yellow, fileFrames, kW, kH);
  auto redRecords = play(red, records, kW, kH), redProxies = play(red, proxies, kW, kH);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(blueRecords[k], blueFile[k]) << k;
    EXPECT_EQ(yellowRecords[k], yellowFile[k]) << k;
    EXPECT_EQ(redRecords[k], redProxies[k]) << k;
    // Playback is lossy, so likeness to the source is a lower bound, looser for Yellow (24) and
    // loosest for Red (20).
    EXPECT_GT(psnr(pics[k], blueFrames[k]), 30) << k;
    EXPECT_GT(psnr(pics[k], blueRecords[k]), 30) << k;
    EXPECT_GT(psnr(pics[k], yellowRecords[k]), 24) << k;
    EXPECT_GT(psnr(pics[k], redRecords[k]), 20) << k;
  }
}

TEST_F(Render, TopDownAndThirtyTwoBitInputsComeOutRightWayUp) {
  std::vector<uint8_t> up = picture(1280, 720, 32);
  std::vector<uint8_t> down(up.size());
  const size_t pitch = 1280 * 4;
  // Row 0 of the top-down copy is row 719 of the original, so both buffers show the same picture.
  for (int y = 0; y < 720; ++y) std::memcpy(&down[y * pitch], &up[(719 - y) * pitch], pitch);
  Settings self = settings;
  self.selfContained = 1;
  std::vector<std::vector<uint8_t>> a, b;
  ASSERT_EQ(render(openWith(self), {up}, 1280, 720, 32, a), ICERR_OK);
  ASSERT_EQ(render(openWith(self), {down}, 1280, -720, 32, b), ICERR_OK);
  auto pa = play(self, a, 1280, 720, 32), pb = play(self, b, 1280, 720, 32);
  // The two encodes need not match bit for bit, but a flipped result would fall far below both
  // bounds.
  EXPECT_GT(psnr(pa[0], pb[0]), 45);
  EXPECT_GT(psnr(up, pb[0]), 30);
  // The proxies of the two agree exactly.
  Settings red = settings;
  red.level('R');
  std::vector<std::vector<uint8_t>> ra, rb;
  ASSERT_EQ(render(openWith(red), {up}, 1280, 720, 32, ra), ICERR_OK);
  ASSERT_EQ(render(openWith(red), {down}, 1280, -720, 32, rb), ICERR_OK);
  EXPECT_EQ(ra[0], rb[0]);
}

TEST_F(Render, SupressRecompWritesTheDecodedFrameUnchanged) {
  std::vector<std::vector<uint8_t>> pics = {picture(kW, kH, 24, 3)};
  Settings self = settings;
  self.selfContained = 1;
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_EQ(render(openWith(self), pics, kW, kH, 24, frames), ICERR_OK);

  Settings reuse = settings;
  reuse.suppressRecomp = 1;
  for (int bits : {24, 32}) {
    // play closes its instance before the render opens another, so the cached frame has to outlive
    // the instance that decoded it.
    auto decoded = play(reuse, frames, kW, kH, bits);  // fills the decompressor's cache
    // Self-contained: the host receives the original bytes.
    Settings reuseSelf = reuse;
    reuseSelf.selfContained = 1;
    std::vector<std::vector<uint8_t>> again;
    ASSERT_EQ(render(openWith(reuseSelf), decoded, kW, kH, bits, again), ICERR_OK);
    EXPECT_EQ(again[0], frames[0]) << bits;
    // The render's end emptied the cache: a second pass encodes anew (the bytes may differ).
    decoded = play(reuse, frames, kW, kH, bits);
    std::vector<std::vector<uint8_t>> records;
    ASSERT_EQ(render(openWith(reuse), decoded, kW, kH, bits, records), ICERR_OK);
    const std::string file = tsrtest::readFile(recordPath(records[0]));
    ASSERT_EQ(file.size(), 110u + 480000u);
    EXPECT_EQ(0, std::memcmp(file.data() + recordOffset(records[0]), frames[0].data(), 480000)) << bits;
  }
}

TEST_F(Render, FramesOfEachFormatFillTheFile) {
  const struct {
    int w, h, system50, frameBytes;
  } cases[] = {{1920, 1080, 0, 480000}, {1280, 720, 0, 240000}, {1920, 1080, 1, 576000}, {1280, 720, 1, 288000}};
  for (auto& c : cases) {
    Settings s = settings;
    s.system50 = c.system50;
    std::vector<std::vector<uint8_t>> pics(3, picture(c.w, c.h, 24)), records;
    ASSERT_EQ(render(openWith(s), pics, c.w, c.h, 24, records), ICERR_OK);
    const std::string file = tsrtest::readFile(recordPath(records[0]));
    // 1080 lines at system 50, for example, give 110 + 3 * 576000 = 1728110 bytes.
    ASSERT_EQ(file.size(), 110u + 3u * c.frameBytes) << c.frameBytes;
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_EQ(be64(b + 102), 3u * c.frameBytes);
    EXPECT_EQ(be64(b + 25 + 4), 3u);  // duration {0, 3}
    for (int k = 0; k < 3; ++k) EXPECT_EQ(recordOffset(records[k]), 110u + uint64_t(k) * c.frameBytes);
  }
}

TEST_F(Render, RefusedRendersSayWhy) {
  // The long folder has to exist, or the second case could be refused for a missing folder instead
  // of its length.
  std::filesystem::create_directories(out + "/" + std::string(240, 'q'));
  const struct {
    std::string folder;
    const char* message;
  } cases[] = {
      {out + "/missing/", "Tessaron Compressor Says: Output folder does not exist - check Tessaron Configuration"},
      {out + "/" + std::string(240, 'q') + "/",
       "Tessaron Compressor Says: Output folder path is too long for Tessaron reference files"},
  };
  for (auto& c : cases) {
    Settings s = settings;
    s.folder = c.folder;
    uintptr_t id = openWith(s);
    testing::internal::CaptureStderr();
    std::vector<std::vector<uint8_t>> outputs;
    EXPECT_EQ(render(id, {picture(kW, kH, 24)}, kW, kH, 24, outputs), ICERR_BADFORMAT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    close(id);
  }
  EXPECT_FALSE(std::filesystem::exists(out + "/missing"));
}

TEST_F(Render, OpenRendersAreCompletedBeforeTheNextAndAtClose) {
  std::vector<std::vector<uint8_t>> pics = {picture(1280, 720, 24)};
  uintptr_t id = openWith(settings);
  std::vector<std::vector<uint8_t>> first, second;
  ASSERT_EQ(render(id, pics, 1280, 720, 24, first, false), ICERR_OK);
  // A second render on the same instance, in the same second, without an end.
  ASSERT_EQ(render(id, pics, 1280, 720, 24, second, false), ICERR_OK);
  // Distinct paths keep the second render from overwriting the first, even when both start within
  // one second.
  EXPECT_NE(recordPath(first[0]), recordPath(second[0]));
  close(id);  // DRV_CLOSE completes the second file
  for (auto* r : {&first, &second}) {
    const std::string file = tsrtest::readFile(recordPath((*r)[0]));
    ASSERT_EQ(file.size(), 110u + 240000u);
    // A filled length field shows the file was completed, though neither render sent
    // ICM_COMPRESS_END.
    EXPECT_EQ(be64(reinterpret_cast<const uint8_t*>(file.data()) + 102), 240000u);
  }
  // Both still play back.
  auto a = play(settings, first, 1280, 720), b = play(settings, second, 1280, 720);
  EXPECT_GT(psnr(pics[0], a[0]), 30);
  // Both renders hold the same picture, so the decoded results must be identical.
  EXPECT_EQ(a[0], b[0]);
}

}  // namespace
