// The ordinary screen capturer: copies one display device (or the whole virtual screen) from the
// screen's device context into a DIB with GDI, following the input desktop.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "desktop_capture/capturer.h"
#include "desktop_capture/win/desktop.h"
#include "desktop_capture/win/screen_frame_pipeline.h"

namespace kro {

class ScreenCapturerWinGdi : public ScreenCapturer {
 public:
  explicit ScreenCapturerWinGdi(const CaptureOptions& options);
  ~ScreenCapturerWinGdi() override;

  void Start(CaptureCallback* callback) override;
  void Capture(const PixelRegion& region) override;
  bool GetScreenList(std::vector<ScreenSource>* screens) override;
  bool SelectScreen(int screen) override;

 private:
  using EnableCompositionFunction = HRESULT(WINAPI*)(UINT);

  void VoteComposition(bool on) const;
  // Remakes the device contexts after a desktop switch or a change of the virtual screen.
  void RefreshDeviceContexts();
  void ReleaseDeviceContexts();
  bool BlitScreen();

  CaptureCallback* mCallback = nullptr;
  int mSelectedScreen = -1;
  std::wstring mDeviceKey;
  ScreenFramePipeline mPipeline;
  ThreadDesktopScope mDesktop;
  std::optional<WindowDc> mScreenDc;
  UniqueMemoryDc mMemoryDc;
  PixelRect mDesktopRect;
  UniqueModule mDwmLibrary;
  EnableCompositionFunction mEnableComposition = nullptr;
  bool mDisableCaptureBlt;
};

}  // namespace kro
