#include "support/test_window.h"

#include <cstdio>

#include "support/wait.h"

namespace kro::test {

HWND CreateTestWindow(const wchar_t* title, int width, int height) {
  static const ATOM windowClass = [] {
    WNDCLASSW description = {};
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    description.lpszClassName = L"KroTestWindow";
    return RegisterClassW(&description);
  }();
  HWND window = nullptr;
  WaitFor([&] {
    window = CreateWindowW(reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(windowClass)), title,
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (!window) std::fprintf(stderr, "CreateWindow failed: %lu\n", GetLastError());
    return window != nullptr;
  });
  return window;
}

}  // namespace kro::test
