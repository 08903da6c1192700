// Baseline JPEG from I420 planes, with libjpeg's raw-data interface (no colour conversion).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/i420_frame.h"

namespace kro {

// Encodes planes (quality 75, 4:2:0) into dst, which holds capacity bytes. Answers the JPEG's
// byte count, or -1 when libjpeg fails or the JPEG does not fit: nothing is written beyond
// capacity and no part of a JPEG is ever reported as a whole one. Rows are read through the
// strides (negative ones walk upwards) and never beyond width and height.
int EncodeI420ToJpeg(const I420ConstPlanes& planes, uint8_t* dst, size_t capacity);

}  // namespace kro
