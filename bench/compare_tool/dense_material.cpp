#include "dense_material.h"

#include <algorithm>
#include <cmath>

namespace dense {
namespace {

// Pan per frame, in pixels: not a multiple of the 8-pixel block, so the
// blocks' contents change from frame to frame as with a moving camera.
constexpr int kPanX = 7, kPanY = 3;

struct Random {
  uint64_t s;
  explicit Random(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double signedUnit() { return 2.0 * uniform() - 1.0; }                           // [-1, 1)
};

// Smoothly interpolated random values on a lattice of `period` pixels: one
// octave of value noise over a texW x texH field, in [-1, 1].
void addOctave(std::vector<float>& field, int texW, int texH, int period, float amplitude, uint64_t seed) {
  const int gw = texW / period + 2, gh = texH / period + 2;
  std::vector<float> lattice(size_t(gw) * gh);
  Random r(seed);
  for (float& v : lattice) v = float(r.signedUnit());
  std::vector<float> weight(static_cast<size_t>(period));
  for (int i = 0; i < period; ++i) {
    const float t = float(i) / float(period);
    weight[size_t(i)] = t * t * (3 - 2 * t);
  }
  for (int y = 0; y < texH; ++y) {
    const int gy = y / period;
    const float wy = weight[size_t(y % period)];
    const float* row0 = &lattice[size_t(gy) * gw];
    const float* row1 = row0 + gw;
    float* out = &field[size_t(y) * texW];
    for (int x = 0; x < texW; ++x) {
      const int gx = x / period;
      const float wx = weight[size_t(x % period)];
      const float top = row0[gx] + (row0[gx + 1] - row0[gx]) * wx;
      const float bottom = row1[gx] + (row1[gx + 1] - row1[gx]) * wx;
      out[x] += amplitude * (top + (bottom - top) * wy);
    }
  }
}

uint8_t clampByte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Scene::Scene(int w, int h, int frames)
    : w_(w), h_(h), texW_(w + kPanX * frames + 8), texH_(h + kPanY * frames + 8) {
  const size_t n = size_t(texW_) * texH_;
  // Luminance: octaves from 256 pixels down to 2, the fine ones strong enough
  // that most blocks keep high-frequency energy (foliage, fabric, gravel).
  std::vector<float> luma(n, 128.0f), cb(n, 0.0f), cr(n, 0.0f);
  const struct {
    int period;
    float amplitude;
  } lumaOctaves[] = {{256, 42}, {128, 30}, {64, 22}, {32, 16}, {16, 13}, {8, 11}, {4, 9}, {2, 7}};
  uint64_t seed = 1;
  for (const auto& o : lumaOctaves) addOctave(luma, texW_, texH_, o.period, o.amplitude, seed++);
  // Colour varies slowly, as in photographs.
  for (int period : {256, 128, 64, 32}) {
    const float a = float(period) / 10.0f;
    addOctave(cb, texW_, texH_, period, a, seed++);
    addOctave(cr, texW_, texH_, period, a, seed++);
  }

  // Hard-edged shapes over the field: discs and rotated rectangles, filled
  // with a flat colour that keeps the field's detail, or with stripes or a
  // checker of a few pixels' period.
  Random r(99);
  const int shapes = int(double(n) / 7000.0);
  for (int s = 0; s < shapes; ++s) {
    const float cx = float(r.uniform() * texW_), cy = float(r.uniform() * texH_);
    const float radius = float(8.0 * std::pow(20.0, r.uniform()));  // 8 .. 160
    const float aspect = float(0.3 + 0.7 * r.uniform());
    const float angle = float(r.uniform() * 3.14159265);
    const bool disc = r.uniform() < 0.5;
    const int fill = int(r.uniform() * 3);  // 0 flat, 1 stripes, 2 checker
    const float y0 = float(30 + 200 * r.uniform()), y1 = float(30 + 200 * r.uniform());
    const float u = float(40 * r.signedUnit()), v = float(40 * r.signedUnit());
    const float period = float(2 + int(r.uniform() * 5));
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float reach = disc ? radius : radius * 1.4143f;  // a rectangle's corners lie further out
    const int x0 = std::max(0, int(cx - reach)), x1 = std::min(texW_ - 1, int(cx + reach));
    const int ya = std::max(0, int(cy - reach)), yb = std::min(texH_ - 1, int(cy + reach));
    for (int y = ya; y <= yb; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float dx = float(x) - cx, dy = float(y) - cy;
        const float along = dx * ca + dy * sa, across = (-dx * sa + dy * ca) / aspect;
        const bool inside = disc ? along * along + across * across <= radius * radius
                                 : std::fabs(along) <= radius && std::fabs(across) <= radius;
        if (!inside) continue;
        const size_t i = size_t(y) * texW_ + x;
        float level;
        if (fill == 0) {
          level = y0 + 0.6f * (luma[i] - 128.0f);
        } else if (fill == 1) {
          level = std::fmod(std::fabs(along), period) < period / 2 ? y0 : y1;
        } else {
          const int cell = int(std::floor(float(x) / period)) + int(std::floor(float(y) / period));
          level = (cell & 1) ? y0 : y1;
        }
        luma[i] = level;
        cb[i] = u;
        cr[i] = v;
      }
  }

  texture_.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const float l = luma[i], b = cb[i], c = cr[i];
    texture_[3 * i + 0] = clampByte(l + 1.772f * b);
    texture_[3 * i + 1] = clampByte(l - 0.344f * b - 0.714f * c);
    texture_[3 * i + 2] = clampByte(l + 1.402f * c);
  }
}

void Scene::picture(int k, uint8_t* out, size_t pitch, bool bottomUp) const {
  const int ox = kPanX * k + 4, oy = kPanY * k + 4;
  // Grain: a triangular-distributed part shared by the channels (standard
  // deviation about 5 levels) and one of each channel (about 2.5 levels).
  Random r(1000 + uint64_t(k));
  for (int y = 0; y < h_; ++y) {
    const uint8_t* src = &texture_[(size_t(oy + y) * texW_ + ox) * 3];
    uint8_t* dst = out + size_t(bottomUp ? h_ - 1 - y : y) * pitch;
    for (int x = 0; x < w_; ++x) {
      const uint64_t bits = r.next();
      const int shared = int(bits & 255) + int((bits >> 8) & 255) - 255;  // -255 .. 255
      for (int c = 0; c < 3; ++c) {
        const int own = int((bits >> (16 + 16 * c)) & 255) + int((bits >> (24 + 16 * c)) & 255) - 255;
        const int v = src[3 * x + c] + (shared * 12 + own * 6) / 256;
        dst[3 * x + c] = uint8_t(std::clamp(v, 0, 255));
      }
    }
  }
}

}  // namespace dense
