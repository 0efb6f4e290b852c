// Stand-in for the outside DVCPRO-HD decoder filter, built on libavcodec: takes
// compressed DVCPRO HD frames on its input pin and delivers YUY2 pictures of the
// coded width and line count, rows from the top, on its output pin.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>
#include <vector>

#include "directshow/green_filters.h"
#include "platform/filter_base.h"

namespace {

using namespace tsr::com;

class DvcproHdDecoder final : public BaseFilter {
 public:
  DvcproHdDecoder() {
    addPin(PinDirection::Input, [this](const uint8_t* data, size_t size) { return decode(data, size); });
    out_ = addPin(PinDirection::Output);
  }

 protected:
  // The three free calls accept null, so a filter that never received a frame can be destroyed
  // too.
  ~DvcproHdDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

 private:
  // Sets the decoder up on the first frame; later calls find ctx_ set and return at once.
  bool open() {
    if (ctx_) return true;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return false;
    // decode expects a picture straight after each packet; a single thread adds no frame-threading
    // delay.
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }

  // The lock covers the codec state and picture_, and is held until deliver returns, so the buffer
  // cannot be refilled while it is being delivered.
  HRESULT decode(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return E_FAIL;
    // The packet gets its own padded buffer because libavcodec may read past the end of the data.
    if (av_new_packet(packet_, int(size)) < 0) return E_OUTOFMEMORY;
    std::copy(data, data + size, packet_->data);
    int rc = avcodec_send_packet(ctx_, packet_);
    // The decoder keeps its own reference; without this unref the next av_new_packet would leak
    // the buffer.
    av_packet_unref(packet_);
    if (rc < 0 || avcodec_receive_frame(ctx_, frame_) < 0) return E_FAIL;
    // The packing below needs 8-bit planes with one U and one V per two Y on every line, so 4:1:1
    // or 4:2:0 pictures are refused.
    if (frame_->format != AV_PIX_FMT_YUV422P) {
      av_frame_unref(frame_);
      return E_FAIL;
    }
    const int w = frame_->width, h = frame_->height;
    picture_.resize(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y) {
      const uint8_t* Y = frame_->data[0] + size_t(y) * frame_->linesize[0];
      const uint8_t* U = frame_->data[1] + size_t(y) * frame_->linesize[1];
      const uint8_t* V = frame_->data[2] + size_t(y) * frame_->linesize[2];
      uint8_t* d = picture_.data() + size_t(y) * w * 2;
      // Each pass packs two pixels into four bytes: x = 1 fills bytes 4 to 7 from Y[2], U[1],
      // Y[3], V[1].
      for (int x = 0; x < w / 2; ++x) {
        d[4 * x + 0] = Y[2 * x];
        d[4 * x + 1] = U[x];
        d[4 * x + 2] = Y[2 * x + 1];
        d[4 * x + 3] = V[x];
      }
    }
    av_frame_unref(frame_);
    return out_->deliver(picture_.data(), picture_.size());
  }

  BasePin* out_;
  std::mutex lock_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> picture_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t tessaronGetClassObject(const Guid* clsid, const Guid* iid,
                                                                                 void** out) {
  if (!(*clsid == tsr::directshow::CLSID_DvcproHdDecoder)) return REGDB_E_CLASSNOTREG;
  IBaseFilter* f = new DvcproHdDecoder;
  HRESULT hr = f->QueryInterface(*iid, out);
  // Drops the creation reference: the caller's remains after success, and after a failed query the
  // filter goes away.
  f->Release();
  return hr;
}
