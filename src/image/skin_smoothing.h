// Skin smoothing: an edge-preserving bilateral filter over the luma plane. Neighbours within a
// luma difference of 50 are averaged with weights that fall off with distance and difference.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"

namespace kro {

class SkinSmoother {
 public:
  static constexpr int kRadius = 3;
  static constexpr int kTaps = 2 * kRadius + 1;  // per side of the window
  static constexpr int kMaxDifference = 50;      // larger differences are edges, not averaged

  // A weight and the weight times the signed difference, added as one.
  using WeightPair = float __attribute__((vector_size(8)));

  // The weight of the neighbour at (row, column) of the window (centre 3, 3) whose luma differs
  // from the centre's by difference.
  static float Weight(int row, int column, int difference);

  // Switches the weight tables on (built once, kept) or off (freed). False when they could not
  // be allocated; smoothing is then off.
  bool Switch(bool on);
  bool IsOn() const { return mOn; }
  bool HasTables() const { return !mTables.Empty(); }

  // Filters the luma plane in place, row by row and left to right: the neighbours above and to
  // the left of a pixel are already smoothed when it is computed. The 3-pixel border stays.
  void Smooth(uint8_t* frame, int width, int height) const;

 private:
  // The table of a window position, indexed by the signed difference neighbour - centre
  // (-255 to 255); both parts are 0 beyond kMaxDifference.
  const WeightPair* Pairs(int row, int column) const;

  bool mOn = false;
  PixelBuffer mTables;
};

}  // namespace kro
