// The three image exports. Every size is checked before libyuv sees it: libyuv trusts its
// arguments, and the buffers here are the host's, sized by the library's frame convention.
#include "image/convert.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/no_throw.h"
#include "image/i420_frame.h"
#include "image/jpeg_encoder.h"
#include "image/video_type.h"
#include "kro/kro.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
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

// The converter's output planes in dst for a cropW x cropH cut turned by rotation.
I420Planes OutputPlanes(uint8_t* dst, int cropW, int cropH, int rotation) {
  const bool sideways = rotation == 90 || rotation == 270;
  I420Planes out;
  out.width = sideways ? cropH : cropW;
  out.height = sideways ? cropW : cropH;
  out.strideY = out.width;
  out.strideUV = (out.strideY + 1) / 2;
  const int64_t lumaBytes = static_cast<int64_t>(cropW) * cropH;
  out.y = dst;
  out.u = dst + lumaBytes;
  out.v = dst + lumaBytes + lumaBytes / 4;
  return out;
}

// Cuts cropW x cropH at (cropX, cropY) out of I420 planes and turns it into out; a negative
// cropH reads the cut's rows bottom-up.
int CutAndRotate(const I420ConstPlanes& in, int cropX, int cropY, int cropW, int cropH,
                 int rotation, const I420Planes& out) {
  const int64_t chroma = static_cast<int64_t>(cropY / 2) * in.strideUV + cropX / 2;
  return libyuv::I420Rotate(in.y + static_cast<int64_t>(cropY) * in.strideY + cropX, in.strideY,
                            in.u + chroma, in.strideUV, in.v + chroma, in.strideUV, out.y,
                            out.strideY, out.u, out.strideUV, out.v, out.strideUV, cropW, cropH,
                            static_cast<libyuv::RotationMode>(rotation));
}

// The JPEG decoder writes whole pictures only: a cut or a width that is no multiple of 8 is
// taken from the whole decoded picture in scratch.
int CutMjpg(const ConvertSource& source, int cropX, int cropY, int cropW, int cropH, int rotation,
            const I420Planes& out, PixelBuffer* scratch) {
  const int rows = std::abs(source.height);
  const int chromaWidth = (source.width + 1) / 2;
  const int chromaRows = (rows + 1) / 2;
  const int64_t lumaBytes = static_cast<int64_t>(source.width) * rows;
  const int64_t chromaBytes = static_cast<int64_t>(chromaWidth) * chromaRows;
  if (!scratch->Resize(static_cast<size_t>(lumaBytes + 2 * chromaBytes))) {
    LogError("out of memory for a JPEG picture");
    return -1;
  }
  I420Planes whole{scratch->Data(),
                   scratch->Data() + lumaBytes,
                   scratch->Data() + lumaBytes + chromaBytes,
                   source.width,
                   chromaWidth,
                   source.width,
                   rows};
  const int decoded = libyuv::MJPGToI420(source.data, static_cast<size_t>(source.size), whole.y,
                                         whole.strideY, whole.u, whole.strideUV, whole.v,
                                         whole.strideUV, source.width, rows, source.width, rows);
  if (decoded != 0) return decoded;
  const I420ConstPlanes in{whole.y,        whole.u,     whole.v,     whole.strideY,
                           whole.strideUV, whole.width, whole.height};
  return CutAndRotate(in, cropX, cropY, cropW, source.height < 0 ? -cropH : cropH, rotation, out);
}

// RGB24 rows with padding: the cut is converted straight from its rows, then turned.
int CutPaddedRgb24(const ConvertSource& source, int cropX, int cropY, int cropW, int cropH,
                   int rotation, const I420Planes& out, PixelBuffer* scratch) {
  const uint8_t* cut =
      source.data + static_cast<int64_t>(cropY) * source.stride + static_cast<int64_t>(cropX) * 3;
  const int signedRows = source.height < 0 ? -cropH : cropH;
  if (rotation == 0) {
    return libyuv::RGB24ToI420(cut, source.stride, out.y, out.strideY, out.u, out.strideUV, out.v,
                               out.strideUV, cropW, signedRows);
  }
  if (!scratch->Resize(static_cast<size_t>(I420FrameBytes(cropW, cropH)))) {
    LogError("out of memory for a turned picture");
    return -1;
  }
  const I420Planes upright = OutputPlanes(scratch->Data(), cropW, cropH, 0);
  const int converted =
      libyuv::RGB24ToI420(cut, source.stride, upright.y, upright.strideY, upright.u,
                          upright.strideUV, upright.v, upright.strideUV, cropW, signedRows);
  if (converted != 0) return converted;
  const I420ConstPlanes in{upright.y,        upright.u, upright.v, upright.strideY,
                           upright.strideUV, cropW,     cropH};
  return CutAndRotate(in, 0, 0, cropW, cropH, rotation, out);
}

bool IsPackedRgb24(const ConvertSource& source) {
  return source.stride == 0 || static_cast<int64_t>(source.stride) == int64_t{3} * source.width;
}

}  // namespace

