// Where the planes of a frame lie in its one buffer: width x height luma bytes, then the U and
// then the V plane of (width / 2) x (height / 2) bytes each. A host allocates exactly this many
// bytes, so every reader and writer of a frame takes its offsets and its size from here; for odd
// sides the last column or row has no chroma of its own.
#pragma once

#include <cstdint>

namespace kro {

struct FrameLayout {
  int chromaWidth = 0;
  int chromaHeight = 0;
  int64_t lumaBytes = 0;
  int64_t chromaBytes = 0;  // of one chroma plane
  int64_t uOffset = 0;
  int64_t vOffset = 0;
  int64_t frameBytes = 0;  // the whole buffer
};

// A negative height (bottom-up rows) counts with its magnitude; sides of 0 or less hold nothing.
constexpr FrameLayout FrameLayoutOf(int width, int height) {
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows == 0) return {};
  FrameLayout layout;
  layout.chromaWidth = width / 2;
  layout.chromaHeight = static_cast<int>(rows / 2);
  layout.lumaBytes = static_cast<int64_t>(width) * rows;
  layout.chromaBytes = static_cast<int64_t>(layout.chromaWidth) * layout.chromaHeight;
  layout.uOffset = layout.lumaBytes;
  layout.vOffset = layout.uOffset + layout.chromaBytes;
  layout.frameBytes = layout.vOffset + layout.chromaBytes;
  return layout;
}

}  // namespace kro
