// A 32-bit DirectShow client of the installed codec, as media players use it:
//   dshow_client.exe OUTDIR play FILE.AVI SETTINGS BITS
//       stores SETTINGS as the codec's settings, then plays FILE.AVI through a
//       graph of the system's filters: File Source (Async.) -> AVI Splitter ->
//       AVI Decompressor (which drives the codec through the compressor manager)
//       -> Sample Grabber (asking for BITS-bit RGB) -> Null Renderer.  Each
//       picture that reaches the grabber is OUTDIR\dshow_N.raw; the grabber's
//       connected format is OUTDIR\dshow_format.bin (its BITMAPINFOHEADER) and the
//       splitter's video format OUTDIR\source_format.bin.
//   dshow_client.exe OUTDIR push FRAME.DIF FORMATINDEX SETTINGS BITS
//       the same graph fed by the installed "Tessaron Green Ball" source in place
//       of the file and the splitter: it offers 'dvh1' video of the frame's
//       FormatIndex and delivers the frame once, which must reach the grabber.
// client.log says what each step answered.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The control of the Green level's source filter.  Outside the anonymous
// namespace: an interface implemented by no class the compiler can see there
// would have its calls taken for unreachable.
struct IGreenBallControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE setFormat(int formatIndex, int reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE setFrame(const BYTE* frame) = 0;
};

#include "windows/clients/client.h"

namespace {

using client::note;
using client::storeSettings;
using client::writeFile;

// The Green level's source filter (installed with the codec) and its control.
const CLSID kGreenBall = {0x7A1C5E20, 0x3B9D, 0x4F61, {0x9E, 0x2A, 0x51, 0x0D, 0x6C, 0x83, 0x47, 0xB1}};
const IID kGreenBallControl = {0x7A1C5E30, 0x3B9D, 0x4F61, {0x9E, 0x2A, 0x51, 0x0D, 0x6C, 0x83, 0x47, 0xB1}};

// The Sample Grabber and the Null Renderer (qedit.h declares their interfaces only).
const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Writes every picture the grabber is shown.
class Grabbed final : public ISampleGrabberCB {
 public:
  LONG pictures = 0;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE* buffer, LONG length) override {
    writeFile("dshow_" + std::to_string(pictures) + ".raw", buffer, size_t(length));
    InterlockedIncrement(&pictures);
    return S_OK;
  }
};

IPin* pinOf(IBaseFilter* filter, PIN_DIRECTION wanted, int skip = 0) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == wanted && skip-- == 0) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

IBaseFilter* add(IGraphBuilder* graph, REFCLSID cls, const wchar_t* name) {
  IBaseFilter* filter = nullptr;
  HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (SUCCEEDED(hr)) hr = graph->AddFilter(filter, name);
  char text[64];
  WideCharToMultiByte(CP_ACP, 0, name, -1, text, sizeof text, nullptr, nullptr);
  note("add %s: 0x%08lx", text, static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? filter : nullptr;
}

std::string guidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x", static_cast<unsigned long>(g.Data1), g.Data2, g.Data3);
  return text;
}

// The media types each output pin of a filter offers (what it can deliver downstream).
void noteTypes(IBaseFilter* filter) {
  for (int k = 0;; ++k) {
    IPin* pin = pinOf(filter, PINDIR_OUTPUT, k);
    if (!pin) break;
    IEnumMediaTypes* types = nullptr;
    int count = 0;
    if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
      AM_MEDIA_TYPE* type = nullptr;
      while (types->Next(1, &type, nullptr) == S_OK) {
        ++count;
        note("output %d offers major %s subtype %s", k, guidText(type->majortype).c_str(), guidText(type->subtype).c_str());
        if (type->cbFormat) CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);
      }
      types->Release();
    }
    note("output %d offers %d types", k, count);
    pin->Release();
  }
}

void saveFormat(const AM_MEDIA_TYPE& type, const char* name) {
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    writeFile(name, &b, sizeof b);
    note("%s: %ldx%ld %d bits compression 0x%08lx", name, b.biWidth, b.biHeight, b.biBitCount,
         static_cast<unsigned long>(b.biCompression));
  }
}

