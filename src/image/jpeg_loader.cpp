/*
 * Reads a JPEG file whole into memory, has libyuv decode it to I420 and copies the result into the
 * caller's image as the last step. The requested size is checked before the file is opened.
 */
#include "image/jpeg_loader.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "image/i420_frame.h"
#include "libyuv/convert.h"
#include "libyuv/video_common.h"

namespace kro {
namespace {

constexpr int kWidePathCapacity = 1024;
// A still image larger than this is no background picture; refusing it bounds the read.
constexpr long kMaxFileBytes = 64 << 20;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadWholeFile(const char* path, PixelBuffer* contents) {
  wchar_t widePath[kWidePathCapacity];
  // The length -1 converts the terminating NUL too, which _wfopen needs. Malformed UTF-8, or a
  // path that with its NUL exceeds 1024 units, gives 0.
  if (!path || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath,
                                   kWidePathCapacity) == 0) {
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(_wfopen(widePath, L"rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  // ftell answers -1 on failure, so size <= 0 covers that as well as an empty file. Without the
  // seek back, fread would start at the end and get nothing.
  if (size <= 0 || size > kMaxFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  if (!contents->Resize(static_cast<size_t>(size))) return false;
  return std::fread(contents->Data(), 1, contents->Size(), file.get()) == contents->Size();
}

int LoadJpegI420(const char* path, int width, int height, int64_t maxPixels, uint8_t* image) {
  if (!image || !IsWholeI420Size(width, height) ||
      static_cast<int64_t>(width) * height > maxPixels) {
    return -1;
  }
  PixelBuffer file;
  if (!ReadWholeFile(path, &file)) return -1;
  // Decoded apart, so that a picture that fails half way leaves the old one whole.
  PixelBuffer decoded;
  if (!decoded.Resize(static_cast<size_t>(I420FrameBytes(width, height)))) return -1;
  const auto planes = FramePlanes(decoded.Data(), width, height);
  // Source and crop size are the same, so nothing is cut or scaled; libyuv fails when the JPEG's
  // own dimensions differ.
  const int result = libyuv::ConvertToI420(
      file.Data(), file.Size(), planes.y, planes.strideY, planes.u, planes.strideUV, planes.v,
      planes.strideUV, 0, 0, width, height, width, height, libyuv::kRotate0, libyuv::FOURCC_MJPG);
  if (result != 0) return result;
  std::memcpy(image, decoded.Data(), decoded.Size());
  return 0;
}

}  // namespace kro
