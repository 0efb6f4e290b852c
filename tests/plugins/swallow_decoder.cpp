// A decoder filter for tests that takes frames and never delivers a picture,
// as a graph that has stopped delivering would behave.
#include "directshow/green_filters.h"
#include "platform/filter_base.h"

namespace {
using namespace tsr::com;
class SwallowDecoder final : public BaseFilter {
 public:
  SwallowDecoder() {
    addPin(PinDirection::Input, [](const uint8_t*, size_t) { return S_OK; });
    addPin(PinDirection::Output);
  }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t tessaronGetClassObject(const Guid* clsid, const Guid* iid,
                                                                                 void** out) {
  if (!(*clsid == tsr::directshow::CLSID_DvcproHdDecoder)) return REGDB_E_CLASSNOTREG;
  IBaseFilter* f = new SwallowDecoder;
  HRESULT hr = f->QueryInterface(*iid, out);
  f->Release();
  return hr;
}
