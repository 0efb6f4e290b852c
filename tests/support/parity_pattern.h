// The picture the Windows parity test renders on both systems: a pattern from
// the pixel position, 24-bit rows of w pixels, h rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsrtest {
inline std::vector<uint8_t> parityPicture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &p[(size_t(y) * w + x) * 3];
      d[0] = uint8_t((x * 255) / (w - 1));
      d[1] = uint8_t((y * 255) / (h - 1));
      d[2] = uint8_t(((x / 64 + y / 64) & 1) ? 200 : 40);
    }
  return p;
}
}  // namespace tsrtest
