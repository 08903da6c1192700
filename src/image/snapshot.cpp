/*
 * Turns one I420 frame into a JPEG file, in the order cut and rotate, scale, encode, write.
 * WriteJpgFile drives the steps and skips the copying ones when the picture already has the right
 * shape. Between steps the picture travels as plane pointers into the caller's frame or into a
 * PixelBuffer that WriteJpgFile owns, so a buffer must stay alive while its planes are in use. A
 * step that fails logs the reason and answers planes whose y is null.
 */
#include "image/snapshot.h"

#include <windows.h>

#include <cstdio>

#include "base/log.h"
#include "image/i420_frame.h"
#include "image/jpeg_encoder.h"
#include "image/pixel_buffer.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"

namespace kro {
namespace {

constexpr int kWidePathCapacity = 1024;
// Room for the JPEG's headers and tables beyond the raw picture size, so that a tiny picture
// still gives a whole file.
constexpr size_t kJpegHeadroom = 16384;

int Multiple4(int value) {
  return value & ~3;
}

// The side that keeps the picture's aspect, in single precision; a side beyond the int range
// is no size either, and becomes 0 rather than an undefined conversion.
int DerivedSide(int given, int pictureAlong, int pictureAcross) {
  // The product is formed in 64 bits before it becomes a float. For height 100 of a 1920 x 1080
  // picture, 100 * 1920 / 1080 is 177.8, which is cut to 177 and then to 176.
  const float side = static_cast<float>(static_cast<int64_t>(given) * pictureAlong) /
                     static_cast<float>(pictureAcross);
  constexpr float kBelowIntLimit = 2147483520.0f;  // the largest float below 2^31
  // Written as a negated comparison so that NaN, the result of 0 / 0, also ends here.
  if (!(side < kBelowIntLimit)) return 0;
  return Multiple4(static_cast<int>(side));
}

bool IsSideways(int rotation) {
  return rotation == 90 || rotation == 270;
}

bool AllocatePicture(PixelBuffer& buffer, int width, int height) {
  // The area is compared in 64 bits, and before the byte count is worked out, so an oversized
  // picture never reaches the allocation.
  if (static_cast<int64_t>(width) * height > kMaxFramePixels ||
      !buffer.Resize(static_cast<size_t>(I420FrameBytes(width, height)))) {
    LogError("out of memory for WriteJpgFile");
    return false;
  }
  return true;
}

I420ConstPlanes PlanesOf(const PixelBuffer& buffer, int width, int height) {
  return FramePlanes(buffer.Data(), width, height);
}

// Cuts cut out of frame and rotates it into buffer; answers the rotated picture's planes, or
// planes without data on failure.
I420ConstPlanes CutAndRotate(const I420ConstPlanes& frame, SnapshotCut cut, int rotation,
                             PixelBuffer& buffer) {
  // The cut goes through the same rounding as the converter's crop, its offsets too.
  cut.x &= ~7;
  cut.y &= ~3;
  cut.width &= ~7;
  cut.height &= ~3;
  const int outWidth = IsSideways(rotation) ? cut.height : cut.width;
  const int outHeight = IsSideways(rotation) ? cut.width : cut.height;
  // Tested after the rounding, because a cut 4 pixels wide has just become 0.
  if (cut.width <= 0 || cut.height <= 0) {
    LogError("convert to jpg failed");
    return {};
  }
  if (!AllocatePicture(buffer, outWidth, outHeight)) return {};
  auto out = FramePlanes(buffer.Data(), outWidth, outHeight);
  // The rounded offsets are even, so half of each is the chroma sample of the cut's first luma
  // pixel: x 420 becomes 416, and 208 in the chroma rows.
  const int64_t chromaOffset = static_cast<int64_t>(cut.y / 2) * frame.strideUV + cut.x / 2;
  // libyuv takes the unrotated cut size here; only the destination has its sides exchanged. Its
  // RotationMode values equal the degrees, which is what makes the cast work.
  const int result = libyuv::I420Rotate(
      frame.y + static_cast<int64_t>(cut.y) * frame.strideY + cut.x, frame.strideY,
      frame.u + chromaOffset, frame.strideUV, frame.v + chromaOffset, frame.strideUV, out.y,
      out.strideY, out.u, out.strideUV, out.v, out.strideUV, cut.width, cut.height,
      static_cast<libyuv::RotationMode>(rotation));
  if (result != 0) {
    LogError("convert to jpg failed");
    return {};
  }
  return PlanesOf(buffer, outWidth, outHeight);
}

I420ConstPlanes Scale(const I420ConstPlanes& picture, PictureSize target, PixelBuffer& buffer) {
  if (!AllocatePicture(buffer, target.width, target.height)) return {};
  auto out = FramePlanes(buffer.Data(), target.width, target.height);
  const int result = libyuv::I420Scale(picture.y, picture.strideY, picture.u, picture.strideUV,
                                       picture.v, picture.strideUV, picture.width, picture.height,
                                       out.y, out.strideY, out.u, out.strideUV, out.v, out.strideUV,
                                       target.width, target.height, libyuv::kFilterBilinear);
  if (result != 0) {
    LogError("convert to jpg failed");
    return {};
  }
  return PlanesOf(buffer, target.width, target.height);
}

// Writes the bytes at the UTF-8 path; a failed close counts as a failed write.
bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  wchar_t widePath[kWidePathCapacity];
  // Length -1 converts the terminating zero too, so it counts towards the capacity; a longer path
  // fails here, as does malformed UTF-8.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath, kWidePathCapacity) ==
      0) {
    LogError("MultiByteToWideChar failed");
    return false;
  }
  FILE* file = _wfopen(widePath, L"wb");
  if (!file) {
    LogError("fopen failed");
    return false;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  // Closed even after a short write, so the handle is released; buffered bytes may reach the disk
  // only now, so a full disk can first show here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    LogError("fwrite failed");
    return false;
  }
  return true;
}

}  // namespace

