// Small building blocks for DirectShow filters in our own DLLs (Windows): media
// type copies, pin and media type enumerators, a filter base that keeps the
// state, clock, graph and name, an output pin that connects to an input pin
// with IMemInputPin and negotiates its allocator, and an input pin whose
// samples go to its filter.  Pins share their filter's reference count.
//
// A filter derives from kit::Filter, owns its pins and answers:
//   acceptInput(pin, type)      - may the input pin take this type
//   outputTypes(pin, types)     - the types an output pin offers
//   bufferBytes(pin)            - the sample size an output pin asks of its allocator
//   receive(pin, sample)        - one sample on an input pin (streaming thread)
//   onPause / onRun / onStop    - after the state has changed (filter lock not held)
#pragma once

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

// ---- Media types -------------------------------------------------------
inline void freeMediaType(AM_MEDIA_TYPE& mt) {
  // Leaves the type without a format block or pUnk, so a second call does nothing. The
  // AM_MEDIA_TYPE itself is not freed, and the other fields, such as majortype, keep their values.
  if (mt.cbFormat && mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) mt.pUnk->Release();
  mt.pUnk = nullptr;
}

// Makes a deep copy: the format block is duplicated and pUnk gains a reference. The old contents
// of to are overwritten without being freed, so a target that already owns something must go
// through freeMediaType first, as MediaType's assignment does.
inline HRESULT copyMediaType(AM_MEDIA_TYPE& to, const AM_MEDIA_TYPE& from) {
  // For a moment to shares pbFormat and pUnk with from. The steps below must replace or drop both
  // before returning, or two owners would free the same memory.
  to = from;
  if (from.cbFormat && from.pbFormat) {
    to.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
    // On failure pUnk is dropped as well, because its reference has not been taken yet. Otherwise
    // a later freeMediaType(to) would release a reference that belongs to from.
    if (!to.pbFormat) {
      to.cbFormat = 0;
      to.pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(to.pbFormat, from.pbFormat, from.cbFormat);
  } else {
    // A size without a pointer, or a pointer without a size, is copied as no format block at all.
    to.cbFormat = 0;
    to.pbFormat = nullptr;
  }
  if (to.pUnk) to.pUnk->AddRef();
  return S_OK;
}

// An owned AM_MEDIA_TYPE.
struct MediaType {
  // Must start zeroed, since the destructor frees whatever pbFormat and pUnk hold.
  AM_MEDIA_TYPE mt{};
  MediaType() = default;
  // A constructor cannot return the HRESULT. If memory runs out, the GUIDs are copied but cbFormat
  // is 0, and videoInfo() then gives null.
  explicit MediaType(const AM_MEDIA_TYPE& from) { copyMediaType(mt, from); }
  MediaType(const MediaType& o) { copyMediaType(mt, o.mt); }
  MediaType& operator=(const MediaType& o) {
    // Self-assignment has to be skipped, because freeing first would destroy the source of the
    // copy.
    if (this != &o) {
      freeMediaType(mt);
      copyMediaType(mt, o.mt);
    }
    return *this;
  }
  ~MediaType() { freeMediaType(mt); }
  // Goes further than freeMediaType: the GUIDs and flags are reset too, so a disconnected pin
  // reports a blank type.
  void clear() {
    freeMediaType(mt);
    mt = AM_MEDIA_TYPE{};
  }
};

// A video type with a VIDEOINFOHEADER.
inline MediaType videoType(const GUID& subtype, DWORD compression, int width, int height, int bitCount,
                           DWORD imageBytes) {
  // imageBytes is computed by the caller and goes into both lSampleSize and biSizeImage. For
  // example, 640 x 480 at 32 bits is 640 * 480 * 4 = 1228800 bytes.
  MediaType t;
  t.mt.majortype = MEDIATYPE_Video;
  t.mt.subtype = subtype;
  t.mt.bFixedSizeSamples = TRUE;
  t.mt.bTemporalCompression = FALSE;
  t.mt.lSampleSize = imageBytes;
  t.mt.formattype = FORMAT_VideoInfo;
  t.mt.cbFormat = sizeof(VIDEOINFOHEADER);
  t.mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  // Without memory the type is returned with its GUIDs but no format block, so callers that need
  // the header should test videoInfo() for null.
  if (!t.mt.pbFormat) {
    t.mt.cbFormat = 0;
    return t;
  }
  // The header is zeroed first, which leaves the source and target rectangles empty and
  // AvgTimePerFrame at 0, meaning no frame rate is stated.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(t.mt.pbFormat);
  *vih = VIDEOINFOHEADER{};
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = WORD(bitCount);
  vih->bmiHeader.biCompression = compression;
  vih->bmiHeader.biSizeImage = imageBytes;
  return t;
}

// The media subtype GUID of a FourCC.
inline GUID fourccSubtype(DWORD fourcc) {
  // The FourCC becomes the first field of a fixed base GUID. For example, YUY2 is 0x32595559 in
  // little-endian order and gives {32595559-0000-0010-8000-00AA00389B71}, the same as
  // MEDIASUBTYPE_YUY2.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Returns a pointer into mt, not a copy, so it is valid only as long as that format block lives. A
// block larger than the header is accepted, as palettes or colour masks may follow it. Other
// format types, such as FORMAT_VideoInfo2, give null.
inline const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat
             ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
             : nullptr;
}

// ---- Enumerators ---------------------------------------------------------
template <class Enum, class Item, class Store>
class EnumBase : public Enum {
 public:
  // Works on its own list of items, so later changes to the vector it was made from do not affect
  // it. The count starts at 1, and that reference belongs to whoever asked for the enumerator.
  explicit EnumBase(std::vector<Store> items, size_t at = 0) : items_(std::move(items)), at_(at) {}
  virtual ~EnumBase() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(Enum)) {
      *out = static_cast<Enum*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    // The caller may leave out fetched only when asking for at most one item, since the return
    // code then tells whether it got one.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && at_ < items_.size()) {
      out[n] = give(items_[at_]);
      // A null item means give() ran out of memory. The position stays on that item and the call
      // returns S_FALSE with the items handed out so far. With 3 items left and count 5, a normal
      // run gives n = 3 and also S_FALSE.
      if (!out[n]) break;
      ++n;
      ++at_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Clamped to the end, so at_ stays a valid position for Next and Clone.
    at_ = std::min(items_.size(), at_ + size_t(count));
    return at_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }

 protected:
  // Hands out one item that the caller then owns: a counted reference or a freshly allocated copy.
  // Null stops Next.
  virtual Item give(Store& item) = 0;
  std::vector<Store> items_;
  size_t at_;

 private:
  std::atomic<ULONG> refs_{1};
};

