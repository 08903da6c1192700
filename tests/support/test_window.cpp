/*
 * Makes windows for tests by retrying their creation through WaitFor, which pumps the calling
 * thread's messages between attempts.
 */
#include "support/test_window.h"

#include <cstdio>

#include "support/wait.h"

namespace kro::test {

HWND CreateWindowPatiently(const std::function<HWND()>& create) {
  HWND window = nullptr;
  const bool made = WaitFor([&] {
    window = create();
    return window != nullptr;
  });
  // WaitFor gives up right after a failed attempt, before pumping messages again, so the error
  // printed is that attempt's.
  if (!made) std::fprintf(stderr, "no window could be made: error %lu\n", GetLastError());
  return window;
}

HWND CreateTestWindow(const wchar_t* title, int width, int height) {
  // Registered on the first call only, because a second registration of the same name would fail;
  // windows then name the class by its atom.
  static const ATOM windowClass = [] {
    WNDCLASSW description = {};
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    description.lpszClassName = L"KroTestWindow";
    return RegisterClassW(&description);
  }();
  return CreateWindowPatiently([&] {
    return CreateWindowW(reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(windowClass)), title,
                         WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  });
}

}  // namespace kro::test