SnapshotCut PlanSnapshotCut(int width, int height, int srcWidth, int srcHeight, int rotation) {
  // The requested sides turned back into source orientation: 720 x 1280 at rotation 90 is compared
  // with the frame as 1280 x 720.
  const int aw = IsSideways(rotation) ? height : width;
  const int ah = IsSideways(rotation) ? width : height;
  SnapshotCut cut{0, 0, Multiple4(srcWidth), Multiple4(srcHeight)};
  // Ratios are compared in whole 64ths, so near matches are not cut: 1920 x 1080 and 1366 x 768
  // both give 113.
  if (aw > 0 && ah > 0 && srcWidth > 0 && srcHeight > 0 &&
      static_cast<int64_t>(aw) * 64 / ah != static_cast<int64_t>(srcWidth) * 64 / srcHeight) {
    // A request narrower than the frame keeps the height and loses width, otherwise the reverse. A
    // square from 1920 x 1080 is 1080 wide at x 420; 1280 x 720 from 640 x 480 is 360 high at y
    // 60.
    if (static_cast<int64_t>(aw) * srcHeight < static_cast<int64_t>(ah) * srcWidth) {
      cut.width = Multiple4(static_cast<int>(static_cast<int64_t>(aw) * srcHeight / ah));
    } else {
      cut.height = Multiple4(static_cast<int>(static_cast<int64_t>(ah) * srcWidth / aw));
    }
  }
  cut.x = Multiple4((srcWidth - cut.width) / 2);
  cut.y = Multiple4((srcHeight - cut.height) / 2);
  return cut;
}

PictureSize SnapshotTargetSize(int width, int height, int pictureWidth, int pictureHeight) {
  PictureSize size{width, height};
  if (width <= 0 && height <= 0) {
    size = {pictureWidth, pictureHeight};
  } else if (width <= 0) {
    size.width = DerivedSide(height, pictureWidth, pictureHeight);
  } else if (height <= 0) {
    size.height = DerivedSide(width, pictureHeight, pictureWidth);
  }
  // A side of 1 becomes 0 here, which WriteJpgFile rejects.
  size.width &= ~1;
  size.height &= ~1;
  return size;
}

SnapshotResult WriteJpgFile(const char* path, int width, int height, int srcWidth, int srcHeight,
                            const uint8_t* i420, int rotation) {
  SnapshotResult result{false, width, height};
  const I420ConstPlanes frame = FramePlanes(i420, srcWidth, srcHeight);
  if (!path || !i420 || srcHeight < 0 || frame.width <= 0 || frame.height <= 0 ||
      static_cast<int64_t>(srcWidth) * srcHeight > kMaxFramePixels) {
    LogError("convert to jpg failed");
    return result;
  }

  PixelBuffer cutBuffer;
  I420ConstPlanes picture = frame;
  const SnapshotCut cut = PlanSnapshotCut(width, height, frame.width, frame.height, rotation);
  if (cut.x != 0 || cut.y != 0 || rotation != 0) {
    picture = CutAndRotate(frame, cut, rotation, cutBuffer);
    if (!picture.y) return result;
  }

  // Sized from the rotated picture, so a derived side follows the output's orientation.
  const PictureSize target = SnapshotTargetSize(width, height, picture.width, picture.height);
  result.width = target.width;
  result.height = target.height;
  if (target.width <= 0 || target.height <= 0) {
    LogError("convert to jpg failed");
    return result;
  }
  // A buffer of its own, since Scale still reads the planes in cutBuffer while it fills this one.
  PixelBuffer scaleBuffer;
  if (target.width != picture.width || target.height != picture.height) {
    picture = Scale(picture, target, scaleBuffer);
    if (!picture.y) return result;
    // Only now does picture point into scaleBuffer, so the cut can be released before the JPEG
    // buffer is allocated.
    cutBuffer.Free();
  }

  PixelBuffer jpeg;
  const size_t capacity =
      static_cast<size_t>(I420FrameBytes(target.width, target.height)) + kJpegHeadroom;
  if (!jpeg.Resize(capacity)) {
    LogError("out of memory for WriteJpgFile");
    return result;
  }
  const int size = EncodeI420ToJpeg(picture, jpeg.Data(), capacity);
  if (size <= 0) {
    LogError("convert to jpg failed");
    return result;
  }
  if (!WriteFile(path, jpeg.Data(), static_cast<size_t>(size))) return result;
  LogInfo("WriteJpgFile:%s %d x %d", path, target.width, target.height);
  result.written = true;
  return result;
}

}  // namespace kro
