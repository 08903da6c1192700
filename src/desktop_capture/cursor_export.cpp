// Kro_GetCursor: the host reads the current cursor, its size and hot spot, and its pixels.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "base/no_throw.h"
#include "base/unique_handle.h"
#include "desktop_capture/win/cursor.h"
#include "kro/kro.h"

namespace {

// The last handle whose size was reported, so that a host polling the size learns of changes.
std::atomic<intptr_t> gLastReportedCursor{0};

HCURSOR ToCursor(int32_t handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the system names cursors by number
  return reinterpret_cast<HCURSOR>(static_cast<intptr_t>(handle));
}
// Cursor handles are 32-bit values on both builds.
int32_t FromCursor(HCURSOR cursor) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(cursor));
}

// The size of a handle not reported before: its mask's size, the height halved for a monochrome
// cursor, whose mask holds the AND mask above the XOR mask.
int QueryCursorSize(KroCursorInfo* info, HCURSOR cursor) {
  const intptr_t key = reinterpret_cast<intptr_t>(cursor);
  if (!cursor || key == gLastReportedCursor.load()) {
    gLastReportedCursor = key;
    return 0;
  }
  ICONINFO icon = {};
  if (!GetIconInfo(cursor, &icon)) {
    kro::LogError("Unable to get cursor icon info. Error = %d", static_cast<int>(GetLastError()));
    return -1;
  }
  kro::UniqueGdiObject mask(icon.hbmMask);
  kro::UniqueGdiObject color(icon.hbmColor);
  info->hotX = static_cast<int32_t>(icon.xHotspot);
  info->hotY = static_cast<int32_t>(icon.yHotspot);
  BITMAP description = {};
  if (!GetObjectW(mask.Get(), sizeof(description), &description)) {
    kro::LogError("Unable to get bitmap info. Error = %d", static_cast<int>(GetLastError()));
    return -1;
  }
  info->width = description.bmWidth;
  info->height = color ? description.bmHeight : description.bmHeight / 2;
  gLastReportedCursor = key;
  return info->width * info->height * 4;
}

int GetCursor(KroCursorInfo* info, uint8_t* pixels) {
  if (!info) return -1;
  if (info->handle == 0) {
    CURSORINFO current = {};
    current.cbSize = sizeof(current);
    if (!GetCursorInfo(&current)) {
      kro::LogError("Unable to get cursor info. Error = %d", static_cast<int>(GetLastError()));
      return -1;
    }
    info->handle = FromCursor(current.hCursor);
    info->x = current.ptScreenPos.x;
    info->y = current.ptScreenPos.y;
  }
  const HCURSOR cursor = ToCursor(info->handle);
  if (!pixels) return QueryCursorSize(info, cursor);

  const kro::WindowDc screen(nullptr);
  // A null handle (a hidden cursor) goes to the conversion too, which reports why it has none.
  const auto image = kro::CreateMouseCursorFromHCursor(screen.Get(), cursor);
  if (!image) {
    kro::LogError("CreateMouseCursorFromHCursor failed");
    return -1;
  }
  const kro::PixelSize size = image->image->Size();
  info->width = size.width;
  info->height = size.height;
  info->hotX = image->hotSpot.x;
  info->hotY = image->hotSpot.y;
  const int bytes = size.width * size.height * 4;
  std::memcpy(pixels, image->image->Data(), static_cast<size_t>(bytes));
  gLastReportedCursor = reinterpret_cast<intptr_t>(cursor);
  return bytes;
}

}  // namespace

// A cursor of the host's naming may be as large as its bitmaps say: an image that cannot be
// allocated fails the call instead of crossing it.
extern "C" int Kro_GetCursor(KroCursorInfo* info, uint8_t* pixels) {
  return kro::NoThrow(-1, [&] { return GetCursor(info, pixels); });
}
