// Text surface on GDI: a memory device context compatible with the screen, a
// bitmap compatible with it (so monochrome), cleared by a pattern copy with a
// solid black brush, background 0x000000 and text colour 0x000001 (on the
// monochrome bitmap any colour other than the background gives the set bit, so
// text comes out white once converted), and the System font at height 32.
#include <windows.h>

#include <new>

#include "platform/text.h"

namespace tsr::platform {

struct TextSurface::Native {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HGDIOBJ oldBitmap = nullptr, oldBrush = nullptr, oldFont = nullptr;

  void release() {
    if (dc) {
      if (oldFont) SelectObject(dc, oldFont);
      if (oldBrush) SelectObject(dc, oldBrush);
      if (oldBitmap) SelectObject(dc, oldBitmap);
    }
    if (font) DeleteObject(font);
    if (brush) DeleteObject(brush);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    *this = Native{};
  }
};

namespace {

HFONT createOverlayFont() {
  return CreateFontA(kTextCellHeight, 0, 0, 0, 400, FALSE, FALSE, FALSE, 0 /* charset */, 0 /* out precision */,
                     15 /* clip precision */, 0 /* quality */, 48 /* pitch and family */, "System");
}

}  // namespace

int textWidth(const std::string& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return 0;
  HFONT font = createOverlayFont();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  if (!GetTextExtentPoint32A(dc, text.data(), int(text.size()), &size)) size.cx = 0;
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  DeleteDC(dc);
  return int(size.cx);
}

TextSurface::TextSurface(int width, int height) {
  if (width <= 0 || height <= 0) return;
  Native n;
  n.dc = CreateCompatibleDC(nullptr);
  if (n.dc) n.bitmap = CreateCompatibleBitmap(n.dc, width, height);
  if (n.bitmap) n.brush = CreateSolidBrush(RGB(0, 0, 0));
  if (!n.brush) {
    n.release();
    return;
  }
  n.oldBitmap = SelectObject(n.dc, n.bitmap);
  n.oldBrush = SelectObject(n.dc, n.brush);
  PatBlt(n.dc, 0, 0, width, height, PATCOPY);
  SetBkColor(n.dc, 0x000000);
  SetTextColor(n.dc, 0x000001);
  // Without the font GDI draws in the context's own; the picture is then
  // merely less like the others.
  n.font = createOverlayFont();
  if (n.font) n.oldFont = SelectObject(n.dc, n.font);
  native_ = new (std::nothrow) Native(n);
  if (!native_) {
    n.release();
    return;
  }
  width_ = width;
  height_ = height;
  empty_ = false;
}

TextSurface::~TextSurface() {
  if (native_) native_->release();
  delete native_;
}

void TextSurface::drawText(int x, int y, const std::string& text) {
  if (empty_ || text.empty()) return;
  TextOutA(native_->dc, x, y, text.data(), int(text.size()));
}

bool TextSurface::ink(int x, int y) const {
  if (empty_ || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  GdiFlush();
  const COLORREF c = GetPixel(native_->dc, x, y);
  return c != CLR_INVALID && (c & 0xFFFFFF) != 0;
}

bool TextSurface::toDib(uint8_t* dst, int bitCount, bool topDown) const {
  if (empty_ || !dst || (bitCount != 16 && bitCount != 24 && bitCount != 32)) return false;
  GdiFlush();
  // The header is completed by a first call without bits; the room behind it
  // takes whatever colour table GDI adds.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  static_assert(sizeof(BITMAPINFOHEADER) == 40);
  // The bitmap is converted outside any device context.
  SelectObject(native_->dc, native_->oldBitmap);
  int rows = GetDIBits(native_->dc, native_->bitmap, 0, UINT(height_), nullptr,
                       reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  if (rows) {
    info.header.biBitCount = WORD(bitCount);
    info.header.biCompression = BI_RGB;
    info.header.biHeight = topDown ? -height_ : height_;
    info.header.biSizeImage = DWORD(dibRowBytes(width_, bitCount) * size_t(height_));
    info.header.biClrUsed = 0;
    rows = GetDIBits(native_->dc, native_->bitmap, 0, UINT(height_), dst, reinterpret_cast<BITMAPINFO*>(&info),
                     DIB_RGB_COLORS);
  }
  SelectObject(native_->dc, native_->bitmap);
  return rows == height_;
}

}  // namespace tsr::platform
