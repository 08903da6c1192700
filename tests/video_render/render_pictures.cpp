/*
 * Paints test frames and reads drawn pictures back, so that a test can compare what went in with
 * what came out. MakeFrame turns a paint function into packed I420 bytes, and GuardedFrame copies
 * such bytes up against a page that faults. On the way back, ReadSurface and ReadWindow fill a
 * Picture with 32-bit pixels, which At and AtFraction turn into an Rgb for Near to compare. A
 * failed readback returns false and leaves the caller's Picture as it was. SavePng encodes a
 * Picture without an image library.
 */
#include "video_render/render_pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/com_ptr.h"
#include "support/test_window.h"

namespace kro::test {
namespace {

uint8_t Clamp(double value) {
  // Adding 0.5 before the truncating cast rounds to the nearest byte: pure red has a luma of 16 +
  // 0.257 * 255 = 81.535, stored as 82.
  return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

// BT.601 with studio range, as the renderers' conversion expects.
void ToYuv(Rgb c, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = Clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
  *u = Clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
  *v = Clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
}

// Ignores the top byte, so alpha takes no part in a comparison: 0xFF0000FF becomes (0, 0, 255).
Rgb FromPixel(uint32_t pixel) {
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

// CRC-32 as PNG uses it, low bit first. The result lacks the final inversion, which PutChunk
// applies.
uint32_t Crc(const uint8_t* data, size_t length, uint32_t crc = 0xffffffffu) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The mask 0u - (crc & 1) is all ones when the low bit is set and zero otherwise.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return crc;
}

void PutBig32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the body alone, while the checksum covers type and body, hence the joined
// copy.
void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& body) {
  PutBig32(file, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  file->insert(file->end(), typed.begin(), typed.end());
  PutBig32(file, Crc(typed.data(), typed.size()) ^ 0xffffffffu);
}

}  // namespace

I420Frame MakeFrame(int width, int height, const std::function<Rgb(int x, int y)>& paint) {
  I420Frame frame;
  frame.width = width;
  frame.height = height;
  const int chromaWidth = width / 2;
  const int chromaHeight = height / 2;
  // For odd sizes this can exceed what the planes use: 33 x 17 gives 841 bytes, of which 561 are
  // luma and 2 * 16 * 8 = 256 chroma.
  frame.data.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
  uint8_t* yPlane = frame.data.data();
  uint8_t* uPlane = yPlane + static_cast<size_t>(width) * height;
  uint8_t* vPlane = uPlane + static_cast<size_t>(chromaWidth) * chromaHeight;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t u, v;
      ToYuv(paint(x, y), &yPlane[y * width + x], &u, &v);
      // Chroma comes from the top left pixel of each 2 x 2 block, without averaging. The bounds
      // drop the last column or row of an odd size, which has no chroma sample of its own.
      if (x % 2 == 0 && y % 2 == 0 && x / 2 < chromaWidth && y / 2 < chromaHeight) {
        uPlane[(y / 2) * chromaWidth + x / 2] = u;
        vPlane[(y / 2) * chromaWidth + x / 2] = v;
      }
    }
  }
  return frame;
}

I420Frame SolidFrame(int width, int height, Rgb colour) {
  return MakeFrame(width, height, [colour](int, int) { return colour; });
}

GuardedFrame::GuardedFrame(const I420Frame& frame) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  // Rounded up to whole pages, with one more as the guard. With 4096-byte pages, a 64 x 48 frame
  // of 4608 bytes takes two pages and starts 3584 bytes into the first, so that its last byte
  // touches the guard.
  const size_t pages = (frame.data.size() + page - 1) / page;
  mBase = VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!mBase) return;
  DWORD old;
  VirtualProtect(static_cast<uint8_t*>(mBase) + pages * page, page, PAGE_NOACCESS, &old);
  mData = static_cast<uint8_t*>(mBase) + pages * page - frame.data.size();
  std::copy(frame.data.begin(), frame.data.end(), mData);
}

GuardedFrame::~GuardedFrame() {
  // MEM_RELEASE needs the address that VirtualAlloc returned and a size of 0, so mBase is kept
  // beside mData.
  if (mBase) VirtualFree(mBase, 0, MEM_RELEASE);
}

// Coordinates outside are pulled to the nearest edge pixel, so a fraction of 1.0 reads the last
// column or row. The picture must hold at least one pixel.
Rgb Picture::At(int x, int y) const {
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  return FromPixel(pixels[static_cast<size_t>(y) * width + x]);
}

Rgb Picture::AtFraction(float fx, float fy) const {
  return At(static_cast<int>(fx * static_cast<float>(width)),
            static_cast<int>(fy * static_cast<float>(height)));
}

