// A stand-in for the system's Magnification.dll, which this desktop lacks: it copies the screen
// with GDI and hands the image to the scaling callback as the real API does. Its faults are set
// through the environment of the test process:
//   KRO_MAG_FAIL_INITIALIZE=1   MagInitialize fails
//   KRO_MAG_STRIDE_PADDING=N    images come with N more pixels of stride than width
//   KRO_MAG_EMPTY_HEADER=1      images come with a header that describes no pixels
#include <windows.h>
#include <magnification.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

using ScalingCallback = BOOL(CALLBACK*)(HWND, void*, MAGIMAGEHEADER, void*, MAGIMAGEHEADER, RECT,
                                        RECT, HRGN);

constexpr GUID kRgba = {
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

std::mutex gMutex;
std::map<HWND, ScalingCallback> gCallbacks;  // guarded by gMutex

int Setting(const char* name) {
  char value[32] = {};
  return GetEnvironmentVariableA(name, value, sizeof(value)) ? std::atoi(value) : 0;
}

}  // namespace

extern "C" {

BOOL WINAPI MagInitialize() {
  if (Setting("KRO_MAG_FAIL_INITIALIZE")) return FALSE;
  // Global, as the system's: any module of the process makes its windows.
  WNDCLASSW windowClass = {};
  windowClass.style = CS_GLOBALCLASS;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"Magnifier";
  RegisterClassW(&windowClass);
  return TRUE;
}

BOOL WINAPI MagUninitialize() {
  return TRUE;
}

BOOL WINAPI MagSetWindowFilterList(HWND, DWORD, int, HWND*) {
  return TRUE;
}

BOOL WINAPI MagSetImageScalingCallback(HWND window, ScalingCallback callback) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCallbacks[window] = callback;
  return TRUE;
}

BOOL WINAPI MagSetWindowSource(HWND window, RECT source) {
  ScalingCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto found = gCallbacks.find(window);
    if (found != gCallbacks.end()) callback = found->second;
  }
  if (!callback || !IsWindow(window)) return FALSE;
  // Rendering the control involves its window, as with the real API: this waits for the thread
  // that owns it.
  SendMessageW(window, WM_NULL, 0, 0);

  const int width = source.right - source.left, height = source.bottom - source.top;
  const int strideWidth = width + Setting("KRO_MAG_STRIDE_PADDING");
  std::vector<uint8_t> pixels(static_cast<size_t>(strideWidth) * height * 4);
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(info.bmiHeader), strideWidth, -height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, source.left, source.top, SRCCOPY);
  SelectObject(memory, old);
  memcpy(pixels.data(), bits, pixels.size());
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  MAGIMAGEHEADER header = {};
  if (!Setting("KRO_MAG_EMPTY_HEADER")) {
    header.width = width;
    header.height = height;
    header.stride = strideWidth * 4;
    header.cbSize = pixels.size();
  }
  header.format = kRgba;
  callback(window, pixels.data(), header, nullptr, header, source, source, nullptr);
  return TRUE;
}

}  // extern "C"
