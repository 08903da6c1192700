// Process-wide Direct3D state of the renderers: the creation entry points, looked up once, and
// the shared device of the surface mode with its hidden window.
#pragma once

#include <d3d9.h>

#include <set>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/unique_handle.h"

namespace kro {
class WinVideoDirect3D9;
}

namespace kro::render {

inline constexpr UINT kD3dSdkVersion = 32;

using Create9Function = IDirect3D9*(WINAPI*)(UINT sdkVersion);
using Create9ExFunction = HRESULT(WINAPI*)(UINT sdkVersion, IDirect3D9Ex** out);

// Looked up in "d3d9.dll" on first use; the 9Ex entry is null where the system lacks it.
Create9Function Direct3DCreate9Entry();
Create9ExFunction Direct3DCreate9ExEntry();
inline bool HasDirect3D9Ex() {
  return Direct3DCreate9ExEntry() != nullptr;
}

// The device that every surface renderer draws with, and what goes with it. Surface renderers may
// each be driven from a thread of their own, so every use of this state and of the shared device
// itself (creating, joining, resetting, leaving, querying a surface, drawing, unbinding) happens
// under its lock.
struct SharedSurfaceDevice {
  // Guards every member below and the render targets of the holders, which a reset by any
  // holder releases. Taken before any renderer's own lock, never after it.
  CriticalSection lock;
  ComPtr<IDirect3DDevice9> device;           // the process's own reference
  std::set<WinVideoDirect3D9*> holders;      // surface renderers holding a reference of their own
  D3DFORMAT displayFormat = D3DFMT_UNKNOWN;  // of the adapter when the shared device was made
  HWND hiddenWindow = nullptr;               // class "KRO", on the library's window thread
  UniqueKernelHandle windowThread;           // serves the hidden window while it lives
  DWORD windowThreadId = 0;
};
SharedSurfaceDevice& SharedDevice();

// Holds the shared device's lock for a surface renderer; does nothing in window mode.
class SharedDeviceScope {
 public:
  explicit SharedDeviceScope(bool surface) : mLock(surface ? &SharedDevice().lock : nullptr) {
    if (mLock) mLock->Enter();
  }
  SharedDeviceScope(const SharedDeviceScope&) = delete;
  SharedDeviceScope& operator=(const SharedDeviceScope&) = delete;
  ~SharedDeviceScope() {
    if (mLock) mLock->Leave();
  }

 private:
  CriticalSection* mLock;
};

// The hidden window of the shared device, made on first need on a thread of the library's own
// that serves it until ReleaseSharedRenderDevice: a host thread might end, and take the window
// with it, or never serve it, so that it could not be closed. Null when it could not be made.
// Called under the shared device's lock.
HWND HiddenDeviceWindow();

}  // namespace kro::render
