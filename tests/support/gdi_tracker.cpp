#include "support/gdi_tracker.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "support/import_hook.h"

namespace kro::test {
namespace {

enum class Kind { kBorrowedDc, kMadeDc, kBitmap, kWindow };

const char* KindName(Kind kind) {
  static constexpr const char* kNames[] = {"device context not released", "device context",
                                           "bitmap", "window"};
  return kNames[static_cast<int>(kind)];
}

// The replaced imports run on the library's threads, so the record has a lock of its own.
std::mutex gLock;
std::multimap<void*, Kind> gObjects;  // guarded by gLock

void Add(void* object, Kind kind) {
  if (!object) return;
  std::lock_guard<std::mutex> hold(gLock);
  gObjects.emplace(object, kind);
}

void Remove(void* object, Kind kind) {
  std::lock_guard<std::mutex> hold(gLock);
  const auto [first, last] = gObjects.equal_range(object);
  for (auto at = first; at != last; ++at) {
    if (at->second == kind) {
      gObjects.erase(at);
      return;
    }
  }
}

bool StillThere(void* object, Kind kind) {
  switch (kind) {
    case Kind::kBorrowedDc:
      return true;  // a context given back stays valid in the system's cache
    case Kind::kMadeDc:
    case Kind::kBitmap:
      return GetObjectType(static_cast<HGDIOBJ>(object)) != 0;
    case Kind::kWindow:
      return IsWindow(static_cast<HWND>(object)) != FALSE;
  }
  return false;
}

struct Originals {
  decltype(&GetDC) getDc;
  decltype(&GetWindowDC) getWindowDc;
  decltype(&ReleaseDC) releaseDc;
  decltype(&CreateCompatibleDC) createCompatibleDc;
  decltype(&DeleteDC) deleteDc;
  decltype(&CreateDIBSection) createDibSection;
  decltype(&GetIconInfo) getIconInfo;
  decltype(&DeleteObject) deleteObject;
  decltype(&CreateWindowExW) createWindow;
  decltype(&DestroyWindow) destroyWindow;
};
Originals gOriginals;

// Passes on what an import made, recorded.
template <typename Object>
Object Made(Object object, Kind kind) {
  Add(object, kind);
  return object;
}

// Passes on the answer of an import that gives an object back, forgetting it when it went.
template <typename Answer>
Answer Gone(Answer answer, void* object, Kind kind) {
  if (answer) Remove(object, kind);
  return answer;
}

HDC WINAPI TrackedGetDc(HWND window) {
  return Made(gOriginals.getDc(window), Kind::kBorrowedDc);
}

HDC WINAPI TrackedGetWindowDc(HWND window) {
  return Made(gOriginals.getWindowDc(window), Kind::kBorrowedDc);
}

int WINAPI TrackedReleaseDc(HWND window, HDC dc) {
  return Gone(gOriginals.releaseDc(window, dc), dc, Kind::kBorrowedDc);
}

HDC WINAPI TrackedCreateCompatibleDc(HDC dc) {
  return Made(gOriginals.createCompatibleDc(dc), Kind::kMadeDc);
}

BOOL WINAPI TrackedDeleteDc(HDC dc) {
  return Gone(gOriginals.deleteDc(dc), dc, Kind::kMadeDc);
}

HBITMAP WINAPI TrackedCreateDibSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                       HANDLE section, DWORD offset) {
  return Made(gOriginals.createDibSection(dc, info, usage, bits, section, offset), Kind::kBitmap);
}

// The caller owns the two bitmaps of the answer.
BOOL WINAPI TrackedGetIconInfo(HICON icon, ICONINFO* info) {
  const BOOL got = gOriginals.getIconInfo(icon, info);
  if (got && info) {
    Add(info->hbmMask, Kind::kBitmap);
    Add(info->hbmColor, Kind::kBitmap);
  }
  return got;
}

BOOL WINAPI TrackedDeleteObject(HGDIOBJ object) {
  return Gone(gOriginals.deleteObject(object), object, Kind::kBitmap);
}

HWND WINAPI TrackedCreateWindow(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                                int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID parameter) {
  return Made(gOriginals.createWindow(exStyle, className, title, style, x, y, width, height, parent,
                                      menu, instance, parameter),
              Kind::kWindow);
}

BOOL WINAPI TrackedDestroyWindow(HWND window) {
  return Gone(gOriginals.destroyWindow(window), window, Kind::kWindow);
}

template <typename Each>
void ForEachImport(Each each) {
  each("user32.dll", "GetDC", gOriginals.getDc, &TrackedGetDc);
  each("user32.dll", "GetWindowDC", gOriginals.getWindowDc, &TrackedGetWindowDc);
  each("user32.dll", "ReleaseDC", gOriginals.releaseDc, &TrackedReleaseDc);
  each("gdi32.dll", "CreateCompatibleDC", gOriginals.createCompatibleDc,
       &TrackedCreateCompatibleDc);
  each("gdi32.dll", "DeleteDC", gOriginals.deleteDc, &TrackedDeleteDc);
  each("gdi32.dll", "CreateDIBSection", gOriginals.createDibSection, &TrackedCreateDibSection);
  each("user32.dll", "GetIconInfo", gOriginals.getIconInfo, &TrackedGetIconInfo);
  each("gdi32.dll", "DeleteObject", gOriginals.deleteObject, &TrackedDeleteObject);
  each("user32.dll", "CreateWindowExW", gOriginals.createWindow, &TrackedCreateWindow);
  each("user32.dll", "DestroyWindow", gOriginals.destroyWindow, &TrackedDestroyWindow);
}

}  // namespace

GdiTracker::GdiTracker(HMODULE module) {
  {
    std::lock_guard<std::mutex> hold(gLock);
    gObjects.clear();
  }
  ForEachImport([&](const char* dll, const char* name, auto& original, auto replacement) {
    mImports.push_back(
        std::make_unique<ScopedImport>(module, dll, name, reinterpret_cast<void*>(replacement)));
    original = reinterpret_cast<decltype(replacement)>(mImports.back()->Original());
    // A module that does not import the function never calls it.
    if (!original) original = replacement;
  });
}

GdiTracker::~GdiTracker() = default;

int GdiTracker::Alive() const {
  std::lock_guard<std::mutex> hold(gLock);
  int alive = 0;
  for (const auto& [object, kind] : gObjects) alive += StillThere(object, kind) ? 1 : 0;
  return alive;
}

std::string GdiTracker::DescribeAlive() const {
  std::lock_guard<std::mutex> hold(gLock);
  std::string described;
  for (const auto& [object, kind] : gObjects) {
    if (!StillThere(object, kind)) continue;
    char line[96];
    std::snprintf(line, sizeof line, "\n  %s %p", KindName(kind), object);
    described += line;
  }
  return described;
}

}  // namespace kro::test
