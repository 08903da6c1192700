// The library's I420 frame: one buffer of width x height luma bytes, then the U and then the V
// plane. These helpers say where the planes lie and which sizes a buffer can hold whole.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/frame_layout.h"

namespace kro {

// Frames whose largest packed row set (4 bytes a pixel) no longer fits an int are refused
// everywhere, so that no size or offset computed by us or by libyuv can overflow.
inline constexpr int64_t kMaxFramePixels = 0x7FFFFFFF / 4;

inline int64_t I420FrameBytes(int width, int height) {
  return FrameLayoutOf(width, height).frameBytes;
}

// Even, positive sizes within kMaxFramePixels: the only sizes whose chroma planes, as libyuv
// reads them ((width + 1) / 2 wide), lie whole inside the frame. A negative height (a flip)
// counts with its magnitude.
inline bool IsWholeI420Size(int width, int height) {
  const int64_t rows = std::abs(static_cast<int64_t>(height));
  if (width <= 0 || rows <= 0 || (width & 1) || (rows & 1)) return false;
  return static_cast<int64_t>(width) * rows <= kMaxFramePixels;
}

// Plane pointers and strides of an I420 image; also describes a part of a larger frame.
template <typename Byte>
struct I420PlanesOf {
  Byte* y = nullptr;
  Byte* u = nullptr;
  Byte* v = nullptr;
  int strideY = 0;
  int strideUV = 0;
  int width = 0;
  int height = 0;
};
using I420Planes = I420PlanesOf<uint8_t>;
using I420ConstPlanes = I420PlanesOf<const uint8_t>;

// The planes of a frame in the library's convention. For odd sizes only the even part is
// described (chroma rows width / 2 bytes apart), which lies inside the frame's buffer.
template <typename Byte>
I420PlanesOf<Byte> FramePlanes(Byte* data, int width, int height) {
  const FrameLayout layout = FrameLayoutOf(width, height);
  I420PlanesOf<Byte> planes;
  planes.y = data;
  planes.u = data + layout.uOffset;
  planes.v = data + layout.vOffset;
  planes.strideY = width;
  planes.strideUV = layout.chromaWidth;
  planes.width = layout.chromaWidth * 2;
  planes.height = layout.chromaHeight * 2;
  return planes;
}

}  // namespace kro
