#include "video_capture/frame_pacing.h"

#include <algorithm>
#include <iterator>

namespace kro {

uint32_t FrameIntervalMs(int fps) {
  return 1000u / static_cast<uint32_t>(std::max(fps, 1));
}

bool PaceFrame(uint32_t now, uint32_t intervalMs, uint32_t* slot) {
  const uint32_t interval = std::max(intervalMs, 1u);
  const uint32_t elapsed = now - *slot;
  if (elapsed >= interval) {
    *slot += elapsed / interval * interval;
    return true;
  }
  if (now < *slot) *slot = now;
  return false;
}

CropSize FitCropSize(CropSize kept, int width, int height) {
  const int maxWidth = RoundDownTo(width, 8);
  const int maxHeight = RoundDownTo(height, 8);
  return {kept.width < kLeastCropWidth ? maxWidth : std::min(kept.width, maxWidth),
          kept.height < kLeastCropHeight ? maxHeight : std::min(kept.height, maxHeight)};
}

bool LooksBlack(const uint8_t* i420, int width, int height) {
  const int n = width * height;
  const int offsets[] = {0, n - 1, width - 1, n - width, n / 2};
  return std::all_of(std::begin(offsets), std::end(offsets),
                     [i420](int offset) { return i420[offset] == 0; });
}

}  // namespace kro
