// Tessaron platform layer: the least of COM and of a filter graph that the Green
// level relies on.  Classes are created by identifier (built-in ones, or those of
// filter plug-in libraries found at run time); a graph adds filters by name,
// enumerates them and their pins, connects pins, and runs the filters, whose
// sources deliver samples downstream on their own streaming threads.
//
// Plug-in libraries are shared libraries exporting
//   extern "C" int32_t tessaronGetClassObject(const tsr::com::Guid* clsid, const tsr::com::Guid* iid, void** out);
// which creates the class and answers its interface (S_OK), or REGDB_E_CLASSNOTREG.
// They are looked for in the folder named by TESSARON_GREEN_FILTERS, else in the
// folder "filters" beside the codec library; TESSARON_GREEN_DECODER may name one
// more plug-in file (the outside decoder) explicitly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tsr::com {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_POINTER = int32_t(0x80004003u);
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154u);
constexpr HRESULT VFW_E_NOT_CONNECTED = int32_t(0x80040209u);

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
  constexpr bool operator==(const Guid& o) const {
    if (d1 != o.d1 || d2 != o.d2 || d3 != o.d3) return false;
    for (int i = 0; i < 8; ++i)
      if (d4[i] != o.d4[i]) return false;
    return true;
  }
};

// The reference-counted base of every interface.
struct IUnknown {
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

inline constexpr Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IBaseFilter = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid IID_IPin = {0x56a86891, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid IID_IGraphBuilder = {0x56a868a9, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid IID_IMediaControl = {0x56a868b1, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid CLSID_FilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid CLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

enum class PinDirection { Input, Output };

// A pin: output pins push samples into the input pin they are connected to.
struct IPin : IUnknown {
  virtual PinDirection direction() = 0;
  virtual HRESULT connect(IPin* input) = 0;  // output pins only
  virtual IPin* connectedTo() = 0;
  // Input pins: one media sample (a compressed frame or a picture).  Returns
  // when the sample has been handled downstream.
  virtual HRESULT receive(const uint8_t* data, size_t size) = 0;
};

struct IBaseFilter : IUnknown {
  virtual std::string name() = 0;  // as added to the graph
  virtual void setName(const std::string& name) = 0;
  virtual int pinCount() = 0;
  virtual IPin* pin(int index) = 0;  // not AddRef'ed; lives as long as the filter
  virtual HRESULT run() = 0;         // sources start streaming
  virtual HRESULT stop() = 0;        // sources stop and join their threads
};

struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT StopWhenReady() = 0;
};

struct IGraphBuilder : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
  // Up to capacity filters (AddRef'ed), in the order added; returns the count.
  virtual int EnumFilters(IBaseFilter** filters, int capacity) = 0;
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
};

// Creates a class by identifier and answers the interface (the out pointer is AddRef'ed).
HRESULT createInstance(const Guid& clsid, const Guid& iid, void** out);

// Initialises the calling thread for COM (nothing to do on Linux).
HRESULT initializeThread();

// Helper base for implementations: reference counting.
template <class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t r = --refs_;
    if (r == 0) delete this;
    return r;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace tsr::com
