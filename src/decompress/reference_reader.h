// Tessaron reference reading: one compressed frame fetched from the .tsrn or
// MXF file a ReferenceRecord names, through the instance's open file.
#pragma once

#include <cstdint>
#include <string>

namespace tsr::common {
struct CodecInstance;
}

namespace tsr::decompress {

struct FetchResult {
  bool ok = false;
  std::string message;  // error screen lines when !ok
  std::string hint;
};

// Reuses the instance's decodeFile when `path` is its decodePath, else opens
// `path` read-only (regular files only); seeks to `offset` and reads
// frameBytes bytes into frameBuffer.  Index and read failures close the file.
FetchResult fetchReferencedFrame(common::CodecInstance* inst, const std::string& path, uint64_t offset,
                                 uint8_t* frameBuffer, int frameBytes);

// Closes the instance's decodeFile (if open) and empties decodePath.
void closeDecodeFile(common::CodecInstance* inst);

}  // namespace tsr::decompress
