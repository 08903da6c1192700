// Sits between a capturer and its callback and draws the cursor into frames it lies over. The
// cursor is taken out of the pixels again when the frame goes, so that change detection, which
// compares a capturer's own frames, never sees it.
#pragma once

#include <memory>

#include "desktop_capture/capturer.h"
#include "desktop_capture/mouse_cursor_monitor_win.h"

namespace kro {

// A frame over another frame's pixels with a cursor blended in; owns the other frame and what
// lay under the cursor.
class FrameWithCursor : public CaptureFrame {
 public:
  FrameWithCursor(std::unique_ptr<CaptureFrame> frame, const CursorImage& cursor,
                  PixelPoint position);
  ~FrameWithCursor() override;

 private:
  std::unique_ptr<CaptureFrame> mFrame;
  PixelPoint mRestorePosition;
  std::unique_ptr<BasicCaptureFrame> mRestoreFrame;
};

// Blends premultiplied image pixels onto the frame's pixels inside target, reading the image
// from imageOrigin.
void BlendCursor(CaptureFrame& frame, const CaptureFrame& image, PixelPoint imageOrigin,
                 const PixelRect& target);

class CursorComposer : public Capturer, public CaptureCallback, public CursorMonitorCallback {
 public:
  // The monitor may be null: frames then pass unchanged.
  CursorComposer(std::unique_ptr<Capturer> capturer, std::unique_ptr<MouseCursorMonitor> monitor)
      : mCapturer(std::move(capturer)), mMonitor(std::move(monitor)) {}
  ~CursorComposer() override;

  void Start(CaptureCallback* callback) override;
  void Capture(const PixelRegion& region) override;
  void SetExcludedWindow(HWND window) override { mCapturer->SetExcludedWindow(window); }
  void EndCapturing() override { mCapturer->EndCapturing(); }

  std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(int size) override {
    return mCallback->CreateSharedMemory(size);
  }
  void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) override;
  void OnCursorShape(std::unique_ptr<CursorImage> image) override { mCursor = std::move(image); }
  void OnCursorPosition(CursorState state, PixelPoint position) override {
    mState = state;
    mPosition = position;
  }

 private:
  std::unique_ptr<Capturer> mCapturer;
  std::unique_ptr<MouseCursorMonitor> mMonitor;
  CaptureCallback* mCallback = nullptr;
  std::unique_ptr<CursorImage> mCursor;
  CursorState mState = CursorState::kInside;
  PixelPoint mPosition;
};

}  // namespace kro
