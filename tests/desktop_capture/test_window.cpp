#include "test_window.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

namespace kro::test {
namespace {

constexpr UINT kHangMessage = WM_APP + 1;
constexpr UINT kDestroyMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"KroCaptureTarget";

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
      WaitForSingleObject(reinterpret_cast<HANDLE>(lParam), INFINITE);
      return 0;
    case kDestroyMessage:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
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
  RegisterClassW(&windowClass);
  return CreateWindowExW(style.exStyle, kClassName, style.title, style.style, rect.left, rect.top,
                         rect.Width(), rect.Height(), style.owner, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TestWindow::TestWindow(const PixelRect& rect, bool ownThread, WindowStyle style)
    : mReleased(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!ownThread) {
    mWindow = Create(rect, style);
    UpdateWindow(mWindow);
    return;
  }
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
  Release();
  Destroy();
  if (mThread.joinable()) mThread.join();
  CloseHandle(mReleased);
}

void TestWindow::Hang() {
  ResetEvent(mReleased);
  PostMessageW(mWindow, kHangMessage, 0, reinterpret_cast<LPARAM>(mReleased));
}

void TestWindow::Release() {
  SetEvent(mReleased);
}

void TestWindow::Destroy() {
  if (!IsWindow(mWindow)) return;
  if (mThread.joinable()) {
    PostMessageW(mWindow, kDestroyMessage, 0, 0);
    mThread.join();
  } else {
    DestroyWindow(mWindow);
  }
}

bool ColorNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

namespace {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

// An uncompressed PNG: the RGB rows in stored deflate blocks.
void SavePicture(const char* name, const uint8_t* bgra, int width, int height, int stride) {
  const char* folder = std::getenv("KRO_SAVE_PICTURES");
  if (!folder || !*folder) return;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel = bgra + y * stride + x * 4;
      raw.insert(raw.end(), {pixel[2], pixel[1], pixel[0]});
    }
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
    const size_t length = std::min<size_t>(65535, raw.size() - offset);
    zlib.push_back(offset + length >= raw.size() ? 1 : 0);
    zlib.insert(zlib.end(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)});
    zlib.insert(zlib.end(), raw.begin() + offset, raw.begin() + offset + length);
  }
  PutBigEndian(zlib, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  const std::string path = std::string(folder) + "\\" + name + ".png";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), file);
    std::fclose(file);
  }
}

}  // namespace kro::test
