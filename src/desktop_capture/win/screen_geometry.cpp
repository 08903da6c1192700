/*
 * Finds display devices by index and reads their rectangles from the current display mode. The
 * index lookups share one reader that rejects negative numbers, so functions that accept
 * kVirtualScreen (-1) branch off before calling it. Nothing is cached: each call asks the system
 * again.
 */
#include "desktop_capture/win/screen_geometry.h"

#include <windows.h>

namespace kro {
namespace {

bool ReadDisplayDevice(int screen, DISPLAY_DEVICEW* device) {
  // A negative index would become a huge DWORD in the cast below.
  if (screen < 0) return false;
  *device = {};
  device->cb = sizeof(*device);
  return EnumDisplayDevicesW(nullptr, static_cast<DWORD>(screen), device, 0) != FALSE;
}

PixelRect ModeRect(const DISPLAY_DEVICEW& device) {
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsExW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode, 0)) return {};
  const int left = mode.dmPosition.x;
  const int top = mode.dmPosition.y;
  // Mode positions can be negative: a 1920x1080 display directly left of the primary sits at
  // (-1920, 0) and yields {-1920, 0, 0, 1080}.
  return {left, top, left + static_cast<int>(mode.dmPelsWidth),
          top + static_cast<int>(mode.dmPelsHeight)};
}

}  // namespace

bool ListScreens(std::vector<ScreenSource>* screens) {
  DISPLAY_DEVICEW device;
  for (int index = 0; ReadDisplayDevice(index, &device); ++index) {
    // Only a missing device ends the loop, so a detached one is skipped: with device 1 detached,
    // ids 0 and 2 are still listed.
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    screens->push_back({index, "DISPLAY " + std::to_string(index)});
  }
  return true;
}

PixelRect GetVirtualScreenRect() {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
          top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

PixelRect GetScreenRect(int screen, const std::wstring& key) {
  if (screen == kVirtualScreen) return GetVirtualScreenRect();
  DISPLAY_DEVICEW device;
  // An index may refer to another device after displays change; a differing key then yields an
  // empty rectangle instead of the wrong display's.
  if (!ReadDisplayDevice(screen, &device) || key != device.DeviceKey) return {};
  return ModeRect(device);
}

PixelRect GetScreenModeRect(int screen) {
  if (screen == kVirtualScreen) return GetVirtualScreenRect();
  DISPLAY_DEVICEW device;
  return ReadDisplayDevice(screen, &device) ? ModeRect(device) : PixelRect{};
}

bool GetScreenDeviceKey(int screen, std::wstring* key) {
  if (screen == kVirtualScreen) {
    key->clear();
    return true;
  }
  DISPLAY_DEVICEW device;
  if (!ReadDisplayDevice(screen, &device)) return false;
  *key = device.DeviceKey;
  return true;
}

std::wstring GetScreenDeviceName(int screen) {
  DISPLAY_DEVICEW device;
  return ReadDisplayDevice(screen, &device) ? std::wstring(device.DeviceName) : std::wstring();
}

}  // namespace kro
