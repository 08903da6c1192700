#include "image/skin_smoothing.h"

#include <algorithm>
#include <cmath>

namespace kro {
namespace {

constexpr int kDifferences = 511;  // -255 .. 255
constexpr int kZero = 255;         // index of difference 0
constexpr int kWindow = SkinSmoother::kTaps * SkinSmoother::kTaps;
constexpr int kChunk = 256;  // columns whose row sums live on the stack at once

// exp(-distance^2 / 8) to four decimals, by squared distance from the centre.
float SpatialWeight(int squaredDistance) {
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
    default:
      return 0.1054f;  // 18, the window's corners
  }
}

}  // namespace

float SkinSmoother::Weight(int row, int column, int difference) {
  const int dy = row - kRadius;
  const int dx = column - kRadius;
  // The range factor is exp of a single-precision quotient, evaluated in double.
  const float quotient = -(difference * difference) / 800.0f;
  const float range = static_cast<float>(std::exp(static_cast<double>(quotient)));
  return range * SpatialWeight(dy * dy + dx * dx);
}

bool SkinSmoother::Switch(bool on) {
  if (on == mOn) return on == HasTables();
  mOn = on;
  if (!on) {
    mTables.Free();
    return true;
  }
  if (HasTables()) return true;
  if (!mTables.Resize(sizeof(float) * kWindow * kDifferences * 2)) {
    mOn = false;
    return false;
  }
  auto* tables = reinterpret_cast<float*>(mTables.Data());
  for (int r = 0; r < kTaps; ++r) {
    for (int c = 0; c < kTaps; ++c) {
      float* weights = tables + (r * kTaps + c) * kDifferences;
      float* weighted = weights + kWindow * kDifferences;
      for (int s = -kZero; s <= kZero; ++s) {
        const int d = std::abs(s);
        const float weight = d <= kMaxDifference ? Weight(r, c, d) : 0.0f;
        weights[s + kZero] = weight;
        weighted[s + kZero] = weight * static_cast<float>(s);
      }
    }
  }
  return true;
}

const float* SkinSmoother::WeightTable(int row, int column) const {
  return reinterpret_cast<const float*>(mTables.Data()) + (row * kTaps + column) * kDifferences +
         kZero;
}

const float* SkinSmoother::WeightedDifferenceTable(int row, int column) const {
  return WeightTable(row, column) + kWindow * kDifferences;
}

// Each pixel becomes centre + sum(weight x (neighbour - centre)) / sum(weight): the literal
// weighted mean, summed as differences so that a flat area keeps its level exactly. The six
// rows off the pixel's own are summed for a run of columns first (they do not depend on the
// pixels being written); the pixel's own row follows serially, left neighbours already written.
void SkinSmoother::Smooth(uint8_t* frame, int width, int height) const {
  if (!frame || !mOn || !HasTables() || width <= 2 * kRadius || height <= 2 * kRadius) return;
  float weightSums[kChunk];
  float differenceSums[kChunk];
  for (int y = kRadius; y < height - kRadius; ++y) {
    uint8_t* row = frame + static_cast<int64_t>(y) * width;
    for (int x0 = kRadius; x0 < width - kRadius; x0 += kChunk) {
      const int count = std::min(kChunk, width - kRadius - x0);
      const uint8_t* centre = row + x0;
      std::fill_n(weightSums, count, 0.0f);
      std::fill_n(differenceSums, count, 0.0f);
      for (int r = 0; r < kTaps; ++r) {
        if (r == kRadius) continue;
        const uint8_t* neighbours = centre + static_cast<int64_t>(r - kRadius) * width - kRadius;
        const float* w[kTaps];
        const float* wd[kTaps];
        for (int c = 0; c < kTaps; ++c) {
          w[c] = WeightTable(r, c);
          wd[c] = WeightedDifferenceTable(r, c);
        }
        for (int i = 0; i < count; ++i) {
          const int level = centre[i];
          float weight = 0;
          float difference = 0;
          for (int c = 0; c < kTaps; ++c) {
            const int s = neighbours[i + c] - level;
            weight += w[c][s];
            difference += wd[c][s];
          }
          weightSums[i] += weight;
          differenceSums[i] += difference;
        }
      }
      const float* w[kTaps];
      const float* wd[kTaps];
      for (int c = 0; c < kTaps; ++c) {
        w[c] = WeightTable(kRadius, c);
        wd[c] = WeightedDifferenceTable(kRadius, c);
      }
      for (int i = 0; i < count; ++i) {
        uint8_t* pixel = row + x0 + i;
        const int level = *pixel;
        float weight = weightSums[i];
        float difference = differenceSums[i];
        for (int c = 0; c < kTaps; ++c) {
          const int s = pixel[c - kRadius] - level;
          weight += w[c][s];
          difference += wd[c][s];
        }
        const int value = static_cast<int>(static_cast<float>(level) + difference / weight);
        *pixel = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
}

}  // namespace kro
