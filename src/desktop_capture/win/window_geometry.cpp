/*
 * Works out which rectangle of a window to capture and how the bitmap behind its device context
 * relates to it. A caller gets the rectangles first, asks whether the bitmap is the window's own,
 * and only then scales by the ratio of the two sizes. The rectangle functions may write an output
 * before failing, so outputs count only when they return true.
 */
#include "desktop_capture/win/window_geometry.h"

#include "desktop_capture/win/os_version.h"

namespace kro {
namespace {

PixelRect FromRect(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

bool ReadPlacement(HWND window, WINDOWPLACEMENT* placement) {
  *placement = {};
  placement->length = sizeof(*placement);
  return GetWindowPlacement(window, placement) != FALSE;
}

}  // namespace

bool GetFrameCorrectedWindowRect(HWND window, PixelRect* captureRect, PixelRect* windowRect) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  *captureRect = FromRect(rect);
  if (windowRect) *windowRect = *captureRect;
  WINDOWPLACEMENT placement;
  if (!ReadPlacement(window, &placement)) return false;
  if (IsWindows8OrLater() || placement.showCmd == SW_SHOWMAXIMIZED) {
    const int frameWidth = GetSystemMetrics(SM_CXSIZEFRAME);
    const int frameHeight = GetSystemMetrics(SM_CYSIZEFRAME);
    // With an 8 pixel frame, a maximised {-8, -8, 1928, 1048} becomes {0, -8, 1920, 1040}.
    captureRect->Grow(-frameWidth, 0, -frameWidth, -frameHeight);
  }
  return true;
}

bool GetWindowCaptureRect(HWND window, PixelRect* captureRect, PixelRect* windowRect) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  *windowRect = FromRect(rect);
  WINDOWPLACEMENT placement;
  if (!ReadPlacement(window, &placement)) return false;
  if (placement.showCmd == SW_SHOWMAXIMIZED) {
    return GetFrameCorrectedWindowRect(window, captureRect, nullptr);
  }
  *captureRect = *windowRect;
  return true;
}

bool GetDcBitmapSize(HDC dc, PixelSize* size) {
  HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  if (!bitmap) return false;
  BITMAP description = {};
  if (GetObjectW(bitmap, sizeof(description), &description) == 0) return false;
  *size = {description.bmWidth, description.bmHeight};
  return true;
}

bool DcBitmapIsWindowsOwn(HDC windowDc) {
  HGDIOBJ bitmap = GetCurrentObject(windowDc, OBJ_BITMAP);
  if (!bitmap) return false;
  HDC screen = GetDC(nullptr);
  // With no screen context to compare against, the bitmap is taken to be the window's own.
  if (!screen) return true;
  const bool shared = GetCurrentObject(screen, OBJ_BITMAP) == bitmap;
  ReleaseDC(nullptr, screen);
  return !shared;
}

DpiScale ScaleOfBitmap(PixelSize bitmap, PixelSize window) {
  if (bitmap.width <= 0 || bitmap.height <= 0 || window.width <= 0 || window.height <= 0) {
    return {};
  }
  // A 1500x900 bitmap behind a 1000x600 window gives 1.5 in both directions; the check above keeps
  // zero sizes out of the division.
  return {static_cast<double>(bitmap.width) / window.width,
          static_cast<double>(bitmap.height) / window.height};
}

DwmCompositionChecker::DwmCompositionChecker() : mLibrary(LoadLibraryW(L"dwmapi.dll")) {
  if (mLibrary) {
    mIsEnabled = reinterpret_cast<IsEnabledFunction>(
        GetProcAddress(mLibrary.Get(), "DwmIsCompositionEnabled"));
  }
}

bool DwmCompositionChecker::IsCompositionEnabled() const {
  if (!mIsEnabled) return false;
  // Starts as FALSE so that a call that fails without writing it reads as composition off.
  BOOL enabled = FALSE;
  mIsEnabled(&enabled);
  return enabled != FALSE;
}

}  // namespace kro