class EnumPins final : public EnumBase<IEnumPins, IPin*, IPin*> {
 public:
  explicit EnumPins(std::vector<IPin*> pins, size_t at = 0) : EnumBase(std::move(pins), at) {
    // The stored pins are raw pointers, so the enumerator takes its own reference on each. With
    // kit pins these count on the filter: an enumerator over two pins raises the filter's count by
    // 2 and so keeps the filter and its pins alive.
    for (IPin* p : items_) p->AddRef();
  }
  ~EnumPins() override {
    for (IPin* p : items_) p->Release();
  }
  // The clone starts at the current position, and its constructor takes a second set of
  // references, so the two enumerators can be released in either order.
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new EnumPins(items_, at_);
    return S_OK;
  }

 protected:
  IPin* give(IPin*& p) override {
    p->AddRef();
    return p;
  }
};

class EnumMediaTypes final : public EnumBase<IEnumMediaTypes, AM_MEDIA_TYPE*, MediaType> {
 public:
  explicit EnumMediaTypes(std::vector<MediaType> types, size_t at = 0) : EnumBase(std::move(types), at) {}
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new EnumMediaTypes(items_, at_);
    return S_OK;
  }

 protected:
  // The caller must free the format block, pUnk and the structure itself, all of which are
  // separate from the stored type.
  AM_MEDIA_TYPE* give(MediaType& t) override {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // After a failed copy only the structure remains to be freed, because copyMediaType leaves no
    // format block or pUnk behind.
    if (mt && copyMediaType(*mt, t.mt) != S_OK) {
      CoTaskMemFree(mt);
      mt = nullptr;
    }
    return mt;
  }
};

// ---- Filter and pins ---------------------------------------------------------
class Filter;

