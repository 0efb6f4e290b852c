// tessaron host: raw frames (into a file or to standard output) and y4m
// streams, the stream outputs of `tessaron decode`.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "host.h"
#include "output/output.h"
#include "output/picture_writers.h"

namespace host {

namespace {

// y4m frame rate of a format.
const char* y4mRateOf(int index) {
  return index == 1 ? "30000:1001" : index == 2 ? "60000:1001" : index == 3 ? "25:1" : "50:1";
}
// y4m interlacing: 720 lines are progressive; 1080-line frames say which field
// comes first in the VAUX source control pack (0x61) after the source pack
// (FS flag set: field 1, the top field), top first when the pack is absent.
const char* y4mInterlacingOf(int index, const std::vector<uint8_t>& frame) {
  if (index == 2 || index == 4) return "Ip";
  const bool pack = frame.size() > 456 && frame[448] == 0x60 && frame[453] == 0x61;
  return pack && !(frame[456] & 0x40) ? "Ib" : "It";
}

// Raw frames: rows top to bottom, no padding (R,G,B / B,G,R,X / Y,U,Y,V);
// y4m: "FRAME", then the Y, Cb and Cr planes (4:2:2) of each YUY2 picture.
class StreamWriter : public Writer {
 public:
  StreamWriter(const PictureTarget& target, const PictureLayout& layout, std::string y4mHeader)
      : kind_(target.kind), target_(target.path), layout_(layout), y4mHeader_(std::move(y4mHeader)) {}
  ~StreamWriter() override {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    removeFolders(createdFolders_);
  }

  bool open(std::string& error) override {
    if (kind_ == OutKind::RawStdout) return true;
    if (!makeFolderOf(target_, createdFolders_, error)) return false;
    temp_ = temporaryName(target_);
    file_ = std::fopen(temp_.c_str(), "wb");
    if (!file_) {
      error = target_ + ": cannot write: " + std::strerror(errno);
      temp_.clear();
      return false;
    }
    holdTemporary(fileno(file_));
    if (kind_ == OutKind::Y4m && std::fputs(y4mHeader_.c_str(), file_) < 0) {
      error = target_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool add(const uint8_t* bitmap, size_t, int, std::string& error) override {
    FILE* f = kind_ == OutKind::RawStdout ? stdout : file_;
    const int W = layout_.width, H = layout_.height;
    size_t pitch = layout_.pitch();
    const bool topDown = layout_.topDown;
    if (kind_ == OutKind::Y4m) return writeY4mFrame(f, bitmap, W, H, pitch, topDown, error);
    int bitCount = layout_.bitCount;
    if (bitCount == 16 && layout_.rgbBits) {
      // The codec's YUY2 made RGB here, then written as the RGB it stands for.
      yuy2ToBgr(bitmap, W, H, pitch, layout_.rgbBits / 8, rgb_);
      bitmap = rgb_.data();
      bitCount = layout_.rgbBits;
      pitch = (size_t(W) * (bitCount / 8) + 3) & ~size_t(3);
    }
    const size_t rowBytes = size_t(W) * (bitCount / 8);
    row_.resize(rowBytes);
    for (int y = 0; y < H; ++y) {
      const uint8_t* src = bitmap + size_t(topDown ? y : H - 1 - y) * pitch;
      const uint8_t* out = src;
      if (bitCount == 24) {
        for (int x = 0; x < W; ++x) {
          row_[3 * x + 0] = src[3 * x + 2];
          row_[3 * x + 1] = src[3 * x + 1];
          row_[3 * x + 2] = src[3 * x + 0];
        }
        out = row_.data();
      }
      if (std::fwrite(out, 1, rowBytes, f) != rowBytes) {
        error = (kind_ == OutKind::RawStdout ? std::string("standard output") : target_) +
                ": write failed: " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  bool finish(std::string& error) override {
    if (kind_ == OutKind::RawStdout) {
      if (std::fflush(stdout) != 0) {
        error = std::string("standard output: write failed: ") + std::strerror(errno);
        return false;
      }
      return true;
    }
    const bool ok = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) {
      error = target_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = target_ + ": cannot rename the finished output: " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    createdFolders_.clear();  // they hold the output now
    return true;
  }

 private:
  bool writeY4mFrame(FILE* f, const uint8_t* bitmap, int W, int H, size_t pitch, bool topDown, std::string& error) {
    planes_.resize(size_t(W) * H * 2);
    uint8_t* Y = planes_.data();
    uint8_t* U = Y + size_t(W) * H;
    uint8_t* V = U + size_t(W / 2) * H;
    for (int y = 0; y < H; ++y) {
      const uint8_t* src = bitmap + size_t(topDown ? y : H - 1 - y) * pitch;
      for (int x = 0; x < W / 2; ++x) {
        Y[size_t(y) * W + 2 * x] = src[4 * x];
        U[size_t(y) * (W / 2) + x] = src[4 * x + 1];
        Y[size_t(y) * W + 2 * x + 1] = src[4 * x + 2];
        V[size_t(y) * (W / 2) + x] = src[4 * x + 3];
      }
    }
    if (std::fputs("FRAME\n", f) < 0 || std::fwrite(planes_.data(), 1, planes_.size(), f) != planes_.size()) {
      error = target_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  OutKind kind_;
  std::string target_;
  PictureLayout layout_;
  std::string y4mHeader_;
  FILE* file_ = nullptr;
  std::string temp_;
  std::vector<uint8_t> row_, planes_, rgb_;
  std::vector<std::string> createdFolders_;
};

}  // namespace

std::string y4mStreamHeader(int W, int H, int formatIndex, const std::vector<uint8_t>* firstFrame) {
  // Square pixels at the display size; the coded size's are 16:9 of the picture's shape.
  const int aspectX = 16 * H, aspectY = 9 * W;
  const int g = std::gcd(aspectX, aspectY);
  return "YUV4MPEG2 W" + std::to_string(W) + " H" + std::to_string(H) + " F" + y4mRateOf(formatIndex) + " " +
         (firstFrame ? y4mInterlacingOf(formatIndex, *firstFrame) : "It") + " A" + std::to_string(aspectX / g) + ":" +
         std::to_string(aspectY / g) + " C422\n";
}

std::unique_ptr<Writer> makeStreamWriter(const PictureTarget& target, const PictureLayout& layout,
                                         const std::string& y4mHeader) {
  return std::make_unique<StreamWriter>(target, layout, y4mHeader);
}

}  // namespace host
