// Picture overlays: the burned-in timecode and file name, the fidelity marks and
// the error screen.  Text is rasterised on a two-colour surface (black field,
// white text) and written into the output in the output's own pixel format:
// 24/32-bit B, G, R(, 0) pixels, or Y, U/V byte pairs for YUY2 so that the text
// stays neutral white on black in a YUV picture.  Everything is clipped to the
// output bitmap.
#include <algorithm>
#include <cstdio>
#include <cstring>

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

// Copies one surface row into output row outRow at column left, clipped to 0..W-1.
void copySurfaceRow(uint8_t* output, int W, int H, int bitCount, int outRow, int left,
                    const platform::TextSurface& s, int surfaceRow) {
  if (outRow < 0 || outRow >= H || surfaceRow < 0 || surfaceRow >= s.height()) return;
  uint8_t* row = output + size_t(outRow) * rowPitch(W, bitCount);
  const uint8_t* src = s.row(surfaceRow);
  const int x0 = std::max(0, left), x1 = std::min(W, left + s.width());
  for (int x = x0; x < x1; ++x) putTextPixel(row, x, bitCount, src && src[x - left]);
}

// Places a box of kBoxHeight rows.  Bottom-up outputs: box row i (counted from
// the bottom of the text) goes to output row bottomUpBase + i.  Top-down
// outputs: output row topDownBase + i takes surface row i.  Either way the text
// stands upright on screen.
void placeBox(uint8_t* output, int W, int h, int bitCount, int left, int bottomUpBase, int topDownBase,
              const platform::TextSurface& s) {
  const int H = h < 0 ? -h : h;
  for (int i = 0; i < kBoxHeight; ++i) {
    if (h > 0)
      copySurfaceRow(output, W, H, bitCount, bottomUpBase + i, left, s, kBoxHeight - 1 - i);
    else
      copySurfaceRow(output, W, H, bitCount, topDownBase + i, left, s, i);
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

Timecode ReadTimecode(const uint8_t* frame) {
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

void BurnIn(uint8_t* output, const uint8_t* frame, int h, int W, int bitCount, const std::string& path,
            bool burnTimecode, bool burnSourceFile) {
  if (!output || W <= 0 || h == 0 || !drawableFormat(bitCount)) return;
  const int H = h < 0 ? -h : h;

  if (burnTimecode) {
    platform::TextSurface box(kTimecodeBoxWidth, kBoxHeight);
    box.drawText(kTextInset, kTextInset, timecodeText(ReadTimecode(frame)));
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

void DrawFidelityMark(uint8_t* output, int W, int h, int bitCount, Level level) {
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

void DrawErrorScreen(uint8_t* output, int W, int h, int bitCount, const std::string& title,
                     const std::string& message, const std::string& path, const std::string& hint) {
  if (!output || W <= 0 || h == 0 || !drawableFormat(bitCount)) return;
  const int H = h < 0 ? -h : h;

  // Lines as (top row of the text, text), in surface rows counted from the top.
  struct Line {
    int top;
    const std::string* text;
  };
  Line lines[4];
  int count = 0;
  lines[count++] = {100, &title};
  lines[count++] = {150, &message};
  if (!path.empty()) lines[count++] = {200, &path};
  if (!hint.empty()) lines[count++] = {250, &hint};

  // Each line is rasterised on a strip of its own and the strips are laid over
  // the black field; this gives the picture of one W x H surface without
  // holding one.
  const size_t pitch = rowPitch(W, bitCount);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = output + size_t(y) * pitch;
    for (int x = 0; x < W; ++x) putTextPixel(row, x, bitCount, false);
  }
  for (int i = 0; i < count; ++i) {
    if (lines[i].text->empty() || lines[i].top >= H) continue;
    platform::TextSurface strip(W, platform::kTextCellHeight);
    strip.drawText(50, 0, *lines[i].text);
    for (int r = 0; r < platform::kTextCellHeight; ++r) {
      const int surfaceRow = lines[i].top + r;
      if (surfaceRow >= H) break;
      // A bottom-up output takes the surface's last row first; a top-down one its first.
      const int outRow = h > 0 ? H - 1 - surfaceRow : surfaceRow;
      copySurfaceRow(output, W, H, bitCount, outRow, 0, strip, r);
    }
  }
}

}  // namespace tsr::overlay
