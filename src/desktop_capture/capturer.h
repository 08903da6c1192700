// The capturers behind the screen and window modules, and the callback they hand frames to.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_capture/capture_frame.h"
#include "desktop_capture/pixel_region.h"

namespace kro {

// Read by the capturer factories when a capturer is made.
struct CaptureOptions {
  bool allowMagnification = false;  // screens through the Magnification API, GDI as fallback
  bool disableCaptureBlt = false;   // copies without CAPTUREBLT
  bool disableEffects = false;      // desktop composition voted off while a GDI capturer lives
  // The defaults of this system: CAPTUREBLT is left out from Vista on.
  static CaptureOptions Defaults();
};

class CaptureCallback {
 public:
  CaptureCallback() = default;
  CaptureCallback(const CaptureCallback&) = delete;
  CaptureCallback& operator=(const CaptureCallback&) = delete;
  virtual std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(int /*size*/) { return nullptr; }
  // Called once per Capturer::Capture, before it returns, on the capturing thread; null means
  // that the capture failed.
  virtual void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) = 0;
  // Last, after the two operations.
  virtual ~CaptureCallback() = default;
};

class Capturer {
 public:
  Capturer() = default;
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;
  virtual ~Capturer() = default;
  // The callback is not owned and must outlive the capturer's captures.
  virtual void Start(CaptureCallback* callback) = 0;
  // One frame, synchronously: the callback's OnCaptureCompleted runs exactly once before this
  // returns. No implementation reads the region.
  virtual void Capture(const PixelRegion& region) = 0;
  virtual void SetExcludedWindow(HWND /*window*/) {}
  // Called on the capturing thread after its last capture, so that what the captures made on
  // that thread (windows, which only their own thread can destroy) goes there too.
  virtual void EndCapturing() {}
};

struct ScreenSource {
  int id;  // index of the display device in the system's enumeration; -1 the virtual screen
  std::string title;
};

struct WindowSource {
  HWND id;
  std::string title;  // UTF-8
};

class ScreenCapturer : public Capturer {
 public:
  virtual bool GetScreenList(std::vector<ScreenSource>* screens) = 0;
  virtual bool SelectScreen(int screen) = 0;
};

class WindowCapturer : public Capturer {
 public:
  virtual bool GetWindowList(std::vector<WindowSource>* windows) = 0;
  virtual bool SelectWindow(HWND window) = 0;
  virtual bool BringSelectedWindowToFront() = 0;
};

std::unique_ptr<ScreenCapturer> CreateScreenCapturer(const CaptureOptions& options);
std::unique_ptr<WindowCapturer> CreateWindowCapturer(const CaptureOptions& options);

}  // namespace kro
