// Tessaron ReferenceRecord reader: the proxy part's size, the RecordTail's
// masked offset and path.
//
// Every field is checked against the bytes the host handed in, so a damaged
// record is refused instead of read past.
#include "record/reference_record.h"

#include <cstring>

#include "dvcprohd/dvcprohd.h"

namespace tsr::record {

RecordCheck parseRecord(const uint8_t* record, size_t recordBytes, bool withTail, RecordView& view) {
  view = RecordView();
  if (!record || recordBytes < 3 || !isReferenceRecord(record)) return RecordCheck::BadFormat;
  view.formatIndex = recordFormatIndex(record);
  if (!dv::isValidFormat(view.formatIndex)) return RecordCheck::BadFormat;
  view.compressed = hasCompressedProxy(record);
  if (view.compressed) {
    if (recordBytes < size_t(kProxyHeaderBytes)) return RecordCheck::BadFormat;
    view.proxyWidth = int16_t(uint16_t(record[8] | (record[9] << 8)));
    view.proxyHeight = int16_t(uint16_t(record[10] | (record[11] << 8)));
    const int32_t size = int32_t(le32(record + 12));
    if (size < kProxyHeaderBytes) return RecordCheck::BadFormat;
    view.proxyBytes = size_t(size);
  } else {
    const dv::FormatRow& row = dv::FormatTable[view.formatIndex];
    view.proxyWidth = row.proxyWidth;
    view.proxyHeight = row.proxyHeight;
    view.proxyBytes = size_t(row.proxyWidth) * size_t(row.proxyHeight) * 3;
  }
  if (view.proxyBytes > recordBytes) return RecordCheck::BadFormat;
  if (withTail) {
    if (recordBytes - view.proxyBytes < size_t(kTailBytes)) return RecordCheck::BadFormat;
    if (recordBytes < kMaskWordOffset + 8) return RecordCheck::BadFormat;  // the mask's own bytes
  }
  return RecordCheck::Ok;
}

TailView readTail(const uint8_t* record, size_t recordBytes, const RecordView& view) {
  TailView t;
  const uint8_t* tail = record + view.proxyBytes;
  const uint64_t masked = uint64_t(le32(tail)) | (uint64_t(le32(tail + 4)) << 32);
  t.offset = masked ^ offsetMask(record);
  t.path = reinterpret_cast<const char*>(tail + 8);
  const void* end = std::memchr(t.path, 0, kPathFieldBytes);
  t.pathTerminated = end != nullptr;
  t.pathLength = end ? size_t(static_cast<const char*>(end) - t.path) : size_t(kPathFieldBytes);
  return t;
}

}  // namespace tsr::record
