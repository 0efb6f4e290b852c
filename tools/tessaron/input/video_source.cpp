// tessaron host: video files (y4m, mp4, ... through libavformat and
// libswscale) as picture sources; part of the libavformat module.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace host {

namespace {

// Any video libavformat opens (y4m, mp4, ...), converted to 24-bit top-down rows,
// scaled to the output size when it differs.
class VideoSource : public PictureSource {
 public:
  // Also runs after open() has failed partway, with the later members still null; the libav free
  // calls accept that. The decoder goes before the container it was set up from.
  ~VideoSource() override {
    if (sws_) sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
  }
  // Call once, before count() or next(), which use fmt_ and dec_ unchecked. On failure it releases
  // nothing itself: whatever was already opened stays in the members for the destructor.
  bool open(const std::string& path, int outWidth, int outHeight, std::string& error) {
    quietLibav();
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) {
      error = path + ": not a picture or video file this host can read";
      return false;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0) {
      error = path + ": cannot read the stream information";
      return false;
    }
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) {
      error = path + ": no video stream";
      return false;
    }
    const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
      error = path + ": no decoder for its video";
      return false;
    }
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_ || avcodec_parameters_to_context(dec_, par) < 0 || avcodec_open2(dec_, codec, nullptr) < 0) {
      error = path + ": cannot open its video decoder";
      return false;
    }
    // A width or height of 0 keeps the video's own. For 1080 lines openPictureSource passes 1920 x
    // 1080, so a 1280 x 720 file is scaled up to that.
    w_ = outWidth > 0 ? outWidth : par->width;
    h_ = outHeight > 0 ? outHeight : par->height;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }
  // Takes the container's own frame count, without decoding. Gives -1 when the container states
  // none (0) or the number would not fit an int.
  int count() const override {
    const int64_t n = fmt_->streams[stream_]->nb_frames;
    return n > 0 && n < INT32_MAX ? int(n) : -1;
  }
  // Drains the decoder before feeding it, since one packet may yield no frame or several. EAGAIN
  // means it needs more input, so the loop reads packets until a frame comes out, the stream ends
  // or an error is met. At the end it returns false with error left untouched.
  bool next(Picture& p, std::string& error) override {
    for (;;) {
      int r = avcodec_receive_frame(dec_, frame_);
      if (r == 0) return convert(p, error);
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        error = "the video could not be decoded";
        return false;
      }
      // After the flush no packet may follow, so a decoder still asking for input counts as
      // finished.
      if (flushed_) return false;
      r = av_read_frame(fmt_, packet_);
      if (r < 0) {
        flushed_ = true;
        // A null packet starts draining: frames the decoder held back for reordering still come
        // out before it reports AVERROR_EOF.
        avcodec_send_packet(dec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        // A frame cut short or refused by the decoder is an error, never a frame quietly left out.
        const bool damaged = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
        r = damaged ? AVERROR_INVALIDDATA : avcodec_send_packet(dec_, packet_);
        // Released before r is looked at, so the error return and the next read both leave no
        // packet data behind.
        av_packet_unref(packet_);
        if (r < 0) {
          error = damaged ? "a frame of the video is cut short or damaged" : "the video could not be decoded";
          return false;
        }
        continue;
      }
      // Packets of other streams, such as sound, are dropped; the packet must be emptied before it
      // is read into again.
      av_packet_unref(packet_);
    }
  }

 private:
  bool convert(Picture& p, std::string& error) {
    // The scaler is kept from frame to frame and rebuilt when the frame's size or pixel format
    // differs from the last, so a change in mid-stream is followed.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), w_, h_,
                                AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) {
      error = "the video's pictures cannot be converted";
      return false;
    }
    // Rows are padded to a multiple of four bytes: 1918 pixels take 5754 bytes and get a pitch of
    // 5756, while 1280 pixels take 3840 and need no padding.
    const int pitch = (w_ * 3 + 3) & ~3;
    p.pixels.resize(size_t(pitch) * size_t(h_));  // zero where new (blocks.h): the rows' padding
    uint8_t* dst[4] = {p.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {pitch, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
    av_frame_unref(frame_);
    p.width = w_;
    // Negative because the scaler wrote the top row first, as RawSource also marks its pictures.
    p.height = -h_;
    p.bits = 24;
    return true;
  }
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1, w_ = 0, h_ = 0;
  bool flushed_ = false;
};

}  // namespace

std::unique_ptr<PictureSource> openVideoPictures(const std::string& path, int width, int height, std::string& error) {
  auto video = std::make_unique<VideoSource>();
  if (!video->open(path, width, height, error)) return nullptr;
  return video;
}

}  // namespace host
