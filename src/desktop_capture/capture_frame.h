// The 32-bit frames of screen, window and cursor images: pixels in the order blue, green, red,
// alpha, rows from the top, with what is known about the capture (changed pixels, position on the
// virtual screen, DPI, time taken). Frames are handed on with ownership and consumed on the thread
// that captured them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/atomic_int.h"
#include "desktop_capture/pixel_geometry.h"
#include "desktop_capture/pixel_region.h"

namespace kro {

// Memory a capture callback may offer for the pixels; the library's callbacks never offer any.
class SharedMemoryBlock {
 public:
  SharedMemoryBlock(void* data, HANDLE section) : mData(data), mSection(section) {}
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;
  virtual ~SharedMemoryBlock() = default;
  void* Data() const { return mData; }
  HANDLE Section() const { return mSection; }

 private:
  void* mData;
  HANDLE mSection;
};

class CaptureFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  CaptureFrame(const CaptureFrame&) = delete;
  CaptureFrame& operator=(const CaptureFrame&) = delete;
  virtual ~CaptureFrame() = default;

  uint8_t* Data() const { return mData; }
  SharedMemoryBlock* SharedMemory() const { return mSharedMemory; }
  PixelSize Size() const { return mSize; }
  int32_t Stride() const { return mStride; }

  PixelRegion& UpdatedRegion() { return mUpdatedRegion; }
  const PixelRegion& UpdatedRegion() const { return mUpdatedRegion; }
  PixelPoint TopLeft() const { return mTopLeft; }
  void SetTopLeft(PixelPoint topLeft) { mTopLeft = topLeft; }
  PixelPoint Dpi() const { return mDpi; }
  void SetDpi(PixelPoint dpi) { mDpi = dpi; }
  int64_t CaptureTimeMs() const { return mCaptureTimeMs; }
  void SetCaptureTimeMs(int64_t ms) { mCaptureTimeMs = ms; }

  // Copies the rectangle's rows from source, which advances by sourceStride. The rectangle must
  // lie inside this frame; that is the caller's duty.
  void BlitFrom(const uint8_t* source, int32_t sourceStride, const PixelRect& destination);
  void BlitFromFrame(const CaptureFrame& source, PixelPoint sourcePosition,
                     const PixelRect& destination);
  // dpi, capture time, top-left and a deep copy of the updated region.
  void CopyInfoFrom(const CaptureFrame& other);
  // The same, but the two updated regions change places.
  void TakeInfoFrom(CaptureFrame& other);

 protected:
  CaptureFrame(PixelSize size, int32_t stride, uint8_t* data, SharedMemoryBlock* sharedMemory)
      : mData(data), mSharedMemory(sharedMemory), mSize(size), mStride(stride) {}

 private:
  uint8_t* mData;
  SharedMemoryBlock* mSharedMemory;
  PixelSize mSize;
  int32_t mStride;
  PixelRegion mUpdatedRegion;
  PixelPoint mTopLeft;
  PixelPoint mDpi;
  int64_t mCaptureTimeMs = 0;
};

// Pixels of its own on the heap, not cleared. Answers null when they cannot be had.
class BasicCaptureFrame : public CaptureFrame {
 public:
  static std::unique_ptr<BasicCaptureFrame> Create(PixelSize size);

 private:
  BasicCaptureFrame(PixelSize size, std::unique_ptr<uint8_t[]> pixels);
  std::unique_ptr<uint8_t[]> mPixels;
};

// Pixels in a block the callback gave; the frame owns the block.
class SharedMemoryCaptureFrame : public CaptureFrame {
 public:
  SharedMemoryCaptureFrame(PixelSize size, int32_t stride,
                           std::unique_ptr<SharedMemoryBlock> block);

 private:
  std::unique_ptr<SharedMemoryBlock> mBlock;
};

// The pixels of one frame, shared by several SharedCaptureFrame objects; the frame goes with the
// last reference.
class SharedFrameCore {
 public:
  explicit SharedFrameCore(std::unique_ptr<CaptureFrame> frame) : mFrame(std::move(frame)) {}
  SharedFrameCore(const SharedFrameCore&) = delete;
  SharedFrameCore& operator=(const SharedFrameCore&) = delete;
  virtual void AddRef() { mCount.Increment(); }
  virtual void Release() {
    if (mCount.Decrement() == 0) delete this;
  }
  // Last, after AddRef and Release.
  virtual ~SharedFrameCore() = default;
  int32_t Count() const { return mCount.Value(); }
  CaptureFrame& Frame() const { return *mFrame; }

 private:
  AtomicInt32 mCount{0};
  std::unique_ptr<CaptureFrame> mFrame;
};

// The geometry of a shared frame is the core's; the capture information is its own.
class SharedCaptureFrame : public CaptureFrame {
 public:
  static std::unique_ptr<SharedCaptureFrame> Wrap(std::unique_ptr<CaptureFrame> frame);
  ~SharedCaptureFrame() override { mCore->Release(); }
  std::unique_ptr<SharedCaptureFrame> Share() const;
  CaptureFrame& UnderlyingFrame() const { return mCore->Frame(); }
  bool IsShared() const { return mCore->Count() > 1; }

 private:
  explicit SharedCaptureFrame(SharedFrameCore* core);
  SharedFrameCore* mCore;
};

// Two slots: the frame being drawn and the one drawn before, for change detection.
class FrameQueue {
 public:
  FrameQueue() = default;
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;
  ~FrameQueue() { Reset(); }

  SharedCaptureFrame* Current() const { return mSlots[mCurrent].get(); }
  SharedCaptureFrame* Previous() const { return mSlots[(mCurrent + 1) % 2].get(); }
  void Flip() { mCurrent = (mCurrent + 1) % 2; }
  void ReplaceCurrent(std::unique_ptr<CaptureFrame> frame) {
    mSlots[mCurrent] = SharedCaptureFrame::Wrap(std::move(frame));
  }
  // Empties both slots, the second first.
  void Reset() {
    mSlots[1].reset();
    mSlots[0].reset();
  }

 private:
  int mCurrent = 0;
  std::unique_ptr<SharedCaptureFrame> mSlots[2];
};

}  // namespace kro