// file: the AVI file to play, or null for the Green Ball pushing frame (of
// FormatIndex formatIndex) instead of the file's source and splitter.
int play(const wchar_t* file, int bits, const std::string& frame = std::string(), int formatIndex = 0) {
  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  note("graph 0x%08lx", static_cast<unsigned long>(hr));
  if (FAILED(hr)) return 3;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  IGreenBallControl* ball = nullptr;
  if (file) {
    hr = graph->AddSourceFilter(file, L"Source", &source);
    note("source 0x%08lx", static_cast<unsigned long>(hr));
    splitter = add(graph, CLSID_AviSplitter, L"AVI Splitter");
  } else {
    source = add(graph, kGreenBall, L"Tessaron Green Ball");
    hr = source ? source->QueryInterface(kGreenBallControl, reinterpret_cast<void**>(&ball)) : E_FAIL;
    note("source control 0x%08lx", static_cast<unsigned long>(hr));
    if (!ball) return 3;
    hr = ball->setFormat(formatIndex, 0);
    note("source format %d: 0x%08lx", formatIndex, static_cast<unsigned long>(hr));
  }
  IBaseFilter* decompressor = add(graph, CLSID_AVIDec, L"AVI Decompressor");
  IBaseFilter* grabber = add(graph, kSampleGrabber, L"Sample Grabber");
  IBaseFilter* renderer = add(graph, kNullRenderer, L"Null Renderer");
  if (!source || (file && !splitter) || !decompressor || !grabber || !renderer) return 3;

  ISampleGrabber* control = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&control));
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
  control->SetMediaType(&wanted);
  control->SetBufferSamples(FALSE);
  control->SetOneShot(FALSE);
  Grabbed grabbed;
  control->SetCallback(&grabbed, 1);

  struct Link {
    IBaseFilter *from, *to;
    const char* name;
  } links[] = {{source, splitter, "source-splitter"},
               {splitter, decompressor, "splitter-decompressor"},
               {source, decompressor, "source-decompressor"},
               {decompressor, grabber, "decompressor-grabber"},
               {grabber, renderer, "grabber-renderer"}};
  for (const Link& l : links) {
    if ((file != nullptr) != (l.to == splitter || l.from == splitter)) continue;
    IPin* out = pinOf(l.from, PINDIR_OUTPUT);
    if (l.from == splitter) noteTypes(splitter);
    IPin* in = pinOf(l.to, PINDIR_INPUT);
    hr = out && in ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    note("connect %s: 0x%08lx", l.name, static_cast<unsigned long>(hr));
    if (l.from == (file ? splitter : source) && out) {
      AM_MEDIA_TYPE type{};
      if (SUCCEEDED(out->ConnectionMediaType(&type))) saveFormat(type, "source_format.bin");
    }
    if (out) out->Release();
    if (in) in->Release();
    if (FAILED(hr)) return 4;
  }
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(control->GetConnectedMediaType(&connected))) saveFormat(connected, "dshow_format.bin");

  IMediaControl* media = nullptr;
  IMediaEvent* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&media));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  hr = media->Run();
  note("run 0x%08lx", static_cast<unsigned long>(hr));
  if (file) {
    long code = 0;
    hr = events->WaitForCompletion(30000, &code);
    note("completion 0x%08lx event %ld", static_cast<unsigned long>(hr), code);
  } else {
    // The source streams until it is stopped: wait for the picture of its frame.
    ball->setFrame(reinterpret_cast<const BYTE*>(frame.data()));
    for (int waited = 0; grabbed.pictures == 0 && waited < 100; ++waited) Sleep(50);
    ball->setFrame(nullptr);
    ball->Release();
  }
  media->Stop();
  note("pictures %ld", grabbed.pictures);
  control->SetCallback(nullptr, 1);
  control->Release();
  events->Release();
  media->Release();
  for (IBaseFilter* f : {source, splitter, decompressor, grabber, renderer})
    if (f) f->Release();
  graph->Release();
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool push = argc >= 7 && std::strcmp(argv[2], "push") == 0;
  if (!push && (argc < 6 || std::strcmp(argv[2], "play") != 0)) {
    std::fprintf(stderr, "usage: dshow_client OUTDIR play FILE.AVI SETTINGS BITS\n"
                         "       dshow_client OUTDIR push FRAME.DIF FORMATINDEX SETTINGS BITS\n");
    return 1;
  }
  if (!client::openOutput(argv[1])) return 2;
  int rc = 0;
  if (push) {
    std::string frame;
    if (FILE* f = std::fopen(argv[3], "rb")) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) frame.append(buf, n);
      std::fclose(f);
    }
    storeSettings(argv[5]);
    rc = play(nullptr, std::atoi(argv[6]), frame, std::atoi(argv[4]));
  } else {
    storeSettings(argv[4]);
    wchar_t file[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[3], -1, file, MAX_PATH);
    rc = play(file, std::atoi(argv[5]));
  }
  note("done %d", rc);
  std::fclose(client::gLog);
  return rc;
}
