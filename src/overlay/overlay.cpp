// Picture overlays: the burned-in timecode and file name, the fidelity marks and
// the error screen.  Text is drawn on a two-colour text surface (black field,
// white text), converted to a device-independent bitmap of the output's bit
// count and written into the output: 24/32-bit pixels as they come, and for
// YUY2 the 5-5-5 pixels turned into Y, U/V byte pairs so that the text stays
// neutral white on black in a YUV picture.  Everything is clipped to the output
// bitmap.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "overlay/overlay.h"
#include "platform/text.h"

namespace tsr::overlay {
namespace {

constexpr int kBoxHeight = 40;
constexpr int kTimecodeBoxWidth = 160;
constexpr int kFileNameAdvance = 18;  // box width per character of the path
constexpr int kTextInset = 4;

// YUY2 levels of the text colours (video range, neutral chroma).
constexpr uint8_t kYuvWhite = 235, kYuvBlack = 16, kYuvNeutral = 128;

int bytesPerPixel(int bitCount) { return bitCount / 8; }
// Rows as the decoder writes them: 24-bit rows padded to four bytes, 16- and
// 32-bit rows packed (an odd-width YUY2 row is not rounded up).
size_t rowPitch(int width, int bitCount) {
  const size_t bytes = size_t(width) * size_t(bytesPerPixel(bitCount));
  return bitCount == 24 ? (bytes + 3) & ~size_t(3) : bytes;
}
bool drawableFormat(int bitCount) { return bitCount == 16 || bitCount == 24 || bitCount == 32; }

// Writes one text pixel (ink = white, else black) at column x of an output row.
void putTextPixel(uint8_t* row, int x, int bitCount, bool ink) {
  switch (bitCount) {
    case 16: {
      uint8_t* p = row + size_t(x) * 2;
      p[0] = ink ? kYuvWhite : kYuvBlack;
      p[1] = kYuvNeutral;  // U for even columns, V for odd ones; neutral either way
      break;
    }
    case 24: {
      uint8_t* p = row + size_t(x) * 3;
      p[0] = p[1] = p[2] = ink ? 255 : 0;
      break;
    }
    case 32: {
      uint8_t* p = row + size_t(x) * 4;
      p[0] = p[1] = p[2] = ink ? 255 : 0;
      p[3] = 0;
      break;
    }
    default:
      break;
  }
}

// Writes columns x0..x1-1 of one converted surface row, whose column 0 lies at
// output column left, into an output row.
void putDibRow(uint8_t* outRow, const uint8_t* dibRow, int left, int x0, int x1, int bitCount) {
  if (x0 >= x1) return;
  if (bitCount != 16) {
    const size_t f = size_t(bytesPerPixel(bitCount));
    std::memcpy(outRow + size_t(x0) * f, dibRow + size_t(x0 - left) * f, size_t(x1 - x0) * f);
    return;
  }
  for (int x = x0; x < x1; ++x) {
    const uint8_t* p = dibRow + size_t(x - left) * 2;
    putTextPixel(outRow, x, 16, (p[0] | p[1]) != 0);
  }
}

// Places a box of kBoxHeight rows, converted bottom-up (box row 0 is the bottom
// row of the text).  Bottom-up outputs: box row i goes to output row
// bottomUpBase + i.  Top-down outputs: box row kBoxHeight - 1 - i goes to output
// row topDownBase + i.  Either way the text stands upright on screen.
void placeBox(uint8_t* output, int W, int h, int bitCount, int left, int bottomUpBase, int topDownBase,
              const platform::TextSurface& s) {
  const int H = h < 0 ? -h : h;
  const size_t boxPitch = platform::dibRowBytes(s.width(), bitCount);
  std::unique_ptr<uint8_t[]> box(new (std::nothrow) uint8_t[boxPitch * kBoxHeight]);
  if (!box || !s.toDib(box.get(), bitCount, false)) return;
  const int x0 = std::max(0, left), x1 = std::min(W, left + s.width());
  for (int i = 0; i < kBoxHeight; ++i) {
    const int outRow = h > 0 ? bottomUpBase + i : topDownBase + (kBoxHeight - 1 - i);
    if (outRow < 0 || outRow >= H) continue;
    putDibRow(output + size_t(outRow) * rowPitch(W, bitCount), box.get() + size_t(i) * boxPitch, left, x0, x1,
              bitCount);
  }
}

std::string timecodeText(const Timecode& tc) {
  if (!tc.present) return "--:--:--:--";
  const char sep = tc.dropFrame ? ';' : ':';
  char text[32];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", tc.hours, sep, tc.minutes, sep, tc.seconds, sep,
                tc.frames);
  return text;
}

struct MarkColour {
  uint8_t b, g, r;
  uint8_t yuy2[4];
  bool inYuy2;
};
MarkColour markColour(Level level) {
  switch (level) {
    case Level::Green:
      return {0, 255, 0, {0x81, 0x36, 0x81, 0x22}, true};
    case Level::Yellow:
      return {0, 255, 255, {0xC2, 0x10, 0xC2, 0x92}, true};
    case Level::Red:
    default:
      return {0, 0, 255, {0, 0, 0, 0}, false};
  }
}

}  // namespace

