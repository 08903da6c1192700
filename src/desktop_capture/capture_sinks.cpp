#include "desktop_capture/capture_sinks.h"

#include <algorithm>
#include <new>

#include "base/log.h"
#include "base/frame_layout.h"
#include "core/capture_effects.h"
#include "image/convert.h"
#include "kro/kro.h"

namespace kro {
namespace {

constexpr int kArgbType = 5;  // the library's number for 32-bit blue, green, red, alpha

// One axis of the output size: computed for a new frame extent or a word left at 0 or less,
// else limited to what the frame holds past the crop's start.
bool UpdateOutputExtent(int frame, int cropStart, int cropExtent, int step, int* last,
                        int* output) {
  if (*output > 0 && frame == *last) {
    *output = std::min(*output, OutputExtent(frame, cropStart, kWholeExtent, step));
    return true;
  }
  const int extent = OutputExtent(frame, cropStart, cropExtent, step);
  if (extent < 0) return false;
  *last = frame;
  *output = extent;
  return true;
}

}  // namespace

bool CaptureFrameSink::EnsureBuffer(size_t bytes) {
  if (bytes == mBufferSize && mBuffer) return true;
  mBuffer.reset(new (std::nothrow) uint8_t[bytes]);
  mBufferSize = mBuffer ? bytes : 0;
  mOutputWidth = 0;
  mOutputHeight = 0;
  return mBuffer != nullptr;
}

bool CaptureFrameSink::UpdateOutputSize(PixelSize frame) {
  return UpdateOutputExtent(frame.width, mCrop.left, mCrop.width, kOutputWidthStep,
                            &mLastSourceWidth, &mOutputWidth) &&
         UpdateOutputExtent(frame.height, mCrop.top, mCrop.height, kOutputHeightStep,
                            &mLastSourceHeight, &mOutputHeight) &&
         mOutputWidth > 0 && mOutputHeight > 0;
}

void CaptureFrameSink::OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) {
  if (!frame) return;
  const PixelSize size = frame->Size();
  // A frame of no pixels is too small for any region.
  if (size.width <= 0 || size.height <= 0) {
    LogError("invalid capture region");
    return;
  }
  if (!EnsureBuffer(static_cast<size_t>(size.width) * size.height * 3 / 2)) {
    LogError("out of memory for screen capture frame");
    return;
  }
  if (!UpdateOutputSize(size)) {
    LogError("invalid capture region");
    return;
  }
  // Sizes a callback chose are odd at times; the frame keeps the library's layout at any size.
  if (FrameLayoutOf(mOutputWidth, mOutputHeight).frameBytes > static_cast<int64_t>(mBufferSize)) {
    return;
  }
  uint8_t* buffer = mBuffer.get();
  const uint8_t* cut = frame->Data() + static_cast<int64_t>(frame->Stride()) * mCrop.top +
                       int64_t{CaptureFrame::kBytesPerPixel} * mCrop.left;
  const int result = ArgbToFrame(cut, frame->Stride(), mOutputWidth, mOutputHeight, buffer);
  if (result != 0) {
    LogError("%d=ConvertToI420(%d,[%d,%d+%dx%d],%d) -> %dx%d failed", result, kArgbType, mCrop.left,
             mCrop.top, size.width, size.height, 0, mOutputWidth, mOutputHeight);
    return;
  }
  Kro_OnVideoCapture(mSourceId.c_str(), 0, 0, 0, &mOutputWidth, &mOutputHeight, buffer, nullptr);
}

void SnapshotFrameSink::OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) {
  if (!frame) return;
  // The first image is passed over: the second shows a settled screen.
  if (++mFramesSeen == 1) return;
  const PixelSize size = frame->Size();
  const size_t bytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) {
    LogError("out of memory for screen capture frame");
    return;
  }
  int width = size.width & ~1;
  int height = size.height & ~1;
  const int converted = Kro_ConvertToI420(buffer.get(), kArgbType, frame->Data(),
                                          size.width * size.height * CaptureFrame::kBytesPerPixel,
                                          size.width, size.height, 0, 0, &width, &height, 0);
  if (converted != 0) return;
  // Writes the file and raises event 34 after the attempt.
  mWritten = WriteSnapshot(mPath.c_str(), mWidth, mHeight, width, height, buffer.get(), 0);
}

}  // namespace kro
