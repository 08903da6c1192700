// Process-wide Direct3D state of the renderers: the creation entry points, looked up once, and
// the shared device of the surface mode with its hidden window.
#pragma once

#include <d3d9.h>

#include <set>

#include "base/com_ptr.h"
#include "base/lock.h"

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

// The device that every surface renderer draws with. Changed only by device creation and
// termination, which the host never runs for two surface renderers at once.
struct SharedSurfaceDevice {
  ComPtr<IDirect3DDevice9> device;           // the process's own reference
  std::set<WinVideoDirect3D9*> holders;      // surface renderers holding a reference of their own
  HWND hiddenWindow = nullptr;               // class "KRO", made on first need
  D3DFORMAT displayFormat = D3DFMT_UNKNOWN;  // of the adapter at the last device creation
  // Device state is one per device: surface renderers drawing from different threads take
  // turns, and so does unbinding their textures. Taken before any renderer's own lock.
  CriticalSection drawLock;
};
SharedSurfaceDevice& SharedDevice();

// Holds the shared device's draw lock for a surface renderer; does nothing in window mode.
class SharedDrawScope {
 public:
  explicit SharedDrawScope(bool surface) : mLock(surface ? &SharedDevice().drawLock : nullptr) {
    if (mLock) mLock->Enter();
  }
  SharedDrawScope(const SharedDrawScope&) = delete;
  SharedDrawScope& operator=(const SharedDrawScope&) = delete;
  ~SharedDrawScope() {
    if (mLock) mLock->Leave();
  }

 private:
  CriticalSection* mLock;
};

// The hidden window, created on the calling thread when there is none; null when the window
// class is missing.
HWND HiddenDeviceWindow();

}  // namespace kro::render
