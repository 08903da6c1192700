// Conversion between I420 and the other VideoType layouts; the pixel work is libyuv's.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"

namespace kro {

// A picture to convert: data of a VideoType with its byte count (needed for MJPG), its size
// (a negative height: bottom-up rows) and its row stride in bytes. Stride 0 means packed rows;
// only RGB24 may have padded ones.
struct ConvertSource {
  int type = 0;
  const uint8_t* data = nullptr;
  int size = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Kro_ConvertToI420 of source: cut at (cropX, cropY) to *width x *height (rounded down to
// multiples of 8 and 4, the offsets likewise), turned clockwise by rotation, into dst; *width
// and *height become the size written. An MJPG picture that is cut, and padded RGB24 rows that
// are turned, pass through scratch, which the caller keeps to spare the allocation next time.
int ConvertToI420(uint8_t* dst, const ConvertSource& source, int cropX, int cropY, int* width,
                  int* height, int rotation, PixelBuffer* scratch);

// Converts width x height pixels of 32-bit ARGB rows (stride bytes apart, top-down) into frame,
// an I420 frame in the library's layout at any size: for an odd side the last column or row
// gives luma only, as the layout holds no chroma for it. Answers 0, or libyuv's failure.
int ArgbToFrame(const uint8_t* argb, int stride, int width, int height, uint8_t* frame);

// Converts I420 planes to the layout of fourcc in dst. dstStride 0 means the packed row length
// of that layout; a negative height flips. MJPG answers the JPEG's byte count (dst holds width
// x height x 3 / 2 bytes), everything else 0; -1 for bad arguments or an unsupported fourcc.
int I420ToFourcc(const uint8_t* srcY, int strideY, const uint8_t* srcU, int strideU,
                 const uint8_t* srcV, int strideV, uint8_t* dst, int dstStride, int width,
                 int height, uint32_t fourcc);

}  // namespace kro
