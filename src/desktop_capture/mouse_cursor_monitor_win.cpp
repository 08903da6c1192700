#include "desktop_capture/mouse_cursor_monitor_win.h"

#include "base/stream_log.h"
#include "desktop_capture/win/os_version.h"
#include "desktop_capture/win/screen_geometry.h"
#include "desktop_capture/win/window_geometry.h"

namespace kro {
namespace {

// A cursor hidden for touch or pen input.
constexpr DWORD kCursorSuppressed = 2;

}  // namespace

PixelPoint ScaleCursorPosition(PixelPoint position, double horizontal, double vertical) {
  return {static_cast<int32_t>(static_cast<float>(position.x) * static_cast<float>(horizontal)),
          static_cast<int32_t>(static_cast<float>(position.y) * static_cast<float>(vertical))};
}

std::unique_ptr<MouseCursorMonitor> CreateScreenCursorMonitor(int screen) {
  return std::make_unique<MouseCursorMonitorWin>(nullptr, screen);
}

std::unique_ptr<MouseCursorMonitor> CreateWindowCursorMonitor(HWND window) {
  return std::make_unique<MouseCursorMonitorWin>(window, MouseCursorMonitorWin::kWindowMonitor);
}

void MouseCursorMonitorWin::Init(CursorMonitorCallback* callback, int mode) {
  mCallback = callback;
  mMode = mode;
  mDesktopDc.emplace(nullptr);
  if (!mWindow) mDeviceName = GetScreenDeviceName(mScreen).substr(0, 32);
}

void MouseCursorMonitorWin::Capture() {
  if (!mCallback) return;
  CURSORINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetCursorInfo(&info)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << "kro::MouseCursorMonitorWin::Capture: "
                                       << "Unable to get cursor info. Error = " << error;
    return;
  }
  PollShape(info);
  if (mMode != kShapeAndPosition) return;
  if (mWindow) {
    ReportWindowPosition(info);
  } else {
    ReportScreenPosition(info);
  }
}

void MouseCursorMonitorWin::PollShape(CURSORINFO info) {
  if (info.flags == mLastCursor.flags) {
    if (info.flags == CURSOR_SHOWING && info.hCursor != mLastCursor.hCursor) MakeShape(info);
    return;
  }
  if (info.flags == kCursorSuppressed) {
    mLastCursor = info;
    auto empty = std::make_unique<CursorImage>();
    empty->image = BasicCaptureFrame::Create({0, 0});
    mCallback->OnCursorShape(std::move(empty));
    return;
  }
  // A hidden cursor is shown as the arrow, so that the viewer still sees where the pointer is.
  if (info.flags == 0) info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  MakeShape(info);
}

void MouseCursorMonitorWin::MakeShape(const CURSORINFO& info) {
  auto image = CreateMouseCursorFromHCursor(mDesktopDc->Get(), info.hCursor);
  if (!image) return;  // the next poll tries again
  mLastCursor = info;
  mCallback->OnCursorShape(std::move(image));
}

void MouseCursorMonitorWin::ReportWindowPosition(const CURSORINFO& info) {
  PixelRect captureRect;
  PixelRect windowRect;
  if (!GetWindowCaptureRect(mWindow, &captureRect, &windowRect)) {
    mCallback->OnCursorPosition(CursorState::kOutside, {});
    return;
  }
  HWND under = WindowFromPoint(info.ptScreenPos);
  const bool inside =
      info.flags == CURSOR_SHOWING && under && GetAncestor(under, GA_ROOT) == mWindow;
  PixelPoint position = {info.ptScreenPos.x - captureRect.left,
                         info.ptScreenPos.y - captureRect.top};
  if (inside && IsWindows8OrLater()) {
    WindowAreaDc dc(mWindow);
    PixelSize bitmap;
    if (dc.Get() && DcBitmapIsWindowsOwn(dc.Get()) && GetDcBitmapSize(dc.Get(), &bitmap)) {
      const DpiScale scale = ScaleOfBitmap(bitmap, windowRect.Size());
      position = ScaleCursorPosition(position, scale.horizontal, scale.vertical);
    }
  }
  mCallback->OnCursorPosition(inside ? CursorState::kInside : CursorState::kOutside, position);
}

void MouseCursorMonitorWin::ReportScreenPosition(const CURSORINFO& info) {
  PixelPoint position = {info.ptScreenPos.x, info.ptScreenPos.y};
  MONITORINFOEXW monitor = {};
  monitor.cbSize = sizeof(monitor);
  HMONITOR nearest = MonitorFromPoint(info.ptScreenPos, MONITOR_DEFAULTTONEAREST);
  if (!nearest || !GetMonitorInfoW(nearest, &monitor)) {
    mCallback->OnCursorPosition(CursorState::kOutside, position);
    return;
  }
  const PixelRect monitorRect = {monitor.rcMonitor.left, monitor.rcMonitor.top,
                                 monitor.rcMonitor.right, monitor.rcMonitor.bottom};
  position.x -= monitorRect.left;
  position.y -= monitorRect.top;
  const bool inside = !mDeviceName.empty() && mDeviceName == monitor.szDevice;
  if (inside && IsWindows8OrLater()) {
    const PixelRect screenRect = GetScreenModeRect(mScreen);
    const DpiScale scale = ScaleOfBitmap(screenRect.Size(), monitorRect.Size());
    position = ScaleCursorPosition(position, scale.horizontal, scale.vertical);
  }
  mCallback->OnCursorPosition(inside ? CursorState::kInside : CursorState::kOutside, position);
}

}  // namespace kro
