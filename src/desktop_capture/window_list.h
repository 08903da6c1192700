// Which top-level windows can be captured, in the system's enumeration order (top of the Z order
// first).
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "desktop_capture/capturer.h"

namespace kro {

// The class names left out: the desktop's program manager and buttons, and from Windows 8 on the
// frames of store applications, which print as empty.
bool IsCapturableWindowClass(std::wstring_view className, bool windows8OrLater);

// Whether the window's thread answers a null message within timeoutMs.
bool WindowAnswers(HWND window, unsigned timeoutMs);

// False, leaving windows as it was, when the system enumeration fails.
bool ListCapturableWindows(std::vector<WindowSource>* windows);

}  // namespace kro
