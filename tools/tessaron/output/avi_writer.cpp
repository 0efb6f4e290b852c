// tessaron host: AVI files of compressed frames through libavformat, with
// FourCC dvh1 (self-contained DVCPRO HD frames, which other players open) or
// TSRN (ReferenceRecords and proxies).  Part of the libavformat module.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host.h"
#include "input/input.h"
#include "output/output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace host {

namespace {

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

class AviWriter : public Writer {
 public:
  AviWriter(std::string path, uint32_t fourcc, int width, int height, int formatIndex)
      : path_(std::move(path)), temp_(temporaryName(path_)), fourcc_(fourcc), width_(width), height_(height),
        format_(formatIndex) {}
  ~AviWriter() override {
    close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  bool open(std::string& error) override {
    quietLibav();
    int r = avformat_alloc_output_context2(&oc_, nullptr, "avi", temp_.c_str());
    if (r < 0 || !oc_) return error = path_ + ": cannot start an AVI file: " + avError(r), false;
    AVStream* st = avformat_new_stream(oc_, nullptr);
    if (!st) return error = path_ + ": cannot start an AVI file: out of memory", false;
    // Frame rates of the formats: 1080/60 29.97, 720/60 59.94, 1080/50 25, 720/50 50 frames a second.
    const AVRational rates[5] = {{30000, 1001}, {30000, 1001}, {60000, 1001}, {25, 1}, {50, 1}};
    const AVRational rate = rates[format_ >= 1 && format_ <= 4 ? format_ : 0];
    st->time_base = av_inv_q(rate);
    st->avg_frame_rate = rate;
    st->r_frame_rate = rate;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = fourcc_ == tsr::vfw::FOURCC_dvh1 ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_NONE;
    par->codec_tag = fourcc_;
    par->width = width_;
    par->height = height_;
    par->bits_per_coded_sample = 24;
    // The temporary is created and locked here, and libavformat writes the same file.
    lockFd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) return error = path_ + ": cannot write: " + std::strerror(errno), false;
    holdTemporary(lockFd_);
    if ((r = avio_open(&oc_->pb, temp_.c_str(), AVIO_FLAG_WRITE)) < 0)
      return error = path_ + ": cannot write: " + avError(r), false;
    if ((r = avformat_write_header(oc_, nullptr)) < 0)
      return error = path_ + ": cannot write the AVI header: " + avError(r), false;
    packet_ = av_packet_alloc();
    if (!packet_) return error = path_ + ": out of memory", false;
    return true;
  }

  bool add(const uint8_t* bytes, size_t n, int, std::string& error) override {
    av_packet_unref(packet_);
    if (av_new_packet(packet_, int(n)) < 0) return error = path_ + ": out of memory", false;
    std::memcpy(packet_->data, bytes, n);
    packet_->pts = packet_->dts = frames_++;
    packet_->duration = 1;
    packet_->flags |= AV_PKT_FLAG_KEY;
    packet_->stream_index = 0;
    const AVRational tb = oc_->streams[0]->time_base;  // the muxer may have changed it
    const AVRational unit = av_inv_q(oc_->streams[0]->avg_frame_rate);
    av_packet_rescale_ts(packet_, unit, tb);
    const int r = av_write_frame(oc_, packet_);
    if (r < 0) return error = path_ + ": write failed: " + avError(r), false;
    return true;
  }

  bool finish(std::string& error) override {
    int r = av_write_trailer(oc_);
    if (r < 0) return error = path_ + ": cannot write the AVI index: " + avError(r), false;
    avio_flush(oc_->pb);
    if (oc_->pb->error < 0) return error = path_ + ": write failed: " + avError(oc_->pb->error), false;
    r = avio_closep(&oc_->pb);
    if (r < 0) return error = path_ + ": write failed: " + avError(r), false;
    if (!markFramesByIndex(error)) return false;
    // On disk before the name says it is complete (the held descriptor is the same file).
    if (::fsync(lockFd_) != 0) return error = path_ + ": write failed: " + std::strerror(errno), false;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      return error = path_ + ": cannot rename the finished file: " + std::strerror(errno), false;
    temp_.clear();
    close();
    return true;
  }

 private:
  // libavformat's main header says AVIF_TRUSTCKTYPE: that the chunk type tells
  // key frames, where '00dc' (compressed) would mean a frame that needs the one
  // before.  AVIFile readers that trust it take every frame after the first for
  // such a frame, and decode from the start to show one.  Every frame written
  // here stands alone, as the index's AVIIF_KEYFRAME flags say, so the flag is
  // cleared and readers go by the index.
  bool markFramesByIndex(std::string& error) {
    constexpr uint32_t kTrustChunkType = 0x800;
    uint8_t head[48];
    if (::pread(lockFd_, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI LIST", 8) != 0 || std::memcmp(head + 20, "hdrlavih", 8) != 0)
      return error = path_ + ": the AVI file's main header is not where it belongs", false;
    uint8_t* flags = head + 44;  // the main header's dwFlags, little-endian
    if (!(flags[1] & (kTrustChunkType >> 8))) return true;
    flags[1] = uint8_t(flags[1] & ~(kTrustChunkType >> 8));
    if (::pwrite(lockFd_, flags, 4, 44) != 4)
      return error = path_ + ": write failed: " + std::strerror(errno), false;
    return true;
  }

  void close() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    av_packet_free(&packet_);
    if (oc_) {
      if (oc_->pb) avio_closep(&oc_->pb);
      avformat_free_context(oc_);
      oc_ = nullptr;
    }
  }
  std::string path_, temp_;
  uint32_t fourcc_;
  int width_, height_, format_;
  AVFormatContext* oc_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t frames_ = 0;
  int lockFd_ = -1;
};

}  // namespace

std::unique_ptr<Writer> makeAviWriter(const std::string& path, uint32_t fourcc, int width, int height,
                                      int formatIndex) {
  return std::make_unique<AviWriter>(path, fourcc, width, height, formatIndex);
}

}  // namespace host
