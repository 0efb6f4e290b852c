// The private interfaces of the two Green filters as COM interfaces (Windows):
// the layout the "Tessaron Green Ball" and "Tessaron Green Grabber" filter DLL
// exposes and the codec calls, with the identifiers of green_filters.h.
// Include after <windows.h>; green_filters.h (through platform/com.h) must come
// before the system headers, which define some of its names as macros.
#pragma once

#include <objbase.h>

#include <cstring>

#include "directshow/green_filters.h"

namespace tsr::directshow {

inline GUID toGuid(const com::Guid& g) {
  GUID out;
  static_assert(sizeof out == sizeof g, "GUID layout");
  std::memcpy(&out, &g, sizeof out);
  return out;
}

// The picture callback: the grabber calls it on the streaming thread with the
// decoded picture's bytes and the context given to setCallback.
using GreenPictureCallback = int(__cdecl*)(const BYTE* picture, void* context);

// IUnknown, then setFormat, then setFrame.  A null frame stops the delivery; a
// frame is copied, its length given by the FormatIndex last set.
struct ITessaronGreenSource : public ::IUnknown {
  virtual ::HRESULT STDMETHODCALLTYPE setFormat(int formatIndex, int reserved) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE setFrame(const BYTE* frame) = 0;
};

// IUnknown, then setCallback; a null callback removes it.
struct ITessaronGreenGrabber : public ::IUnknown {
  virtual ::HRESULT STDMETHODCALLTYPE setCallback(GreenPictureCallback callback, void* context) = 0;
};

}  // namespace tsr::directshow
