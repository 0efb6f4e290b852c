// COM and DirectShow on Windows: the classes the Green level asks for are
// created through the system's COM (in-process servers by class identifier, as
// the registry names them), and the objects are handed to the codec behind
// small adapters from our interfaces (platform/com.h) onto the system's: the
// Filter Graph Manager (IGraphBuilder, IMediaControl), filters (IBaseFilter:
// the name from QueryFilterInfo, pins from EnumPins) and the private
// interfaces of filters, through the wrappers their folders register
// (com_win32.h).
// Our COM names come first: the system headers define some of them as macros.
#include "platform/com.h"

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/com_win32.h"

namespace tsr::com {
namespace {

GUID toGuid(const Guid& g) {
  GUID out;
  static_assert(sizeof out == sizeof g, "GUID layout");
  std::memcpy(&out, &g, sizeof out);
  return out;
}

// The registered wrappers of private interfaces.
struct Wrappers {
  std::mutex lock;
  int count = 0;
  Guid iid[8];
  InterfaceWrapper wrap[8];
};

Wrappers& wrappers() {
  static Wrappers w;
  return w;
}

InterfaceWrapper wrapperOf(const Guid& iid) {
  Wrappers& w = wrappers();
  std::lock_guard<std::mutex> hold(w.lock);
  for (int i = 0; i < w.count; ++i)
    if (w.iid[i] == iid) return w.wrap[i];
  return nullptr;
}

std::wstring widen(const char* text) {
  if (!text || !*text) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(wcslen(out.c_str()));
  return out;
}

std::string narrow(const WCHAR* text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

template <class T>
void releaseReal(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class FilterAdapter;

// A pin of a filter: lives as long as its filter adapter, whose references it shares.
class PinAdapter final : public IPin {
 public:
  PinAdapter(IUnknown* owner, ::IPin* real) : owner_(owner), real_(real) {}
  ~PinAdapter() override { releaseReal(real_); }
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
  uint32_t AddRef() override { return owner_->AddRef(); }
  uint32_t Release() override { return owner_->Release(); }
  PinDirection direction() override {
    PIN_DIRECTION d = PINDIR_INPUT;
    real_->QueryDirection(&d);
    return d == PINDIR_OUTPUT ? PinDirection::Output : PinDirection::Input;
  }
  // Pins are connected by the graph (IGraphBuilder::Connect) and samples travel
  // between the filters themselves.
  HRESULT connect(IPin*) override { return E_FAIL; }
  IPin* connectedTo() override { return nullptr; }
  HRESULT receive(const uint8_t*, size_t) override { return E_FAIL; }
  ::IPin* real() const { return real_; }

 private:
  IUnknown* owner_;
  ::IPin* real_;
};

class FilterAdapter final : public RefCounted<IBaseFilter> {
 public:
  explicit FilterAdapter(::IBaseFilter* real) : real_(real) {}
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseFilter || iid == IID_IUnknown) {
      *out = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    if (InterfaceWrapper wrap = wrapperOf(iid)) {
      ::IUnknown* p = nullptr;
      const GUID want = toGuid(iid);
      HRESULT hr = real_->QueryInterface(want, reinterpret_cast<void**>(&p));
      if (hr < 0 || !p) return hr < 0 ? hr : E_NOINTERFACE;
      return wrap(p, out);
    }
    return E_NOINTERFACE;
  }
  std::string name() override {
    FILTER_INFO info{};
    if (real_->QueryFilterInfo(&info) < 0) return std::string();
    if (info.pGraph) info.pGraph->Release();
    info.achName[MAX_FILTER_NAME - 1] = 0;
    return narrow(info.achName);
  }
  // The name is the one the graph was given when the filter was added.
  void setName(const std::string&) override {}
  int pinCount() override {
    loadPins();
    return int(pins_.size());
  }
  IPin* pin(int index) override {
    loadPins();
    return index >= 0 && index < int(pins_.size()) ? pins_[size_t(index)].get() : nullptr;
  }
  // The graph runs and stops its filters.
  HRESULT run() override { return S_OK; }
  HRESULT stop() override { return S_OK; }
  ::IBaseFilter* real() const { return real_; }

 protected:
  ~FilterAdapter() override {
    pins_.clear();
    releaseReal(real_);
  }

 private:
  // The filter's pins in the order EnumPins gives them, read once.
  void loadPins() {
    if (pinsLoaded_) return;
    pinsLoaded_ = true;
    IEnumPins* e = nullptr;
    if (real_->EnumPins(&e) < 0 || !e) return;
    ::IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK && p) {
      pins_.push_back(std::make_unique<PinAdapter>(this, p));
      p = nullptr;
    }
    e->Release();
  }

  ::IBaseFilter* real_;
  bool pinsLoaded_ = false;
  std::vector<std::unique_ptr<PinAdapter>> pins_;
};

class GraphAdapter final : public RefCounted<IGraphBuilder, IMediaControl> {
 public:
  GraphAdapter(::IGraphBuilder* graph, ::IMediaControl* control) : graph_(graph), control_(control) {}
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IGraphBuilder || iid == IID_IUnknown)
      *out = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl && control_)
      *out = static_cast<IMediaControl*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  HRESULT AddFilter(IBaseFilter* filter, const char* name) override {
    auto* f = dynamic_cast<FilterAdapter*>(filter);
    if (!f) return E_POINTER;
    std::wstring wide = widen(name);
    HRESULT hr = graph_->AddFilter(f->real(), wide.empty() ? nullptr : wide.c_str());
    if (hr >= 0) keep(f);
    return hr;
  }
  // The filters come back as the adapters they were added with, so that the
  // pins read from them live as long as those; a filter the graph added itself
  // gets an adapter kept with the graph.
  int EnumFilters(IBaseFilter** out, int capacity) override {
    IEnumFilters* e = nullptr;
    if (graph_->EnumFilters(&e) < 0 || !e) return 0;
    int n = 0;
    ::IBaseFilter* f = nullptr;
    while (n < capacity && e->Next(1, &f, nullptr) == S_OK && f) {
      FilterAdapter* known = nullptr;
      for (FilterAdapter* k : kept_)
        if (k->real() == f) known = k;
      if (known) {
        f->Release();
      } else {
        known = new FilterAdapter(f);
        keep(known);
        known->Release();
      }
      known->AddRef();
      out[n++] = known;
      f = nullptr;
    }
    e->Release();
    return n;
  }
  HRESULT Connect(IPin* output, IPin* input) override {
    auto* o = dynamic_cast<PinAdapter*>(output);
    auto* i = dynamic_cast<PinAdapter*>(input);
    if (!o || !i) return E_POINTER;
    return graph_->Connect(o->real(), i->real());
  }
  HRESULT Run() override { return control_->Run(); }
  HRESULT StopWhenReady() override { return control_->StopWhenReady(); }

