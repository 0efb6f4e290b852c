// `tessaron demo`: makes a short synthetic 1080/60 clip, encodes it through the
// codec as self-contained frames and in reference mode, plays it back at the
// Blue, Yellow and Red levels to PNG pictures, and prints the round trip's PSNR
// and speed.  Everything goes through DriverProc, as any host's would.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "output/output.h"

namespace {

using namespace tsr::vfw;

// A row is 1920 * 3 = 5760 bytes, already a multiple of 4, so it equals the padded row length
// rgbHeader computes. A width whose rows needed padding would break pixelAt and makeFrame, which
// use kPitch without rounding.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 10;
constexpr int kPitch = kWidth * 3;

// 5 x 7 digits for the burned-in frame counter.
const char* const kDigits[10][7] = {
    {"01110", "10001", "10011", "10101", "11001", "10001", "01110"},
    {"00100", "01100", "00100", "00100", "00100", "00100", "01110"},
    {"01110", "10001", "00001", "00010", "00100", "01000", "11111"},
    {"11111", "00010", "00100", "00010", "00001", "10001", "01110"},
    {"00010", "00110", "01010", "10010", "11111", "00010", "00010"},
    {"11111", "10000", "11110", "00001", "00001", "10001", "01110"},
    {"00110", "01000", "10000", "11110", "10001", "10001", "01110"},
    {"11111", "00001", "00010", "00100", "01000", "01000", "01000"},
    {"01110", "10001", "10001", "01110", "10001", "10001", "01110"},
    {"01110", "10001", "10001", "01111", "00001", "00010", "01100"},
};

// Picture row y counted from the top, stored bottom-up as a Windows bitmap.
uint8_t* pixelAt(std::vector<uint8_t>& pic, int x, int y) {
  // Top row 0 lands at row 1079 of the buffer, byte 6215040, and row 1079 lands at byte 0. There
  // is no bounds check, so callers must keep x and y inside the picture.
  return pic.data() + size_t(kHeight - 1 - y) * kPitch + size_t(x) * 3;
}

// Paints the background first, then the plate, then the digits, because each layer overwrites the
// one before. The same n gives the same bytes on each call.
std::vector<uint8_t> makeFrame(int n) {
  std::vector<uint8_t> pic(size_t(kPitch) * kHeight);
  // Colour bars (white, yellow, cyan, green, magenta, red, blue at 75%) over the top two thirds.
  static const uint8_t bars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                     {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Bytes are in blue, green, red order: the yellow bar is {0, 191, 191}.
      uint8_t* p = pixelAt(pic, x, y);
      if (y < kHeight * 2 / 3) {
        // Integer division splits the row into seven bars: x = 274 gives 1918 / 1920 = 0, x = 275
        // gives 1, and x = 1919 gives 6, so the index stays inside the table.
        const uint8_t* c = bars[x * 7 / kWidth];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else {
        // A gradient that moves 48 pixels per frame.
        int v = ((x + 48 * n) % kWidth) * 255 / (kWidth - 1);
        // v runs from 0 to 255, so the colour goes from (255, 64, 0) to (0, 191, 255) and no byte
        // overflows. The green term stays within 64 to 191.
        p[0] = uint8_t(255 - v), p[1] = uint8_t(v / 2 + 64), p[2] = uint8_t(v);
      }
    }
  // The frame number, three digits of 5 x 7 cells of 16 pixels, on a black plate.
  const int cell = 16, x0 = kWidth / 2 - 3 * 6 * cell / 2, y0 = kHeight * 2 / 3 + 40;
  // With x0 = 816 and y0 = 760 the plate covers x 800 to 1103 and y 744 to 887. The digits end at
  // x 1087 and y 871, which leaves one 16-pixel cell of margin on each side.
  for (int y = y0 - cell; y < y0 + 8 * cell; ++y)
    for (int x = x0 - cell; x < x0 + 18 * cell; ++x) std::memset(pixelAt(pic, x, y), 16, 3);
  char text[4];
  // The modulo keeps the text at three digits, which fills the four-byte array with its terminator
  // and keeps each index into kDigits between 0 and 9.
  std::snprintf(text, sizeof text, "%03d", n % 1000);
  for (int d = 0; d < 3; ++d)
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (kDigits[text[d] - '0'][r][c] == '1')
          for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
              std::memset(pixelAt(pic, x0 + (d * 6 + c) * cell + x, y0 + r * cell + y), 235, 3);
  return pic;
}

// Compares byte by byte over all three colours, so both pictures need the same size, row order and
// channel order, and a must not be empty. An error of 1 in every byte gives a mean square of 1 and
// about 48.13 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  double mse = sum / double(a.size());
  // Identical pictures would divide by zero; the fixed 99 keeps the averages in runDemo finite.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The steady clock never runs backwards, so a change of the system time cannot distort a
// measurement.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

BITMAPINFOHEADER rgbHeader(int w, int h, int bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = uint16_t(bits);
  b.biCompression = BI_RGB;
  // Rows are rounded up to 4 bytes: 2 pixels at 24 bits take 6 bytes and become 8. A negative
  // height, which marks a top-down bitmap, still yields a positive size. For the demo's pictures
  // the result is 5760 * 1080 = 6220800.
  b.biSizeImage = uint32_t(((w * bits / 8 + 3) & ~3) * (h < 0 ? -h : h));
  return b;
}

// A picture under its own name only once it is whole.
bool writePicture(const std::string& path, const std::vector<uint8_t>& picture, std::string& error) {
  const std::string temp = host::temporaryName(path);
  // The rename is tried only after a successful write, so a failed write leaves an existing
  // picture at path untouched.
  if (host::writePng(temp, picture.data(), kWidth, kHeight, 3, true, error) &&
      std::rename(temp.c_str(), path.c_str()) == 0)
    return true;
  // Keeps a message that is already set and adds one only when there is none. errno has to be read
  // here, before unlink can change it.
  if (error.empty()) error = path + ": cannot rename the finished picture: " + std::strerror(errno);
  ::unlink(temp.c_str());
  return false;
}

// Holds the state that the passes share. Changed settings take effect in a fixed order: edit
// settings, call configure, then call encode or play, which each open a new codec instance.
struct Demo {
  host::Codec codec;
  host::SettingsText settings;
  std::string out;

  bool configure(std::string& error) { return host::usePrivateSettings(settings, error); }

  // Encodes the frames in the current settings' mode; each output is what the host's file would hold.
  int encode(const std::vector<std::vector<uint8_t>>& pictures, std::vector<std::vector<uint8_t>>& outputs,
             double& seconds) {
    uintptr_t id = codec.open();  // an open reloads the settings
    if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
    BITMAPINFOHEADER in = rgbHeader(kWidth, kHeight, 24), outHdr{};
    // The order matters: the first message fills outHdr with the codec's output format, and the
    // second starts the render with it. If the first is refused, the second is not sent.
    if (codec.send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&outHdr)) != ICERR_OK ||
        codec.send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&outHdr)) != ICERR_OK) {
      codec.close(id);
      return host::fail(host::kRefused, "the codec refused to start the render");
    }
    auto t0 = std::chrono::steady_clock::now();
    // The codec states how much room a frame may need, and this one buffer is reused for the whole
    // clip.
    std::vector<uint8_t> buffer(size_t(codec.send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&outHdr))));
    for (const auto& pic : pictures) {
      // Each frame starts from a fresh copy of the header, because biSizeImage goes in as the
      // buffer's capacity and comes back as the size of that frame's data.
      BITMAPINFOHEADER o = outHdr;
      o.biSizeImage = uint32_t(buffer.size());
      ICCOMPRESS c{};
      c.lpbiOutput = &o;
      c.lpOutput = buffer.data();
      c.lpbiInput = &in;
      c.lpInput = const_cast<uint8_t*>(pic.data());
      if (codec.send(id, ICM_COMPRESS, intptr_t(&c), sizeof c) != ICERR_OK) {
        codec.send(id, ICM_COMPRESS_END);
        codec.close(id);
        return host::fail(host::kRefused, "the codec refused a frame");
      }
      // Copies only the bytes the codec reported, since the buffer is reused for the next frame.
      // Results are appended, so outputs must arrive empty for its indexes to match those of
      // pictures.
      outputs.emplace_back(buffer.begin(), buffer.begin() + o.biSizeImage);
    }
    codec.send(id, ICM_COMPRESS_END);
    // Read after the end message, so any work the codec finishes there counts towards the encode
    // time.
    seconds = secondsSince(t0);
    codec.close(id);
    return host::kDone;
  }

  // Plays the host-side data back at the current level into 1920 x 1080 24-bit pictures.
  int play(const std::vector<std::vector<uint8_t>>& inputs, const std::string& dir,
           std::vector<std::vector<uint8_t>>& pictures, double& seconds) {
    ::mkdir(dir.c_str(), 0755);
    uintptr_t id = codec.open();
    if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
    BITMAPINFOHEADER src{};
    src.biSize = 40;
    src.biWidth = kWidth;
    src.biHeight = kHeight;
    src.biPlanes = 1;
    src.biBitCount = 24;
    src.biCompression = FOURCC_TSRN;
    // A positive height asks for bottom-up rows, the same layout makeFrame uses, so psnr compares
    // matching pixels.
    BITMAPINFOHEADER dst = rgbHeader(kWidth, kHeight, 24);
    ICDECOMPRESSEX dx{};
    dx.lpbiSrc = &src;
    dx.lpbiDst = &dst;
    // Source and destination rectangles both cover the full frame, so no scaling is requested; the
    // offsets stay zero from the initialiser.
    dx.dxDst = kWidth, dx.dyDst = kHeight, dx.dxSrc = kWidth, dx.dySrc = kHeight;
    if (codec.send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&dx), sizeof dx) != ICERR_OK) {
      codec.close(id);
      return host::fail(host::kRefused, "the codec refused the output format");
    }
    std::vector<uint8_t> picture(dst.biSizeImage);
    double busy = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The size is set for each input because the same code plays whole frames and the much
      // different reference records.
      src.biSizeImage = uint32_t(inputs[i].size());
      dx.lpSrc = const_cast<uint8_t*>(inputs[i].data());
      dx.lpDst = picture.data();
      auto t0 = std::chrono::steady_clock::now();
      codec.send(id, ICM_DECOMPRESSEX, intptr_t(&dx), sizeof dx);
      // Only the decode call is timed; copying the picture and writing the PNG stay outside the
      // figure.
      busy += secondsSince(t0);
      pictures.push_back(picture);
      char name[32];
      std::snprintf(name, sizeof name, "/%05zu.png", i);
      std::string error;
      if (!writePicture(dir + name, picture, error)) return host::fail(host::kOutputFailed, error);
    }
    codec.send(id, ICM_DECOMPRESSEX_END);
    codec.close(id);
    seconds = busy;
    return host::kDone;
  }
};

