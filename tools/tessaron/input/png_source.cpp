// tessaron host: PNG pictures as a picture source (libpng): one picture, a
// folder of pictures in name order, or a numbered pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"

#if TSR_HAVE_PNG
#include <png.h>
#endif

namespace host {

namespace {

bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

int pitchOf(int width, int bpp) { return (width * bpp + 3) & ~3; }

#if TSR_HAVE_PNG
class PngSequence : public PictureSource {
 public:
  explicit PngSequence(std::vector<std::string> files) : files_(std::move(files)) {}
  bool next(Picture& p, std::string& error) override { return readAt(int(index_++), p, error); }
  int count() const override { return int(files_.size()); }
  // Each picture is a file of its own: one a thread.
  int parallel() const override { return 8; }
  bool readAt(int index, Picture& p, std::string& error) override {
    if (index < 0 || size_t(index) >= files_.size()) return false;
    p.bits = 24;
    return readPng(files_[size_t(index)], p.pixels, p.width, p.height, error);
  }

 private:
  std::vector<std::string> files_;
  size_t index_ = 0;
};
#endif


}  // namespace

bool listPngPictures(const std::string& path, std::vector<std::string>& files, std::string& error) {
  files.clear();
  if (isDirectory(path)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (endsWith(e->d_name, ".png")) files.push_back(path + "/" + e->d_name);
      ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) return error = path + ": no .png pictures in the folder", false;
  } else if (path.find('%') != std::string::npos && endsWith(path, ".png")) {
    for (int n = 0; n < 1000000; ++n) {
      char name[4096];
      std::snprintf(name, sizeof name, path.c_str(), n);
      if (exists(name))
        files.push_back(name);
      else if (n > 1 || !files.empty())
        break;
    }
    if (files.empty()) return error = path + ": no pictures match the pattern", false;
  } else if (endsWith(path, ".png")) {
    if (!exists(path)) return error = path + ": no such file", false;
    files.push_back(path);
  }
  return true;
}

std::unique_ptr<PictureSource> openPngSequence(std::vector<std::string> files) {
#if TSR_HAVE_PNG
  return std::make_unique<PngSequence>(std::move(files));
#else
  return nullptr;
#endif
}

#if TSR_HAVE_PNG
// libpng's own messages stay out of the one error line the command gives.
static void quietPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void quietPngWarning(png_structp, png_const_charp) {}

bool readPng(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietPngError, quietPngWarning);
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
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_set_bgr(png);
  png_read_update_info(png, info);
  // The rows straight into the bitmap, bottom row first.
  const int pitch = pitchOf(width, 3);
  if (png_get_rowbytes(png, info) > size_t(pitch)) png_error(png, "unexpected row size");
  pixels.resize(size_t(pitch) * height);
  for (int y = 0; y < height; ++y) png_read_row(png, pixels.data() + size_t(height - 1 - y) * pitch, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}
#else
bool readPng(const std::string& path, std::vector<uint8_t>&, int&, int&, std::string& error) {
  error = path + ": this build has no PNG support (libpng missing)";
  return false;
}
#endif

}  // namespace host
