// Top-level windows of known content for capture tests: four coloured quadrants, on a thread of
// their own (which can be made to hang) or on the calling thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

#include "desktop_capture/pixel_geometry.h"

namespace kro::test {

// The quadrants' colours as 0x00RRGGBB.
inline constexpr uint32_t kTopLeftColor = 0xE02020;
inline constexpr uint32_t kTopRightColor = 0x20C020;
inline constexpr uint32_t kBottomLeftColor = 0x2020E0;
inline constexpr uint32_t kBottomRightColor = 0xF0F0F0;

// The colour the window shows at (x, y) of its own area.
uint32_t QuadrantColor(int x, int y, int width, int height);

struct WindowStyle {
  const wchar_t* title = L"Kro capture target";
  DWORD style = WS_POPUP | WS_VISIBLE;
  DWORD exStyle = WS_EX_TOPMOST;
  HWND owner = nullptr;
};

class TestWindow {
 public:
  // ownThread: the window lives on a thread that pumps its messages.
  TestWindow(const PixelRect& rect, bool ownThread, WindowStyle style = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND Handle() const { return mWindow; }
  long Id() const { return static_cast<long>(reinterpret_cast<intptr_t>(mWindow)); }
  // Blocks the window's thread inside a message until Release (own-thread windows only), and
  // returns once it is blocked.
  void Hang();
  // Makes the window's thread block, until Release, in the next request for its title: a thread
  // that answers a check and stops answering right after it.
  void HangOnTitleRead();
  void Release();
  // Destroys the window now; the object stays.
  void Destroy();

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND Create(const PixelRect& rect, const WindowStyle& style);

  HWND mWindow = nullptr;
  std::thread mThread;
  HANDLE mReleased;
  HANDLE mHanging;
};

// Moves the pointer and waits until the system reports it there with a cursor shape (the move
// reaches the display server asynchronously).
bool MovePointerTo(int x, int y);

// Whether colour a (0x??RRGGBB) is within tolerance of b on each channel.
bool ColorNear(uint32_t a, uint32_t b, int tolerance = 24);

// Writes a 32-bit top-down image as a PNG file when KRO_SAVE_PICTURES names a folder.
void SavePicture(const char* name, const uint8_t* bgra, int width, int height, int stride);

}  // namespace kro::test
