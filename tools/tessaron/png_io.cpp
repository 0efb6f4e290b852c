// PNG reading and writing for the host (libpng).
#include <cstdio>
#include <cstring>

#include "host.h"

#if TSR_HAVE_PNG
#include <png.h>
#endif

namespace host {

// Writes 8-bit RGB PNG files from blue-first pixel rows and reads PNG files back into the same
// kind of buffer, through libpng. Both directions share one row layout: each row is padded to a
// multiple of four bytes, so 5 pixels of 3 bytes take 16 bytes, not 15. The reader fills its
// buffer bottom row first, so its result goes back to the writer with bpp 3 and bottomUp set.
// Without libpng, both functions only report an error.
static int pitchOf(int width, int bpp) { return (width * bpp + 3) & ~3; }

#if TSR_HAVE_PNG
bool writePng(const std::string& path, const uint8_t* pixels, int width, int height, int bpp, bool bottomUp,
              std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A libpng error in any later call jumps back to this test, so one branch cleans up after both
  // failed creation and failed encoding. The destroy call accepts null pointers.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = path + ": PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(width) * 3);
  const int pitch = pitchOf(width, bpp);
  for (int y = 0; y < height; ++y) {
    // With bottomUp and a height of 4, output row 0 comes from stored row 3. Only the first three
    // bytes of a pixel are used, so a fourth byte at bpp 4 is dropped.
    const uint8_t* src = pixels + size_t(bottomUp ? height - 1 - y : y) * pitch;
    for (int x = 0; x < width; ++x) {
      row[3 * x + 0] = src[bpp * x + 2];
      row[3 * x + 1] = src[bpp * x + 1];
      row[3 * x + 2] = src[bpp * x + 0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at the close, so a full disk can first show here.
  if (std::fclose(f) != 0) {
    error = path + ": write failed";
    return false;
  }
  return true;
}

bool readPng(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    error = path + ": not a readable PNG file";
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  width = int(png_get_image_width(png, info));
  height = int(png_get_image_height(png, info));
  // These conversions bring palette, grey, 16-bit and alpha images to three bytes per pixel, which
  // the copy loop relies on. They must be set before png_read_update_info, which makes the row
  // size below count them.
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  const int pitch = pitchOf(width, 3);
  pixels.assign(size_t(pitch) * height, 0);
  for (int y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    uint8_t* dst = pixels.data() + size_t(height - 1 - y) * pitch;
    for (int x = 0; x < width; ++x) {
      dst[3 * x + 0] = row[3 * x + 2];
      dst[3 * x + 1] = row[3 * x + 1];
      dst[3 * x + 2] = row[3 * x + 0];
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}
#else
bool writePng(const std::string& path, const uint8_t*, int, int, int, bool, std::string& error) {
  error = path + ": this build has no PNG support (libpng missing)";
  return false;
}
bool readPng(const std::string& path, std::vector<uint8_t>&, int&, int&, std::string& error) {
  error = path + ": this build has no PNG support (libpng missing)";
  return false;
}
#endif

}  // namespace host