// Holds what both directions share: the peer, the agreed type and the answers about them. A pin
// has no count of its own, so a reference to a pin keeps the whole filter alive. Two connected kit
// filters therefore hold each other through peer_ until both pins are disconnected.
class Pin : public IPin {
 public:
  Pin(Filter* filter, PIN_DIRECTION dir, const wchar_t* name) : filter_(filter), dir_(dir), name_(name) {}
  virtual ~Pin() { disconnectSelf(); }

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *out = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A failed call still leaves a zeroed type in out, so a caller that frees it anyway does no
    // harm.
    if (!peer_) {
      *out = AM_MEDIA_TYPE{};
      return VFW_E_NOT_CONNECTED;
    }
    return copyMediaType(*out, type_.mt);
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
  }
  // The pin's name doubles as its id, which is what Filter::FindPin compares with. The caller
  // frees the string with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    // Includes the terminating zero: the name "In" takes (2 + 1) * 2 = 6 bytes with Windows'
    // two-byte wchar_t.
    size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

  const std::wstring& name() const { return name_; }
  bool connected() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return peer_ != nullptr;
  }
  MediaType connectionType() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return type_;
  }

 protected:
  void disconnectSelf();
  // Not counted: the filter owns its pins and outlives them, and a counted reference here would
  // keep the filter from ever being freed.
  Filter* filter_;
  PIN_DIRECTION dir_;
  std::wstring name_;
  // Recursive because Disconnect calls disconnectSelf with the lock held, and because
  // ReceiveConnection calls the filter's acceptInput under it, where the filter may ask this pin
  // for its state.
  std::recursive_mutex lock_;
  // Counted while connected; null means not connected. It changes together with type_ under lock_.
  IPin* peer_ = nullptr;
  MediaType type_;
};

// The receiving end. An upstream pin calls ReceiveConnection, then asks for IMemInputPin, settles
// the allocator through GetAllocator and NotifyAllocator, and afterwards sends samples to Receive.
class InputPin final : public Pin, public IMemInputPin {
 public:
  InputPin(Filter* filter, const wchar_t* name) : Pin(filter, PINDIR_INPUT, name) {}
  ~InputPin() override { releaseAllocators(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown is answered through the IPin base, since the class has two IUnknown bases and COM
    // requires one fixed pointer for identity.
    if (iid == IID_IUnknown || iid == IID_IPin)
      *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin)
      *out = static_cast<IMemInputPin*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    Pin::AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Pin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Pin::Release(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    HRESULT hr = Pin::Disconnect();
    // S_OK means a connection was really broken. While the filter is not stopped, or when there
    // was no peer, the allocators stay as they are.
    if (hr == S_OK) releaseAllocators();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMemInputPin: the pin offers a memory allocator of the system's.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Created on first request and kept until disconnection, so repeated calls return the same
    // allocator. The caller gets a reference of its own besides the one in own_.
    if (!own_) {
      HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                    reinterpret_cast<void**>(&own_));
      if (FAILED(hr)) {
        *out = nullptr;
        return hr;
      }
    }
    own_->AddRef();
    *out = own_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    if (!allocator) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The new allocator is referenced before the old one is released, because both may be the same
    // object and releasing first could destroy it.
    allocator->AddRef();
    if (used_) used_->Release();
    used_ = allocator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* done) override {
    // Samples go to Receive one at a time, stopping at the first result other than S_OK, S_FALSE
    // included. If the third of five is refused, done is 2 and that sample's result is returned.
    if (!samples || !done) return E_POINTER;
    *done = 0;
    HRESULT hr = S_OK;
    while (*done < count && (hr = Receive(samples[*done])) == S_OK) ++*done;
    return hr;
  }
  // S_OK means that Receive may block: the filter handles the sample on the caller's thread and
  // may wait there for a free buffer downstream.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

  // The allocator the upstream pin settled on (AddRef'ed), or null.
  IMemAllocator* allocatorInUse() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (used_) used_->AddRef();
    return used_;
  }

 private:
  void releaseAllocators() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // used_ and own_ may point to the same allocator, but each holds a separate reference, so both
    // are released.
    if (used_) used_->Release();
    if (own_) own_->Release();
    used_ = own_ = nullptr;
  }
  IMemAllocator* own_ = nullptr;
  IMemAllocator* used_ = nullptr;
};

