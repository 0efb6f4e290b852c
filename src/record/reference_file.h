// Tessaron reference files: the .tsrn file of one render, written in the
// sub-folder "tsrn" of the output folder.  KLV layout (big-endian):
//   0   16  key of the CDCI picture essence descriptor (local set)
//   16   9  BER length 0x88 + 8 bytes = 60
//   25  60  five descriptor items (2-byte tag, 2-byte length 8, two 4-byte words)
//   85  16  key of the essence item
//   101  9  BER length 0x88 + 8 bytes = bytes of the frames appended so far
//   110 ..  the compressed frames, back to back
#pragma once

#include <cstdint>
#include <string>

namespace tsr::record {

constexpr int64_t kItemsOffset = 25;
constexpr int64_t kEssenceKeyOffset = 85;
constexpr int64_t kEssenceLengthOffset = 101;
constexpr int64_t kFramesOffset = 110;
constexpr int kHeaderBytes = 110;
constexpr int kDescriptorItems = 5;
constexpr int kItemsBytes = kDescriptorItems * 12;
// A ReferenceRecord carries the path in a 250-byte field with its terminating zero.
constexpr size_t kMaxPathLength = 249;

extern const uint8_t kDescriptorKey[16];
extern const uint8_t kEssenceKey[16];

struct DescriptorItem {
  uint16_t tag;
  uint32_t first;
  uint32_t second;
};
// The process-wide item table the files are written from; item 0 is the
// container duration, updated to {0, frames} when a render ends.
DescriptorItem* descriptorItems();
void resetDescriptorItems();  // the values at load (duration {0, 100})

void formatBerLength(uint8_t* out9, uint64_t length);
void formatItems(uint8_t* out60, const DescriptorItem* items);
void formatHeader(uint8_t* out110, const DescriptorItem* items, uint64_t essenceLength);

// Joins a folder and a name with the platform separator, without doubling one
// the folder already ends with.
std::string joinPath(const std::string& folder, const std::string& name);

enum class CreateError { kNone, kFolderMissing, kPathTooLong, kSubFolder, kFile, kHeader };
struct Created {
  int fd = -1;
  std::string path;
  CreateError error = CreateError::kNone;
};
// Creates a new reference file "File<seconds>.tsrn" (the next free number when
// the name is taken) in <outputFolder>/tsrn, creating the sub-folder when
// needed, and writes its header.  The current directory is not touched.
Created create(const std::string& outputFolder, int64_t seconds);

// Appends one frame at the end of the file; offset receives its start.  On a
// failed or short write the file is cut back to that offset and false is returned.
bool appendFrame(int fd, const uint8_t* frame, int64_t bytes, int64_t& offset);

// Makes the header say what the file holds after each frame (essence length,
// and a duration item of {0, frames}), so that the file of a render that never
// ends tells its frames.  One positioned write from the items to the essence
// length; the process-wide table is not changed.  false when the write failed.
bool recordFrames(int fd, int frames, uint64_t essenceBytes);

// Completes the header (essence length, duration {0, frames} into the
// process-wide table and the items rewritten) and closes the file.  false when
// a write failed; the file is closed either way.
bool complete(int fd, int frames, uint64_t essenceBytes);

}  // namespace tsr::record
