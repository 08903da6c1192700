// Conversion between I420 and the other VideoType layouts; the pixel work is libyuv's.
#pragma once

#include <cstdint>

namespace kro {

// Converts I420 planes to the layout of fourcc in dst. dstStride 0 means the packed row length
// of that layout; a negative height flips. MJPG answers the JPEG's byte count (dst holds width
// x height x 3 / 2 bytes), everything else 0; -1 for bad arguments or an unsupported fourcc.
int I420ToFourcc(const uint8_t* srcY, int strideY, const uint8_t* srcU, int strideU,
                 const uint8_t* srcV, int strideV, uint8_t* dst, int dstStride, int width,
                 int height, uint32_t fourcc);

}  // namespace kro
