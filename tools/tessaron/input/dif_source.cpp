// tessaron host: DIF streams (DVCPRO HD frames back to back) and the record
// files of `tessaron encode` as frame sources, and the choice of a decode's
// source by what the file starts with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"

namespace host {

namespace {
constexpr FrameFormat kFormats[] = {
    {1, 480000, 1920, 1080}, {2, 240000, 1280, 720}, {3, 576000, 1920, 1080}, {4, 288000, 1280, 720}};
constexpr int kSequenceBytes = 12000;
}  // namespace

int codedWidthOf(int index) { return index == 1 ? 1280 : index == 3 ? 1440 : 960; }
const FrameFormat* formatByIndex(int index) {
  for (const auto& f : kFormats)
    if (f.index == index) return &f;
  return nullptr;
}
const FrameFormat* formatBySize(int64_t bytes) {
  for (const auto& f : kFormats)
    if (f.frameBytes == bytes) return &f;
  return nullptr;
}

int formatOfHeader(const uint8_t* b, size_t n, int lines) {
  if (n < 452 || (b[0] & 0xE0) != 0) return 0;
  if (b[448] == 0x60) return 1 + 2 * ((b[451] >> 5) & 1) + ((b[451] & 0x1F) == 0x18 ? 1 : 0);
  const bool dsf50 = (b[3] & 0x80) != 0;
  if (lines == 720) return dsf50 ? 4 : 2;
  if (lines == 1080) return dsf50 ? 3 : 1;
  return 0;
}


bool FrameSource::skip(int n, std::string& error) {
  std::vector<uint8_t> frame;
  int height = 0;
  for (int i = 0; i < n; ++i)
    if (!next(frame, height, error)) return false;
  return true;
}

namespace {

class DifSource : public FrameSource {
 public:
  static std::unique_ptr<DifSource> open(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<DifSource> s(new DifSource(fd, path));
    if (!s->detect(error)) return nullptr;
    return s;
  }
  ~DifSource() override { ::close(fd_); }

  bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) override {
    frame.resize(size_t(format_->frameBytes));
    const ssize_t got = readFull(frame.data(), frame.size());
    if (got < 0) {
      error = path_ + ": read failed: " + std::strerror(errno);
      return false;
    }
    if (got == 0) return false;
    if (size_t(got) < frame.size()) {
      error = path_ + ": frame " + std::to_string(index_) + " is cut short (" + std::to_string(got) + " of " +
              std::to_string(frame.size()) + " bytes)";
      return false;
    }
    ++index_;
    sourceHeight = format_->height;
    return true;
  }
  int frameCount() const override { return int(std::min<int64_t>(INT_MAX, fileBytes_ / format_->frameBytes)); }
  // Moves on without reading the frames passed over.
  bool skip(int n, std::string& error) override {
    if (::lseek(fd_, off_t(index_ + n) * format_->frameBytes, SEEK_SET) < 0) {
      error = path_ + ": cannot seek to frame " + std::to_string(index_ + n);
      return false;
    }
    index_ += n;
    return true;
  }

 private:
  DifSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  ssize_t readFull(uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(fd_, p + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += size_t(r);
    }
    return ssize_t(done);
  }

  // Frame size from the first frame: the VAUX source pack, else the count of DIF
  // sequences before the first header block comes round again, else the file size.
  bool detect(std::string& error) {
    struct stat st {};
    fileBytes_ = ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
    std::vector<uint8_t> head(576000 + kSequenceBytes);
    const ssize_t got = readFull(head.data(), head.size());
    ::lseek(fd_, 0, SEEK_SET);
    if (got < 452 || (head[0] & 0xE0) != 0) {
      error = path_ + ": not a DVCPRO HD DIF stream (no DIF header block at the start)";
      return false;
    }
    const bool dsf50 = (head[3] & 0x80) != 0;
    if (head[448] == 0x60) {
      format_ = formatByIndex(formatOfHeader(head.data(), size_t(got), 0));
    } else {
      for (int64_t at = kSequenceBytes; at + 3 <= got; at += kSequenceBytes)
        if (std::memcmp(head.data() + at, head.data(), 3) == 0) {
          format_ = formatBySize(at);
          break;
        }
      if (!format_) format_ = formatBySize(fileBytes_);
      if (format_ && ((format_->index >= 3) != dsf50)) format_ = nullptr;
    }
    if (!format_) {
      error = path_ + ": cannot tell the DVCPRO HD frame size from the first frame";
      return false;
    }
    return true;
  }

