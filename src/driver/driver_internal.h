// Tessaron driver interface, internals shared by the files of driver/.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "tessaron/vfw.h"

namespace tsr::driver {

// ---- Live instances --------------------------------------------------------
// DRV_OPEN's records.  An identifier is looked up here before it is used as a
// CodecInstance, so an identifier the codec did not hand out is never followed.
common::CodecInstance* openInstance(intptr_t icopen);     // DRV_OPEN; 0 when refused
bool closeInstance(uintptr_t driverId);                   // DRV_CLOSE; false when not live
common::CodecInstance* liveInstance(uintptr_t driverId);  // nullptr when not live

// ---- Plain decompression messages in the extended record ------------------
// A temporary ICDECOMPRESSEX for one call; the host's records are not changed.
// The rectangles start at 0, 0 and span the output (its height as a magnitude)
// and the input (its height with its sign); both 0 for a missing header.
vfw::ICDECOMPRESSEX repackDecompress(uint32_t flags, vfw::BITMAPINFOHEADER* src, void* srcBits,
                                     vfw::BITMAPINFOHEADER* dst, void* dstBits);
// ICM_DECOMPRESS_QUERY and ICM_DECOMPRESS_BEGIN: lParam1 input header, lParam2 output header.
vfw::ICDECOMPRESSEX repackDecompressHeaders(intptr_t lParam1, intptr_t lParam2);

// ---- Information, about and state messages --------------------------------
intptr_t getInfo(intptr_t icinfo, intptr_t size);
intptr_t about(intptr_t ownerWindow);
intptr_t configure(intptr_t ownerWindow);
intptr_t getState(intptr_t buffer, intptr_t size);
intptr_t setState(intptr_t state, intptr_t size);
intptr_t getDefaultQuality(intptr_t value);

// The leading number of a state text ICM_SETSTATE applies, besides the version 4
// that ICM_GETSTATE writes: the codec's FourCC as a little-endian number.
inline constexpr int64_t kStateTagFourcc = 1314018132;  // 'T' 'S' 'R' 'N'

// The state's size in bytes, and ICINFO's.
inline constexpr int kStateBytes = 256;
inline constexpr int kInfoBytes = 568;

}  // namespace tsr::driver
