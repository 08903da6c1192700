// The plain 49-tap loop of skin smoothing, summed as the weighted mean it is, with weights made
// from the fixed spatial table and the range formula: the yardstick that the library's smoothing
// must stay within one level of, and must beat for speed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kro::test {

// The spatial weight by squared distance from the centre, as four-decimal constants, and the
// range factor of a luma difference d, in single precision.
inline float SpatialWeight(int squaredDistance) {
  switch (squaredDistance) {
    case 0:
      return 1.0f;
    case 1:
      return 0.8825f;
    case 2:
      return 0.7788f;
    case 4:
      return 0.6065f;
    case 5:
      return 0.5353f;
    case 8:
      return 0.3679f;
    case 9:
      return 0.3247f;
    case 10:
      return 0.2865f;
    case 13:
      return 0.1969f;
    case 18:
      return 0.1054f;
    default:
      return -1.0f;  // no such distance in a 7 x 7 window
  }
}
inline float RangeWeight(int d) {
  return static_cast<float>(std::exp(-static_cast<float>(d * d) / 800.0f));
}

class SkinReference {
 public:
  SkinReference() : mWeights(49 * 256) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        const float spatial = SpatialWeight((r - 3) * (r - 3) + (c - 3) * (c - 3));
        for (int d = 0; d < 256; ++d) mWeights[(r * 7 + c) * 256 + d] = RangeWeight(d) * spatial;
      }
    }
  }

  void Smooth(uint8_t* frame, int width, int height) const {
    if (width <= 6 || height <= 6) return;
    for (int y = 3; y < height - 3; ++y) {
      for (int x = 3; x < width - 3; ++x) {
        const int centre = frame[y * width + x];
        float sum = 0;
        float total = 0;
        for (int dy = -3; dy <= 3; ++dy) {
          for (int dx = -3; dx <= 3; ++dx) {
            const int neighbour = frame[(y + dy) * width + x + dx];
            const int d = std::abs(neighbour - centre);
            if (d > 50) continue;
            const float w = mWeights[((dy + 3) * 7 + dx + 3) * 256 + d];
            total += w;
            sum += static_cast<float>(neighbour) * w;
          }
        }
        frame[y * width + x] = static_cast<uint8_t>(static_cast<int>(sum / total));
      }
    }
  }

 private:
  std::vector<float> mWeights;
};

// A face-like test picture: smooth gradients with fine noise and a few hard edges.
inline std::vector<uint8_t> NoisyPicture(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  uint32_t seed = 99;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int level = 60 + x * 120 / width + y * 40 / height + static_cast<int>(seed >> 28) - 8;
      if ((x / 40 + y / 40) % 5 == 0) level += 70;  // edges stronger than 50
      frame[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(level < 0     ? 0
                                                                       : level > 255 ? 255
                                                                                     : level);
    }
  }
  return frame;
}

}  // namespace kro::test
