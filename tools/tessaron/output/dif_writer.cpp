// tessaron host: compressed frames into a file: a DIF stream (DVCPRO HD
// frames back to back), or the records of reference and proxy renders in a
// record file (.tsrr), little-endian:
//   0   4  magic "TSRR"
//   4   4  version 1
//   8   4  number of records
//   12  4  FourCC of the records' format ("TSRN")
//   16 ..  per record: 4-byte byte count, then the record's bytes
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host.h"
#include "output/output.h"

namespace host {

namespace {

class DifWriter : public Writer {
 public:
  DifWriter(std::string path, bool records) : path_(std::move(path)), records_(records) {}
  ~DifWriter() override {
    if (f_) std::fclose(f_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  bool open(std::string& error) override {
    temp_ = temporaryName(path_);
    f_ = std::fopen(temp_.c_str(), "wb");
    if (!f_) {
      error = path_ + ": cannot write: " + std::strerror(errno);
      temp_.clear();
      return false;
    }
    holdTemporary(::fileno(f_));
    if (records_) {
      uint8_t header[16] = {'T', 'S', 'R', 'R', 1, 0, 0, 0, 0, 0, 0, 0, 'T', 'S', 'R', 'N'};
      return write(header, 16, error);
    }
    return true;
  }
  bool add(const uint8_t* bytes, size_t n, int, std::string& error) override {
    if (records_) {
      const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      if (!write(length, 4, error)) return false;
    }
    ++count_;
    return write(bytes, n, error);
  }
  bool finish(std::string& error) override {
    if (records_) {
      const uint8_t c[4] = {uint8_t(count_), uint8_t(count_ >> 8), uint8_t(count_ >> 16), uint8_t(count_ >> 24)};
      if (std::fseek(f_, 8, SEEK_SET) != 0 || !write(c, 4, error)) return false;
    }
    if (std::fflush(f_) != 0 || ::fsync(::fileno(f_)) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (!closed) {
      error = path_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  bool write(const void* p, size_t n, std::string& error) {
    if (std::fwrite(p, 1, n, f_) == n) return true;
    error = path_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  std::string path_, temp_;
  bool records_;
  FILE* f_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace

std::unique_ptr<Writer> makeDifWriter(const std::string& path, bool records) {
  return std::make_unique<DifWriter>(path, records);
}

}  // namespace host