bool Picture::SavePng(const std::string& name) const {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Each PNG row begins with its filter type; 0 means the bytes are stored unfiltered.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const Rgb c = At(x, y);
      raw.push_back(static_cast<uint8_t>(c.r));
      raw.push_back(static_cast<uint8_t>(c.g));
      raw.push_back(static_cast<uint8_t>(c.b));
    }
  }
  // Stored deflate blocks: no compression is needed for a picture to look at.
  std::vector<uint8_t> z = {0x78, 0x01};
  // A stored block holds at most 65535 bytes: a 320 x 240 picture has 240 * 961 = 230640 raw bytes
  // and takes four. The test for at == 0 lets empty data still get its one final block.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t length = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + length == raw.size();
    z.push_back(last ? 1 : 0);
    // The length goes in low byte first, followed by its complement, unlike the big-endian numbers
    // around the deflate data.
    z.push_back(static_cast<uint8_t>(length));
    z.push_back(static_cast<uint8_t>(length >> 8));
    z.push_back(static_cast<uint8_t>(~length));
    z.push_back(static_cast<uint8_t>(~length >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + length);
    at += length;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  // The Adler-32 checksum that ends a zlib stream, taken over the raw bytes and not over the
  // blocks.
  for (uint8_t byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
  PutBig32(&z, (b << 16) | a);

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  PutBig32(&header, static_cast<uint32_t>(width));
  PutBig32(&header, static_cast<uint32_t>(height));
  // Eight bits per channel, RGB without alpha, then the standard compression and filter methods
  // and no interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(&file, "IHDR", header);
  PutChunk(&file, "IDAT", z);
  PutChunk(&file, "IEND", {});
  FILE* out = std::fopen(name.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose runs whether or not the write succeeded, and its own failure counts because buffered
  // bytes may reach the disk only then.
  return std::fclose(out) == 0 && written;
}

// Channels are compared one by one and the limit is inclusive: with 48, (207, 0, 0) still passes
// as red and (206, 0, 0) does not.
bool Near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance &&
         std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

std::string Describe(Rgb c) {
  char text[48];
  std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
  return text;
}

bool ReadSurface(IDirect3DSurface9* surface, Picture* out) {
  if (!surface) return false;
  ComPtr<IDirect3DDevice9> device;
  D3DSURFACE_DESC desc = {};
  if (FAILED(surface->GetDevice(device.Put())) || FAILED(surface->GetDesc(&desc))) return false;
  // A multisampled target is resolved into a plain one first: only those can be read back.
  ComPtr<IDirect3DSurface9> resolved = ComPtr<IDirect3DSurface9>::Share(surface);
  if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (FAILED(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE,
                                          0, FALSE, resolved.Put(), nullptr)) ||
        FAILED(device->StretchRect(surface, nullptr, resolved.Get(), nullptr, D3DTEXF_NONE))) {
      return false;
    }
  }
  ComPtr<IDirect3DSurface9> copy;
  // GetRenderTargetData needs a system memory surface of the same size and format as its source.
  if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                 D3DPOOL_SYSTEMMEM, copy.Put(), nullptr)) ||
      FAILED(device->GetRenderTargetData(resolved.Get(), copy.Get()))) {
    return false;
  }
  D3DLOCKED_RECT locked = {};
  if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
  out->width = static_cast<int>(desc.Width);
  out->height = static_cast<int>(desc.Height);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    // Rows are Pitch bytes apart, which may be more than width * 4. The format must have 32 bits
    // per pixel, as the cast takes for granted.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                        static_cast<size_t>(y) * locked.Pitch);
    std::copy(row, row + out->width, out->pixels.begin() + static_cast<size_t>(y) * out->width);
  }
  copy->UnlockRect();
  return true;
}

bool ReadWindow(HWND window, Picture* out) {
  RECT client;
  POINT origin = {0, 0};
  if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return false;
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap's rows run top down, the order that Picture keeps.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies from the screen and not from the window's own DC, so anything lying over the client
  // area is captured too.
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  if (copied) {
    out->width = width;
    out->height = height;
    const auto* pixels = static_cast<const uint32_t*>(bits);
    // The pixels belong to the bitmap and must be copied before DeleteObject. Rows of 32 bits have
    // no padding, so one block copy is enough.
    out->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  }
  // The old bitmap goes back in first, since a bitmap still selected into a DC must not be
  // deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return copied;
}

HWND CreateTestWindow(int x, int y, int width, int height) {
  // The class is registered once per process, on the first call; if that fails, each later call
  // returns null as well.
  static const ATOM atom = [] {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KroRenderTestWindow";
    return RegisterClassW(&windowClass);
  }();
  if (!atom) return nullptr;
  HWND window = CreateWindowPatiently([&] {
    // Topmost, to stay above ordinary windows while ReadWindow copies from the screen.
    return CreateWindowExW(WS_EX_TOPMOST, L"KroRenderTestWindow", L"render test",
                           WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  });
  if (window) UpdateWindow(window);
  return window;
}

}  // namespace kro::test
