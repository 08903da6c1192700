#include "video_capture/camera_format.h"

#include <dshow.h>

#include <cstdlib>

#include "kro/kro.h"

namespace kro {

CameraFormat ClassifyCameraFormat(const GUID& subtype, uint32_t compression) {
  struct Entry {
    const GUID& subtype;
    uint32_t compression;
    CameraFormat format;
  };
  static const GUID kI420Subtype = FourccSubtype(kFourccI420);
  static const Entry kEntries[] = {
      {MEDIASUBTYPE_MJPG, kFourccMjpg, CameraFormat::kMjpg},
      {kI420Subtype, kFourccI420, CameraFormat::kI420},
      {MEDIASUBTYPE_YUY2, kFourccYuy2, CameraFormat::kYuy2},
      {MEDIASUBTYPE_UYVY, kFourccUyvy, CameraFormat::kUyvy},
      {MEDIASUBTYPE_RGB24, kCompressionRgb, CameraFormat::kRgb24},
  };
  for (const Entry& entry : kEntries) {
    if (IsEqualGUID(subtype, entry.subtype) && compression == entry.compression) {
      return entry.format;
    }
  }
  return CameraFormat::kUnknown;
}

CameraFormat ClassifySinkFormat(const GUID& subtype, uint32_t compression) {
  static const GUID kHdycSubtype = FourccSubtype(kFourccHdyc);
  if (IsEqualGUID(subtype, kHdycSubtype)) return CameraFormat::kUyvy;
  return ClassifyCameraFormat(subtype, compression);
}

int VideoTypeOfCameraFormat(CameraFormat format) {
  switch (format) {
    case CameraFormat::kMjpg:
      return KRO_VIDEO_MJPG;
    case CameraFormat::kI420:
      return KRO_VIDEO_I420;
    case CameraFormat::kYuy2:
      return KRO_VIDEO_YUY2;
    case CameraFormat::kUyvy:
      return KRO_VIDEO_UYVY;
    case CameraFormat::kRgb24:
      return KRO_VIDEO_RGB24;
    case CameraFormat::kUnknown:
      break;
  }
  return 0;
}

int64_t MinimumSampleBytes(int videoType, int width, int height) {
  const int64_t w = width;
  const int64_t h = std::abs(static_cast<int64_t>(height));
  // Odd sizes round their chroma up, as the converter reads them.
  const int64_t halfW = (w + 1) / 2;
  switch (videoType) {
    case KRO_VIDEO_I420:
      return w * h + 2 * halfW * ((h + 1) / 2);
    case KRO_VIDEO_YUY2:
    case KRO_VIDEO_UYVY:
      return halfW * 4 * h;
    case KRO_VIDEO_RGB24:  // bitmap rows, padded to 4 bytes
      return (w * 3 + 3) / 4 * 4 * h;
    default:
      return 0;
  }
}

}  // namespace kro
