// The filter graph stand-in: class creation by identifier, the Filter Graph
// Manager and the Null Renderer; filter plug-ins come from the backend.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/filter_base.h"
#include "platform/filter_plugins.h"

namespace tsr::com {


// Creates objects by class identifier: the graph and the sink are built in, and other identifiers
// are offered to the plug-ins in turn. The graph holds filters in the order added, starts them in
// reverse and stops them in that order. Samples pass from pin to pin without going through it.
HRESULT initializeThread() { return S_OK; }

namespace {

class NullRenderer final : public BaseFilter {
 public:
  NullRenderer() { addPin(PinDirection::Input, [](const uint8_t*, size_t) { return S_OK; }); }
};

class FilterGraph final : public RefCounted<IGraphBuilder, IMediaControl> {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown, so one is fixed here to give the same identity pointer on
    // each query.
    if (iid == IID_IGraphBuilder || iid == IID_IUnknown)
      *out = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl)
      *out = static_cast<IMediaControl*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  HRESULT AddFilter(IBaseFilter* filter, const char* name) override {
    if (!filter) return E_POINTER;
    // The graph's own reference, given back in the destructor; the caller keeps its own.
    filter->AddRef();
    filter->setName(name ? name : "");
    filters_.push_back(filter);
    return S_OK;
  }
  int EnumFilters(IBaseFilter** out, int capacity) override {
    int n = 0;
    for (IBaseFilter* f : filters_) {
      // Tested before AddRef, so no reference is taken that the caller does not receive: three
      // filters with capacity 2 return 2.
      if (n == capacity) break;
      f->AddRef();
      out[n++] = f;
    }
    return n;
  }
  HRESULT Connect(IPin* output, IPin* input) override {
    if (!output || !input) return E_POINTER;
    return output->connect(input);
  }
  // A negative result ends the loop, leaving filters already started running until StopWhenReady;
  // S_FALSE (1) does not.
  HRESULT Run() override {
    // Downstream filters first, so that the sources find them ready.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
      if (HRESULT hr = (*it)->run(); hr < 0) return hr;
    return S_OK;
  }
  HRESULT StopWhenReady() override {
    for (IBaseFilter* f : filters_) f->stop();
    return S_OK;
  }

 protected:
  ~FilterGraph() override {
    // All filters stop before any is released, as a source thread could still be pushing samples
    // into one downstream.
    StopWhenReady();
    for (IBaseFilter* f : filters_) f->Release();
  }

 private:
  std::vector<IBaseFilter*> filters_;
};

}  // namespace

HRESULT createInstance(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* object = nullptr;
  if (clsid == CLSID_FilterGraph)
    object = static_cast<IGraphBuilder*>(new FilterGraph);
  else if (clsid == CLSID_NullRenderer)
    object = new NullRenderer;
  if (object) {
    HRESULT hr = object->QueryInterface(iid, out);
    // Drops the creation count of 1, so after a successful query only the caller's reference
    // remains; if the graph refuses the interface, this deletes it.
    object->Release();
    return hr;
  }
  for (GetClassObject get : filterPlugins()) {
    HRESULT hr = get(&clsid, &iid, out);
    // Only "not registered" moves on to the next plug-in; any other failure, such as
    // E_NOINTERFACE, ends the search.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace tsr::com
