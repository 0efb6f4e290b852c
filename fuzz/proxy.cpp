// Fuzz target: a compressed proxy picture as a host's file may carry it.
// Decoding never reads past the record or writes past the target, and a proxy
// that decodes scales into outputs of every form without leaving them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picture/proxy_scaler.h"
#include "record/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the fuzzer's bytes, so that a read past them is caught.
  std::vector<uint8_t> record(data, data + size);
  // Smaller than the codec's FrameBuffer so that the size checks matter.
  static std::vector<uint8_t> target(96 * 1024);
  if (!tsr::record::decodeProxy(target.data(), target.size(), record.data(), record.size())) return 0;
  const int width = int16_t(record[8] | record[9] << 8), height = int16_t(record[10] | record[11] << 8);
  struct Out {
    int w, h, bits;
  } outs[] = {{3, 2, 24}, {321, 181, 32}, {97, -55, 24}, {720, 8, 32}, {17, 9, 16}};
  for (const Out& o : outs) {
    const size_t pitch = o.bits == 24 ? (size_t(o.w) * 3 + 3) & ~size_t(3) : size_t(o.w) * (o.bits / 8);
    std::vector<uint8_t> out(pitch * size_t(o.h < 0 ? -o.h : o.h));
    tsr::picture::proxyScaler(out.data(), target.data(), o.w, o.h, width, height, o.bits, 3, (size & 1) != 0,
                              (size & 2) != 0);
  }
  return 0;
}