// The sending end. Connect finds a type and an allocator that the receiver takes; deliver and pass
// then send samples over that transport. The filter commits and decommits the allocator as its
// state changes.
class OutputPin final : public Pin {
 public:
  OutputPin(Filter* filter, const wchar_t* name) : Pin(filter, PINDIR_OUTPUT, name) {}
  ~OutputPin() override { releaseTransport(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    HRESULT hr = Pin::Disconnect();
    if (hr == S_OK) releaseTransport();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // Streaming: a buffer of the allocator (blocks until one is free), filled and
  // sent downstream.  Returns once the downstream pin has handled it.
  HRESULT deliver(const BYTE* data, long bytes) {
    IMemAllocator* allocator;
    IMemInputPin* input;
    // The pin lock is held only inside transport(), not during GetBuffer or Receive, which may
    // block. The references taken there keep both objects alive if the pin is disconnected
    // meanwhile, and they are released at the end.
    if (!transport(allocator, input)) return VFW_E_NOT_CONNECTED;
    IMediaSample* sample = nullptr;
    // tryConnect asks for a single buffer, so with one buffer this waits until downstream has
    // released the previous sample. Decommitting the allocator makes the wait end with an error,
    // which is how Stop frees a blocked streaming thread.
    HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (SUCCEEDED(hr)) {
      BYTE* p = nullptr;
      // Data larger than the buffer is refused instead of cut: 1200 bytes for a 1000-byte buffer
      // give E_OUTOFMEMORY and nothing is sent.
      if (SUCCEEDED(hr = sample->GetPointer(&p)) && bytes <= sample->GetSize()) {
        std::memcpy(p, data, size_t(bytes));
        sample->SetActualDataLength(bytes);
        // Null times mean the sample carries no time stamps, so a renderer has no presentation
        // time to wait for.
        sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint(TRUE);
        hr = input->Receive(sample);
      } else if (SUCCEEDED(hr)) {
        hr = E_OUTOFMEMORY;
      }
      // Gives the buffer back to the allocator once downstream has dropped its own references too.
      // Skipping this would leave the next GetBuffer waiting.
      sample->Release();
    }
    allocator->Release();
    input->Release();
    return hr;
  }
  // Streaming: a sample passed on as it is (in-place filters).
  HRESULT pass(IMediaSample* sample) {
    IMemAllocator* allocator;
    IMemInputPin* input;
    // The allocator is not needed here, but transport() hands out references to both objects, so
    // both must be released.
    if (!transport(allocator, input)) return VFW_E_NOT_CONNECTED;
    HRESULT hr = input->Receive(sample);
    allocator->Release();
    input->Release();
    return hr;
  }
  // Forwards to the connected input pin (flushes, end of stream, segments).
  IPin* peerAddRefed() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (peer_) peer_->AddRef();
    return peer_;
  }
  // Filter state changes: the allocator is committed while paused or running.
  void commit() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Passed-on samples come from an allocator that the upstream pin commits and decommits, so
    // this pin leaves it alone.
    if (allocator_ && ownsBuffers_) allocator_->Commit();
  }
  void decommit() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (allocator_ && ownsBuffers_) allocator_->Decommit();
  }

 private:
  HRESULT tryConnect(IPin* receiver, const AM_MEDIA_TYPE& mt);
  bool transport(IMemAllocator*& allocator, IMemInputPin*& input) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Both are set together at the end of tryConnect, so false means that the pin is not
    // connected.
    if (!allocator_ || !input_) return false;
    allocator = allocator_;
    input = input_;
    allocator->AddRef();
    input->AddRef();
    return true;
  }
  void releaseTransport() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (allocator_) {
      // Decommitted before its reference is dropped, so that a thread still waiting in GetBuffer
      // is let go.
      if (ownsBuffers_) allocator_->Decommit();
      allocator_->Release();
    }
    if (input_) input_->Release();
    allocator_ = nullptr;
    input_ = nullptr;
  }
  IMemAllocator* allocator_ = nullptr;
  IMemInputPin* input_ = nullptr;
  bool ownsBuffers_ = true;  // false when passing on an upstream allocator's samples
};

