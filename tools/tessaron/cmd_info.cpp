// `tessaron info [FILE]`: without a file, what the codec says of itself (its
// identity, the DVCPRO HD frame formats, the output bitmaps it accepts); with a
// file, what the file holds.
#include <cstdio>
#include <string>

#include "host.h"

namespace {

using namespace tsr::vfw;

// Stops at the terminator or after max characters, so a field filled to its end needs no
// terminator. Each UTF-16 unit from 128 up becomes one '?', so a character stored as a surrogate
// pair gives two.
std::string narrow(const char16_t* s, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && s[i]; ++i) out.push_back(s[i] < 128 ? char(s[i]) : '?');
  return out;
}

// The first character is in the lowest byte: 0x32595559 gives 59, 55, 59, 32, which reads "YUY2".
// BI_RGB is 0 and would come out as four NUL characters, so it gets a name.
std::string fourccText(uint32_t f) {
  if (f == BI_RGB) return "RGB";
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((f >> (8 * i)) & 0xFF));
  return s;
}

// The DVCPRO HD frame formats of the codec, by FormatIndex.
struct FrameFormat {
  // codedWidth is the number of samples stored per line, displayWidth the width they are stretched
  // to, such as 1280 shown as 1920. For the 1080-line formats hz counts fields, two to a frame.
  int index, lines, hz, frameBytes, codedWidth, displayWidth;
};
// The rows share one data rate, a check for any edit: 480000 x 30, 240000 x 60, 576000 x 25 and
// 288000 x 50 all make 14400000 bytes per second at nominal rates.
constexpr FrameFormat kFormats[] = {
    {1, 1080, 60, 480000, 1280, 1920},
    {2, 720, 60, 240000, 960, 1280},
    {3, 1080, 50, 576000, 1440, 1920},
    {4, 720, 50, 288000, 960, 1280},
};

// Builds a bare format for a query. biSizeImage stays 0, and the caller chooses the sign of the
// height.
BITMAPINFOHEADER header(int32_t w, int32_t h, uint32_t compression, uint16_t bits) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  return b;
}

// Puts all its questions to one codec instance. There is no closer object here, so each return
// after a successful open has to call close itself.
int describeCodec(host::Codec& codec) {
  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");

  ICINFO info{};
  // The codec answers with the number of bytes it filled in; anything but the full structure
  // counts as no answer.
  if (codec.send(id, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info) != sizeof info) {
    codec.close(id);
    return host::fail(host::kRefused, "the codec gave no information");
  }
  // 16 and 128 are the lengths of the two character arrays in ICINFO.
  std::printf("name:        %s\n", narrow(info.szName, 16).c_str());
  std::printf("description: %s\n", narrow(info.szDescription, 128).c_str());
  // The major number is in the upper 16 bits and the minor in the lower: 0x00010002 prints as
  // 1.02.
  std::printf("version:     %u.%02u (0x%X), interface 0x%X\n", info.dwVersion >> 16, info.dwVersion & 0xFFFF,
              info.dwVersion, info.dwVersionICM);
  std::printf("type:        %s, handler %s, flags 0x%X\n", fourccText(info.fccType).c_str(),
              fourccText(info.fccHandler).c_str(), info.dwFlags);

  std::printf("\nframe formats:\n  %-6s %-6s %-4s %-12s %-12s %s\n", "index", "lines", "Hz", "frame bytes",
              "coded width", "display width");
  // Printed from the constant table above, not asked of the codec.
  for (const auto& f : kFormats)
    std::printf("  %-6d %-6d %-4d %-12d %-12d %d\n", f.index, f.lines, f.hz, f.frameBytes, f.codedWidth,
                f.displayWidth);

  // Which output bitmaps the codec accepts for each display size, asked as a host asks.
  struct Kind {
    const char* name;
    uint32_t compression;
    // RGB24 and RGB32 share the compression BI_RGB, so the depth alone tells them apart.
    uint16_t bits;
  } kinds[] = {{"RGB24", BI_RGB, 24}, {"RGB32", BI_RGB, 32}, {"YUY2", FOURCC_YUY2, 16}};
  std::printf("\noutput forms (input TSRN or dvh1; yes = accepted by ICM_DECOMPRESS_QUERY in this host now):\n");
  std::printf("  %-10s %-11s %-7s %-7s %-7s %s\n", "input", "output", "RGB24", "RGB32", "YUY2", "top-down");
  for (int32_t h : {1080, 720}) {
    int32_t w = h == 1080 ? 1920 : 1280;
    BITMAPINFOHEADER in = header(w, h, FOURCC_TSRN, 24);
    // Full, half and quarter size; both pictures divide without remainder, down to 480x270 and
    // 320x180.
    for (int divisor : {1, 2, 4}) {
      std::string inText = std::to_string(w) + "x" + std::to_string(h);
      std::string outText = std::to_string(w / divisor) + "x" + std::to_string(h / divisor);
      std::printf("  %-10s %-11s", inText.c_str(), outText.c_str());
      // One answer for the whole row: yes as soon as one of the three pixel forms is accepted with
      // a negative height.
      bool topDown = false;
      for (const Kind& k : kinds) {
        BITMAPINFOHEADER out = header(w / divisor, h / divisor, k.compression, k.bits);
        bool yes = codec.send(id, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&in),
                              reinterpret_cast<intptr_t>(&out)) == ICERR_OK;
        // Flipped only after the bottom-up query, whose answer fills the column of this form; the
        // next form starts from a new header.
        out.biHeight = -out.biHeight;
        // The || skips the query once a form has been accepted top-down.
        topDown = topDown || codec.send(id, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&in),
                                        reinterpret_cast<intptr_t>(&out)) == ICERR_OK;
        std::printf(" %-7s", yes ? "yes" : "no");
      }
      std::printf(" %s\n", topDown ? "yes" : "no");
    }
  }
  BITMAPINFOHEADER in = header(1920, 1080, FOURCC_dvh1, 24), proposed{};
  // A refusal here only leaves the line out; the command still succeeds.
  if (codec.send(id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                 reinterpret_cast<intptr_t>(&proposed)) == ICERR_OK)
    std::printf("\nproposed output for 1920x1080: %s %u bits, %u bytes\n", fourccText(proposed.biCompression).c_str(),
                proposed.biBitCount, proposed.biSizeImage);
  codec.close(id);
  return host::kDone;
}

