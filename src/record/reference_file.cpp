// Tessaron reference files: creation, frame appends and completion.
#include "record/reference_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace tsr::record {

const uint8_t kDescriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                    0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
const uint8_t kEssenceKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};

namespace {
constexpr DescriptorItem kItemsAtLoad[kDescriptorItems] = {
    {0x3002, 0, 100},      // container duration
    {0x3001, 24000, 1001}, // sample rate
    {0x3203, 1280, 0},     // stored width
    {0x3202, 720, 0},      // stored height
    {0x320E, 16, 9},       // aspect ratio
};
DescriptorItem gItems[kDescriptorItems] = {kItemsAtLoad[0], kItemsAtLoad[1], kItemsAtLoad[2], kItemsAtLoad[3],
                                           kItemsAtLoad[4]};
// Renders of several instances start and end at the same time: each header is
// formatted from the table under this lock, so a file gets its own duration.
std::mutex gItemsLock;

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

bool writeAt(int fd, int64_t offset, const uint8_t* bytes, int64_t n) {
  return platform::fileSeek(fd, offset) == offset && platform::fileWrite(fd, bytes, n) == n;
}
}  // namespace

DescriptorItem* descriptorItems() { return gItems; }
void resetDescriptorItems() {
  std::lock_guard<std::mutex> g(gItemsLock);
  for (int i = 0; i < kDescriptorItems; ++i) gItems[i] = kItemsAtLoad[i];
}

void formatBerLength(uint8_t* out, uint64_t length) {
  out[0] = 0x88;
  for (int i = 0; i < 8; ++i) out[1 + i] = uint8_t(length >> (56 - 8 * i));
}

void formatItems(uint8_t* out, const DescriptorItem* items) {
  for (int i = 0; i < kDescriptorItems; ++i) {
    uint8_t* p = out + 12 * i;
    putBe16(p, items[i].tag);
    putBe16(p + 2, 8);
    putBe32(p + 4, items[i].first);
    putBe32(p + 8, items[i].second);
  }
}

void formatHeader(uint8_t* out, const DescriptorItem* items, uint64_t essenceLength) {
  std::memcpy(out, kDescriptorKey, 16);
  formatBerLength(out + 16, kItemsBytes);
  formatItems(out + kItemsOffset, items);
  std::memcpy(out + kEssenceKeyOffset, kEssenceKey, 16);
  formatBerLength(out + kEssenceLengthOffset, essenceLength);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  const char sep = platform::pathSeparator();
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == sep || last == '/') return folder + name;
  return folder + sep + name;
}

Created create(const std::string& outputFolder, int64_t seconds) {
  Created r;
  if (outputFolder.empty() || !platform::isDirectory(outputFolder)) {
    r.error = CreateError::kFolderMissing;
    return r;
  }
  const std::string sub = joinPath(outputFolder, "tsrn");
  auto fileName = [&](int64_t n) {
    char name[40];
    std::snprintf(name, sizeof name, "File%lld.tsrn", static_cast<long long>(n));
    return joinPath(sub, name);
  };
  // Refuse before creating anything when the path cannot be carried by a record.
  if (fileName(seconds).size() > kMaxPathLength) {
    r.error = CreateError::kPathTooLong;
    r.path = fileName(seconds);
    return r;
  }
  const bool madeSub = !platform::isDirectory(sub);
  if (madeSub && !platform::makeDirectory(sub)) {
    r.error = CreateError::kSubFolder;
    r.path = sub;
    return r;
  }
  // A start that fails takes back what it made: no empty file, and no sub-folder
  // of its own making (only while nothing else is in it).
  auto fail = [&](CreateError error, const std::string& path) {
    if (madeSub) platform::removeEmptyDirectory(sub);
    r.error = error;
    r.path = path;
    return r;
  };
  // Two renders in the same second: take the next free number.
  constexpr int kAttempts = 1000;
  for (int i = 0; i < kAttempts; ++i) {
    std::string path = fileName(seconds + i);
    if (path.size() > kMaxPathLength) return fail(CreateError::kPathTooLong, path);
    int fd = platform::fileOpen(path, platform::kRead | platform::kWrite | platform::kCreate |
                                          platform::kExclusive);
    if (fd < 0) {
      if (platform::isRegularFile(path) || platform::isDirectory(path)) continue;  // name taken
      return fail(CreateError::kFile, path);
    }
    uint8_t header[kHeaderBytes];
    {
      std::lock_guard<std::mutex> g(gItemsLock);
      formatHeader(header, gItems, 0);
    }
    if (platform::fileWrite(fd, header, kHeaderBytes) != kHeaderBytes) {
      platform::fileClose(fd);
      platform::removeFile(path);  // this start created it (the open was exclusive)
      return fail(CreateError::kHeader, path);
    }
    r.fd = fd;
    r.path = path;
    return r;
  }
  return fail(CreateError::kFile, fileName(seconds));
}

bool appendFrame(int fd, const uint8_t* frame, int64_t bytes, int64_t& offset) {
  offset = platform::fileSize(fd);
  if (offset < kFramesOffset || platform::fileSeek(fd, offset) != offset) return false;
  if (platform::fileWrite(fd, frame, bytes) == bytes) return true;
  // Nothing of a frame that did not go out whole may stay behind it.
  platform::fileTruncate(fd, offset);
  platform::fileSeek(fd, offset);
  return false;
}

bool recordFrames(int fd, int frames, uint64_t essenceBytes) {
  DescriptorItem items[kDescriptorItems];
  {
    std::lock_guard<std::mutex> g(gItemsLock);
    std::memcpy(items, gItems, sizeof items);
  }
  items[0].first = 0;
  items[0].second = uint32_t(frames);
  uint8_t header[kHeaderBytes];
  formatHeader(header, items, essenceBytes);
  return writeAt(fd, kItemsOffset, header + kItemsOffset, kHeaderBytes - kItemsOffset);
}

bool complete(int fd, int frames, uint64_t essenceBytes) {
  uint8_t ber[9];
  formatBerLength(ber, essenceBytes);
  bool ok = writeAt(fd, kEssenceLengthOffset, ber, 9);
  uint8_t items[kItemsBytes];
  {
    std::lock_guard<std::mutex> g(gItemsLock);
    gItems[0].first = 0;
    gItems[0].second = uint32_t(frames);
    formatItems(items, gItems);
  }
  ok = writeAt(fd, kItemsOffset, items, kItemsBytes) && ok;
  platform::fileClose(fd);
  return ok;
}

}  // namespace tsr::record