// Keeps the state and the pin lists, and turns state changes into allocator calls and hooks. lock_
// is released before the pins and hooks are called, so a hook may wait for a streaming thread that
// itself asks for state().
class Filter : public IBaseFilter {
 public:
  Filter(const CLSID& clsid) : clsid_(clsid) {}
  virtual ~Filter() {
    if (clock_) clock_->Release();
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  // IBaseFilter and its bases; subclasses add their interfaces through queryMore.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter)
      *out = static_cast<IBaseFilter*>(this);
    else if (!(*out = queryMore(iid)))
      return E_NOINTERFACE;
    // Counts the reference for queryMore's result as well, so an override returns its pointer
    // without AddRef. It must be cast to the requested interface already, because it travels as
    // void*.
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = clsid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      if (state_ == State_Stopped) return S_OK;
      // The order matters: once the state is Stopped, input pins refuse new samples; decommitting
      // then wakes a thread blocked in GetBuffer; only after that does onStop run, where a
      // subclass can wait for its thread to end.
      state_ = State_Stopped;
    }
    for (OutputPin* p : outputs_) p->decommit();
    onStop();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    FILTER_STATE was;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      was = state_;
      state_ = State_Paused;
    }
    // Only leaving Stopped commits the buffers and calls onPause. Going from Running back to
    // Paused changes nothing but the state. The commit comes before onPause so that a thread
    // started there can get buffers at once.
    if (was == State_Stopped) {
      for (OutputPin* p : outputs_) p->commit();
      onPause();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
    FILTER_STATE was;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      was = state_;
    }
    // A direct Run from Stopped passes through Pause, so that the buffers are committed and
    // onPause has run before onRun. onRun is called on every Run, even when already running.
    if (was == State_Stopped) Pause();
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      state_ = State_Running;
      start_ = start;
    }
    onRun();
    return S_OK;
  }
  // State changes finish inside Stop, Pause and Run, so there is no transition to wait for and the
  // timeout is ignored.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Referenced before the old clock is released, in case the same clock is set again. Null means
    // running without a clock.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (clock_) clock_->AddRef();
    *out = clock_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new kit::EnumPins(pins_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override {
    if (!id || !out) return E_POINTER;
    // The id is the pin's name, as QueryId returns it. If two pins had the same name, the one
    // added first would be found.
    for (IPin* p : pins_)
      if (static_cast<Pin*>(p)->name() == id) {
        p->AddRef();
        *out = p;
        return S_OK;
      }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *info = FILTER_INFO{};
    // At most 127 characters are copied. The structure was zeroed above, so a longer name is cut
    // but still ends with a zero.
    wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
    info->pGraph = graph_;
    // The caller must release pGraph, although the filter itself holds no reference to it.
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  // The graph is not AddRef'ed: it holds the filter.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A null graph means that the filter leaves its graph; a null name is stored as an empty one.
    graph_ = graph;
    name_ = name ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  FILTER_STATE state() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return state_;
  }

  // Subclass hooks.
  virtual void* queryMore(REFIID) { return nullptr; }
  // Called with the input pin's lock held while connecting, and without it from QueryAccept. The
  // default refuses every type.
  virtual bool acceptInput(InputPin*, const AM_MEDIA_TYPE&) { return false; }
  // Appends types in order of preference, since Connect tries them from first to last. With no
  // types, an output pin cannot connect.
  virtual void outputTypes(OutputPin*, std::vector<MediaType>&) {}
  // Asked during connection, before the pin has stored the type being tried, so connectionType()
  // on that pin does not give it yet.
  virtual long bufferBytes(OutputPin*) { return 0; }
  // The upstream allocator whose samples an output pin passes on (in-place
  // filters; AddRef'ed), or null for buffers of the pin's own.
  virtual IMemAllocator* passedAllocator(OutputPin*) { return nullptr; }
  // The sample is only lent for the call; a filter that keeps it longer needs its own reference.
  // The default accepts samples and drops them.
  virtual HRESULT receive(InputPin*, IMediaSample*) { return S_OK; }
  virtual void onPause() {}
  virtual void onRun() {}
  virtual void onStop() {}

 protected:
  InputPin* addInput(const wchar_t* name) {
    // The filter owns the pin through pins_, but the base destructor does not delete it: that is
    // left to deletePins.
    auto* p = new InputPin(this, name);
    pins_.push_back(static_cast<IPin*>(p));
    return p;
  }
  OutputPin* addOutput(const wchar_t* name) {
    auto* p = new OutputPin(this, name);
    pins_.push_back(p);
    outputs_.push_back(p);
    return p;
  }
  // Subclass destructors call this first, while the subclass's hooks still exist.
  void deletePins() {
    // Deleted as Pin because IPin has no virtual destructor. The pins' destructors release peers,
    // allocators and transports.
    for (IPin* p : pins_) delete static_cast<Pin*>(p);
    pins_.clear();
    outputs_.clear();
  }

 private:
  friend class Pin;
  friend class InputPin;
  CLSID clsid_;
  std::atomic<ULONG> refs_{1};
  std::recursive_mutex lock_;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME start_ = 0;
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;
  std::wstring name_;
  std::vector<IPin*> pins_;
  std::vector<OutputPin*> outputs_;
};