 protected:
  ~GraphAdapter() override {
    for (FilterAdapter* f : kept_) f->Release();
    releaseReal(control_);
    releaseReal(graph_);
  }

 private:
  void keep(FilterAdapter* f) {
    for (FilterAdapter* k : kept_)
      if (k == f) return;
    f->AddRef();
    kept_.push_back(f);
  }
  std::vector<FilterAdapter*> kept_;
  ::IGraphBuilder* graph_;
  ::IMediaControl* control_;
};

}  // namespace

void registerInterfaceWrapper(const Guid& iid, InterfaceWrapper wrap) {
  Wrappers& w = wrappers();
  std::lock_guard<std::mutex> hold(w.lock);
  for (int i = 0; i < w.count; ++i)
    if (w.iid[i] == iid) {
      w.wrap[i] = wrap;
      return;
    }
  if (w.count == 8) return;
  w.iid[w.count] = iid;
  w.wrap[w.count++] = wrap;
}

HRESULT initializeThread() {
  // A thread already in the multithreaded apartment keeps it (RPC_E_CHANGED_MODE).
  return CoInitialize(nullptr);
}

HRESULT createInstance(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const GUID cls = toGuid(clsid);
  IUnknown* object = nullptr;
  if (clsid == CLSID_FilterGraph) {
    ::IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, ::IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (hr < 0 || !graph) return hr < 0 ? hr : E_NOINTERFACE;
    ::IMediaControl* control = nullptr;
    graph->QueryInterface(::IID_IMediaControl, reinterpret_cast<void**>(&control));
    object = static_cast<IGraphBuilder*>(new GraphAdapter(graph, control));
  } else {
    // Every other class is a filter.
    ::IBaseFilter* filter = nullptr;
    HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, ::IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    if (hr < 0 || !filter) return hr < 0 ? hr : E_NOINTERFACE;
    object = new FilterAdapter(filter);
  }
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace tsr::com