int ArgbToFrame(const uint8_t* argb, int stride, int width, int height, uint8_t* frame) {
  if (!argb || !frame || width <= 0 || height <= 0) return -1;
  const FrameLayout layout = FrameLayoutOf(width, height);
  const int evenWidth = layout.chromaWidth * 2;
  const int evenHeight = layout.chromaHeight * 2;
  // libyuv gives an odd side a chroma column or row of its own, which the layout has no room
  // for: it converts the even part, whose chroma planes are exactly the layout's.
  if (evenWidth > 0 && evenHeight > 0) {
    const int converted =
        libyuv::ARGBToI420(argb, stride, frame, width, frame + layout.uOffset, layout.chromaWidth,
                           frame + layout.vOffset, layout.chromaWidth, evenWidth, evenHeight);
    if (converted != 0) return converted;
  }
  // The luma of the last column and row, with the same weights.
  if (evenWidth < width) {
    const int converted = libyuv::ARGBToI400(argb + int64_t{4} * evenWidth, stride,
                                             frame + evenWidth, width, 1, height);
    if (converted != 0) return converted;
  }
  if (evenHeight < height) {
    return libyuv::ARGBToI400(argb + static_cast<int64_t>(stride) * evenHeight, stride,
                              frame + static_cast<int64_t>(width) * evenHeight, width, width, 1);
  }
  return 0;
}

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

int ConvertToI420(uint8_t* dst, const ConvertSource& source, int cropX, int cropY, int* width,
                  int* height, int rotation, PixelBuffer* scratch) {
  if (!dst || !source.data || !width || !height || !scratch) return -1;
  const int type = source.type;
  const int cropW = *width & ~7;
  const int cropH = *height & ~3;
  if (cropW <= 0 || cropH <= 0 || static_cast<int64_t>(cropW) * cropH > kMaxFramePixels) {
    LogConvertFailure(-1, type, cropX & ~7, cropY & ~3, source.width, source.height, rotation,
                      cropW, cropH);
    return -1;
  }
  // The plain copy takes the whole frame: crop offsets that survive rounding leave the source.
  if (type == static_cast<int>(VideoType::kI420) && rotation == 0 && source.width == cropW &&
      source.height == cropH && (cropX & ~7) == 0 && (cropY & ~3) == 0) {
    std::memcpy(dst, source.data, static_cast<size_t>(I420FrameBytes(cropW, cropH)));
    return 0;
  }
  const uint32_t fourcc = FourccOfVideoType(type);
  if (fourcc == kNoFourcc) return -1;

  cropX &= ~7;
  cropY &= ~3;
  const bool mjpg = type == static_cast<int>(VideoType::kMJPG);
  const bool rgb24 = type == static_cast<int>(VideoType::kRGB24);
  const bool strideFits = source.stride == 0 || (rgb24 && static_cast<int64_t>(source.stride) >=
                                                              int64_t{3} * source.width);
  if (!IsRightAngle(rotation) || (mjpg && source.size <= 0) || !strideFits ||
      !IsReadableCrop(type, source.width, source.height, cropX, cropY, cropW, cropH)) {
    LogConvertFailure(-1, type, cropX, cropY, source.width, source.height, rotation, cropW, cropH);
    return -1;
  }

  const I420Planes out = OutputPlanes(dst, cropW, cropH, rotation);
  *width = out.width;
  *height = out.height;
  // The decoder writes a whole picture top-down only; bottom-up rows are flipped from scratch.
  const bool wholeMjpg =
      cropX == 0 && cropY == 0 && cropW == source.width && cropH == source.height;
  int result = 0;
  if (mjpg && !wholeMjpg) {
    result = CutMjpg(source, cropX, cropY, cropW, cropH, rotation, out, scratch);
  } else if (rgb24 && !IsPackedRgb24(source)) {
    result = CutPaddedRgb24(source, cropX, cropY, cropW, cropH, rotation, out, scratch);
  } else {
    result = libyuv::ConvertToI420(
        source.data, static_cast<size_t>(source.size > 0 ? source.size : 0), out.y, out.strideY,
        out.u, out.strideUV, out.v, out.strideUV, cropX, cropY, source.width, source.height, cropW,
        cropH, static_cast<libyuv::RotationMode>(rotation), fourcc);
  }
  if (result != 0) {
    LogConvertFailure(result, type, cropX, cropY, source.width, source.height, rotation, cropW,
                      cropH);
  }
  return result;
}

}  // namespace kro

extern "C" int Kro_ConvertToI420(uint8_t* dst, int type, const uint8_t* src, int srcSize,
                                 int srcWidth, int srcHeight, int cropX, int cropY, int* width,
                                 int* height, int rotation) {
  // The JPEG decoder allocates with new; nothing it throws may reach the host.
  return kro::NoThrow(-1, [&] {
    kro::PixelBuffer scratch;
    return kro::ConvertToI420(dst, {type, src, srcSize, srcWidth, srcHeight, 0}, cropX, cropY,
                              width, height, rotation, &scratch);
  });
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
