// The crop of a screen or window capture and the output size it gives for a frame: plain
// functions of plain values.
#pragma once

#include <optional>

#include "desktop_capture/pixel_geometry.h"

namespace kro {

// Output widths are multiples of 16 and heights multiples of 8.
inline constexpr int kOutputWidthStep = 16;
inline constexpr int kOutputHeightStep = 8;
// A crop extent that reaches the frame's right and bottom edges.
inline constexpr int kWholeExtent = 65535;

struct CaptureCrop {
  int top = 0;
  int left = 0;
  int width = kWholeExtent;
  int height = kWholeExtent;
};

// The crop of a region with exclusive bottom and right edges, rounded outwards to whole output
// steps; none for a region that starts above or left of the frame or is smaller than one step.
std::optional<CaptureCrop> MakeCaptureCrop(int top, int bottom, int left, int right);

// The output extent along one axis of a frame of frameExtent: the crop's extent, cut at the
// frame's edge, rounded down to step. -1 when the frame does not reach one step past the start.
int OutputExtent(int frameExtent, int cropStart, int cropExtent, int step);

}  // namespace kro
