// Text rasteriser over the codec's bitmap font, each font pixel drawn as a 2 x 2 square.
#include "platform/text.h"

#include <cstring>
#include <new>

#include "resources/font.h"

namespace tsr::platform {
namespace {
// Measures text and draws it into a byte array that the surface owns. The constructor records a
// size only after the allocation has succeeded, drawText does nothing while bits_ is null, and the
// destructor frees the array. textWidth and drawText scale the advances alike, so the measured
// width equals the pen's travel over a fully drawn text.
constexpr int kScale = kTextCellHeight / resources::kFontCellHeight;  // 2
static_assert(kScale * resources::kFontCellHeight == kTextCellHeight);
}  // namespace

int textWidth(const std::string& text) {
  int w = 0;
  // Reading bytes as unsigned char keeps codes from 0x80 up positive where plain char is signed.
  for (unsigned char c : text) w += resources::fontGlyph(c).advance * kScale;
  return w;
}

TextSurface::TextSurface(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t n = size_t(width) * size_t(height);
  bits_ = new (std::nothrow) uint8_t[n];
  if (!bits_) return;
  std::memset(bits_, 0, n);
  width_ = width;
  height_ = height;
}

TextSurface::~TextSurface() { delete[] bits_; }

void TextSurface::drawText(int x, int y, const std::string& text) {
  if (!bits_) return;
  int penX = x;
  for (unsigned char c : text) {
    const resources::FontGlyph& g = resources::fontGlyph(c);
    if (penX >= width_) break;
    for (int gy = 0; gy < resources::kFontCellHeight; ++gy) {
      const uint8_t bits = g.rows[gy];
      if (!bits) continue;
      for (int gx = 0; gx < resources::kFontCellWidth; ++gx) {
        if (!(bits & (0x80 >> gx))) continue;
        for (int sy = 0; sy < kScale; ++sy) {
          const int py = y + gy * kScale + sy;
          // Rows are clipped before the pointer is formed, because a negative py cast to size_t
          // would become a huge offset.
          if (py < 0 || py >= height_) continue;
          uint8_t* r = bits_ + size_t(py) * size_t(width_);
          for (int sx = 0; sx < kScale; ++sx) {
            const int px = penX + gx * kScale + sx;
            if (px >= 0 && px < width_) r[px] = 1;
          }
        }
      }
    }
    penX += g.advance * kScale;
  }
}

}  // namespace tsr::platform
