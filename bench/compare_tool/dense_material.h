// Dense material for the benchmarks: pictures that code like real footage.
//
// A procedural scene (a fractal luminance field with 1/f-like detail down to
// a few pixels, low-resolution colour, a few hundred hard-edged shapes, some
// of them striped or checked at 2-6 pixel periods) is panned across the frame
// by a whole number of pixels per frame, and every frame gets fresh sensor-like
// grain (a component shared by the three channels and a smaller one of each).
// At 100 Mbit/s such frames fill every segment, so the coefficient decoder
// sees long blocks and the encoder coarse quantisers, as with camera footage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dense {

// A panned scene of `frames` pictures of w x h.
class Scene {
 public:
  Scene(int w, int h, int frames);

  int width() const { return w_; }
  int height() const { return h_; }

  // Picture k as 24-bit B, G, R rows, top-down (bottomUp false) or bottom-up,
  // with rows `pitch` bytes apart (at least 3 w); `out` holds h rows.
  void picture(int k, uint8_t* out, size_t pitch, bool bottomUp) const;

 private:
  int w_, h_, texW_, texH_;
  std::vector<uint8_t> texture_;  // B, G, R of texW_ x texH_
};

}  // namespace dense
