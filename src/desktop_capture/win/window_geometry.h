// The rectangles of a window as it should be captured, the bitmap behind a device context, and
// whether desktop composition is on.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"
#include "desktop_capture/pixel_geometry.h"

namespace kro {

// The window rectangle in both outputs, the capture rectangle less the sizing frame (from
// Windows 8 on, or for a maximised window), whose top stays.
bool GetFrameCorrectedWindowRect(HWND window, PixelRect* captureRect, PixelRect* windowRect);
// The capture rectangle excludes the sizing frame of a maximised window, which hangs over the
// display's edges; otherwise it is the window rectangle.
bool GetWindowCaptureRect(HWND window, PixelRect* captureRect, PixelRect* windowRect);
// The size of the bitmap selected into dc.
bool GetDcBitmapSize(HDC dc, PixelSize* size);
// Whether the bitmap of a window's device context is the window's own. Where windows draw into
// the shared screen bitmap (as under Wine), its size says nothing about the window's DPI scale.
bool DcBitmapIsWindowsOwn(HDC windowDc);

// Scale of a window's bitmap against its rectangle, or none (1, 1) when the bitmap says nothing:
// a plain function of the sizes, so that the choice is testable.
struct DpiScale {
  double horizontal = 1;
  double vertical = 1;
};
DpiScale ScaleOfBitmap(PixelSize bitmap, PixelSize window);

// The whole window's device context, non-client area included, released to the window.
class WindowAreaDc {
 public:
  explicit WindowAreaDc(HWND window) : mWindow(window), mDc(GetWindowDC(window)) {}
  WindowAreaDc(const WindowAreaDc&) = delete;
  WindowAreaDc& operator=(const WindowAreaDc&) = delete;
  ~WindowAreaDc() {
    if (mDc) ReleaseDC(mWindow, mDc);
  }
  HDC Get() const { return mDc; }

 private:
  HWND mWindow;
  HDC mDc;
};

class DwmCompositionChecker {
 public:
  DwmCompositionChecker();
  bool IsCompositionEnabled() const;

 private:
  using IsEnabledFunction = HRESULT(WINAPI*)(BOOL*);
  UniqueModule mLibrary;
  IsEnabledFunction mIsEnabled = nullptr;
};

}  // namespace kro
