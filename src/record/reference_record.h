// Tessaron ReferenceRecord layout, shared by the writer (compressor) and the
// reader (decompressor): a proxy part of S bytes followed by a 264-byte tail
// holding the masked frame offset, the referenced file's path and six trailer bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsr::record {

constexpr int kTailBytes = 264;
constexpr int kPathFieldBytes = 250;
constexpr int kProxyHeaderBytes = 16;
constexpr uint32_t kMaskConstant = 0x6B1D47E3u;  // shared by writer and reader
constexpr size_t kMaskWordOffset = 1960;          // record bytes 1960..1967 seed the mask

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The OffsetMask of a record (its bytes 1960..1967 must exist).
inline uint64_t offsetMask(const uint8_t* record) {
  uint64_t m0 = le32(record + kMaskWordOffset) ^ kMaskConstant;
  uint64_t m1 = le32(record + kMaskWordOffset + 4) ^ kMaskConstant;
  return (m1 << 32) | m0;
}

// True when the first three bytes mark a ReferenceRecord (equal, 1..31).
inline bool isReferenceRecord(const uint8_t* b) { return b[0] == b[1] && b[1] == b[2] && b[0] >= 1 && b[0] <= 31; }
inline int recordFormatIndex(const uint8_t* b) { return b[0] & 0x0F; }
inline bool hasCompressedProxy(const uint8_t* b) { return (b[0] & 0x10) != 0; }

// ---- Reader ----------------------------------------------------------------
// A record as the decompressor sees it, checked against the bytes the host gave.
struct RecordView {
  int formatIndex = 0;       // 1..4
  bool compressed = false;   // ProxyHeader and coded blocks, else a raw 24-bit proxy
  int proxyWidth = 0;        // pixels of the proxy picture
  int proxyHeight = 0;
  size_t proxyBytes = 0;     // S: the RecordTail starts here
};

enum class RecordCheck {
  Ok,
  BadFormat,  // FormatIndex outside 1..4, proxy part or tail past the record's bytes
};

// Parses the proxy part (needs the tail only when withTail).
RecordCheck parseRecord(const uint8_t* record, size_t recordBytes, bool withTail, RecordView& view);

// The RecordTail of a parsed record (the record must hold S + kTailBytes bytes).
struct TailView {
  uint64_t offset = 0;       // unmasked byte offset of the frame in the referenced file
  const char* path = nullptr;  // inside the record's path field
  size_t pathLength = 0;
  bool pathTerminated = false;  // a zero byte ends the path inside its field
};
TailView readTail(const uint8_t* record, size_t recordBytes, const RecordView& view);

}  // namespace tsr::record
