// The plain 49-tap loop of skin smoothing, summed as the weighted mean it is: the yardstick that
// the library's smoothing must stay within one level of, and must beat for speed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/skin_smoothing.h"

namespace kro::test {

class SkinReference {
 public:
  SkinReference() : mWeights(49 * 256) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        for (int d = 0; d < 256; ++d)
          mWeights[(r * 7 + c) * 256 + d] = SkinSmoother::Weight(r, c, d);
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
