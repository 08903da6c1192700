#include "video_render/direct3d_entry.h"

#include "base/log.h"
#include "base/unique_handle.h"
#include "core/modules.h"

namespace kro::render {
namespace {

struct Direct3DEntries {
  Create9Function create9 = nullptr;
  Create9ExFunction create9Ex = nullptr;
};

// Looked up once through the system's one-time initialisation rather than a guarded local
// static: the runtime's guard keeps kernel objects that no unload of the library gives back.
// d3d9.dll stays loaded for the life of the process, since devices outlive any one caller.
INIT_ONCE gEntriesOnce = INIT_ONCE_STATIC_INIT;
Direct3DEntries gEntries;

BOOL CALLBACK LoadEntries(PINIT_ONCE, PVOID, PVOID*) {
  if (const HMODULE module = LoadLibraryW(L"d3d9.dll")) {
    gEntries.create9 = reinterpret_cast<Create9Function>(GetProcAddress(module, "Direct3DCreate9"));
    gEntries.create9Ex =
        reinterpret_cast<Create9ExFunction>(GetProcAddress(module, "Direct3DCreate9Ex"));
  }
  LogInfo("Direct3DCreate9Ex=%p", reinterpret_cast<void*>(gEntries.create9Ex));
  return TRUE;
}

const Direct3DEntries& Entries() {
  InitOnceExecuteOnce(&gEntriesOnce, LoadEntries, nullptr, nullptr);
  return gEntries;
}

SharedSurfaceDevice gShared;

}  // namespace

Create9Function Direct3DCreate9Entry() {
  return Entries().create9;
}

Create9ExFunction Direct3DCreate9ExEntry() {
  return Entries().create9Ex;
}

SharedSurfaceDevice& SharedDevice() {
  return gShared;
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
