// Tessaron text rasteriser: the stand-in for a memory device context holding a
// monochrome bitmap with the overlay font selected.  The surface starts black
// (0); text is drawn in ink (1) with the codec's bitmap font at a cell height of
// 32 pixels.  Rows are counted from the top of the surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsr::platform {

constexpr int kTextCellHeight = 32;

// Width in pixels of a text in the overlay font (the sum of its advances).
int textWidth(const std::string& text);

class TextSurface {
 public:
  // A black surface; a size that is not positive, or storage that cannot be
  // had, gives an empty surface (every drawing is a no-op, every pixel black).
  TextSurface(int width, int height);
  ~TextSurface();
  TextSurface(const TextSurface&) = delete;
  TextSurface& operator=(const TextSurface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return bits_ == nullptr; }

  // Draws the text with the top-left corner of its first cell at (x, y);
  // whatever falls outside the surface is clipped.
  void drawText(int x, int y, const std::string& text);

  // One byte per pixel, 1 = ink; row y counted from the top (nullptr when empty).
  const uint8_t* row(int y) const { return bits_ ? bits_ + size_t(y) * size_t(width_) : nullptr; }
  bool ink(int x, int y) const {
    return bits_ && x >= 0 && y >= 0 && x < width_ && y < height_ && bits_[size_t(y) * size_t(width_) + x];
  }

 private:
  int width_ = 0, height_ = 0;
  uint8_t* bits_ = nullptr;
};

}  // namespace tsr::platform
