// Display devices and their places on the virtual screen, whose (0, 0) is the top-left corner
// of the primary display.
#pragma once

#include <string>
#include <vector>

#include "desktop_capture/capturer.h"
#include "desktop_capture/pixel_geometry.h"

namespace kro {

inline constexpr int kVirtualScreen = -1;

// One entry per display device attached to the desktop, titled "DISPLAY n"; detached devices
// leave gaps in the ids.
bool ListScreens(std::vector<ScreenSource>* screens);
PixelRect GetVirtualScreenRect();
// The current mode's rectangle of the device at screen, when the device there still has key;
// the virtual screen for kVirtualScreen; empty otherwise.
PixelRect GetScreenRect(int screen, const std::wstring& key);
// The current mode's rectangle of the device at screen, whatever device it is; the virtual
// screen for kVirtualScreen; empty when there is none.
PixelRect GetScreenModeRect(int screen);
// The device key at screen (empty for kVirtualScreen); false when there is no such device.
bool GetScreenDeviceKey(int screen, std::wstring* key);
// The display device name at screen, or empty.
std::wstring GetScreenDeviceName(int screen);

}  // namespace kro
