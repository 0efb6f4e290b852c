// Tessaron text surface: a memory device context holding a monochrome bitmap
// with the overlay font selected.  The surface starts black (0); text is drawn
// in ink (1) at a cell height of 32 pixels and converted to a device-independent
// bitmap of 16, 24 or 32 bits, black field and white ink.  Rows are counted from
// the top of the surface.
//
// Windows: GDI itself (platform/win32/text_win32.cpp), the System font at
// height 32.  Elsewhere: the codec's own bitmap-font rasteriser
// (platform/posix/text_posix.cpp), which draws the same black field and white
// ink with glyphs of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsr::platform {

constexpr int kTextCellHeight = 32;

// Width in pixels of a text in the overlay font (the sum of its advances).
int textWidth(const std::string& text);

// Bytes of one row of a device-independent bitmap: width x bitCount / 8,
// rounded up to a multiple of 4.
inline size_t dibRowBytes(int width, int bitCount) {
  return ((size_t(width) * size_t(bitCount) + 31) / 32) * 4;
}

class TextSurface {
 public:
  // A black surface; a size that is not positive, or storage or drawing
  // objects that cannot be had, give an empty surface (every drawing is a
  // no-op, every pixel black).
  TextSurface(int width, int height);
  ~TextSurface();
  TextSurface(const TextSurface&) = delete;
  TextSurface& operator=(const TextSurface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return empty_; }

  // Draws the text with the top-left corner of its first cell at (x, y);
  // whatever falls outside the surface is clipped.
  void drawText(int x, int y, const std::string& text);

  // Whether the pixel at (x, y) carries ink (false outside the surface).
  bool ink(int x, int y) const;

  // Converts the whole surface into dst as a device-independent bitmap of
  // bitCount bits (16: 5-5-5 pixels, 0x7FFF for ink; 24: B, G, R; 32: B, G,
  // R, 0; ink is white, the field black): height() rows of
  // dibRowBytes(width(), bitCount) bytes, the bottom row first, or the top
  // row first when topDown.  GDI may write the row padding, the rasteriser
  // leaves it as it was.  An empty surface writes nothing and returns false.
  bool toDib(uint8_t* dst, int bitCount, bool topDown) const;

 private:
  struct Native;  // the drawing objects of the platform
  int width_ = 0, height_ = 0;
  bool empty_ = true;
  Native* native_ = nullptr;
};

}  // namespace tsr::platform
