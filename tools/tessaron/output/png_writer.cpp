// tessaron host: PNG pictures written with libpng, and the PNG sequence (or
// single picture) output of `tessaron decode`.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "output/output.h"
#include "output/picture_writers.h"

#if TSR_HAVE_PNG
#include <png.h>
#endif

namespace host {

static int pitchOf(int width, int bpp) { return (width * bpp + 3) & ~3; }

#if TSR_HAVE_PNG
// libpng's own messages stay out of the one error line the command gives.
static void quietPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void quietPngWarning(png_structp, png_const_charp) {}

bool writePng(const std::string& path, const uint8_t* pixels, int width, int height, int bpp, bool bottomUp,
              std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  std::setvbuf(f, nullptr, _IOFBF, size_t(1) << 20);  // a picture in a few writes, not a few hundred
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietPngError, quietPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Nothing with a destructor lives between here and the end: libpng's errors
  // come back through longjmp.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = path + ": PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Measured on decoded camera-like pictures at 1080: the Up filter on every
  // row and deflate level 1 code a picture in about half the time of level 3
  // with the adaptive filter choice, in files no larger (and far smaller than
  // the unfiltered ones at any level).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // The bitmap's own rows: libpng takes B, G, R and leaves out the fourth byte.
  png_set_bgr(png);
  if (bpp == 4) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const int pitch = pitchOf(width, bpp);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + size_t(bottomUp ? height - 1 - y : y) * pitch));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    error = path + ": write failed";
    return false;
  }
  return true;
}

#else
bool writePng(const std::string& path, const uint8_t*, int, int, int, bool, std::string& error) {
  error = path + ": this build has no PNG support (libpng missing)";
  return false;
}
#endif

void yuy2ToBgr(const uint8_t* src, int W, int H, size_t pitch, int bpp, std::vector<uint8_t>& rgb) {
  const size_t outPitch = (size_t(W) * bpp + 3) & ~size_t(3);
  rgb.assign(outPitch * H, 0);
  auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = src + size_t(y) * pitch;
    uint8_t* d = rgb.data() + size_t(y) * outPitch;
    for (int x = 0; x < W; ++x) {
      const int pair = x & ~1;
      const int Y = s[2 * x] - 16, U = s[2 * pair + 1] - 128, V = s[2 * pair + 3] - 128;
      // Fixed point with 2^16 scale: 255/219, and the BT.709 chroma factors at 255/224.
      const int yy = 76309 * Y;
      d[bpp * x + 2] = clamp((yy + 117489 * V + 32768) >> 16);
      d[bpp * x + 1] = clamp((yy - 13975 * U - 34925 * V + 32768) >> 16);
      d[bpp * x + 0] = clamp((yy + 138438 * U + 32768) >> 16);
    }
  }
}

namespace {

// Each picture goes under a temporary name; finish() gives them their names.
class PngWriter : public Writer {
 public:
  PngWriter(std::string target, bool single, const PictureLayout& layout)
      : target_(std::move(target)), single_(single), layout_(layout) {}
  ~PngWriter() override {
    for (const auto& p : pending_) ::unlink(p.temp.c_str());
    removeFolders(createdFolders_);
  }

  bool open(std::string& error) override {
    const std::string first = single_ ? target_ : formatName(target_, 0);
    if (!makeFolderOf(first, createdFolders_, error)) return false;
    const size_t slash = first.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = folder + ": no such folder for the pictures";
      return false;
    }
    return true;
  }

  bool add(const uint8_t* bitmap, size_t, int number, std::string& error) override {
    const std::string name = single_ ? target_ : formatName(target_, number);
    const std::string temp = temporaryName(name);
    const int W = layout_.width, H = layout_.height;
    bool ok;
    if (layout_.bitCount == 16) {
      thread_local std::vector<uint8_t> rgb;
      yuy2ToBgr(bitmap, W, H, layout_.pitch(), 3, rgb);
      ok = writePng(temp, rgb.data(), W, H, 3, !layout_.topDown, error);
    } else {
      ok = writePng(temp, bitmap, W, H, layout_.bitCount / 8, !layout_.topDown, error);
    }
    if (!ok) {
      ::unlink(temp.c_str());
      error = name + ": cannot write the PNG picture (" + error + ")";
      return false;
    }
    std::lock_guard<std::mutex> lock(m_);
    pending_.push_back({temp, name, number});
    return true;
  }

  // One picture a thread: the pictures are files of their own.
  int parallel() const override { return 8; }

  bool finish(std::string& error) override {
    std::sort(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    createdFolders_.clear();  // they hold the output now
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (::rename(pending_[i].temp.c_str(), pending_[i].name.c_str()) != 0) {
        error = pending_[i].name + ": cannot rename the finished picture: " + std::strerror(errno);
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(i));
        return false;
      }
    }
    pending_.clear();
    return true;
  }

 private:
  std::string target_;
  bool single_;
  PictureLayout layout_;
  struct Pending {
    std::string temp, name;
    int number;
  };
  std::mutex m_;
  std::vector<Pending> pending_;
  std::vector<std::string> createdFolders_;
};

}  // namespace

std::unique_ptr<Writer> makePngWriter(const std::string& target, bool single, const PictureLayout& layout) {
  return std::make_unique<PngWriter>(target, single, layout);
}

}  // namespace host
