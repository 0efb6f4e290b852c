// Tessaron reference reading: the fetch of the frame a ReferenceRecord names
// from the instance's open file.
#include "decompress/reference_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "platform/platform.h"

namespace tsr::decompress {
namespace {

// Error texts by the kind of file the path names; the reference-file text wins.
std::string byExtension(const std::string& path, const char* mxfText, const char* tsrnText) {
  std::string message;
  // The match is case-sensitive and looks anywhere in the path; a name with neither extension,
  // such as "clip.Mxf", gives an empty message.
  if (path.find(".MXF") != std::string::npos || path.find(".mxf") != std::string::npos) message = mxfText;
  if (path.find(".tsrn") != std::string::npos) message = tsrnText;
  return message;
}

FetchResult failure(std::string message, std::string hint) {
  // ok keeps its default of false, which is what marks the result as an error.
  FetchResult r;
  r.message = std::move(message);
  r.hint = std::move(hint);
  return r;
}

void setDecodePath(common::CodecInstance* inst, const std::string& path) {
  // Zero filling plus the size - 1 limit keeps the text terminated. A path cut short here never
  // equals the full one, so each fetch of it opens the file again.
  std::memset(inst->decodePath, 0, sizeof inst->decodePath);
  std::memcpy(inst->decodePath, path.data(), std::min(path.size(), sizeof inst->decodePath - 1));
}

}  // namespace

void closeDecodeFile(common::CodecInstance* inst) {
  if (inst->decodeFile >= 0) platform::fileClose(inst->decodeFile);
  // -1 means no open file, since 0 counts as a valid descriptor.
  inst->decodeFile = -1;
  inst->decodePath[0] = '\0';
}

FetchResult fetchReferencedFrame(common::CodecInstance* inst, const std::string& path, uint64_t offset,
                                 uint8_t* frameBuffer, int frameBytes) {
  if (path != inst->decodePath) {
    if (inst->decodeFile >= 0) platform::fileClose(inst->decodeFile);
    // Cleared before the open, so a failure can't leave a closed descriptor behind for later
    // calls.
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
  // Reached when the path matches but nothing is open, as with an empty path after
  // closeDecodeFile.
  if (inst->decodeFile < 0) {
    inst->decodePath[0] = '\0';
    return failure(byExtension(path, "Could not open MXF file", "Could not open .tsrn (tessaron) file"),
                   "File corrupted or AVI rendered in Tessaron Red?");
  }
  // The range test comes first because a larger offset would turn negative in the cast.
  if (offset > uint64_t(INT64_MAX) || platform::fileSeek(inst->decodeFile, int64_t(offset)) < 0) {
    closeDecodeFile(inst);
    return failure(
        byExtension(path, "Could not index into MXF file", "Could not index into .tsrn (tessaron) file"),
        "File corrupted?");
  }
  // A short read fails as well, and frameBuffer may then hold part of a frame.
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

}  // namespace tsr::decompress
