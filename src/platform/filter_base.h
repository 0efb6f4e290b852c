// Header-only building blocks for filters of the small filter graph: a pin that
// forwards samples to a handler, and a filter base that owns its pins.  Used by
// the built-in Null Renderer and by the filter plug-in libraries.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"

namespace tsr::com {

class BasePin final : public IPin {
 public:
  using Handler = std::function<HRESULT(const uint8_t*, size_t)>;
  BasePin(IUnknown* owner, PinDirection dir, Handler onReceive = {})
      : owner_(owner), dir_(dir), onReceive_(std::move(onReceive)) {}
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IPin || iid == IID_IUnknown) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A pin's lifetime is its filter's.
  uint32_t AddRef() override { return owner_->AddRef(); }
  uint32_t Release() override { return owner_->Release(); }
  PinDirection direction() override { return dir_; }
  HRESULT connect(IPin* input) override {
    if (dir_ != PinDirection::Output || !input || input->direction() != PinDirection::Input) return E_INVALIDARG;
    peer_ = input;
    return S_OK;
  }
  IPin* connectedTo() override { return peer_; }
  HRESULT receive(const uint8_t* data, size_t size) override {
    if (dir_ != PinDirection::Input) return E_FAIL;
    return onReceive_ ? onReceive_(data, size) : S_OK;
  }
  // Output pins: push a sample to the connected input.
  HRESULT deliver(const uint8_t* data, size_t size) {
    return peer_ ? peer_->receive(data, size) : VFW_E_NOT_CONNECTED;
  }

 private:
  IUnknown* owner_;
  PinDirection dir_;
  Handler onReceive_;
  IPin* peer_ = nullptr;
};

// A filter owning its pins; subclasses add pins in their constructors and may
// answer further interfaces through queryExtra.
class BaseFilter : public IBaseFilter {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IBaseFilter || iid == IID_IUnknown) {
      *out = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    if (void* p = queryExtra(iid)) {
      *out = p;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  std::string name() override { return name_; }
  void setName(const std::string& n) override { name_ = n; }
  int pinCount() override { return int(pins_.size()); }
  IPin* pin(int i) override { return i >= 0 && i < int(pins_.size()) ? pins_[size_t(i)].get() : nullptr; }
  HRESULT run() override { return S_OK; }
  HRESULT stop() override { return S_OK; }

 protected:
  ~BaseFilter() override = default;
  virtual void* queryExtra(const Guid&) { return nullptr; }
  BasePin* addPin(PinDirection dir, BasePin::Handler h = {}) {
    pins_.push_back(std::make_unique<BasePin>(this, dir, std::move(h)));
    return pins_.back().get();
  }

 private:
  std::atomic<uint32_t> refs_{1};
  std::string name_;
  std::vector<std::unique_ptr<BasePin>> pins_;
};

}  // namespace tsr::com
