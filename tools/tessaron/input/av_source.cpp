// tessaron host: containers through libavformat as frame sources: the packets
// of a container's video stream are the codec's input frames.  Part of the
// libavformat module (av_module.h).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "input/input.h"
#include "p2clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace host {

namespace {

std::string fourccText(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = char((f >> (8 * i)) & 0xFF);
    s.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return s;
}

}  // namespace

void quietLibav() { av_log_set_level(AV_LOG_QUIET); }

namespace {

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// The video stream's packets of a container.
class AvSource : public FrameSource {
 public:
  ~AvSource() override {
    av_packet_free(&packet_);
    avformat_close_input(&ic_);
  }
  // frames: only a stream of DV video or of the codec's FourCC will do.
  bool open(const std::string& path, bool frames, std::string& error) {
    quietLibav();
    path_ = path;
    const int r = avformat_open_input(&ic_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
      error = path + (r == AVERROR(ENOENT) ? ": cannot open: " + avError(r) : ": not a file of frames this host reads");
      return false;
    }
    for (unsigned i = 0; i < ic_->nb_streams; ++i)
      if (ic_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        stream_ = int(i);
        break;
      }
    if (stream_ < 0) return error = path + ": holds no video stream", false;
    const AVCodecParameters* par = ic_->streams[stream_]->codecpar;
    if (frames && par->codec_id != AV_CODEC_ID_DVVIDEO && par->codec_tag != tsr::vfw::FOURCC_TSRN)
      return error = path + ": holds " +
                     (par->codec_tag ? fourccText(par->codec_tag) : std::string(avcodec_get_name(par->codec_id))) +
                     " video, neither DVCPRO HD frames nor the codec's records",
             false;
    packet_ = av_packet_alloc();
    return packet_ != nullptr;
  }
  bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) override {
    for (;;) {
      const int r = av_read_frame(ic_, packet_);
      if (r == AVERROR_EOF) return endsEarly(error), false;
      if (r < 0) return error = path_ + ": frame " + std::to_string(index_) + " cannot be read: " + avError(r), false;
      if (packet_->stream_index != stream_ || packet_->size <= 0) {
        av_packet_unref(packet_);
        continue;
      }
      const bool damaged = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
      frame.assign(packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
      const std::string which = path_ + ": frame " + std::to_string(index_);
      if (damaged) return error = which + " is cut short or damaged", false;
      sourceHeight = height();
      // The codec reads a whole frame of the format it finds from the height and
      // the DSF bit: a shorter packet is refused here.
      const bool record = frame.size() >= 4 && frame[0] == frame[1] && frame[1] == frame[2] && frame[0] >= 1 &&
                          frame[0] <= 31;
      if (!record) {
        const bool dsf50 = frame.size() >= 4 && (frame[3] & 0x80) != 0;
        const int format = sourceHeight == 720 ? (dsf50 ? 4 : 2) : (dsf50 ? 3 : 1);
        if (frame.size() < dvcproHdFrameBytes(format))
          return error = which + " holds " + std::to_string(frame.size()) + " bytes, not a whole DVCPRO HD " +
                         formatName(format) + " frame",
                 false;
      }
      ++index_;
      return true;
    }
  }
  // The end of the packets, checked against the frame count of the header.
  bool endsEarly(std::string& error) const {
    const int count = frameCount();
    if (count < 0 || index_ >= count) return false;
    error = path_ + ": ends after " + std::to_string(index_) + " of its " + std::to_string(count) + " frames";
    return true;
  }
  // The header's frame count.  MXF gives none, but its track's time base is the
  // edit rate, one frame per edit unit of frame-wrapped DV, and its duration counts them.
  int frameCount() const override {
    const AVStream* st = ic_->streams[stream_];
    int64_t n = st->nb_frames;
    if (n <= 0 && isMxf()) n = st->duration;
    return n > 0 && n < INT32_MAX ? int(n) : -1;
  }
  // Frames per second: the stream's mean rate, or an MXF track's edit rate.
  AVRational frameRate() const {
    const AVStream* st = ic_->streams[stream_];
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return st->avg_frame_rate;
    if (isMxf() && st->time_base.num > 0 && st->time_base.den > 0) return av_inv_q(st->time_base);
    return AVRational{0, 1};
  }
  const AVCodecParameters* parameters() const { return ic_->streams[stream_]->codecpar; }
  const char* containerName() const { return ic_->iformat->long_name ? ic_->iformat->long_name : ic_->iformat->name; }

 private:
  bool isMxf() const { return std::strcmp(ic_->iformat->name, "mxf") == 0; }
  int height() const {
    const int h = ic_->streams[stream_]->codecpar->height;
    return h < 0 ? -h : h;
  }
  std::string path_;
  AVFormatContext* ic_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1, index_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> openAvSource(const std::string& path, std::string& error) {
  auto s = std::make_unique<AvSource>();
  if (!s->open(path, true, error)) return nullptr;
  return s;
}

bool isAvVideoFile(const std::string& path) {
  AvSource s;
  std::string error;
  return s.open(path, false, error);
}

int describeAvFile(const std::string& path, const std::string& kind) {
  AvSource s;
  std::string error;
  if (!s.open(path, false, error)) return fail(kBadInput, error);
  const AVCodecParameters* par = s.parameters();
  std::printf("%s: %s, video %s\n", path.c_str(), kind.empty() ? s.containerName() : kind.c_str(),
              par->codec_tag ? fourccText(par->codec_tag).c_str() : avcodec_get_name(par->codec_id));
  const int count = s.frameCount();
  std::printf("  frames:       %s\n", count >= 0 ? std::to_string(count).c_str() : "unknown");
  std::printf("  frame size:   %d x %d\n", par->width, par->height < 0 ? -par->height : par->height);
  if (const AVRational rate = s.frameRate(); rate.num > 0)
    std::printf("  rate:         %.3f (%d/%d) frames per second\n", av_q2d(rate), rate.num, rate.den);
  std::vector<uint8_t> frame;
  int height = 0;
  if (!s.next(frame, height, error)) {
    if (!error.empty()) return fail(kBadInput, error);
    std::printf("  first frame:  none\n");
    return kDone;
  }
  std::printf("  first frame:  %s\n", describeFrame(frame.data(), frame.size(), height).c_str());
  return kDone;
}

}  // namespace host