// ---- Pin members that need the filter ----------------------------------------
inline ULONG STDMETHODCALLTYPE Pin::AddRef() { return filter_->AddRef(); }
inline ULONG STDMETHODCALLTYPE Pin::Release() { return filter_->Release(); }

inline void Pin::disconnectSelf() {
  // Drops the peer and the type without asking for the filter's state, so the destructor can use
  // it as well.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (peer_) peer_->Release();
  peer_ = nullptr;
  type_.clear();
}

inline HRESULT STDMETHODCALLTYPE Pin::Disconnect() {
  // The filter's state is read before the pin lock is taken. S_FALSE below tells the derived pins
  // that there was no connection, so they release nothing.
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!peer_) return S_FALSE;
  disconnectSelf();
  return S_OK;
}

inline HRESULT STDMETHODCALLTYPE Pin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  *info = PIN_INFO{};
  info->pFilter = filter_;
  // The caller must release pFilter.
  filter_->AddRef();
  info->dir = dir_;
  wcsncpy(info->achName, name_.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

inline HRESULT STDMETHODCALLTYPE Pin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // An input pin lets the filter judge the complete type. An output pin compares only major type
  // and subtype with its offers; the format block plays no part.
  if (dir_ == PINDIR_INPUT) return filter_->acceptInput(static_cast<InputPin*>(this), *mt) ? S_OK : S_FALSE;
  std::vector<MediaType> types;
  filter_->outputTypes(static_cast<OutputPin*>(this), types);
  for (const MediaType& t : types)
    if (t.mt.majortype == mt->majortype && t.mt.subtype == mt->subtype) return S_OK;
  return S_FALSE;
}

inline HRESULT STDMETHODCALLTYPE Pin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  std::vector<MediaType> types;
  // For an input pin the list stays empty: it has no preferred types and leaves the proposals to
  // the output pin.
  if (dir_ == PINDIR_OUTPUT) filter_->outputTypes(static_cast<OutputPin*>(this), types);
  *out = new kit::EnumMediaTypes(std::move(types));
  return S_OK;
}

inline HRESULT STDMETHODCALLTYPE InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Held from the peer check to the assignment, so two callers cannot both connect.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->acceptInput(this, *mt)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The reference kept in peer_; disconnectSelf releases it. The type is copied, as mt belongs to
  // the caller.
  connector->AddRef();
  peer_ = connector;
  type_ = MediaType(*mt);
  return S_OK;
}

inline HRESULT STDMETHODCALLTYPE InputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // Samples are taken while paused as well as running. The filter's receive is then called with no
  // lock held, so it may block.
  if (filter_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  return filter_->receive(this, sample);
}

