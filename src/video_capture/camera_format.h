// The camera formats the sink pin accepts, named by the pair (media subtype, bitmap compression)
// that a camera advertises.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kro {

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The media subtype of a FOURCC: {FOURCC-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccSubtype(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr uint32_t kFourccMjpg = MakeFourcc('M', 'J', 'P', 'G');
inline constexpr uint32_t kFourccI420 = MakeFourcc('I', '4', '2', '0');
inline constexpr uint32_t kFourccYuy2 = MakeFourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccUyvy = MakeFourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourccHdyc = MakeFourcc('H', 'D', 'Y', 'C');
inline constexpr uint32_t kCompressionRgb = 0;  // BI_RGB

enum class CameraFormat : int { kMjpg, kI420, kYuy2, kUyvy, kRgb24, kUnknown };

// Subtype and compression must both match; HDYC (UYVY with other colorimetry) is accepted by the
// sink whatever its compression says, but it is not one of the scored formats.
CameraFormat ClassifyCameraFormat(const GUID& subtype, uint32_t compression);
CameraFormat ClassifySinkFormat(const GUID& subtype, uint32_t compression);

// The VideoType number the frame path converts from, 0 for kUnknown.
int VideoTypeOfCameraFormat(CameraFormat format);

// Bytes an uncompressed sample of width x height needs at the least; 0 where the size is not
// fixed (MJPG) or unknown.
int64_t MinimumSampleBytes(int videoType, int width, int height);

}  // namespace kro
