// The two dialog bitmaps, drawn in code so that the repository holds no large
// binary files: the banner (400 x 300), a mosaic of tesserae shading from the
// Blue fidelity colour to the Red one behind the word mark, and the colour key
// (40 x 100), the vertical gradient light blue - green - yellow - red set level
// with the four fidelity choices of the configuration dialog.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "resources/resources.h"

namespace tsr::resources {
namespace {

struct Rgb {
  double r, g, b;
};

// Fidelity colours, top to bottom.
constexpr Rgb kLightBlue{110, 190, 255}, kGreen{40, 190, 70}, kYellow{250, 225, 30},
    kRed{215, 35, 30};

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Gradient position 0..1 through the four colours, each pure at its stop.
Rgb fidelityGradient(double t, const double stops[4]) {
  const Rgb colours[4] = {kLightBlue, kGreen, kYellow, kRed};
  if (t <= stops[0]) return colours[0];
  for (int i = 0; i < 3; ++i)
    if (t <= stops[i + 1]) return mix(colours[i], colours[i + 1], (t - stops[i]) / (stops[i + 1] - stops[i]));
  return colours[3];
}

void put(Picture& p, int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
  uint8_t* q = &p.rgb[(size_t(y) * p.width + x) * 3];
  q[0] = uint8_t(std::clamp(std::lround(c.r), 0L, 255L));
  q[1] = uint8_t(std::clamp(std::lround(c.g), 0L, 255L));
  q[2] = uint8_t(std::clamp(std::lround(c.b), 0L, 255L));
}

// 5 x 7 glyphs of the few letters the banner writes.
struct Glyph {
  char c;
  const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
};

const Glyph* glyph(char c) {
  for (const auto& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

// Writes text centred on cx with the top at y, each glyph pixel sx x sy.
void drawText(Picture& p, const char* text, int cx, int y, int sx, int sy, Rgb ink) {
  const int n = int(std::strlen(text));
  const int advance = 6 * sx;
  int x = cx - (n * advance - sx) / 2;
  for (int i = 0; i < n; ++i, x += advance) {
    const Glyph* g = glyph(text[i]);
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (g->rows[r][c] == '#')
          for (int dy = 0; dy < sy; ++dy)
            for (int dx = 0; dx < sx; ++dx) put(p, x + c * sx + dx, y + r * sy + dy, ink);
  }
}

// Small deterministic variation per tile.
double tileShade(int tx, int ty) {
  uint32_t h = uint32_t(tx) * 73856093u ^ uint32_t(ty) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return 0.85 + 0.15 * double(h & 0xFF) / 255.0;
}

Picture banner() {
  Picture p;
  p.width = 400;
  p.height = 300;
  p.rgb.assign(size_t(p.width) * p.height * 3, 0);
  const double stops[4] = {0.0, 0.33, 0.66, 1.0};
  const Rgb grout{34, 30, 38};
  constexpr int kTile = 40, kGrout = 3;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int tx = x / kTile, ty = y / kTile;
      if (x % kTile < kGrout || y % kTile < kGrout) {
        put(p, x, y, grout);
        continue;
      }
      // Diagonal shading, top left (Blue) to bottom right (Red).
      const double t = (double(tx) / (p.width / kTile - 1) * 0.6 + double(ty) / (p.height / kTile - 1) * 0.4);
      Rgb c = fidelityGradient(t, stops);
      const double s = tileShade(tx, ty);
      put(p, x, y, {c.r * s, c.g * s, c.b * s});
    }
  // The band of the word mark.
  const Rgb band{24, 22, 30};
  for (int y = 76; y < 236; ++y)
    for (int x = 0; x < p.width; ++x) put(p, x, y, band);
  for (int x = 0; x < p.width; ++x)
    for (int t = 0; t < 3; ++t) {
      put(p, x, 76 + t, {200, 200, 210});
      put(p, x, 233 + t, {200, 200, 210});
    }
  drawText(p, "TESSARON", p.width / 2, 92, 7, 14, {245, 245, 250});
  drawText(p, "DVCPRO HD", p.width / 2, 202, 3, 3, {200, 200, 210});
  return p;
}

Picture colourKey() {
  Picture p;
  p.width = 40;
  p.height = 100;
  p.rgb.assign(size_t(p.width) * p.height * 3, 0);
  // The key spans 62 dialog units from y = 162; the four choices sit at 169,
  // 184, 200 and 216, so each colour is pure level with its caption.
  const double stops[4] = {7.0 / 62, 22.0 / 62, 38.0 / 62, 54.0 / 62};
  for (int y = 0; y < p.height; ++y) {
    const Rgb c = fidelityGradient((y + 0.5) / p.height, stops);
    for (int x = 0; x < p.width; ++x) put(p, x, y, c);
  }
  return p;
}

void le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void le32(std::vector<uint8_t>& v, uint32_t x) {
  le16(v, x & 0xFFFF);
  le16(v, x >> 16);
}

}  // namespace

Picture bitmapPicture(const char* name) {
  if (name && !std::strcmp(name, kBannerBitmap)) return banner();
  if (name && !std::strcmp(name, kColourKeyBitmap)) return colourKey();
  return Picture();
}

std::vector<uint8_t> bmpFileBytes(const Picture& p) {
  const uint32_t stride = (uint32_t(p.width) * 3 + 3) & ~3u;
  const uint32_t imageBytes = stride * uint32_t(p.height);
  std::vector<uint8_t> v;
  v.reserve(54 + imageBytes);
  v.push_back('B');
  v.push_back('M');
  le32(v, 54 + imageBytes);
  le32(v, 0);
  le32(v, 54);
  le32(v, 40);  // BITMAPINFOHEADER
  le32(v, uint32_t(p.width));
  le32(v, uint32_t(p.height));  // bottom-up
  le16(v, 1);
  le16(v, 24);
  le32(v, 0);  // BI_RGB
  le32(v, imageBytes);
  le32(v, 2835);
  le32(v, 2835);
  le32(v, 0);
  le32(v, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    const uint8_t* row = &p.rgb[size_t(y) * p.width * 3];
    for (int x = 0; x < p.width; ++x) {
      v.push_back(row[x * 3 + 2]);
      v.push_back(row[x * 3 + 1]);
      v.push_back(row[x * 3 + 0]);
    }
    for (uint32_t pad = uint32_t(p.width) * 3; pad < stride; ++pad) v.push_back(0);
  }
  return v;
}

}  // namespace tsr::resources
