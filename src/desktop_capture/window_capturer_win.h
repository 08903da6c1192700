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

// The copies a window capture tries, in this order, until one succeeds; the plain copy from the
// window's device context comes last in every case.
struct WindowCopyPlan {
  bool printFullContent;  // Windows 8 and later
  bool printPlain;        // skipped where the system composes the window and its size is unchanged
  bool operator==(const WindowCopyPlan&) const = default;
  bool PrintsWindow() const { return printFullContent || printPlain; }
};
WindowCopyPlan PlanWindowCopy(bool windows8OrLater, bool composited, bool sizeUnchanged);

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
