#include "desktop_capture/win/cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/stream_log.h"
#include "base/unique_handle.h"

namespace kro {
namespace {

constexpr uint32_t kAndBitSet = 0x00ffffff;
constexpr uint32_t kOpaqueBlack = 0xff000000;
constexpr uint32_t kOpaqueWhite = 0xffffffff;
constexpr uint32_t kTransparent = 0x00000000;
constexpr char kLabel[] = "kro::CreateMouseCursorFromHCursor: ";
constexpr DWORD kWindowsColorSpace = 0x57696e20;  // "Win "

bool HasOpaqueBlackNeighbour(const uint32_t* pixels, int width, int height, int x, int y) {
  const auto isBlack = [&](int nx, int ny) {
    return nx >= 0 && ny >= 0 && nx < width && ny < height &&
           pixels[ny * width + nx] == kOpaqueBlack;
  };
  return isBlack(x, y - 1) || isBlack(x, y + 1) || isBlack(x - 1, y) || isBlack(x + 1, y);
}

// Reads a bitmap's pixels as 32-bit top-down rows.
bool ReadBitmapBits(HDC dc, HBITMAP bitmap, int width, int height, uint32_t* out) {
  BITMAPV5HEADER header = {};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  header.bV5AlphaMask = 0xff000000;
  header.bV5CSType = kWindowsColorSpace;
  header.bV5Intent = LCS_GM_BUSINESS;
  return GetDIBits(dc, bitmap, 0, height, out, reinterpret_cast<BITMAPINFO*>(&header),
                   DIB_RGB_COLORS) != 0;
}

}  // namespace

void ApplyCursorMask(uint32_t* pixels, const uint32_t* andMask, int width, int height) {
  bool needsOutline = false;
  const int count = width * height;
  for (int i = 0; i < count; ++i) {
    if (andMask[i] != kAndBitSet) {
      pixels[i] ^= kOpaqueBlack;  // alpha is 0 here, so this makes the pixel opaque
    } else if (pixels[i] == 0) {
      pixels[i] = kTransparent;
    } else {
      pixels[i] = kOpaqueBlack;  // inverting pixels cannot be drawn as such
      needsOutline = true;
    }
  }
  if (!needsOutline) return;
  // Pixels whitened earlier in the walk are no longer black, so the outline stays one pixel wide.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& pixel = pixels[y * width + x];
      if (pixel == kTransparent && HasOpaqueBlackNeighbour(pixels, width, height, x, y)) {
        pixel = kOpaqueWhite;
      }
    }
  }
}

void PremultiplyCursor(uint32_t* pixels, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const uint32_t alpha = pixel >> 24;
    const uint32_t blue = (pixel & 0xff) * alpha / 255;
    const uint32_t green = ((pixel >> 8) & 0xff) * alpha / 255;
    const uint32_t red = ((pixel >> 16) & 0xff) * alpha / 255;
    pixels[i] = (alpha << 24) | (red << 16) | (green << 8) | blue;
  }
}

std::unique_ptr<CursorImage> CreateMouseCursorFromHCursor(HDC dc, HCURSOR cursor) {
  ICONINFO info = {};
  if (!GetIconInfo(cursor, &info)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError)
        << kLabel << "Unable to get cursor icon info. Error = " << error;
    return nullptr;
  }
  // No bitmap of the icon information outlives this call.
  UniqueGdiObject mask(info.hbmMask);
  UniqueGdiObject color(info.hbmColor);

  BITMAP maskDescription = {};
  if (!GetObjectW(mask.Get(), sizeof(maskDescription), &maskDescription)) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << kLabel << "Unable to get bitmap info. Error = " << error;
    return nullptr;
  }
  const int width = maskDescription.bmWidth;
  int height = maskDescription.bmHeight;
  if (width <= 0 || height <= 0) return nullptr;
  std::vector<uint32_t> maskPixels(static_cast<size_t>(width) * height);
  if (!ReadBitmapBits(dc, static_cast<HBITMAP>(mask.Get()), width, height, maskPixels.data())) {
    const DWORD error = GetLastError();
    KRO_TRACE_LOG(LogSeverity::kError) << kLabel << "Unable to get bitmap bits. Error = " << error;
    return nullptr;
  }

  std::vector<uint32_t> pixels;
  bool hasAlpha = false;
  if (color) {
    pixels.resize(maskPixels.size());
    if (!ReadBitmapBits(dc, static_cast<HBITMAP>(color.Get()), width, height, pixels.data())) {
      const DWORD error = GetLastError();
      KRO_TRACE_LOG(LogSeverity::kError)
          << kLabel << "Unable to get bitmap bits. Error = " << error;
      return nullptr;
    }
    hasAlpha = std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p >> 24; });
  } else {
    // A monochrome cursor's mask holds the AND mask above the XOR mask.
    height /= 2;
    pixels.assign(maskPixels.begin() + static_cast<ptrdiff_t>(width) * height,
                  maskPixels.begin() + static_cast<ptrdiff_t>(width) * height * 2);
  }
  if (height <= 0) return nullptr;
  if (!hasAlpha) ApplyCursorMask(pixels.data(), maskPixels.data(), width, height);
  PremultiplyCursor(pixels.data(), width * height);

  auto image = BasicCaptureFrame::Create({width, height});
  if (!image) return nullptr;
  std::memcpy(image->Data(), pixels.data(), pixels.size() * sizeof(uint32_t));
  auto result = std::make_unique<CursorImage>();
  result->image = std::move(image);
  result->hotSpot = {static_cast<int32_t>(info.xHotspot), static_cast<int32_t>(info.yHotspot)};
  return result;
}

}  // namespace kro
