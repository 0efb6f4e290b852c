// tessaron host: raw frames (into a file or to standard output) and y4m
// streams, the stream outputs of `tessaron decode`.
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
#include "pipeline.h"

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
// Each frame goes out in one write: the codec's own rows where they are what
// the output holds (one piece when they lie top-down without padding, else a
// piece a row), converted rows otherwise.
class StreamWriter : public Writer {
 public:
  StreamWriter(const PictureTarget& target, const PictureLayout& layout, std::string y4mHeader)
      : kind_(target.kind), target_(target.path), layout_(layout), y4mHeader_(std::move(y4mHeader)) {}
  ~StreamWriter() override {
    if (fd_ >= 0 && kind_ != OutKind::RawStdout) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    removeFolders(createdFolders_);
  }

  bool open(std::string& error) override {
    if (kind_ == OutKind::RawStdout) {
      fd_ = STDOUT_FILENO;
      growPipe(fd_, size_t(layout_.width) * size_t(layout_.height) *
                        size_t(std::max(layout_.bitCount, layout_.rgbBits) / 8));
      return true;
    }
    if (!makeFolderOf(target_, createdFolders_, error)) return false;
    temp_ = temporaryName(target_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error = target_ + ": cannot write: " + std::strerror(errno);
      temp_.clear();
      return false;
    }
    holdTemporary(fd_);
    if (kind_ == OutKind::Y4m) {
      pieces_.assign(1, iovec{const_cast<char*>(y4mHeader_.data()), y4mHeader_.size()});
      if (!writeAll(fd_, pieces_)) return failed(error);
    }
    return true;
  }

  bool add(const uint8_t* bitmap, size_t, int, std::string& error) override {
    const int W = layout_.width, H = layout_.height;
    size_t pitch = layout_.pitch();
    const bool topDown = layout_.topDown;
    int bitCount = layout_.bitCount;
    pieces_.clear();
    if (kind_ == OutKind::Y4m) {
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
      static const char kFrame[] = "FRAME\n";
      pieces_.push_back({const_cast<char*>(kFrame), sizeof kFrame - 1});
      pieces_.push_back({planes_.data(), planes_.size()});
      return written(error);
    }
    if (bitCount == 16 && layout_.rgbBits) {
      // The codec's YUY2 made RGB here, then written as the RGB it stands for.
      yuy2ToBgr(bitmap, W, H, pitch, layout_.rgbBits / 8, rgb_);
      bitmap = rgb_.data();
      bitCount = layout_.rgbBits;
      pitch = (size_t(W) * (bitCount / 8) + 3) & ~size_t(3);
    }
    const size_t rowBytes = size_t(W) * (bitCount / 8);
    if (bitCount == 24) {
      // R, G, B from the codec's B, G, R.
      planes_.resize(rowBytes * H);
      for (int y = 0; y < H; ++y) {
        const uint8_t* src = bitmap + size_t(topDown ? y : H - 1 - y) * pitch;
        uint8_t* d = planes_.data() + size_t(y) * rowBytes;
        for (int x = 0; x < W; ++x) {
          d[3 * x + 0] = src[3 * x + 2];
          d[3 * x + 1] = src[3 * x + 1];
          d[3 * x + 2] = src[3 * x + 0];
        }
      }
      pieces_.push_back({planes_.data(), planes_.size()});
    } else if (topDown && rowBytes == pitch) {
      pieces_.push_back({const_cast<uint8_t*>(bitmap), rowBytes * H});
    } else {
      for (int y = 0; y < H; ++y)
        pieces_.push_back({const_cast<uint8_t*>(bitmap) + size_t(topDown ? y : H - 1 - y) * pitch, rowBytes});
    }
    return written(error);
  }

  bool finish(std::string& error) override {
    if (kind_ == OutKind::RawStdout) return true;
    const bool ok = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok || !closed) return failed(error);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = target_ + ": cannot rename the finished output: " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    createdFolders_.clear();  // they hold the output now
    return true;
  }

 private:
  // Writes the frame's pieces, and hands a file's new bytes to the disk.
  bool written(std::string& error) {
    if (!writeAll(fd_, pieces_)) return failed(error);
    if (kind_ != OutKind::RawStdout) handToDisk(fd_, handed_);
    return true;
  }

  bool failed(std::string& error) const {
    error = (kind_ == OutKind::RawStdout ? std::string("standard output") : target_) +
            ": write failed: " + std::strerror(errno);
    return false;
  }

  OutKind kind_;
  std::string target_;
  PictureLayout layout_;
  std::string y4mHeader_;
  int fd_ = -1;
  off_t handed_ = 0;  // a file's bytes handed to the disk so far
  std::string temp_;
  std::vector<uint8_t> planes_, rgb_;
  std::vector<iovec> pieces_;
  std::vector<std::string> createdFolders_;
};

}  // namespace

bool writeAll(int fd, std::vector<iovec>& pieces) {
  size_t at = 0;
  while (at < pieces.size()) {
    const int count = int(std::min<size_t>(pieces.size() - at, IOV_MAX));
    const ssize_t n = ::writev(fd, &pieces[at], count);
    if (n < 0) {
      if (errno == EINTR && !interrupted()) continue;
      return false;
    }
    size_t left = size_t(n);
    while (at < pieces.size() && left >= pieces[at].iov_len) left -= pieces[at++].iov_len;
    if (left) {
      pieces[at].iov_base = static_cast<uint8_t*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    }
  }
  return true;
}

void handToDisk(int fd, off_t& handed) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end > handed) ::sync_file_range(fd, handed, end - handed, SYNC_FILE_RANGE_WRITE);
  handed = std::max(handed, end);
}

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
