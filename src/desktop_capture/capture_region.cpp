#include "desktop_capture/capture_region.h"

#include <cstdint>

namespace kro {

std::optional<CaptureCrop> MakeCaptureCrop(int top, int bottom, int left, int right) {
  // In 64 bits, so that edges near the ends of the int range neither wrap nor pass.
  const int64_t height = int64_t{bottom} - top;
  const int64_t width = int64_t{right} - left;
  if (top < 0 || left < 0 || height < kOutputHeightStep || width < kOutputWidthStep) {
    return std::nullopt;
  }
  const int64_t roundedHeight = (height + kOutputHeightStep - 1) & ~int64_t{kOutputHeightStep - 1};
  const int64_t roundedWidth = (width + kOutputWidthStep - 1) & ~int64_t{kOutputWidthStep - 1};
  if (roundedHeight > INT32_MAX || roundedWidth > INT32_MAX) return std::nullopt;
  return CaptureCrop{top, left, static_cast<int>(roundedWidth), static_cast<int>(roundedHeight)};
}

int OutputExtent(int frameExtent, int cropStart, int cropExtent, int step) {
  if (int64_t{frameExtent} < int64_t{cropStart} + step) return -1;
  int64_t extent = cropExtent;
  if (cropStart + extent > frameExtent) extent = int64_t{frameExtent} - cropStart;
  return static_cast<int>(extent) & ~(step - 1);
}

}  // namespace kro