  int fd_;
  std::string path_;
  const FrameFormat* format_ = nullptr;
  int64_t fileBytes_ = 0;
  int index_ = 0;
};

// Record files of `tessaron encode` (.tsrr): "TSRR", version 1, record count,
// FourCC, then each record as a 32-bit byte count and its bytes (little-endian).
class RecordSource : public FrameSource {
 public:
  static std::unique_ptr<RecordSource> open(const std::string& path, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      error = path + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<RecordSource> s(new RecordSource(f, path));
    uint8_t h[16];
    if (std::fread(h, 1, 16, f) != 16 || std::memcmp(h, "TSRR", 4) != 0 || le32(h + 4) != 1) {
      error = path + ": not a version 1 record file";
      return nullptr;
    }
    s->count_ = le32(h + 8);
    return s;
  }
  ~RecordSource() override { std::fclose(f_); }

  bool next(std::vector<uint8_t>& record, int& sourceHeight, std::string& error) override {
    if (index_ >= count_) return false;
    uint8_t n[4];
    const std::string which = path_ + ": record " + std::to_string(index_);
    if (std::fread(n, 1, 4, f_) != 4) return error = which + " is missing", false;
    const uint32_t bytes = le32(n);
    if (bytes < 16 || bytes > kLargestRecord) return error = which + " has an impossible size", false;
    record.resize(bytes);
    if (std::fread(record.data(), 1, bytes, f_) != bytes) return error = which + " is cut short", false;
    ++index_;
    const int format = record[0] == record[1] && record[1] == record[2] ? record[0] & 0x0F : 0;
    sourceHeight = format == 2 || format == 4 ? 720 : 1080;
    return true;
  }
  int frameCount() const override { return int(std::min<uint32_t>(count_, INT_MAX)); }

 private:
  // A self-contained 1080/50 frame is the largest thing a record file holds.
  static constexpr uint32_t kLargestRecord = 576000 + 264;
  static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  RecordSource(FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  FILE* f_;
  std::string path_;
  uint32_t count_ = 0, index_ = 0;
};

bool startsWith(const std::string& path, const char* magic, size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[8] = {};
  const bool ok = ::read(fd, head, n) == ssize_t(n);
  ::close(fd);
  return ok && std::memcmp(head, magic, n) == 0;
}

}  // namespace

bool isMxfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t key[4] = {};
  const bool ok = ::read(fd, key, 4) == 4;
  ::close(fd);
  return ok && key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34;
}


std::unique_ptr<FrameSource> openFrameSource(Codec& codec, const std::string& path, std::string& error) {
  std::unique_ptr<FrameSource> source;
  if (isMxfFile(path)) {
    if (!codec.load(error)) return nullptr;
    source = openMxfSource(codec, path, error);
  } else if (startsWith(path, "TSRR", 4)) {
    source = RecordSource::open(path, error);
  } else if (startsWith(path, "RIFF", 4)) {
    source = openAvSource(path, error);
  } else {
    source = DifSource::open(path, error);
    // Not a DIF stream: another container libavformat reads (MOV, MKV, ...)?
    if (!source && ::access(path.c_str(), R_OK) == 0 && isAvVideoFile(path)) {
      std::string avError;
      source = openAvSource(path, avError);
      error = source ? std::string() : avError;
    }
  }
  return source;
}

}  // namespace host
