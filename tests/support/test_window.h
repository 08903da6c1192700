// A plain visible top-level window for tests that draw into or capture a window.
#pragma once

#include <windows.h>

namespace kro::test {

// Makes the window, retrying for a while: on a loaded machine the desktop may take a moment
// before it accepts the first window. Answers null when it never does.
HWND CreateTestWindow(const wchar_t* title, int width, int height);

}  // namespace kro::test
