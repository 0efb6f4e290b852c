// tessaronGreenFilters.dll: the two DirectShow filters of the Green level that
// the system's setup installs beside the codec.
//  - "Tessaron Green Ball", a source: pushes the compressed frame last given to
//    setFrame as one media sample at a time through its output pin, on its own
//    streaming thread while the graph is paused or running; the next sample
//    leaves only once the previous one has come back from downstream.
//  - "Tessaron Green Grabber", an in-place filter: shows each picture to the
//    callback given to setCallback, then passes the same sample on.
// Classes are registered by DllRegisterServer (or by install/windows/tessaron.inf).
#include "directshow/green_filters.h"

#include "dshow_kit.h"

#include <olectl.h>

#include <chrono>
#include <thread>

#include "directshow/green_filters_win32.h"

namespace {

using tsr::directshow::GreenPictureCallback;
using tsr::directshow::ITessaronGreenGrabber;
using tsr::directshow::ITessaronGreenSource;
using tsr::directshow::toGuid;

HMODULE gModule = nullptr;

const GUID kSourceClass = toGuid(tsr::directshow::CLSID_TessaronGreenBall);
const GUID kGrabberClass = toGuid(tsr::directshow::CLSID_TessaronGreenGrabber);
const GUID kSourceInterface = toGuid(tsr::directshow::IID_ISourceControl);
const GUID kGrabberInterface = toGuid(tsr::directshow::IID_IGrabberControl);

// Frame bytes, display width and lines of FormatIndex 1 to 4.
struct Geometry {
  long frameBytes;
  int width, lines;
};
Geometry geometryOf(int formatIndex) {
  static const Geometry g[5] = {{0, 0, 0}, {480000, 1920, 1080}, {240000, 1280, 720}, {576000, 1920, 1080},
                                {288000, 1280, 720}};
  return formatIndex >= 1 && formatIndex <= 4 ? g[formatIndex] : g[0];
}

constexpr DWORD kDvh1 = MAKEFOURCC('d', 'v', 'h', '1');

class GreenBall final : public kit::Filter, public ITessaronGreenSource {
 public:
  GreenBall() : Filter(kSourceClass) { out_ = addOutput(L"Output"); }
  ~GreenBall() override {
    onStop();
    deletePins();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Filter::QueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  HRESULT STDMETHODCALLTYPE setFormat(int formatIndex, int) override {
    format_ = formatIndex;
    return S_OK;
  }
  // The frame is copied: the codec takes its buffer back once the picture has come.
  HRESULT STDMETHODCALLTYPE setFrame(const BYTE* frame) override {
    const long n = geometryOf(format_).frameBytes;
    std::lock_guard<std::mutex> hold(frameLock_);
    if (!frame || n == 0)
      pending_.clear();
    else
      pending_.assign(frame, frame + n);
    return S_OK;
  }

  void* queryMore(REFIID iid) override {
    return iid == kSourceInterface ? static_cast<ITessaronGreenSource*>(this) : nullptr;
  }
  void outputTypes(kit::OutputPin*, std::vector<kit::MediaType>& types) override {
    const Geometry g = geometryOf(format_);
    if (g.frameBytes) types.push_back(kit::videoType(kit::fourccSubtype(kDvh1), kDvh1, g.width, g.lines, 24, DWORD(g.frameBytes)));
  }
  long bufferBytes(kit::OutputPin*) override { return geometryOf(format_).frameBytes; }
  void onPause() override {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { stream(); });
  }
  void onStop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void stream() {
    std::vector<BYTE> sample;
    while (!stop_) {
      {
        std::lock_guard<std::mutex> hold(frameLock_);
        sample = pending_;
      }
      // Returns once the sample has passed the grabber; a sample not taken
      // (downstream not yet paused) is offered again.
      if (sample.empty() || out_->deliver(sample.data(), long(sample.size())) != S_OK)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  kit::OutputPin* out_;
  std::atomic<int> format_{0};
  std::mutex frameLock_;
  std::vector<BYTE> pending_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class GreenGrabber final : public kit::Filter, public ITessaronGreenGrabber {
 public:
  GreenGrabber() : Filter(kGrabberClass) {
    in_ = addInput(L"Input");
    out_ = addOutput(L"Output");
  }
  ~GreenGrabber() override { deletePins(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Filter::QueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  HRESULT STDMETHODCALLTYPE setCallback(GreenPictureCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(callbackLock_);
    callback_ = callback;
    context_ = callback ? context : nullptr;
    return S_OK;
  }

  void* queryMore(REFIID iid) override {
    return iid == kGrabberInterface ? static_cast<ITessaronGreenGrabber*>(this) : nullptr;
  }
  bool acceptInput(kit::InputPin*, const AM_MEDIA_TYPE& mt) override { return mt.majortype == MEDIATYPE_Video; }
  // The output offers what the input was connected with.
  void outputTypes(kit::OutputPin*, std::vector<kit::MediaType>& types) override {
    if (in_->connected()) types.push_back(in_->connectionType());
  }
  IMemAllocator* passedAllocator(kit::OutputPin*) override { return in_->allocatorInUse(); }
  HRESULT receive(kit::InputPin*, IMediaSample* sample) override {
    BYTE* picture = nullptr;
    if (FAILED(sample->GetPointer(&picture))) return S_OK;
    GreenPictureCallback callback;
    void* context;
    {
      std::lock_guard<std::mutex> hold(callbackLock_);
      callback = callback_;
      context = context_;
    }
    if (callback) callback(picture, context);
    // The picture has been shown: what happens downstream does not send it
    // round again.
    out_->pass(sample);
    return S_OK;
  }

 private:
  kit::InputPin* in_;
  kit::OutputPin* out_;
  std::mutex callbackLock_;
  GreenPictureCallback callback_ = nullptr;
  void* context_ = nullptr;
};

IBaseFilter* newSource() { return new GreenBall; }
IBaseFilter* newGrabber() { return new GreenGrabber; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IClassFactory* factory;
  if (clsid == kSourceClass)
    factory = new kit::ClassFactory<IBaseFilter* (*)()>(newSource);
  else if (clsid == kGrabberClass)
    factory = new kit::ClassFactory<IBaseFilter* (*)()>(newGrabber);
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

// The filters may be streaming for the life of the process.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = kit::registerClass(gModule, kSourceClass, "Tessaron Green Ball");
  return SUCCEEDED(hr) ? kit::registerClass(gModule, kGrabberClass, "Tessaron Green Grabber") : hr;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  kit::unregisterClass(kSourceClass);
  return kit::unregisterClass(kGrabberClass);
}
