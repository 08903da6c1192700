#include "core/modules.h"
#include "desktop_capture/desktop_video_capture.h"
#include "desktop_capture/win/screen_capturer_win_gdi.h"
#include "desktop_capture/win/screen_capturer_win_magnifier.h"
#include "desktop_capture/window_capturer_win.h"

namespace kro {

std::unique_ptr<ScreenCapturer> CreateScreenCapturer(const CaptureOptions& options) {
  auto gdi = std::make_unique<ScreenCapturerWinGdi>(options);
  if (!options.allowMagnification) return gdi;
  return std::make_unique<ScreenCapturerWinMagnifier>(std::move(gdi));
}

std::unique_ptr<WindowCapturer> CreateWindowCapturer(const CaptureOptions& options) {
  return std::make_unique<WindowCapturerWin>(options);
}

std::unique_ptr<VideoCapture> CreateScreenVideoCapture(const char* prefix) {
  return std::make_unique<DesktopVideoCapture>(ScreenSourceKind(), prefix);
}

std::unique_ptr<VideoCapture> CreateWindowVideoCapture(const char* prefix) {
  return std::make_unique<DesktopVideoCapture>(WindowSourceKind(), prefix);
}

}  // namespace kro
