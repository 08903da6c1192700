// Screen capture through the Magnification API: a hidden host window holds a magnifier control
// pointed at the screen, and the API hands the unscaled image to a scaling callback. Whenever the
// magnifier cannot be used (not initialised, several monitors, a failed capture) the GDI capturer
// it owns takes over. The magnifier's windows belong to the thread that captures: they are made by
// its first capture and destroyed by EndCapturing, since a window can only be moved without waiting
// and destroyed at all by its own thread.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "desktop_capture/capturer.h"
#include "desktop_capture/win/desktop.h"
#include "desktop_capture/win/magnification_api.h"
#include "desktop_capture/win/screen_frame_pipeline.h"

namespace kro {

// Whether an image from the API can be copied into a frame of size and stride: the RGBA format,
// the same geometry and 4 bytes a pixel. bytesPerPixel receives the header's figure (0 when the
// header describes no pixels).
bool MagnifierImageMatches(const MAGIMAGEHEADER& header, PixelSize size, int32_t stride,
                           unsigned* bytesPerPixel);

class ScreenCapturerWinMagnifier : public ScreenCapturer {
 public:
  explicit ScreenCapturerWinMagnifier(std::unique_ptr<ScreenCapturer> fallback);
  ~ScreenCapturerWinMagnifier() override;

  void Start(CaptureCallback* callback) override;
  void Capture(const PixelRegion& region) override;
  void SetExcludedWindow(HWND window) override;
  void EndCapturing() override;
  bool GetScreenList(std::vector<ScreenSource>* screens) override;
  bool SelectScreen(int screen) override;

 private:
  static BOOL CALLBACK OnScaling(HWND window, void* source, MAGIMAGEHEADER sourceHeader,
                                 void* destination, MAGIMAGEHEADER destinationHeader,
                                 RECT unclipped, RECT clipped, HRGN dirty);
  bool InitializeMagnifier();
  // Destroys the windows and gives the API back; on the thread that made the windows.
  void ReleaseMagnifier();
  bool EnsureFrame(PixelSize size);
  bool CaptureImage(const PixelRect& rect);
  void OnCaptured(const void* pixels, const MAGIMAGEHEADER& header);
  void StartFallback();

  std::unique_ptr<ScreenCapturer> mFallback;
  bool mFallbackStarted = false;
  CaptureCallback* mCallback = nullptr;
  int mSelectedScreen = -1;
  std::wstring mDeviceKey;
  HWND mExcludedWindow = nullptr;
  ScreenFramePipeline mPipeline;
  ThreadDesktopScope mDesktop;
  std::optional<WindowDc> mScreenDc;
  MagnificationApi mApi;
  UniqueWindow mHostWindow;  // the magnifier window is its child and goes with it
  HWND mMagnifierWindow = nullptr;
  bool mInitializeTried = false;  // there is no second attempt
  bool mInitialized = false;
  bool mLastCaptureSucceeded = true;
};

}  // namespace kro
