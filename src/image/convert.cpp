// The three image exports. Every size is checked before libyuv sees it: libyuv trusts its
// arguments, and the buffers here are the host's, sized by the library's frame convention.
#include "image/convert.h"

#include <cstring>

#include "base/log.h"
#include "image/i420_frame.h"
#include "image/jpeg_encoder.h"
#include "image/video_type.h"
#include "kro/kro.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "libyuv/video_common.h"

namespace kro {
namespace {

bool IsRightAngle(int rotation) {
  return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// Whether the crop rectangle lies inside a source that libyuv can read whole.
bool IsReadableCrop(int type, int srcWidth, int srcHeight, int cropX, int cropY, int cropW,
                    int cropH) {
  const int64_t rows = std::abs(static_cast<int64_t>(srcHeight));
  if (srcWidth <= 0 || rows == 0) return false;
  if (static_cast<int64_t>(srcWidth) * rows > kMaxFramePixels) return false;
  if (IsSubsampledYuv(type) && ((srcWidth & 1) || (rows & 1))) return false;
  if (cropX < 0 || cropY < 0) return false;
  return static_cast<int64_t>(cropX) + cropW <= srcWidth &&
         static_cast<int64_t>(cropY) + cropH <= rows;
}

// The crop values are logged as rounded for libyuv.
void LogConvertFailure(int result, int type, int cropX, int cropY, int srcWidth, int srcHeight,
                       int rotation, int cropW, int cropH) {
  LogError("%d=ConvertToI420(%d,[%d,%d+%dx%d],%d) -> %dx%d failed", result, type, cropX, cropY,
           srcWidth, srcHeight, rotation, cropW, cropH);
}

}  // namespace

int I420ToFourcc(const uint8_t* srcY, int strideY, const uint8_t* srcU, int strideU,
                 const uint8_t* srcV, int strideV, uint8_t* dst, int dstStride, int width,
                 int height, uint32_t fourcc) {
  if (!srcY || !srcU || !srcV || !dst || width <= 0 || height == 0) return -1;
  if (libyuv::CanonicalFourCC(fourcc) != libyuv::FOURCC_MJPG) {
    return libyuv::ConvertFromI420(srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride,
                                   width, height, fourcc);
  }
  I420ConstPlanes planes{srcY, srcU, srcV, strideY, strideU, width, height};
  if (height < 0) {  // bottom-up: walk the rows backwards
    planes.height = -height;
    planes.y += static_cast<int64_t>(planes.height - 1) * strideY;
    planes.u += static_cast<int64_t>((planes.height + 1) / 2 - 1) * strideU;
    planes.v += static_cast<int64_t>((planes.height + 1) / 2 - 1) * strideV;
    planes.strideY = -strideY;
    planes.strideUV = -strideU;
  }
  const int64_t capacity = I420FrameBytes(width, height);
  if (capacity > kMaxFramePixels) return -1;
  return EncodeI420ToJpeg(planes, dst, static_cast<size_t>(capacity));
}

}  // namespace kro

using kro::LogConvertFailure;

extern "C" int Kro_ConvertToI420(uint8_t* dst, int type, const uint8_t* src, int srcSize,
                                 int srcWidth, int srcHeight, int cropX, int cropY, int* width,
                                 int* height, int rotation) {
  if (!dst || !src || !width || !height) return -1;
  const int cropW = *width & ~7;
  const int cropH = *height & ~3;
  if (cropW <= 0 || cropH <= 0) return -1;
  if (static_cast<int64_t>(cropW) * cropH > kro::kMaxFramePixels) {
    LogConvertFailure(-1, type, cropX & ~7, cropY & ~3, srcWidth, srcHeight, rotation, cropW,
                      cropH);
    return -1;
  }
  if (type == static_cast<int>(kro::VideoType::kI420) && rotation == 0 && srcWidth == cropW &&
      srcHeight == cropH) {
    std::memcpy(dst, src, static_cast<size_t>(kro::I420FrameBytes(cropW, cropH)));
    return 0;
  }
  const uint32_t fourcc = kro::FourccOfVideoType(type);
  if (fourcc == kro::kNoFourcc) return -1;

  cropX &= ~7;
  cropY &= ~3;
  const bool mjpgReadable = type != static_cast<int>(kro::VideoType::kMJPG) || srcSize > 0;
  if (!kro::IsRightAngle(rotation) || !mjpgReadable ||
      !kro::IsReadableCrop(type, srcWidth, srcHeight, cropX, cropY, cropW, cropH)) {
    LogConvertFailure(-1, type, cropX, cropY, srcWidth, srcHeight, rotation, cropW, cropH);
    return -1;
  }

  const bool sideways = rotation == 90 || rotation == 270;
  *width = sideways ? cropH : cropW;
  *height = sideways ? cropW : cropH;
  const int strideY = *width;
  const int strideUV = (strideY + 1) / 2;
  const int64_t lumaBytes = static_cast<int64_t>(cropW) * cropH;
  uint8_t* y = dst;
  uint8_t* u = dst + lumaBytes;
  uint8_t* v = dst + lumaBytes + lumaBytes / 4;
  const int result =
      libyuv::ConvertToI420(src, static_cast<size_t>(srcSize > 0 ? srcSize : 0), y, strideY, u,
                            strideUV, v, strideUV, cropX, cropY, srcWidth, srcHeight, cropW, cropH,
                            static_cast<libyuv::RotationMode>(rotation), fourcc);
  if (result != 0) {
    LogConvertFailure(result, type, cropX, cropY, srcWidth, srcHeight, rotation, cropW, cropH);
  }
  return result;
}

extern "C" int Kro_ConvertFromI420(uint8_t* dst, int type, const uint8_t* i420, int width,
                                   int height) {
  if (!dst || !i420 || !kro::IsWholeI420Size(width, height)) return -1;
  const auto planes = kro::FramePlanes(i420, width, height);
  if (type == static_cast<int>(kro::VideoType::kI420)) {
    if (height > 0) {
      std::memcpy(dst, i420, static_cast<size_t>(kro::I420FrameBytes(width, height)));
      return 0;
    }
    const auto out = kro::FramePlanes(dst, width, height);
    return libyuv::I420Copy(planes.y, planes.strideY, planes.u, planes.strideUV, planes.v,
                            planes.strideUV, out.y, out.strideY, out.u, out.strideUV, out.v,
                            out.strideUV, width, height);
  }
  const uint32_t fourcc = kro::FourccOfVideoType(type);
  if (fourcc == kro::kNoFourcc) return -1;
  return kro::I420ToFourcc(planes.y, planes.strideY, planes.u, planes.strideUV, planes.v,
                           planes.strideUV, dst, 0, width, height, fourcc);
}

extern "C" int Kro_ScaleI420(const uint8_t* src, int width, int height, uint8_t* dst, int dstWidth,
                             int dstHeight) {
  if (!src || !dst || dstHeight <= 0 || !kro::IsWholeI420Size(width, height) ||
      !kro::IsWholeI420Size(dstWidth, dstHeight)) {
    return -1;
  }
  const auto in = kro::FramePlanes(src, width, height);
  const auto out = kro::FramePlanes(dst, dstWidth, dstHeight);
  return libyuv::I420Scale(in.y, in.strideY, in.u, in.strideUV, in.v, in.strideUV, width, height,
                           out.y, out.strideY, out.u, out.strideUV, out.v, out.strideUV, dstWidth,
                           dstHeight, libyuv::kFilterBilinear);
}
