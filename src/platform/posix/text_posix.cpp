// Text surface without GDI: the codec's bitmap font, each font pixel drawn as a
// 2 x 2 square, on a surface of one byte per pixel, converted the way a
// monochrome bitmap converts to a device-independent bitmap.
#include <cstring>
#include <new>

#include "platform/posix/font.h"
#include "platform/text.h"

namespace tsr::platform {
namespace {
constexpr int kScale = kTextCellHeight / kFontCellHeight;  // 2
static_assert(kScale * kFontCellHeight == kTextCellHeight);
}  // namespace

// One byte per pixel, 1 = ink, rows from the top.
struct TextSurface::Native {
  uint8_t* bits;
};

int textWidth(const std::string& text) {
  int w = 0;
  for (unsigned char c : text) w += fontGlyph(c).advance * kScale;
  return w;
}

TextSurface::TextSurface(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t n = size_t(width) * size_t(height);
  uint8_t* bits = new (std::nothrow) uint8_t[n];
  if (!bits) return;
  native_ = new (std::nothrow) Native{bits};
  // Nothing owns the pixel buffer yet, so it is freed here; the surface stays empty with size 0 x
  // 0.
  if (!native_) {
    delete[] bits;
    return;
  }
  std::memset(bits, 0, n);
  width_ = width;
  height_ = height;
  empty_ = false;
}

TextSurface::~TextSurface() {
  if (native_) delete[] native_->bits;
  delete native_;
}

void TextSurface::drawText(int x, int y, const std::string& text) {
  if (empty_) return;
  uint8_t* const surface = native_->bits;
  int penX = x;
  for (unsigned char c : text) {
    const FontGlyph& g = fontGlyph(c);
    if (penX >= width_) break;
    for (int gy = 0; gy < kFontCellHeight; ++gy) {
      const uint8_t bits = g.rows[gy];
      if (!bits) continue;
      for (int gx = 0; gx < kFontCellWidth; ++gx) {
        if (!(bits & (0x80 >> gx))) continue;
        for (int sy = 0; sy < kScale; ++sy) {
          const int py = y + gy * kScale + sy;
          if (py < 0 || py >= height_) continue;
          uint8_t* r = surface + size_t(py) * size_t(width_);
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

bool TextSurface::ink(int x, int y) const {
  return !empty_ && x >= 0 && y >= 0 && x < width_ && y < height_ && native_->bits[size_t(y) * size_t(width_) + x];
}

bool TextSurface::toDib(uint8_t* dst, int bitCount, bool topDown) const {
  if (empty_ || !dst || (bitCount != 16 && bitCount != 24 && bitCount != 32)) return false;
  // Width 5 at 24 bits needs 15 bytes and gets a pitch of 16; the spare byte is not written.
  const size_t pitch = dibRowBytes(width_, bitCount);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = native_->bits + size_t(y) * size_t(width_);
    // Bottom-up with height 3, source row 0 lands in row 2 of dst.
    uint8_t* row = dst + size_t(topDown ? y : height_ - 1 - y) * pitch;
    switch (bitCount) {
      case 16:
        for (int x = 0; x < width_; ++x) {
          // Low byte first, FF 7F reads as 0x7FFF.
          row[2 * x] = src[x] ? 0xFF : 0;
          row[2 * x + 1] = src[x] ? 0x7F : 0;
        }
        break;
      case 24:
        for (int x = 0; x < width_; ++x) std::memset(row + 3 * size_t(x), src[x] ? 0xFF : 0, 3);
        break;
      case 32:
        for (int x = 0; x < width_; ++x) {
          std::memset(row + 4 * size_t(x), src[x] ? 0xFF : 0, 3);
          row[4 * size_t(x) + 3] = 0;
        }
        break;
    }
  }
  return true;
}

}  // namespace tsr::platform