// argv[0] is not an operand, so argc is 2 when a file is given.
int run(int argc, char** argv) {
  if (argc > 2) return host::fail(host::kUsage, "info takes at most one file (see tessaron info --help)");
  // The test of the second character lets a lone "-" through as a file name.
  if (argc == 2 && argv[1][0] == '-' && argv[1][1])
    return host::fail(host::kUsage, std::string("unknown option '") + argv[1] + "' (see tessaron info --help)");
  host::Codec codec;
  std::string error;
  // Loaded for a file as well, since describeFile passes the codec on to the P2 clip and card
  // descriptions.
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  if (argc == 2) return host::describeFile(codec, argv[1]);
  return describeCodec(codec);
}

// Its construction at static initialisation registers run as the handler of "info".
host::CommandRegistrar reg({"info", "what the codec is and accepts, or what a file holds",
                            "usage: tessaron info [FILE | CARD/]\n\n"
                            "Without FILE: the codec's name, description and version, its DVCPRO HD frame\n"
                            "formats and the output bitmaps it accepts.\n"
                            "With FILE, what it holds:\n"
                            "  a P2 card (CARD/)      each clip: format, duration, timecode, the user clip\n"
                            "                         name and shooting date of its CONTENTS/CLIP XML, its\n"
                            "                         audio files; exit code 2 when a clip is missing or\n"
                            "                         damaged (one line each, \"clip NAME: ...\")\n"
                            "  a P2 MXF clip          duration, rate, stored and coded size, format, timecode\n"
                            "  another MXF file       its operational pattern and essence wrapping, then the\n"
                            "                         same as for an AVI file (through libavformat)\n"
                            "  a .tsrn reference file the descriptor's duration, rate and size, its frames\n"
                            "  a .tsrr record file    its records, the first one, the reference files\n"
                            "                         they point to (or that they are proxies only)\n"
                            "  a DIF stream           format, frames, timecode\n"
                            "  an AVI file            the video's FourCC, frames, frame size, rate and what\n"
                            "                         the first frame is (a DVCPRO HD frame or a ReferenceRecord)\n"
                            "  a MOV, MKV, ... file   the same, when libavformat reads it\n"
                            "Exit codes: 0 done, 1 usage, 2 bad input, 3 refused by the codec.\n",
                            run});

}  // namespace
