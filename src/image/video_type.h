// The numbered pixel formats that cross the library's interface, and their FOURCC codes.
#pragma once

#include <cstdint>

namespace kro {

enum class VideoType : int {
  kI420 = 1,
  kYV12 = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12Alias = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
};

inline constexpr uint32_t kNoFourcc = 0xFFFFFFFFu;

// The FOURCC of type (first character in the lowest byte), or kNoFourcc for a number that is no
// VideoType; that case is logged as an error.
uint32_t FourccOfVideoType(int type);

// True for the YUV layouts whose chroma covers two columns (and, for 4:2:0, two rows): they hold
// whole chroma samples only for even sizes.
bool IsSubsampledYuv(int type);

}  // namespace kro
