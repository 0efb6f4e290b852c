// tessaron host: PNG pictures (filtered here, compressed in one piece by
// libdeflate or zlib, written in one system call), and the PNG sequence (or
// single picture) output of `tessaron decode`.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
#if TSR_HAVE_DEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif
#endif

namespace host {

static int pitchOf(int width, int bpp) { return (width * bpp + 3) & ~3; }

// Measured on decoded pictures of dense material and of testsrc2 at 1080
// (docs/performance.md): the Sub filter on every row with libdeflate's level 1
// codes a picture in less than half the time of zlib's level 1 (libpng's,
// with any filter), in files no larger, and smaller than the ffmpeg program's.
// Without libdeflate, zlib's level 1 codes the same stream more slowly.
constexpr int kDeflateLevel = 1;

#if TSR_HAVE_PNG
namespace {

// The compressor of a writing thread, made once: the threads that write
// pictures live as long as the run.
#if TSR_HAVE_DEFLATE
struct Compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
  ~Compressor() { libdeflate_free_compressor(c); }
  size_t bound(size_t n) const { return libdeflate_zlib_compress_bound(c, n); }
  size_t compress(const uint8_t* in, size_t n, uint8_t* out, size_t room) const {
    return c ? libdeflate_zlib_compress(c, in, n, out, room) : 0;
  }
};
// (libdeflate_crc32 of no buffer is the starting value 0, whatever crc was.)
uint32_t crc32Of(uint32_t crc, const uint8_t* p, size_t n) { return n ? libdeflate_crc32(crc, p, n) : crc; }
#else
struct Compressor {
  size_t bound(size_t n) const { return size_t(compressBound(uLong(n))); }
  size_t compress(const uint8_t* in, size_t n, uint8_t* out, size_t room) const {
    uLongf got = uLongf(room);
    return ::compress2(out, &got, in, uLong(n), kDeflateLevel) == Z_OK ? size_t(got) : 0;
  }
};
uint32_t crc32Of(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n;) {  // zlib counts in uInt
    const size_t step = std::min<size_t>(n - at, size_t(1) << 30);
    crc = uint32_t(::crc32(crc, p + at, uInt(step)));
    at += step;
  }
  return crc;
}
#endif

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A chunk's length and type (head, 8 bytes) and its CRC (tail, 4 bytes) around data.
struct Chunk {
  uint8_t head[8], tail[4];
  void make(const char* type, const uint8_t* data, size_t n) {
    put32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    put32(tail, crc32Of(crc32Of(0, head + 4, 4), data, n));
  }
};

}  // namespace

bool writePng(const std::string& path, const uint8_t* pixels, int width, int height, int bpp, bool bottomUp,
              std::string& error) {
  // The filtered rows, R, G, B each: every row with the Sub filter (each byte
  // less the one a pixel to its left), the bitmap's B, G, R(, X) turned round
  // on the way.
  thread_local std::vector<uint8_t> filtered, packed;
  thread_local Compressor compressor;
  const size_t rowBytes = size_t(width) * 3, pitch = size_t(pitchOf(width, bpp));
  filtered.resize((rowBytes + 1) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = pixels + size_t(bottomUp ? height - 1 - y : y) * pitch;
    uint8_t* d = filtered.data() + size_t(y) * (rowBytes + 1);
    *d++ = 1;  // Sub
    uint8_t r0 = 0, g0 = 0, b0 = 0;
    for (int x = 0; x < width; ++x, s += bpp, d += 3) {
      const uint8_t b = s[0], g = s[1], r = s[2];
      d[0] = uint8_t(r - r0), d[1] = uint8_t(g - g0), d[2] = uint8_t(b - b0);
      r0 = r, g0 = g, b0 = b;
    }
  }
  // The file: signature, IHDR, the whole deflate stream in IDAT chunks, IEND.
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13] = {};
  put32(ihdr, uint32_t(width));
  put32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;  // bits a sample
  ihdr[9] = 2;  // RGB; compression, filter method and interlacing 0
  packed.resize(compressor.bound(filtered.size()));
  const size_t n = compressor.compress(filtered.data(), filtered.size(), packed.data(), packed.size());
  if (n == 0) {
    error = path + ": PNG encoding failed";
    return false;
  }
  constexpr size_t kLargestChunk = size_t(1) << 30;
  thread_local std::vector<Chunk> chunks;
  thread_local std::vector<iovec> pieces;
  chunks.resize(2 + (n + kLargestChunk - 1) / kLargestChunk);
  pieces.clear();
  pieces.push_back({const_cast<uint8_t*>(kSignature), sizeof kSignature});
  auto add = [&](Chunk& c, const char* type, const uint8_t* data, size_t size) {
    c.make(type, data, size);
    pieces.push_back({c.head, 8});
    if (size) pieces.push_back({const_cast<uint8_t*>(data), size});
    pieces.push_back({c.tail, 4});
  };
  add(chunks[0], "IHDR", ihdr, sizeof ihdr);
  for (size_t at = 0, i = 1; at < n; at += kLargestChunk, ++i)
    add(chunks[i], "IDAT", packed.data() + at, std::min(kLargestChunk, n - at));
  add(chunks.back(), "IEND", nullptr, 0);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  const bool written = writeAll(fd, pieces);
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    error = path + ": write failed: " + std::strerror(written ? errno : writeErrno);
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
