#include "video_render/direct3d_entry.h"

#include "base/log.h"
#include "base/unique_handle.h"
#include "core/modules.h"

namespace kro::render {
namespace {

// The library keeps d3d9.dll loaded for the life of the process: devices outlive any one caller.
HMODULE Direct3DModule() {
  static const HMODULE module = LoadLibraryW(L"d3d9.dll");
  return module;
}

}  // namespace

Create9Function Direct3DCreate9Entry() {
  static const auto entry = reinterpret_cast<Create9Function>(
      Direct3DModule() ? GetProcAddress(Direct3DModule(), "Direct3DCreate9") : nullptr);
  return entry;
}

Create9ExFunction Direct3DCreate9ExEntry() {
  static const Create9ExFunction entry = [] {
    const auto found = reinterpret_cast<Create9ExFunction>(
        Direct3DModule() ? GetProcAddress(Direct3DModule(), "Direct3DCreate9Ex") : nullptr);
    LogInfo("Direct3DCreate9Ex=%p", reinterpret_cast<void*>(found));
    return found;
  }();
  return entry;
}

SharedSurfaceDevice& SharedDevice() {
  static SharedSurfaceDevice shared;
  return shared;
}

HWND HiddenDeviceWindow() {
  SharedSurfaceDevice& shared = SharedDevice();
  if (!shared.hiddenWindow) {
    shared.hiddenWindow = CreateWindowExW(0, L"KRO", L"KRO", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  return shared.hiddenWindow;
}

}  // namespace kro::render

namespace kro {

void ReleaseSharedRenderDevice() {
  render::SharedSurfaceDevice& shared = render::SharedDevice();
  if (shared.device) {
    const ULONG left = shared.device.ResetAndCount();
    if (left != 0)
      LogError("WinVideoDirect3D9::_pSurfaceD3dDevice ref count %d", static_cast<int>(left));
  }
  shared.holders.clear();
  if (HWND window = std::exchange(shared.hiddenWindow, nullptr)) {
    // Only the creating thread may destroy a window; any other asks that thread to close it,
    // rather than waiting for it.
    if (!DestroyWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

}  // namespace kro
