// Reading a JPEG file into an I420 image.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"

namespace kro {

// Decodes the JPEG file at the UTF-8 path into image as width x height I420 (even sizes,
// at most maxPixels). 0 on success; -1 for an invalid size or an unreadable file, otherwise
// libyuv's failure code. On failure image keeps its old content.
int LoadJpegI420(const char* path, int width, int height, int64_t maxPixels, uint8_t* image);

// The whole file at the UTF-8 path into contents; false when it cannot be read.
bool ReadWholeFile(const char* path, PixelBuffer* contents);

}  // namespace kro