using host::absolute;

int runDemo(int argc, char** argv) {
  Demo demo;
  // Anything starting with a dash is refused, so a mistyped option does not become a folder name.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-'))
    return host::fail(host::kUsage, std::string("demo takes one folder, not '") + argv[argc - 1] +
                                        "' (see tessaron demo --help)");
  demo.out = absolute(argc > 1 ? argv[1] : "demo-out");
  // A folder left from an earlier run is accepted, and its files are replaced as the new ones are
  // finished.
  if (::mkdir(demo.out.c_str(), 0755) != 0 && errno != EEXIST)
    return host::fail(host::kOutputFailed, demo.out + ": cannot create the folder: " + std::strerror(errno));
  std::string error;
  // Starts from the user's stored settings and overrides only what the demo depends on; the other
  // values carry over.
  demo.settings.parse(host::storedSettingsText());
  demo.settings.setLevel(host::SettingsText::kBlue);
  demo.settings.flag[host::SettingsText::kSelfContained] = 1;
  demo.settings.flag[host::SettingsText::kFastRender] = 0;
  demo.settings.flag[host::SettingsText::kSystem50] = 0;
  demo.settings.flag[host::SettingsText::kSystem60] = 1;
  demo.settings.folder = demo.out + "/";
  if (!demo.configure(error) || !demo.codec.load(error)) return host::fail(host::kRefused, error);

  std::printf("tessaron demo: %d synthetic 1920 x 1080 frames (colour bars, moving gradient, frame counter)\n",
              kFrames);
  // All pictures stay in memory until the PSNR is computed: the source and three playback sets
  // make 40 pictures of 6220800 bytes, about 249 MB.
  std::vector<std::vector<uint8_t>> source;
  for (int n = 0; n < kFrames; ++n) source.push_back(makeFrame(n));
  std::string srcDir = demo.out + "/source";
  ::mkdir(srcDir.c_str(), 0755);
  for (int n = 0; n < kFrames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.png", n);
    if (!writePicture(srcDir + name, source[n], error)) return host::fail(host::kOutputFailed, error);
  }

  // Self-contained DVCPRO HD 1080/60 frames, written as a DIF stream.
  std::vector<std::vector<uint8_t>> frames;
  double encodeSeconds = 0;
  if (int rc = demo.encode(source, frames, encodeSeconds)) return rc;
  {
    const std::string path = demo.out + "/sample.dif", temp = host::temporaryName(path);
    std::ofstream dif(temp, std::ios::binary | std::ios::trunc);
    for (const auto& f : frames) dif.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    // Closing flushes the buffered data, so the test below also catches a write that fails only at
    // that point.
    dif.close();
    if (!dif || std::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return host::fail(host::kOutputFailed, path + ": write failed");
    }
  }

  // Reference mode: frames into a .tsrn file, ReferenceRecords for the host's file.
  demo.settings.flag[host::SettingsText::kSelfContained] = 0;
  // The changed flag has to be handed over before encode opens its instance, or the second pass
  // would repeat the first mode.
  if (!demo.configure(error)) return host::fail(host::kOutputFailed, error);
  std::vector<std::vector<uint8_t>> records;
  double refSeconds = 0;
  if (int rc = demo.encode(source, records, refSeconds)) return rc;

  // Playback at Blue (self-contained frames), Yellow and Red (ReferenceRecords).
  std::vector<std::vector<uint8_t>> blue, yellow, red;
  double blueSeconds = 0, yellowSeconds = 0, redSeconds = 0;
  demo.settings.setLevel(host::SettingsText::kBlue);
  if (!demo.configure(error)) return host::fail(host::kOutputFailed, error);
  if (int rc = demo.play(frames, demo.out + "/blue", blue, blueSeconds)) return rc;
  demo.settings.setLevel(host::SettingsText::kYellow);
  if (!demo.configure(error)) return host::fail(host::kOutputFailed, error);
  // Yellow and Red play the same records, so their results differ only through the level. The
  // folder setting stays unchanged between encoding and both playbacks.
  if (int rc = demo.play(records, demo.out + "/yellow", yellow, yellowSeconds)) return rc;
  demo.settings.setLevel(host::SettingsText::kRed);
  if (!demo.configure(error)) return host::fail(host::kOutputFailed, error);
  if (int rc = demo.play(records, demo.out + "/red", red, redSeconds)) return rc;

  double pBlue = 0, pYellow = 0, pRed = 0;
  for (int n = 0; n < kFrames; ++n) {
    // This averages the decibel values of the frames, not their squared errors, so one identical
    // frame adds 99 / 10 = 9.9 dB to the mean.
    pBlue += psnr(source[n], blue[n]) / kFrames;
    pYellow += psnr(source[n], yellow[n]) / kFrames;
    pRed += psnr(source[n], red[n]) / kFrames;
  }
  std::printf("  source pictures:     %s/source/\n", demo.out.c_str());
  std::printf("  self-contained clip: %s/sample.dif (%zu bytes per frame)\n", demo.out.c_str(),
              frames.empty() ? size_t(0) : frames[0].size());
  std::printf("  reference file:      %s/tsrn/ (ReferenceRecords of %zu bytes per frame)\n", demo.out.c_str(),
              records.empty() ? size_t(0) : records[0].size());
  std::printf("  playback:            %s/blue/, %s/yellow/, %s/red/\n", demo.out.c_str(), demo.out.c_str(),
              demo.out.c_str());
  // The encode rate comes from the self-contained pass; 10 frames in 0.5 seconds print as 20.0
  // fps.
  std::printf("round trip PSNR: Blue %.2f dB, Yellow %.2f dB, Red %.2f dB; encode %.1f fps, Blue decode %.1f fps, "
              "Yellow %.1f fps, Red %.1f fps\n",
              pBlue, pYellow, pRed, kFrames / encodeSeconds, kFrames / blueSeconds, kFrames / yellowSeconds,
              kFrames / redSeconds);
  return host::kDone;
}

// The constructor runs during static initialisation, before main, and passes on the name, help
// text and entry point. The help spells out the frame count and size by hand, so a change to
// kFrames, kWidth or kHeight must be repeated here.
const host::CommandRegistrar registrar({"demo", "encode and play back a synthetic sample clip",
                                        "usage: tessaron demo [OUTDIR]\n\n"
                                        "Makes ten synthetic 1920 x 1080 frames (colour bars, a moving gradient and a\n"
                                        "frame counter), encodes them to DVCPRO HD 1080/60 as self-contained frames\n"
                                        "(OUTDIR/sample.dif) and in reference mode (OUTDIR/tsrn/File*.tsrn), plays them\n"
                                        "back at the Blue, Yellow and Red levels to PNG pictures in OUTDIR, and prints\n"
                                        "the round trip's PSNR and speed.  OUTDIR defaults to demo-out.\n"
                                        "Exit codes: 0 done, 1 usage, 3 refused by the codec, 4 output failed.\n",
                                        runDemo});

}  // namespace
