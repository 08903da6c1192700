/*
 * Paints a window in four flat colours and lets a test block the thread that answers for it. Hang,
 * HangOnTitleRead and Destroy reach the window through private messages and a window property,
 * which Procedure acts on in the window's own thread. Two manual-reset events connect the sides:
 * mHanging tells the test that the thread is blocked, and mReleased lets the thread go on. A
 * blocked thread must be released before Destroy, which joins it. The pointer, colour and picture
 * helpers at the end stand apart from the window.
 */
#include "test_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/png_writer.h"
#include "support/test_window.h"
#include "support/wait.h"

namespace kro::test {
namespace {

constexpr UINT kHangMessage = WM_APP + 1;
constexpr UINT kDestroyMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"KroCaptureTarget";
constexpr wchar_t kHangOnTitleProperty[] = L"HangOnTitle";

// COLORREF keeps red in the low byte, so 0xE02020 becomes 0x2020E0.
COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

void PaintInto(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  const int w = client.right, h = client.bottom;
  const struct {
    RECT rect;
    uint32_t color;
  } quadrants[] = {{{0, 0, w / 2, h / 2}, kTopLeftColor},
                   {{w / 2, 0, w, h / 2}, kTopRightColor},
                   {{0, h / 2, w / 2, h}, kBottomLeftColor},
                   {{w / 2, h / 2, w, h}, kBottomRightColor}};
  for (const auto& quadrant : quadrants) {
    HBRUSH brush = CreateSolidBrush(ToColorRef(quadrant.color));
    FillRect(dc, &quadrant.rect, brush);
    DeleteObject(brush);
  }
}

}  // namespace

uint32_t QuadrantColor(int x, int y, int width, int height) {
  // Splits at the same halves as PaintInto, whose rectangles exclude their right and bottom edges:
  // at width 101, x = 49 is left and x = 50 is right.
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? kBottomRightColor : kBottomLeftColor)
                : (right ? kTopRightColor : kTopLeftColor);
}

LRESULT CALLBACK TestWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      PaintInto(window, BeginPaint(window, &paint));
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:  // what PrintWindow asks for
      PaintInto(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    case kHangMessage:
      SetEvent(reinterpret_cast<HANDLE>(wParam));
      WaitForSingleObject(reinterpret_cast<HANDLE>(lParam), INFINITE);
      return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // Taking the property off makes the block one-shot: later title requests are answered at
      // once, and this one too once the event is set.
      if (HANDLE released = RemovePropW(window, kHangOnTitleProperty)) {
        WaitForSingleObject(released, INFINITE);
      }
      break;
    case kDestroyMessage:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
      // Only a window with its own message loop may post the quit message; otherwise it would land
      // in the queue of the test's thread.
      if (GetPropW(window, L"OwnThread")) PostQuitMessage(0);
      RemovePropW(window, L"OwnThread");
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND TestWindow::Create(const PixelRect& rect, const WindowStyle& style) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &TestWindow::Procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  // Repeated calls fail because the class exists already, which does no harm: the first
  // registration serves every window.
  RegisterClassW(&windowClass);
  HWND window = CreateWindowPatiently([&] {
    return CreateWindowExW(style.exStyle, kClassName, style.title, style.style, rect.left, rect.top,
                           rect.Width(), rect.Height(), style.owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  });
  if (!window) ADD_FAILURE() << "the test window could not be made";
  return window;
}

TestWindow::TestWindow(const PixelRect& rect, bool ownThread, WindowStyle style)
    : mReleased(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      mHanging(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!ownThread) {
    mWindow = Create(rect, style);
    // UpdateWindow sends WM_PAINT straight to Procedure, so the quadrants are drawn without a
    // message loop.
    UpdateWindow(mWindow);
    return;
  }
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A window's messages go to the thread that created it, so creation and loop share this thread.
  // The constructor waits for ready, so mWindow is set before anyone can call Handle.
  mThread = std::thread([this, rect, style, ready] {
    mWindow = Create(rect, style);
    SetPropW(mWindow, L"OwnThread", reinterpret_cast<HANDLE>(1));
    UpdateWindow(mWindow);
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

TestWindow::~TestWindow() {
  // Must come before Destroy: a thread still blocked would never reach the destroy message, and
  // the join would not return.
  Release();
  Destroy();
  if (mThread.joinable()) mThread.join();
  CloseHandle(mReleased);
  CloseHandle(mHanging);
}

void TestWindow::Hang() {
  ResetEvent(mReleased);
  ResetEvent(mHanging);
  // A posted message waits behind the messages sent meanwhile, which the thread still answers:
  // the window hangs only once its thread is inside this one.
  PostMessageW(mWindow, kHangMessage, reinterpret_cast<WPARAM>(mHanging),
               reinterpret_cast<LPARAM>(mReleased));
  if (WaitForSingleObject(mHanging, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the test window's thread did not take the message to hang";
  }
}

void TestWindow::HangOnTitleRead() {
  ResetEvent(mReleased);
  SetPropW(mWindow, kHangOnTitleProperty, mReleased);
}

void TestWindow::Release() {
  // Disarms a title block that was never hit, so a later title read does not find it.
  if (mWindow) RemovePropW(mWindow, kHangOnTitleProperty);
  SetEvent(mReleased);
}

void TestWindow::Destroy() {
  if (!IsWindow(mWindow)) return;
  if (mThread.joinable()) {
    // DestroyWindow works only on the creating thread, so the request is posted; the join returns
    // once WM_NCDESTROY has ended the loop.
    PostMessageW(mWindow, kDestroyMessage, 0, 0);
    mThread.join();
  } else {
    DestroyWindow(mWindow);
  }
}

bool MovePointerTo(int x, int y) {
  SetCursorPos(x, y);
  return WaitFor([&] {
    CURSORINFO info = {sizeof(info)};
    return GetCursorInfo(&info) && info.hCursor && info.ptScreenPos.x == x &&
           info.ptScreenPos.y == y;
  });
}

bool ColorNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
    // The bound is inclusive: with 24, channels 0xE0 and 0xF8 match, 0xE0 and 0xF9 do not.
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// As a PNG of the colour bytes.
void SavePicture(const char* name, const uint8_t* bgra, int width, int height, int stride) {
  const char* folder = std::getenv("KRO_SAVE_PICTURES");
  if (!folder || !*folder) return;
  std::vector<uint8_t> bgr;
  bgr.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // stride may exceed width * 4, so rows are found by stride and their padding is skipped; the
      // fourth byte of each pixel is dropped.
      const uint8_t* pixel = bgra + y * stride + x * 4;
      bgr.insert(bgr.end(), pixel, pixel + 3);
    }
  }
  WritePngBgr(std::string(folder) + "\\" + name + ".png", bgr.data(), width, height);
}

}  // namespace kro::test
