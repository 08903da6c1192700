// A plain visible top-level window for tests that draw into or capture a window.
#pragma once

#include <windows.h>

#include <functional>

namespace kro::test {

// Calls create until it makes a window, for a while: on a loaded machine the desktop may take a
// moment before it accepts the first window. Answers null, after reporting the error, when it
// never does.
HWND CreateWindowPatiently(const std::function<HWND()>& create);

// A white overlapped window; null when none could be made.
HWND CreateTestWindow(const wchar_t* title, int width, int height);

}  // namespace kro::test
