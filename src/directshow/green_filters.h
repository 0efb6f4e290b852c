// Identifiers and private interfaces of the filters the Green level builds its
// graph from: the "Tessaron Green Ball" source, the "Tessaron Green Grabber" and
// the outside DVCPRO HD decoder.  Shared by the codec and the filter plug-ins.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace tsr::directshow {

using com::Guid;
using com::HRESULT;

inline constexpr Guid CLSID_TessaronGreenBall = {0x7a1c5e20, 0x3b9d, 0x4f61, {0x9e, 0x2a, 0x51, 0x0d, 0x6c, 0x83, 0x47, 0xb1}};
inline constexpr Guid CLSID_TessaronGreenGrabber = {0x7a1c5e21, 0x3b9d, 0x4f61, {0x9e, 0x2a, 0x51, 0x0d, 0x6c, 0x83, 0x47, 0xb1}};
inline constexpr Guid IID_ISourceControl = {0x7a1c5e30, 0x3b9d, 0x4f61, {0x9e, 0x2a, 0x51, 0x0d, 0x6c, 0x83, 0x47, 0xb1}};
inline constexpr Guid IID_IGrabberControl = {0x7a1c5e31, 0x3b9d, 0x4f61, {0x9e, 0x2a, 0x51, 0x0d, 0x6c, 0x83, 0x47, 0xb1}};
// The Panasonic DVCPRO-HD Decoder filter.
inline constexpr Guid CLSID_DvcproHdDecoder = {0xf7d866a0, 0x92ce, 0x46cd, {0xa5, 0xe9, 0x74, 0xc8, 0x45, 0x20, 0x2f, 0x03}};

// The source delivers the frame last set, one sample at a time, each only after
// the previous one has passed the grabber.  A null frame stops the delivery.
struct ISourceControl : com::IUnknown {
  virtual HRESULT setFormat(int formatIndex, int reserved) = 0;
  virtual HRESULT setFrame(const uint8_t* frame) = 0;
};

using GrabberCallback = int (*)(const uint8_t* picture, void* context);

// The grabber calls the callback with every picture before passing it on.
struct IGrabberControl : com::IUnknown {
  virtual HRESULT setCallback(GrabberCallback callback, void* context) = 0;
};

}  // namespace tsr::directshow
