// tessaronTestDecoder.dll, for the Wine tests only: a DirectShow decoder filter
// that the tests register under the Panasonic DVCPRO-HD Decoder's class
// identifier in their throw-away prefixes.  It decodes each compressed frame
// with the codec's own core at full quality into YUY2 of the coded width and
// line count, rows from the top, as the Panasonic filter delivers its pictures.
// tessaronTestDecoderCounts tells how many decoders were made and how many
// frames they decoded.  With TESSARON_TEST_DECODER_STALL=1 in the environment it
// takes the frames and never delivers a picture, as a graph that has stopped
// delivering would behave.
#include "decompress/frame_decode.h"
#include "directshow/green_filters.h"
#include "dvcprohd/dvcprohd.h"
#include "tessaron/vfw.h"

#include "dshow_kit.h"

#include <olectl.h>

#include <cstdlib>

#include "directshow/green_filters_win32.h"

namespace {

HMODULE gModule = nullptr;
std::atomic<long> gMade{0}, gDecoded{0};
const GUID kDecoderClass = tsr::directshow::toGuid(tsr::directshow::CLSID_DvcproHdDecoder);
constexpr DWORD kDvh1 = MAKEFOURCC('d', 'v', 'h', '1');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The FormatIndex whose frames have this many bytes, or 0.
int formatOfFrameBytes(long bytes) {
  for (int fi = 1; fi <= 4; ++fi)
    if (tsr::dv::FormatTable[fi].frameBytes == bytes) return fi;
  return 0;
}

class TestDecoder final : public kit::Filter {
 public:
  TestDecoder() : Filter(kDecoderClass) {
    in_ = addInput(L"Input");
    out_ = addOutput(L"Output");
    ++gMade;
  }
  ~TestDecoder() override { deletePins(); }

  bool acceptInput(kit::InputPin*, const AM_MEDIA_TYPE& mt) override {
    const VIDEOINFOHEADER* v = kit::videoInfo(mt);
    return mt.majortype == MEDIATYPE_Video && mt.subtype == kit::fourccSubtype(kDvh1) && v &&
           formatOfFrameBytes(long(v->bmiHeader.biSizeImage)) != 0;
  }
  void outputTypes(kit::OutputPin*, std::vector<kit::MediaType>& types) override {
    if (int fi = inputFormat())
      types.push_back(kit::videoType(kit::fourccSubtype(kYuy2), kYuy2, width(fi), lines(fi), 16,
                                     DWORD(width(fi) * lines(fi) * 2)));
  }
  long bufferBytes(kit::OutputPin*) override {
    int fi = inputFormat();
    return fi ? width(fi) * lines(fi) * 2 : 0;
  }
  HRESULT receive(kit::InputPin*, IMediaSample* sample) override {
    if (stalled_) {
      Sleep(1);
      return S_OK;
    }
    BYTE* frame = nullptr;
    if (FAILED(sample->GetPointer(&frame))) return E_FAIL;
    const long bytes = sample->GetActualDataLength();
    const int fi = formatOfFrameBytes(bytes);
    if (!fi) return E_FAIL;
    tsr::vfw::BITMAPINFOHEADER in{}, out{};
    in.biSize = out.biSize = 40;
    in.biWidth = tsr::dv::FormatTable[fi].displayWidth;
    in.biHeight = lines(fi);
    in.biSizeImage = uint32_t(bytes);
    out.biWidth = width(fi);
    out.biHeight = -lines(fi);  // rows from the top
    out.biBitCount = 16;
    out.biCompression = kYuy2;
    picture_.resize(size_t(width(fi)) * lines(fi) * 2);
    if (tsr::decompress::FrameDecode(&out, picture_.data(), &in, frame, size_t(bytes), nullptr, 0, true, true, false) !=
        tsr::decompress::DecodeResult::kDone)
      return E_FAIL;
    ++gDecoded;
    return out_->deliver(picture_.data(), long(picture_.size()));
  }

 private:
  static int width(int fi) { return tsr::dv::FormatTable[fi].codedWidth; }
  static int lines(int fi) { return tsr::dv::FormatTable[fi].height; }
  int inputFormat() {
    if (!in_->connected()) return 0;
    kit::MediaType t = in_->connectionType();
    const VIDEOINFOHEADER* v = kit::videoInfo(t.mt);
    return v ? formatOfFrameBytes(long(v->bmiHeader.biSizeImage)) : 0;
  }

  kit::InputPin* in_;
  kit::OutputPin* out_;
  std::vector<BYTE> picture_;
  const bool stalled_ = [] {
    const char* v = std::getenv("TESSARON_TEST_DECODER_STALL");
    return v && std::strcmp(v, "1") == 0;
  }();
};

IBaseFilter* newDecoder() { return new TestDecoder; }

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
  if (clsid != kDecoderClass) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = new kit::ClassFactory<IBaseFilter* (*)()>(newDecoder);
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  return kit::registerClass(gModule, kDecoderClass, "Tessaron test decoder");
}

extern "C" __declspec(dllexport) void tessaronTestDecoderCounts(long* made, long* decoded) {
  if (made) *made = gMade;
  if (decoded) *decoded = gDecoded;
}
