// Looking at the Windows codec's pictures where it draws text with GDI and the
// Linux codec with its own rasteriser: everywhere else they are the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tsrtest {

// A rectangle of a picture, half open: columns x0..x1-1, rows y0..y1-1
// counted from the start of the buffer.
struct PixelRect {
  int x0, y0, x1, y1;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The rows of a text line drawn from the top of a picture of H rows, as
// buffer rows of a bottom-up (h > 0) or top-down picture.
inline PixelRect textBand(int W, int h, int top, int rows = 32) {
  const int H = h < 0 ? -h : h;
  return h > 0 ? PixelRect{0, H - top - rows, W, H - top} : PixelRect{0, top, W, top + rows};
}

// The 32-bit pixel at column x, row y of a picture of width W.
inline uint32_t pixel32(const std::string& picture, int W, int x, int y) {
  uint32_t p;
  std::memcpy(&p, picture.data() + (size_t(y) * size_t(W) + size_t(x)) * 4, 4);
  return p;
}

// Whether a 32-bit picture of width W has the bytes of the expected one
// outside the rectangles.
inline ::testing::AssertionResult sameOutside(const std::string& picture, const std::string& expected, int W,
                                              const std::vector<PixelRect>& skip) {
  if (picture.size() != expected.size())
    return ::testing::AssertionFailure() << "sizes " << picture.size() << " and " << expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    const int x = int(i / 4 % size_t(W)), y = int(i / 4 / size_t(W));
    bool skipped = false;
    for (const PixelRect& r : skip) skipped |= r.holds(x, y);
    if (!skipped && picture[i] != expected[i])
      return ::testing::AssertionFailure() << "pictures differ at column " << x << " row " << y;
  }
  return ::testing::AssertionSuccess();
}

// Whether the rectangle of a 32-bit picture of width W holds black and white
// pixels (B, G, R, 0) alone, and white ones among them.
inline ::testing::AssertionResult whiteInk(const std::string& picture, int W, const PixelRect& r) {
  bool ink = false;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const uint32_t p = pixel32(picture, W, x, y);
      if (p != 0 && p != 0x00FFFFFF)
        return ::testing::AssertionFailure() << "pixel 0x" << std::hex << p << std::dec << " at column " << x
                                             << " row " << y;
      ink |= p != 0;
    }
  if (!ink) return ::testing::AssertionFailure() << "no ink in rows " << r.y0 << ".." << r.y1 - 1;
  return ::testing::AssertionSuccess();
}

// Whether a 32-bit error screen of W x h pixels from the Windows codec has the
// bytes of the Linux codec's outside the lines of text that the Linux one
// shows, and ink on each of those lines.
inline ::testing::AssertionResult sameErrorScreen(const std::string& windows, const std::string& linuxPicture, int W,
                                                  int h) {
  std::vector<PixelRect> lines;
  for (int top : {100, 150, 200, 250})
    if (whiteInk(linuxPicture, W, textBand(W, h, top))) lines.push_back(textBand(W, h, top));
  if (lines.empty()) return ::testing::AssertionFailure() << "no error screen lines in the Linux picture";
  if (auto same = sameOutside(windows, linuxPicture, W, lines); !same) return same;
  for (const PixelRect& line : lines)
    if (auto ink = whiteInk(windows, W, line); !ink) return ink;
  return ::testing::AssertionSuccess();
}

}  // namespace tsrtest
