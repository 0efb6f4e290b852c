// Tessaron overlay font: a bold sans-serif bitmap font in an 8 x 16 cell, drawn
// for the codec (scripts/gen_font.py holds the glyph art and writes font_data.cpp).
// The text rasteriser of this backend (text_posix.cpp) doubles it to the 32-pixel
// cell of the overlays; on Windows GDI draws with the system's font instead.
#pragma once

#include <cstdint>

namespace tsr::platform {

struct FontGlyph {
  uint8_t advance;   // cell columns from this glyph's origin to the next one's
  uint8_t width;     // inked columns 0..width-1
  uint8_t rows[16];  // cell rows top to bottom; bit 7 = leftmost column
};

constexpr int kFontCellWidth = 8;
constexpr int kFontCellHeight = 16;
constexpr int kFontFirstChar = 32;
constexpr int kFontGlyphCount = 96;  // characters 32..126, then the replacement glyph

extern const FontGlyph kFontGlyphs[kFontGlyphCount];

// The glyph of a character; characters outside 32..126 get the replacement glyph (a hollow box).
inline const FontGlyph& fontGlyph(unsigned char c) {
  if (c < kFontFirstChar || c > 126) return kFontGlyphs[kFontGlyphCount - 1];
  return kFontGlyphs[c - kFontFirstChar];
}

}  // namespace tsr::platform