// In-line filters forward the stream's control calls to each output's peer.
inline HRESULT STDMETHODCALLTYPE InputPin::EndOfStream() {
  // Unconnected outputs are skipped. Each peer is called through its own reference and without the
  // pin lock, so it can call back or be disconnected meanwhile. The peers' results are dropped and
  // the caller gets S_OK.
  for (OutputPin* o : filter_->outputs_)
    if (IPin* p = o->peerAddRefed()) {
      p->EndOfStream();
      p->Release();
    }
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE InputPin::BeginFlush() {
  for (OutputPin* o : filter_->outputs_)
    if (IPin* p = o->peerAddRefed()) {
      p->BeginFlush();
      p->Release();
    }
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE InputPin::EndFlush() {
  for (OutputPin* o : filter_->outputs_)
    if (IPin* p = o->peerAddRefed()) {
      p->EndFlush();
      p->Release();
    }
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  for (OutputPin* o : filter_->outputs_)
    if (IPin* p = o->peerAddRefed()) {
      p->NewSegment(start, stop, rate);
      p->Release();
    }
  return S_OK;
}

inline HRESULT STDMETHODCALLTYPE OutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
  if (!receiver) return E_POINTER;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
  }
  std::vector<MediaType> types;
  // The types proposed are the filter's own, complete with format block. The caller's mt only
  // filters them, and its format is not used. For example, a major type of video with a GUID_NULL
  // subtype lets every offered video type be tried in turn.
  filter_->outputTypes(this, types);
  for (const MediaType& t : types) {
    // A partial type from the caller narrows the choice.
    if (mt && mt->majortype != GUID_NULL && mt->majortype != t.mt.majortype) continue;
    if (mt && mt->subtype != GUID_NULL && mt->subtype != t.mt.subtype) continue;
    // A failed attempt undoes itself on the receiver's side, so the next type starts from an
    // unconnected pin.
    if (tryConnect(receiver, t.mt) == S_OK) return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

inline HRESULT OutputPin::tryConnect(IPin* receiver, const AM_MEDIA_TYPE& mt) {
  // The receiver connects first, because its allocator is settled only afterwards. From here on
  // every failure must call receiver->Disconnect(), or it would remain connected to a pin that
  // does not know it. This pin's own members are not touched until everything has succeeded.
  HRESULT hr = receiver->ReceiveConnection(this, &mt);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  if (FAILED(hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
    receiver->Disconnect();
    return hr;
  }
  // The allocator: an upstream one whose samples are passed on, else the
  // downstream pin's, else a memory allocator of the system's.
  IMemAllocator* allocator = filter_->passedAllocator(this);
  // Also decides who sets the size and commits: an upstream allocator is already configured by its
  // owner, so SetProperties is skipped for it.
  const bool owns = allocator == nullptr;
  if (owns && FAILED(input->GetAllocator(&allocator)))
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&allocator));
  if (SUCCEEDED(hr) && owns) {
    // One buffer of the filter's size, aligned to 1 byte and without a prefix. The allocator may
    // grant more, but less fails the attempt: asking for 1228800 bytes and getting 1000000 gives
    // E_FAIL.
    ALLOCATOR_PROPERTIES want{1, filter_->bufferBytes(this), 1, 0}, got{};
    hr = allocator->SetProperties(&want, &got);
    if (SUCCEEDED(hr) && got.cbBuffer < want.cbBuffer) hr = E_FAIL;
  }
  // The flag marks samples as read-only. It is set for passed-on samples, because they are
  // upstream's buffers and downstream must not write into them.
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, owns ? FALSE : TRUE);
  if (FAILED(hr)) {
    // Null when even the system's allocator could not be created.
    if (allocator) allocator->Release();
    input->Release();
    receiver->Disconnect();
    return hr;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // receiver is borrowed from the caller and needs a reference of its own. allocator and input
  // already carry one each, which simply moves into the members and is released by
  // releaseTransport.
  receiver->AddRef();
  peer_ = receiver;
  type_ = MediaType(mt);
  allocator_ = allocator;
  input_ = input;
  ownsBuffers_ = owns;
  return S_OK;
}

// ---- Class factory and registration --------------------------------------------
template <class Create>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Create create) : create_(create) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Filters cannot be part of an outer COM object, so a request for aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    IBaseFilter* f = create_();
    if (!f) return E_OUTOFMEMORY;
    // The count goes from 1 to 2 here and back to 1 with Release, leaving the caller's reference.
    // If the interface is unknown, it goes from 1 to 0 and the filter is destroyed.
    HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Create create_;
  std::atomic<ULONG> refs_{1};
};

inline std::string guidText(const GUID& g) {
  // The braces, 32 hex digits and 4 hyphens make 38 characters, 39 with the terminating zero.
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

// HKEY_CLASSES_ROOT\CLSID\{clsid}: the name, and InprocServer32 = this DLL (both threading models).
inline HRESULT registerClass(HMODULE module, const GUID& clsid, const char* name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut. Registering it would point COM at a file that
  // does not exist.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  const std::string key = "CLSID\\" + guidText(clsid);
  HKEY k, server;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), DWORD(std::strlen(name) + 1));
  LONG rc = RegCreateKeyExA(k, "InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
  // n does not count the terminating zero, which REG_SZ data must include; hence n + 1, and 5 for
  // the four letters of "Both" below.
  RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), n + 1);
  const char* model = "Both";
  RegSetValueExA(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), 5);
  RegCloseKey(server);
  return S_OK;
}

inline HRESULT unregisterClass(const GUID& clsid) {
  const std::string key = "CLSID\\" + guidText(clsid);
  // RegDeleteKey cannot remove a key that still has subkeys, so InprocServer32 goes first. Results
  // are ignored, so unregistering a class that is not registered also returns S_OK.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
  return S_OK;
}

}  // namespace kit
