// tessaron host: compressed frames into a file: a DIF stream (DVCPRO HD
// frames back to back), or the records of reference and proxy renders in a
// record file (.tsrr), little-endian:
//   0   4  magic "TSRR"
//   4   4  version 1
//   8   4  number of records
//   12  4  FourCC of the records' format ("TSRN")
//   16 ..  per record: 4-byte byte count, then the record's bytes
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "output/output.h"
#include "output/picture_writers.h"

namespace host {

namespace {

// Each frame (with its record length) goes out in one write.
class DifWriter : public Writer {
 public:
  DifWriter(std::string path, bool records) : path_(std::move(path)), records_(records) {}
  ~DifWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  bool open(std::string& error) override {
    temp_ = temporaryName(path_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error = path_ + ": cannot write: " + std::strerror(errno);
      temp_.clear();
      return false;
    }
    holdTemporary(fd_);
    if (records_) {
      uint8_t header[16] = {'T', 'S', 'R', 'R', 1, 0, 0, 0, 0, 0, 0, 0, 'T', 'S', 'R', 'N'};
      pieces_.assign(1, iovec{header, 16});
      if (!writeAll(fd_, pieces_)) return failed(error);
    }
    return true;
  }
  bool add(const uint8_t* bytes, size_t n, int, std::string& error) override {
    const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    pieces_.clear();
    if (records_) pieces_.push_back({const_cast<uint8_t*>(length), 4});
    pieces_.push_back({const_cast<uint8_t*>(bytes), n});
    ++count_;
    if (!writeAll(fd_, pieces_)) return failed(error);
    handToDisk(fd_, handed_);
    return true;
  }
  bool finish(std::string& error) override {
    if (records_) {
      const uint8_t c[4] = {uint8_t(count_), uint8_t(count_ >> 8), uint8_t(count_ >> 16), uint8_t(count_ >> 24)};
      if (::pwrite(fd_, c, 4, 8) != 4) return failed(error);
    }
    if (::fsync(fd_) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed) return failed(error);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  bool failed(std::string& error) const {
    error = path_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  std::string path_, temp_;
  bool records_;
  int fd_ = -1;
  off_t handed_ = 0;  // bytes handed to the disk so far
  uint32_t count_ = 0;
  std::vector<iovec> pieces_;
};

}  // namespace

std::unique_ptr<Writer> makeDifWriter(const std::string& path, bool records) {
  return std::make_unique<DifWriter>(path, records);
}

}  // namespace host
