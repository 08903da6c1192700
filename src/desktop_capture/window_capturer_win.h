// Captures one top-level window: asks it to print itself and copies from its device context when
// that fails. Remembers the size of every window it captured, so that a window selected again
// starts from its last known size.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "desktop_capture/capturer.h"
#include "desktop_capture/win/window_geometry.h"

namespace kro {

class WindowCapturerWin : public WindowCapturer {
 public:
  explicit WindowCapturerWin(const CaptureOptions& options)
      : mDisableCaptureBlt(options.disableCaptureBlt) {}

  void Start(CaptureCallback* callback) override { mCallback = callback; }
  void Capture(const PixelRegion& region) override;
  bool GetWindowList(std::vector<WindowSource>* windows) override;
  bool SelectWindow(HWND window) override;
  bool BringSelectedWindowToFront() override;

 private:
  // The frame of one capture, or null.
  std::unique_ptr<CaptureFrame> CaptureWindow();

  CaptureCallback* mCallback = nullptr;
  HWND mSelected = nullptr;
  PixelSize mPreviousSize;
  DwmCompositionChecker mComposition;
  std::map<HWND, PixelSize> mWindowSizes;  // never pruned: one entry per window ever selected
  bool mDisableCaptureBlt;
};

}  // namespace kro
