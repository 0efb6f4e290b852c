// The filter graph stand-in on Linux: class creation by identifier, the Filter
// Graph Manager, the Null Renderer, and the loading of filter plug-ins.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/filter_base.h"

namespace tsr::com {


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
    filter->AddRef();
    filter->setName(name ? name : "");
    filters_.push_back(filter);
    return S_OK;
  }
  int EnumFilters(IBaseFilter** out, int capacity) override {
    int n = 0;
    for (IBaseFilter* f : filters_) {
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
    StopWhenReady();
    for (IBaseFilter* f : filters_) f->Release();
  }

 private:
  std::vector<IBaseFilter*> filters_;
};

using GetClassObject = int32_t (*)(const Guid*, const Guid*, void**);

// Filter plug-ins, loaded once per process and kept.
std::vector<GetClassObject>& plugins() {
  static std::vector<GetClassObject> list;
  static std::once_flag once;
  std::call_once(once, [] {
    auto load = [](const std::string& path) {
      if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        if (auto f = reinterpret_cast<GetClassObject>(dlsym(h, "tessaronGetClassObject"))) list.push_back(f);
    };
    if (const char* d = std::getenv("TESSARON_GREEN_DECODER"); d && *d) load(d);
    std::string dir;
    if (const char* f = std::getenv("TESSARON_GREEN_FILTERS"); f && *f) {
      dir = f;
    } else {
      Dl_info info{};
      if (dladdr(reinterpret_cast<void*>(&createInstance), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        size_t slash = self.rfind('/');
        dir = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/filters";
      }
    }
    if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const auto& n : names) load(dir + "/" + n);
    }
  });
  return list;
}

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
    object->Release();
    return hr;
  }
  for (GetClassObject get : plugins()) {
    HRESULT hr = get(&clsid, &iid, out);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace tsr::com
