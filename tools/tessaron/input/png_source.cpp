// tessaron host: PNG pictures as a picture source (libpng): one picture, a
// folder of pictures in name order, or a numbered pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"

#if TSR_HAVE_PNG
#include <fcntl.h>
#include <unistd.h>
#include <png.h>
#if TSR_HAVE_DEFLATE
#include <libdeflate.h>
#endif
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

#if TSR_HAVE_DEFLATE
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Undoes a row's filter in place (bpp bytes a pixel; prior: the row above,
// already unfiltered, or null for the first row); false for an unknown filter.
bool unfilterRow(int filter, uint8_t* r, const uint8_t* prior, size_t n, size_t bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + r[i - bpp]);
      return true;
    case 2:
      if (prior)
        for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? r[i - bpp] : 0, b = prior ? prior[i] : 0;
        r[i] = uint8_t(r[i] + ((a + b) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? r[i - bpp] : 0, b = prior ? prior[i] : 0,
                  c = prior && i >= bpp ? prior[i - bpp] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        r[i] = uint8_t(r[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      return true;
    default: return false;
  }
}

// The pictures this program and the ffmpeg program write (8-bit RGB or RGBA,
// not interlaced), read in one piece: the file in one read, the IDAT chunks'
// stream inflated by libdeflate in one call, the rows unfiltered and turned
// into the bitmap's B, G, R (alpha left out, as libpng is told to).  false for
// any other picture, and for any fault (a CRC, the stream, a filter), which
// libpng then reads and judges as it always has.
bool readCommonPng(const std::string& path, PixelBytes& pixels, int& width, int& height) {
  // A reading thread's buffers, kept for its next picture.
  thread_local std::vector<uint8_t> file, joined, raw;
  thread_local struct Inflater {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Inflater() { libdeflate_free_decompressor(d); }
  } inflater;
  if (!inflater.d) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 && st.st_size < (off_t(1) << 31);
  if (whole) {
    file.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < file.size()) {
      const ssize_t r = ::read(fd, file.data() + got, file.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    whole = got == file.size();
  }
  ::close(fd);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!whole || std::memcmp(file.data(), kSignature, 8) != 0) return false;

  // The chunks: IHDR first, the IDAT chunks' data (joined when there are
  // several), IEND; no other critical chunk but PLTE.
  uint32_t W = 0, H = 0;
  size_t bpp = 0;
  const uint8_t* stream = nullptr;
  size_t streamBytes = 0;
  int idats = 0;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (file.size() - at < 12) return false;
    const uint32_t n = be32(&file[at]);
    const uint8_t* type = &file[at + 4];
    if (n > file.size() - at - 12) return false;
    const uint8_t* data = type + 4;
    if (libdeflate_crc32(0, type, 4 + size_t(n)) != be32(data + n)) return false;
    if (at == 8) {
      if (std::memcmp(type, "IHDR", 4) != 0 || n != 13) return false;
      W = be32(data), H = be32(data + 4);
      const uint8_t depth = data[8], colour = data[9];
      if (depth != 8 || (colour != 2 && colour != 6) || data[10] || data[11] || data[12]) return false;
      if (W == 0 || H == 0 || W > 16384 || H > 16384) return false;  // larger ones: libpng, as before
      bpp = colour == 2 ? 3 : 4;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idats++ == 0) {
        stream = data, streamBytes = n;
      } else {
        if (idats == 2) joined.assign(stream, stream + streamBytes);
        joined.insert(joined.end(), data, data + n);
        stream = joined.data(), streamBytes = joined.size();
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (!(type[0] & 0x20) && std::memcmp(type, "PLTE", 4) != 0) {
      return false;  // a critical chunk this reader does not know
    }
    at += 12 + size_t(n);
  }
  const size_t rowBytes = size_t(W) * bpp;
  // Deflate makes at most 1032 bytes of a byte: a stream too short for the
  // picture's rows is damaged, and is not given the memory it claims.
  if (!idats || (rowBytes + 1) * H / 1032 > streamBytes + 64) return false;
  raw.resize((rowBytes + 1) * H);
  size_t inflated = 0;
  if (libdeflate_zlib_decompress(inflater.d, stream, streamBytes, raw.data(), raw.size(), &inflated) !=
          LIBDEFLATE_SUCCESS ||
      inflated != raw.size())
    return false;

  const size_t pitch = size_t(pitchOf(int(W), 3));
  pixels.resize(pitch * H);
  const uint8_t* prior = nullptr;
  for (uint32_t y = 0; y < H; ++y) {
    uint8_t* r = raw.data() + size_t(y) * (rowBytes + 1);
    if (!unfilterRow(r[0], r + 1, prior, rowBytes, bpp)) return false;
    prior = r + 1;
    const uint8_t* s = r + 1;
    uint8_t* d = pixels.data() + size_t(H - 1 - y) * pitch;  // the bottom row first
    for (uint32_t x = 0; x < W; ++x, s += bpp, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
    for (size_t pad = size_t(W) * 3; pad < pitch; ++pad) pixels[size_t(H - 1 - y) * pitch + pad] = 0;
  }
  width = int(W), height = int(H);
  return true;
}

}  // namespace
#endif

bool readPng(const std::string& path, PixelBytes& pixels, int& width, int& height, std::string& error) {
#if TSR_HAVE_DEFLATE
  if (readCommonPng(path, pixels, width, height)) return true;
#endif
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
  {
    // A file too short to hold the rows its header claims (deflate makes at
    // most 1032 bytes of a byte) is damaged: no bitmap of that size for it.
    struct stat st {};
    const uint64_t rowBits = uint64_t(width) * png_get_bit_depth(png, info) * png_get_channels(png, info);
    const uint64_t stored = (rowBits / 8 + 2) * uint64_t(height);
    if (::fstat(fileno(f), &st) != 0 || stored / 1032 > uint64_t(st.st_size) + 64) png_error(png, "cut short");
  }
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
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + size_t(height - 1 - y) * pitch;
    png_read_row(png, row, nullptr);
    // The padding zero, whatever picture the bytes held before (blocks.h).
    std::memset(row + size_t(width) * 3, 0, size_t(pitch) - size_t(width) * 3);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}
#else
bool readPng(const std::string& path, PixelBytes&, int&, int&, std::string& error) {
  error = path + ": this build has no PNG support (libpng missing)";
  return false;
}
#endif

}  // namespace host
