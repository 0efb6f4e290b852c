// The two filters of the Green level that live outside the codec library: the
// "Tessaron Green Ball" source, which hands the codec's compressed frames to the
// graph one sample at a time on its streaming thread, and the "Tessaron Green
// Grabber", which shows every decoded picture to the codec's callback.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "directshow/green_filters.h"
#include "platform/filter_base.h"

namespace {

using namespace tsr::com;
using namespace tsr::directshow;

int frameBytesOf(int formatIndex) {
  static const int bytes[5] = {0, 480000, 240000, 576000, 288000};
  return formatIndex >= 1 && formatIndex <= 4 ? bytes[formatIndex] : 0;
}

class GreenBall final : public BaseFilter, public ISourceControl {
 public:
  GreenBall() { out_ = addPin(PinDirection::Output); }

  // ISourceControl (its IUnknown is the filter's).
  HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
  uint32_t AddRef() override { return BaseFilter::AddRef(); }
  uint32_t Release() override { return BaseFilter::Release(); }
  HRESULT setFormat(int formatIndex, int) override {
    format_ = formatIndex;
    return S_OK;
  }
  HRESULT setFrame(const uint8_t* frame) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The frame is copied: the codec may take its buffer back once a picture has arrived.
    int n = frameBytesOf(format_);
    if (!frame || n == 0) {
      pending_.clear();
      return S_OK;
    }
    pending_.assign(frame, frame + n);
    return S_OK;
  }

  HRESULT run() override {
    if (thread_.joinable()) return S_OK;
    stop_ = false;
    thread_ = std::thread([this] { stream(); });
    return S_OK;
  }
  HRESULT stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return S_OK;
  }

 protected:
  ~GreenBall() override { stop(); }
  void* queryExtra(const Guid& iid) override {
    return iid == IID_ISourceControl ? static_cast<ISourceControl*>(this) : nullptr;
  }

 private:
  void stream() {
    std::vector<uint8_t> sample;
    while (!stop_) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        sample = pending_;
      }
      if (sample.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // Returns once the sample has passed the grabber.
      out_->deliver(sample.data(), sample.size());
    }
  }

  BasePin* out_;
  std::atomic<int> format_{0};
  std::mutex lock_;
  std::vector<uint8_t> pending_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class GreenGrabber final : public BaseFilter, public IGrabberControl {
 public:
  GreenGrabber() {
    addPin(PinDirection::Input, [this](const uint8_t* data, size_t size) {
      GrabberCallback cb;
      void* ctx;
      {
        std::lock_guard<std::mutex> hold(lock_);
        cb = callback_;
        ctx = context_;
      }
      if (cb) cb(data, ctx);
      return out_->deliver(data, size);
    });
    out_ = addPin(PinDirection::Output);
  }
  HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
  uint32_t AddRef() override { return BaseFilter::AddRef(); }
  uint32_t Release() override { return BaseFilter::Release(); }
  HRESULT setCallback(GrabberCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(lock_);
    callback_ = callback;
    context_ = callback ? context : nullptr;
    return S_OK;
  }

 protected:
  void* queryExtra(const Guid& iid) override {
    return iid == IID_IGrabberControl ? static_cast<IGrabberControl*>(this) : nullptr;
  }

 private:
  BasePin* out_;
  std::mutex lock_;
  GrabberCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t tessaronGetClassObject(const Guid* clsid, const Guid* iid,
                                                                                 void** out) {
  IBaseFilter* f = nullptr;
  if (*clsid == CLSID_TessaronGreenBall)
    f = new GreenBall;
  else if (*clsid == CLSID_TessaronGreenGrabber)
    f = new GreenGrabber;
  else
    return REGDB_E_CLASSNOTREG;
  HRESULT hr = f->QueryInterface(*iid, out);
  f->Release();
  return hr;
}
