// Segment bit buffers: bit strings, most significant bit first in 32-bit words,
// that carry the leftover bits of a segment's blocks between the passes of the
// DV bit distribution (and collect the encoder's codes).
#include <cstring>

#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"

namespace tsr::dv {

namespace {
// Words of storage for a capacity: capacity / 8 + 10 bytes, rounded up to words,
// so that the word after the one holding any position up to the capacity exists.
int storageWords(int capacityBits) { return (capacityBits / 8 + 10 + 3) / 4; }

uint32_t topMask(int n) { return n >= 32 ? 0xFFFFFFFFu : (n <= 0 ? 0u : ~(0xFFFFFFFFu >> n)); }
}  // namespace

SegmentBitBuffers::SegmentBitBuffers() = default;

SegmentBitBuffers::~SegmentBitBuffers() {
  for (Buffer& b : b_) platform::release(b.words);
}

bool SegmentBitBuffers::allocateBuffer(int index, int capacityBits) {
  Buffer& b = b_[index];
  if (capacityBits < 0) capacityBits = 0;
  // A larger capacity than the storage was made for gets new storage.
  if (b.words && storageWords(capacityBits) > storageWords(b.capacity)) {
    platform::release(b.words);
    b.words = nullptr;
  }
  if (!b.words) {
    b.words = static_cast<uint32_t*>(platform::allocate(static_cast<size_t>(storageWords(capacityBits)) * 4));
    if (!b.words) {
      b.capacity = 0;
      return false;
    }
    std::memset(b.words, 0, static_cast<size_t>(storageWords(capacityBits)) * 4);
  }
  b.capacity = capacityBits;
  clearBuffer(index);
  return true;
}

bool SegmentBitBuffers::hasStorage(int index) const { return b_[index].words != nullptr; }

void SegmentBitBuffers::clearBuffer(int index) {
  Buffer& b = b_[index];
  // Storage past the write position is always zero (appends only OR bits in at
  // the write position), so clearing the words written so far clears it all.
  if (b.words) {
    int words = b.write / 32 + 2;
    if (words > storageWords(b.capacity)) words = storageWords(b.capacity);
    std::memset(b.words, 0, static_cast<size_t>(words) * 4);
  }
  b.write = 0;
  b.read = 0;
}

int SegmentBitBuffers::appendBits(int index, uint32_t v, int count) {
  Buffer& b = b_[index];
  if (count <= 0 || !b.words) return 0;
  if (count > 32) count = 32;
  // Never write past the capacity the storage was made for.
  if (count > b.capacity - b.write) count = b.capacity - b.write;
  if (count <= 0) return 0;
  const int p = b.write;
  const uint32_t m = topMask(count);
  const int shift = p & 31;
  b.words[p >> 5] |= (v >> shift) & (m >> shift);
  if (shift) b.words[(p >> 5) + 1] |= (v << (32 - shift)) & (m << (32 - shift));
  b.write = p + count;
  return count;
}

uint32_t SegmentBitBuffers::peekBits(int index, int count, int& available) const {
  available = 0;
  if (count < 1) return 0;
  if (count > 32) count = 32;
  if (index < 0) {
    uint32_t result = 0;
    int got = 0;
    for (int i = 0; i < 5 && got < count; ++i) {
      int n = 0;
      const uint32_t w = peekBits(i, count - got, n);
      if (n) {
        result |= w >> got;
        got += n;
      }
    }
    available = got;
    return result;
  }
  const Buffer& b = b_[index];
  if (!b.words) return 0;
  const int r = b.read;
  const int n = b.write - r < count ? b.write - r : count;
  if (n <= 0) return 0;
  const int shift = r & 31;
  uint32_t w = b.words[r >> 5] << shift;
  if (shift) w |= b.words[(r >> 5) + 1] >> (32 - shift);
  available = n;
  return w & topMask(n);
}

int SegmentBitBuffers::skipBits(int index, int count) {
  if (count <= 0) return 0;
  if (index < 0) {
    int left = count;
    for (int i = 0; i < 5 && left > 0; ++i) left = skipBits(i, left);
    return left;
  }
  Buffer& b = b_[index];
  const int unread = b.write - b.read;
  if (unread <= 0) return count;
  if (count <= unread) {
    b.read += count;
    return 0;
  }
  b.read = b.write;
  return count - unread;
}

int SegmentBitBuffers::unreadBits(int index) const {
  if (index < 0) {
    int n = 0;
    for (int i = 0; i < 5; ++i) n += b_[i].write - b_[i].read;
    return n;
  }
  return b_[index].write - b_[index].read;
}

int SegmentBitBuffers::writePosition(int index) const { return b_[index].write; }

}  // namespace tsr::dv
