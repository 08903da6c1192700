#include "image/skin_smoothing.h"

#include <algorithm>
#include <cmath>

namespace kro {
namespace {

// A table holds the 511 differences -255 .. 255. Tables lie this many pairs apart: 4096 bytes
// apart, the 49 hot ranges would share the same cache sets and evict each other; one cache line
// more shifts each table to sets of its own.
constexpr int kTableStride = 520;
constexpr int kZero = 255;  // index of difference 0

// GCC would otherwise carry the neighbour bytes of one pixel over to the next in registers it
// does not have, spilling them to the stack, which makes the filter several times slower.
#if defined(__GNUC__) && !defined(__clang__)
#define KRO_NO_PREDICTIVE_COMMONING __attribute__((optimize("no-predictive-commoning")))
#else
#define KRO_NO_PREDICTIVE_COMMONING
#endif
constexpr int kWindow = SkinSmoother::kTaps * SkinSmoother::kTaps;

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
  const float quotient = static_cast<float>(-(difference * difference)) / 800.0f;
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
  if (!mTables.Resize(sizeof(WeightPair) * kWindow * kTableStride)) {
    mOn = false;
    return false;
  }
  auto* tables = reinterpret_cast<WeightPair*>(mTables.Data());
  for (int r = 0; r < kTaps; ++r) {
    for (int c = 0; c < kTaps; ++c) {
      WeightPair* pairs = tables + static_cast<ptrdiff_t>(r * kTaps + c) * kTableStride;
      for (int s = -kZero; s <= kZero; ++s) {
        const int d = std::abs(s);
        const float weight = d <= kMaxDifference ? Weight(r, c, d) : 0.0f;
        pairs[s + kZero] = WeightPair{weight, weight * static_cast<float>(s)};
      }
    }
  }
  return true;
}

const SkinSmoother::WeightPair* SkinSmoother::Pairs(int row, int column) const {
  return reinterpret_cast<const WeightPair*>(mTables.Data()) +
         static_cast<ptrdiff_t>(row * kTaps + column) * kTableStride + kZero;
}

namespace {

using WeightPair = SkinSmoother::WeightPair;
constexpr int kTaps = SkinSmoother::kTaps;

// The weights and weighted differences of the seven neighbours in window row r. byLevel is the
// first table shifted by the centre's level, so that a neighbour's value indexes it directly.
template <int r>
inline WeightPair SumRow(const WeightPair* byLevel, const uint8_t* neighbours) {
  WeightPair sum = byLevel[(r * kTaps) * kTableStride + neighbours[0]];
#pragma GCC unroll 7
  for (int c = 1; c < kTaps; ++c) sum += byLevel[(r * kTaps + c) * kTableStride + neighbours[c]];
  return sum;
}

}  // namespace

// Each pixel becomes centre + sum(weight x (neighbour - centre)) / sum(weight): the literal
// weighted mean, summed as differences so that a flat area keeps its level exactly. Each row of
// the window has a sum of its own so that the additions overlap. Only the nearest left
// neighbour, smoothed one step before, ties a pixel to the last; it is added last, so that the
// six other rows of the next pixels are summed while that chain completes.
KRO_NO_PREDICTIVE_COMMONING void SkinSmoother::Smooth(uint8_t* frame, int width, int height) const {
  if (!frame || !mOn || !HasTables() || width <= 2 * kRadius || height <= 2 * kRadius) return;
  const WeightPair* tables = Pairs(0, 0);
  for (int y = kRadius; y < height - kRadius; ++y) {
    uint8_t* pixel = frame + static_cast<int64_t>(y) * width + kRadius;
    const uint8_t* n0 = pixel - kRadius - static_cast<int64_t>(kRadius) * width;
    const uint8_t* n1 = n0 + width;
    const uint8_t* n2 = n1 + width;
    const uint8_t* n4 = n2 + 2 * static_cast<int64_t>(width);
    const uint8_t* n5 = n4 + width;
    const uint8_t* n6 = n5 + width;
    int left3 = pixel[-3];
    int left2 = pixel[-2];
    int left1 = pixel[-1];
    for (int i = 0, count = width - 2 * kRadius; i < count; ++i) {
      const int level = pixel[i];
      const WeightPair* byLevel = tables - level;
      const WeightPair top = SumRow<0>(byLevel, n0 + i) + SumRow<1>(byLevel, n1 + i);
      const WeightPair middle = SumRow<2>(byLevel, n2 + i) + SumRow<4>(byLevel, n4 + i);
      const WeightPair bottom = SumRow<5>(byLevel, n5 + i) + SumRow<6>(byLevel, n6 + i);
      const WeightPair* own = byLevel + static_cast<ptrdiff_t>(kRadius * kTaps) * kTableStride;
      const WeightPair right =
          own[3 * kTableStride + level] + own[4 * kTableStride + pixel[i + 1]] +
          own[5 * kTableStride + pixel[i + 2]] + own[6 * kTableStride + pixel[i + 3]];
      const WeightPair left = own[left3] + own[kTableStride + left2];
      const WeightPair sum =
          ((top + middle) + (bottom + right + left)) + own[2 * kTableStride + left1];
      const int value = static_cast<int>(static_cast<float>(level) + sum[1] / sum[0]);
      pixel[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      left3 = left2;
      left2 = left1;
      left1 = pixel[i];
    }
  }
}

}  // namespace kro
