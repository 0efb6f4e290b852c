// Tessaron ReferenceRecord reader: the proxy part's size, the RecordTail's
// masked offset and path, and the fetch of the referenced frame.
//
// Every field is checked against the bytes the host handed in, so a damaged
// record is refused instead of read past.
#include "decompress/reference_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "record/reference_record.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr {
namespace record {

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

}  // namespace record

namespace {

// Error texts by the kind of file the path names; the reference-file text wins.
std::string byExtension(const std::string& path, const char* mxfText, const char* tsrnText) {
  std::string message;
  if (path.find(".MXF") != std::string::npos || path.find(".mxf") != std::string::npos) message = mxfText;
  if (path.find(".tsrn") != std::string::npos) message = tsrnText;
  return message;
}

FetchResult failure(std::string message, std::string hint) {
  FetchResult r;
  r.message = std::move(message);
  r.hint = std::move(hint);
  return r;
}

void setDecodePath(CodecInstance* inst, const std::string& path) {
  std::memset(inst->decodePath, 0, sizeof inst->decodePath);
  std::memcpy(inst->decodePath, path.data(), std::min(path.size(), sizeof inst->decodePath - 1));
}

}  // namespace

void closeDecodeFile(CodecInstance* inst) {
  if (inst->decodeFile >= 0) platform::fileClose(inst->decodeFile);
  inst->decodeFile = -1;
  inst->decodePath[0] = '\0';
}

FetchResult fetchReferencedFrame(CodecInstance* inst, const std::string& path, uint64_t offset,
                                 uint8_t* frameBuffer, int frameBytes) {
  if (path != inst->decodePath) {
    if (inst->decodeFile >= 0) platform::fileClose(inst->decodeFile);
    inst->decodeFile = -1;
    // Only a regular file is opened, and only for reading.
    const int fd = platform::isRegularFile(path) ? platform::fileOpen(path, platform::kRead) : -1;
    if (fd < 0) {
      inst->decodePath[0] = '\0';
      return failure(byExtension(path, "Could not open MXF file", "Could not open .tsrn (tessaron) file"),
                     "File moved or deleted?");
    }
    inst->decodeFile = fd;
    setDecodePath(inst, path);
  }
  if (inst->decodeFile < 0) {
    inst->decodePath[0] = '\0';
    return failure(byExtension(path, "Could not open MXF file", "Could not open .tsrn (tessaron) file"),
                   "File corrupted or AVI rendered in Tessaron Red?");
  }
  if (offset > uint64_t(INT64_MAX) || platform::fileSeek(inst->decodeFile, int64_t(offset)) < 0) {
    closeDecodeFile(inst);
    return failure(
        byExtension(path, "Could not index into MXF file", "Could not index into .tsrn (tessaron) file"),
        "File corrupted?");
  }
  if (platform::fileRead(inst->decodeFile, frameBuffer, frameBytes) < frameBytes) {
    closeDecodeFile(inst);
    return failure(byExtension(path, "Could not read data from MXF file",
                               "Could not read data from .tsrn (tessaron) file"),
                   "");
  }
  FetchResult r;
  r.ok = true;
  return r;
}

}  // namespace tsr
