// Polls the system cursor before each capture and reports its shape and its position relative to
// the captured screen or window.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "base/unique_handle.h"
#include "desktop_capture/win/cursor.h"

namespace kro {

enum class CursorState : int { kInside = 0, kOutside = 1 };

class CursorMonitorCallback {
 public:
  CursorMonitorCallback() = default;
  CursorMonitorCallback(const CursorMonitorCallback&) = delete;
  CursorMonitorCallback& operator=(const CursorMonitorCallback&) = delete;
  virtual void OnCursorShape(std::unique_ptr<CursorImage> image) = 0;
  virtual void OnCursorPosition(CursorState state, PixelPoint position) = 0;
  virtual ~CursorMonitorCallback() = default;
};

class MouseCursorMonitor {
 public:
  // Reports the shape and the position; any other mode the shape alone.
  static constexpr int kShapeAndPosition = 1;

  MouseCursorMonitor() = default;
  MouseCursorMonitor(const MouseCursorMonitor&) = delete;
  MouseCursorMonitor& operator=(const MouseCursorMonitor&) = delete;
  virtual ~MouseCursorMonitor() = default;
  virtual void Init(CursorMonitorCallback* callback, int mode) = 0;
  virtual void Capture() = 0;
};

// The position of a pointer over a window's capture area, scaled by the window's bitmap against
// its rectangle (1 when the bitmap says nothing); single precision, truncated.
PixelPoint ScaleCursorPosition(PixelPoint position, double horizontal, double vertical);

class MouseCursorMonitorWin : public MouseCursorMonitor {
 public:
  static constexpr int kWindowMonitor = -2;

  MouseCursorMonitorWin(HWND window, int screen) : mWindow(window), mScreen(screen) {}
  void Init(CursorMonitorCallback* callback, int mode) override;
  void Capture() override;

 private:
  void PollShape(CURSORINFO info);
  void MakeShape(const CURSORINFO& info);
  void ReportWindowPosition(const CURSORINFO& info);
  void ReportScreenPosition(const CURSORINFO& info);

  HWND mWindow;
  int mScreen;
  std::wstring mDeviceName;
  CursorMonitorCallback* mCallback = nullptr;
  int mMode = kShapeAndPosition;
  std::optional<WindowDc> mDesktopDc;
  CURSORINFO mLastCursor = {};
};

std::unique_ptr<MouseCursorMonitor> CreateScreenCursorMonitor(int screen);
std::unique_ptr<MouseCursorMonitor> CreateWindowCursorMonitor(HWND window);

}  // namespace kro
