// tessaron host: raw pictures as a picture source, and the choice of an
// encode's source (video files are read in input/video_source.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "pipeline.h"

namespace host {

namespace {

// Raw pictures: packed B, G, R (24 bits) or B, G, R, X (32 bits), rows top-down.
class RawSource : public PictureSource {
 public:
  RawSource(FILE* f, bool owned, int w, int h, int bits) : f_(f), owned_(owned), w_(w), h_(h), bits_(bits) {}
  ~RawSource() override {
    if (owned_ && f_) std::fclose(f_);
  }
  bool next(Picture& p, std::string& error) override {
    const size_t row = size_t(w_) * size_t(bits_ / 8);
    const size_t pitch = (row + 3) & ~size_t(3);
    p.pixels.resize(pitch * size_t(h_));  // zero where new (blocks.h): the rows' padding
    // Rows without padding come in one read.
    const size_t piece = row == pitch ? row * size_t(h_) : row;
    for (size_t at = 0; at < p.pixels.size(); at += piece == row ? pitch : piece) {
      const size_t got = std::fread(p.pixels.data() + at, 1, piece, f_);
      if (got != piece) {
        if (at == 0 && got == 0 && !std::ferror(f_)) return false;  // clean end
        error = "the raw input ends inside a picture";
        return false;
      }
    }
    p.width = w_;
    p.height = -h_;  // top-down
    p.bits = bits_;
    return true;
  }

 private:
  FILE* f_;
  bool owned_;
  int w_, h_, bits_;
};



}  // namespace

std::unique_ptr<PictureSource> openRawPictures(const std::string& path, int width, int height, int bits,
                                               std::string& error) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return error = path + ": " + std::strerror(errno), nullptr;
  growPipe(fileno(f), size_t(width) * size_t(height) * size_t(bits / 8));
  return std::make_unique<RawSource>(f, path != "-", width, height, bits);
}

std::unique_ptr<PictureSource> openPictureSource(const PictureInput& in, std::string& error) {
  if (in.rawWidth > 0) return openRawPictures(in.path, in.rawWidth, in.rawHeight, in.bits, error);
#if TSR_HAVE_PNG
  std::vector<std::string> files;
  if (!listPngPictures(in.path, files, error)) return nullptr;
  if (!files.empty()) return openPngSequence(std::move(files));
#endif
#if TSR_HAVE_AV
  if (::access(in.path.c_str(), R_OK) != 0) return error = in.path + ": cannot open: " + std::strerror(errno), nullptr;
  if (!checkY4mWhole(in.path, error)) return nullptr;
  const int w = in.lines == 1080 ? 1920 : in.lines == 720 ? 1280 : 0;
  return openVideoPictures(in.path, w, in.lines, error);
#else
  error = in.path + ": give PNG pictures, or raw pictures with --size WIDTHxHEIGHT";
  return nullptr;
#endif
}

}  // namespace host
