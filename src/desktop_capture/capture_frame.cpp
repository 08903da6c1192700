#include "desktop_capture/capture_frame.h"

#include <cstring>
#include <new>

namespace kro {

void CaptureFrame::BlitFrom(const uint8_t* source, int32_t sourceStride,
                            const PixelRect& destination) {
  if (destination.IsEmpty()) return;
  const size_t rowBytes = static_cast<size_t>(destination.Width()) * kBytesPerPixel;
  uint8_t* target = mData + static_cast<ptrdiff_t>(destination.top) * mStride +
                    static_cast<ptrdiff_t>(destination.left) * kBytesPerPixel;
  for (int32_t row = 0; row < destination.Height(); ++row) {
    std::memcpy(target, source, rowBytes);
    target += mStride;
    source += sourceStride;
  }
}

void CaptureFrame::BlitFromFrame(const CaptureFrame& source, PixelPoint sourcePosition,
                                 const PixelRect& destination) {
  const uint8_t* start = source.Data() +
                         static_cast<ptrdiff_t>(sourcePosition.y) * source.Stride() +
                         static_cast<ptrdiff_t>(sourcePosition.x) * kBytesPerPixel;
  BlitFrom(start, source.Stride(), destination);
}

void CaptureFrame::CopyInfoFrom(const CaptureFrame& other) {
  mDpi = other.mDpi;
  mCaptureTimeMs = other.mCaptureTimeMs;
  mUpdatedRegion = other.mUpdatedRegion;
  mTopLeft = other.mTopLeft;
}

void CaptureFrame::TakeInfoFrom(CaptureFrame& other) {
  mDpi = other.mDpi;
  mCaptureTimeMs = other.mCaptureTimeMs;
  mUpdatedRegion.Swap(other.mUpdatedRegion);
  mTopLeft = other.mTopLeft;
}

std::unique_ptr<BasicCaptureFrame> BasicCaptureFrame::Create(PixelSize size) {
  if (size.width < 0 || size.height < 0) return nullptr;
  const size_t bytes = static_cast<size_t>(size.width) * size.height * kBytesPerPixel;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return nullptr;
  return std::unique_ptr<BasicCaptureFrame>(new BasicCaptureFrame(size, std::move(pixels)));
}

BasicCaptureFrame::BasicCaptureFrame(PixelSize size, std::unique_ptr<uint8_t[]> pixels)
    : CaptureFrame(size, size.width * kBytesPerPixel, pixels.get(), nullptr),
      mPixels(std::move(pixels)) {}

SharedMemoryCaptureFrame::SharedMemoryCaptureFrame(PixelSize size, int32_t stride,
                                                   std::unique_ptr<SharedMemoryBlock> block)
    : CaptureFrame(size, stride, static_cast<uint8_t*>(block->Data()), block.get()),
      mBlock(std::move(block)) {}

SharedCaptureFrame::SharedCaptureFrame(SharedFrameCore* core)
    : CaptureFrame(core->Frame().Size(), core->Frame().Stride(), core->Frame().Data(),
                   core->Frame().SharedMemory()),
      mCore(core) {
  mCore->AddRef();
}

std::unique_ptr<SharedCaptureFrame> SharedCaptureFrame::Wrap(std::unique_ptr<CaptureFrame> frame) {
  const CaptureFrame& info = *frame;
  // The core is held here until the shared frame holds its reference, so that a refused
  // allocation of the shared frame does not leak the frame.
  auto core = std::make_unique<SharedFrameCore>(std::move(frame));
  std::unique_ptr<SharedCaptureFrame> shared(new SharedCaptureFrame(core.get()));
  static_cast<void>(core.release());
  shared->CopyInfoFrom(info);
  return shared;
}

std::unique_ptr<SharedCaptureFrame> SharedCaptureFrame::Share() const {
  std::unique_ptr<SharedCaptureFrame> shared(new SharedCaptureFrame(mCore));
  shared->CopyInfoFrom(*this);
  return shared;
}

}  // namespace kro
