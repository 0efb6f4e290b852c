// The Green filters' private interfaces on Windows: the source's and the
// grabber's COM interfaces (green_filters_win32.h) behind the codec's own
// (green_filters.h), registered with the platform's COM adapters.
// Our COM names come first: the system headers define some of them as macros.
#include "directshow/green_filters.h"
#include "platform/com.h"

#include <windows.h>

#include "directshow/green_filters_win32.h"
#include "directshow/win32/green_com.h"
#include "platform/win32/com_win32.h"

namespace tsr::directshow {
namespace {

template <class T>
void releaseReal(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class SourceControlAdapter final : public com::RefCounted<ISourceControl> {
 public:
  explicit SourceControlAdapter(ITessaronGreenSource* real) : real_(real) {}
  com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_ISourceControl || iid == com::IID_IUnknown) {
      *out = static_cast<ISourceControl*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  com::HRESULT setFormat(int formatIndex, int reserved) override { return real_->setFormat(formatIndex, reserved); }
  com::HRESULT setFrame(const uint8_t* frame) override { return real_->setFrame(frame); }

 protected:
  ~SourceControlAdapter() override { releaseReal(real_); }

 private:
  ITessaronGreenSource* real_;
};

class GrabberControlAdapter final : public com::RefCounted<IGrabberControl> {
 public:
  explicit GrabberControlAdapter(ITessaronGreenGrabber* real) : real_(real) {}
  com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IGrabberControl || iid == com::IID_IUnknown) {
      *out = static_cast<IGrabberControl*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The codec's callback has the calling convention of the filter's.
  com::HRESULT setCallback(GrabberCallback callback, void* context) override {
    return real_->setCallback(callback, context);
  }

 protected:
  ~GrabberControlAdapter() override { releaseReal(real_); }

 private:
  ITessaronGreenGrabber* real_;
};

com::HRESULT wrapSource(::IUnknown* real, void** out) {
  *out = static_cast<ISourceControl*>(new SourceControlAdapter(static_cast<ITessaronGreenSource*>(real)));
  return S_OK;
}

com::HRESULT wrapGrabber(::IUnknown* real, void** out) {
  *out = static_cast<IGrabberControl*>(new GrabberControlAdapter(static_cast<ITessaronGreenGrabber*>(real)));
  return S_OK;
}

}  // namespace

void registerGreenInterfaces() {
  com::registerInterfaceWrapper(IID_ISourceControl, wrapSource);
  com::registerInterfaceWrapper(IID_IGrabberControl, wrapGrabber);
}

}  // namespace tsr::directshow
