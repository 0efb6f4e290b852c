// The decompression questions a Windows client asks the installed codec and
// the Linux test asks DriverProc, so that both sides ask the same.
#pragma once

#include <cstdint>

namespace tsrtest {

constexpr uint32_t fourccOf(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct Negotiation {
  const char* input;  // the input's FourCC (biCompression)
  int width, height;  // the input's size
  // The output asked about: bits 0 for the input alone (no output header).
  int outBits;
  const char* outCompression;  // "RGB " for BI_RGB, else a FourCC
  int outWidth, outHeight;     // negative height: rows from the top
};

inline constexpr Negotiation kNegotiations[] = {
    {"dvh1", 1920, 1080, 0, "RGB ", 0, 0},        {"TSRN", 1280, 720, 0, "RGB ", 0, 0},
    {"dvsd", 720, 480, 0, "RGB ", 0, 0},          {"dvh1", 1920, 1080, 24, "RGB ", 1920, 1080},
    {"dvh1", 1920, 1080, 32, "RGB ", 1920, -1080}, {"dvh1", 1920, 1080, 32, "RGB ", 960, 540},
    {"dvh1", 1920, 1080, 24, "RGB ", 480, 270},   {"dvh1", 1920, 1080, 24, "RGB ", 1280, 720},
    {"TSRN", 1280, 720, 32, "RGB ", 320, 180},    {"TSRN", 1280, 720, 16, "RGB ", 1280, 720},
    {"TSRN", 1280, 720, 16, "YUY2", 1280, 720},   {"TSRN", 1280, 720, 8, "RGB ", 1280, 720},
};

}  // namespace tsrtest
