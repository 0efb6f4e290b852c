// Tessaron proxy pictures: decoding the compressed ProxyPicture of a
// ReferenceRecord (the encoder's side is compress/proxy_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::record {

// Decodes the compressed ProxyPicture at the start of record into target as a
// 24-bit picture (B, G, R; first row in memory = bottom row; pitch = width * 3
// rounded up to a multiple of 4).  false for a malformed proxy: geometry that
// would decode past targetBytes, coded data reaching past recordBytes, a
// quantiser index above 10 or a chunk longer than 12 bytes.
//
// The first call initialises the codec tables; *oldProcessor (when given) is
// set when that found the processor lacking MMX, SSE or SSE2, for the frame's
// handler to warn.
bool decodeProxy(uint8_t* target, size_t targetBytes, const uint8_t* record, size_t recordBytes,
                 bool* oldProcessor = nullptr);

}  // namespace tsr::record