Timecode readTimecode(const uint8_t* frame) {
  Timecode tc;
  if (!frame || frame[110] != 0x13) return tc;
  const uint8_t f = frame[111], s = frame[112], m = frame[113], hr = frame[114];
  tc.frames = ((f >> 4) & 0x3) * 10 + (f & 0xF);
  tc.dropFrame = (f & 0x40) != 0;
  tc.seconds = ((s >> 4) & 0x7) * 10 + (s & 0xF);
  tc.minutes = ((m >> 4) & 0x7) * 10 + (m & 0xF);
  tc.hours = ((hr >> 4) & 0x3) * 10 + (hr & 0xF);
  tc.present = true;
  return tc;
}

void burnIn(uint8_t* output, const uint8_t* frame, int h, int W, int bitCount, const std::string& path,
            bool burnTimecode, bool burnSourceFile) {
  if (!output || W <= 0 || h == 0 || !drawableFormat(bitCount)) return;
  const int H = h < 0 ? -h : h;

  if (burnTimecode) {
    platform::TextSurface box(kTimecodeBoxWidth, kBoxHeight);
    box.drawText(kTextInset, kTextInset, timecodeText(readTimecode(frame)));
    placeBox(output, W, h, bitCount, W / 2 - kTimecodeBoxWidth / 2, H / 4, (3 * H) / 4, box);
  }

  if (burnSourceFile && !path.empty()) {
    const long long wanted = (long long)kFileNameAdvance * (long long)path.size();
    const int width = int(std::min<long long>(wanted, W));
    platform::TextSurface box(width, kBoxHeight);
    box.drawText(kTextInset, kTextInset, path);
    placeBox(output, W, h, bitCount, W / 2 - width / 2, H / 4 - 32, (3 * H) / 4 + 32, box);
  }
}

void drawFidelityMark(uint8_t* output, int W, int h, int bitCount, Level level) {
  if (!output || W <= 0 || h == 0) return;
  const int H = h < 0 ? -h : h;
  const MarkColour c = markColour(level);
  const size_t pitch = rowPitch(W, bitCount);

  if (bitCount == 24 || bitCount == 32) {
    const int f = bitCount / 8;
    auto put = [&](uint8_t* row, int x) {
      uint8_t* p = row + size_t(x) * f;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (f == 4) p[3] = 0;
    };
    for (int y = 0; y < H; ++y) {
      uint8_t* row = output + size_t(y) * pitch;
      if (y == 0 || y == H - 1) {
        for (int x = 0; x < W; ++x) put(row, x);
      } else {
        put(row, 0);
        put(row, W - 1);
      }
    }
  } else if (bitCount == 16 && c.inYuy2) {
    const int pairs = W / 2;
    if (pairs == 0) return;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = output + size_t(y) * pitch;
      if (y == 0 || y == H - 1) {
        for (int p = 0; p < pairs; ++p) std::memcpy(row + size_t(p) * 4, c.yuy2, 4);
      } else {
        std::memcpy(row, c.yuy2, 4);
        std::memcpy(row + size_t(pairs - 1) * 4, c.yuy2, 4);
      }
    }
  }
}

void drawErrorScreen(uint8_t* output, int W, int h, int bitCount, const std::string& title,
                     const std::string& message, const std::string& path, const std::string& hint) {
  if (!output || W <= 0 || h == 0 || !drawableFormat(bitCount)) return;
  const int H = h < 0 ? -h : h;

  platform::TextSurface screen(W, H);
  screen.drawText(50, 100, title);
  screen.drawText(50, 150, message);
  if (!path.empty()) screen.drawText(50, 200, path);
  if (!hint.empty()) screen.drawText(50, 250, hint);

  // 24- and 32-bit outputs have the rows of the converted surface and take
  // them directly (top-down when the output is); YUY2 goes through 5-5-5 rows.
  const size_t pitch = rowPitch(W, bitCount);
  if (bitCount != 16) {
    if (screen.toDib(output, bitCount, h < 0)) return;
  } else {
    const size_t dibPitch = platform::dibRowBytes(W, 16);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[dibPitch * size_t(H)]);
    if (rows && screen.toDib(rows.get(), 16, h < 0)) {
      for (int y = 0; y < H; ++y) putDibRow(output + size_t(y) * pitch, rows.get() + size_t(y) * dibPitch, 0, 0, W, 16);
      return;
    }
  }
  // Without a surface the screen is the black field alone.
  for (int y = 0; y < H; ++y) {
    uint8_t* row = output + size_t(y) * pitch;
    for (int x = 0; x < W; ++x) putTextPixel(row, x, bitCount, false);
  }
}

}  // namespace tsr::overlay
