#include "desktop_capture/window_capturer_win.h"

#include <algorithm>

#include "base/stream_log.h"
#include "desktop_capture/win/desktop_frame_win.h"
#include "desktop_capture/win/os_version.h"
#include "desktop_capture/win/screen_geometry.h"
#include "desktop_capture/window_list.h"

namespace kro {
namespace {

// PrintWindow flag of Windows 8.1 and later: the full content, composed layers included.
constexpr UINT kPrintFullContent = 2;

constexpr unsigned kAnswerTimeoutMs = 100;

bool IsCapturable(HWND window) {
  return IsWindow(window) && IsWindowVisible(window);
}

}  // namespace

WindowCopyPlan PlanWindowCopy(bool windows8OrLater, bool composited, bool sizeUnchanged) {
  return {windows8OrLater, !(composited && sizeUnchanged)};
}

bool WindowCapturerWin::GetWindowList(std::vector<WindowSource>* windows) {
  return ListCapturableWindows(windows);
}

bool WindowCapturerWin::SelectWindow(HWND window) {
  if (!IsCapturable(window) || IsIconic(window)) return false;
  mSelected = window;
  mPreviousSize = mWindowSizes[window];
  return true;
}

bool WindowCapturerWin::BringSelectedWindowToFront() {
  if (!mSelected || !IsCapturable(mSelected) || IsIconic(mSelected)) return false;
  return BringWindowToTop(mSelected) && SetForegroundWindow(mSelected);
}

void WindowCapturerWin::Capture(const PixelRegion& /*region*/) {
  if (!mCallback) return;
  mCallback->OnCaptureCompleted(CaptureWindow());
}

std::unique_ptr<CaptureFrame> WindowCapturerWin::CaptureWindow() {
  if (!mSelected) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << "Window hasn't been selected: " << error;
    return nullptr;
  }
  if (!IsCapturable(mSelected)) return nullptr;
  if (IsIconic(mSelected)) {
    // A minimised window shows as one black pixel until it is restored.
    auto frame = BasicCaptureFrame::Create({1, 1});
    if (!frame) return nullptr;
    std::fill_n(frame->Data(), CaptureFrame::kBytesPerPixel, uint8_t{0});
    mPreviousSize = {1, 1};
    return frame;
  }

  PixelRect captureRect;
  PixelRect windowRect;
  if (!GetWindowCaptureRect(mSelected, &captureRect, &windowRect)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kWarning) << "Failed to get window info: " << error;
    return nullptr;
  }
  WindowAreaDc windowDc(mSelected);
  if (!windowDc.Get()) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kWarning) << "Failed to get window DC: " << error;
    return nullptr;
  }
  // A DPI-virtualised window draws into a bitmap larger than its rectangle. Where the window's
  // context shows the shared screen bitmap, its size says nothing about the window.
  PixelSize bitmapSize;
  if (DcBitmapIsWindowsOwn(windowDc.Get()) && GetDcBitmapSize(windowDc.Get(), &bitmapSize)) {
    const DpiScale scale = ScaleOfBitmap(bitmapSize, windowRect.Size());
    windowRect.ScaleSize(scale.horizontal, scale.vertical);
    captureRect.ScaleSize(scale.horizontal, scale.vertical);
  }
  if (captureRect.IsEmpty()) return nullptr;

  auto frame = DibCaptureFrame::Create(captureRect.Size(), nullptr, windowDc.Get());
  if (!frame) return nullptr;
  UniqueMemoryDc memoryDc(CreateCompatibleDC(windowDc.Get()));
  HGDIOBJ previousBitmap = memoryDc ? SelectObject(memoryDc.Get(), frame->Bitmap()) : nullptr;
  if (!previousBitmap) return nullptr;

  const PixelSize size = frame->Size();
  const WindowCopyPlan plan = PlanWindowCopy(
      IsWindows8OrLater(), mComposition.IsCompositionEnabled(), size == mPreviousSize);
  // PrintWindow waits for the window's thread without a limit; a thread that does not answer
  // (hung, or the host's own thread waiting for this capture to stop) gives no frame this turn.
  // The plain copy needs nothing of that thread.
  if (plan.PrintsWindow() && !WindowAnswers(mSelected, kAnswerTimeoutMs)) {
    SelectObject(memoryDc.Get(), previousBitmap);
    return nullptr;
  }
  bool copied = false;
  if (plan.printFullContent) copied = PrintWindow(mSelected, memoryDc.Get(), kPrintFullContent);
  if (!copied && plan.printPlain) copied = PrintWindow(mSelected, memoryDc.Get(), 0);
  if (!copied) {
    const DWORD rop = mDisableCaptureBlt ? SRCCOPY : SRCCOPY | CAPTUREBLT;
    copied = BitBlt(memoryDc.Get(), 0, 0, size.width, size.height, windowDc.Get(), 0, 0, rop);
  }
  SelectObject(memoryDc.Get(), previousBitmap);

  mPreviousSize = size;
  mWindowSizes[mSelected] = size;
  frame->UpdatedRegion().SetRect(PixelRect::FromSize(size));
  const PixelRect virtualScreen = GetVirtualScreenRect();
  frame->SetTopLeft({captureRect.left - virtualScreen.left, captureRect.top - virtualScreen.top});
  if (!copied) {
    KRO_TRACE_LOG(LogSeverity::kError) << "Both PrintWindow() and BitBlt() failed.";
    return nullptr;
  }
  return frame;
}

}  // namespace kro
