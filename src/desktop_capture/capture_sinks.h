// Where captured screen and window images go: the live sink converts each to I420 and pushes it
// into the library; the snapshot sink writes the second image it sees as a JPEG file.
#pragma once

#include <memory>
#include <string>

#include "desktop_capture/capture_region.h"
#include "desktop_capture/capturer.h"

namespace kro {

inline constexpr int kSourceIdCapacity = 512;

class CaptureFrameSink : public CaptureCallback {
 public:
  void SetSourceId(const std::string& id) { mSourceId = id; }
  void SetCrop(const CaptureCrop& crop) { mCrop = crop; }
  void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) override;

 private:
  bool EnsureBuffer(size_t bytes);
  // Computes the output size anew for a new frame size, or when a capture callback left either
  // word at 0 or less; limits one that a callback enlarged to what the frame holds.
  bool UpdateOutputSize(PixelSize frame);

  std::string mSourceId;
  CaptureCrop mCrop;
  std::unique_ptr<uint8_t[]> mBuffer;
  size_t mBufferSize = 0;
  // The words whose addresses go to the capture callbacks, which may change them.
  int mOutputWidth = 0;
  int mOutputHeight = 0;
  int mLastSourceWidth = 0;
  int mLastSourceHeight = 0;
};

class SnapshotFrameSink : public CaptureCallback {
 public:
  void SetRequest(const std::string& path, int width, int height) {
    mPath = path;
    mWidth = width;
    mHeight = height;
  }
  void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) override;
  bool Written() const { return mWritten; }

 private:
  std::string mPath;
  int mWidth = 0;
  int mHeight = 0;
  int mFramesSeen = 0;
  bool mWritten = false;
};

}  // namespace kro
