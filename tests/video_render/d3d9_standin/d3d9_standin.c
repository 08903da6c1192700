/* A stand-in for d3d9.dll that a test puts beside itself (with d3d9 loaded "native first"): it
 * offers no Direct3DCreate9Ex, so the library takes the plain Direct3D 9 path, and it lets the
 * test lose devices, count resets and fail device creation. Everything else is the system's
 * own Direct3D 9, reached through its real objects. */
#define COBJMACROS
#define CINTERFACE
#include <windows.h>
#include <d3d9.h>

typedef IDirect3D9*(WINAPI* Create9)(UINT);
typedef HRESULT(WINAPI* CreateDeviceFn)(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD,
                                        D3DPRESENT_PARAMETERS*, IDirect3DDevice9**);
typedef HRESULT(WINAPI* TestCooperativeLevelFn)(IDirect3DDevice9*);
typedef HRESULT(WINAPI* ResetFn)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*);

static CreateDeviceFn gCreateDevice;
static TestCooperativeLevelFn gTestCooperativeLevel;
static ResetFn gReset;
static volatile LONG gDeviceState = D3D_OK;
static volatile LONG gResets;
static volatile LONG gDeviceFailures;
static volatile LONG gDeviceCreations;

static void Patch(void** slot, void* replacement) {
  DWORD old;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = replacement;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

static HRESULT WINAPI TestCooperativeLevelHook(IDirect3DDevice9* device) {
  const HRESULT state = (HRESULT)gDeviceState;
  return state != D3D_OK ? state : gTestCooperativeLevel(device);
}

static HRESULT WINAPI ResetHook(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* pp) {
  const HRESULT hr = gReset(device, pp);
  if (SUCCEEDED(hr)) {
    InterlockedIncrement(&gResets);
    InterlockedExchange(&gDeviceState, D3D_OK);
  }
  return hr;
}

static HRESULT WINAPI CreateDeviceHook(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND window,
                                       DWORD flags, D3DPRESENT_PARAMETERS* pp,
                                       IDirect3DDevice9** out) {
  HRESULT hr;
  if (gDeviceFailures > 0) {
    InterlockedDecrement(&gDeviceFailures);
    *out = NULL;
    return D3DERR_NOTAVAILABLE;
  }
  hr = gCreateDevice(d3d, adapter, type, window, flags, pp, out);
  if (FAILED(hr) || !*out) return hr;
  InterlockedIncrement(&gDeviceCreations);
  if (!gTestCooperativeLevel) {
    gTestCooperativeLevel = (*out)->lpVtbl->TestCooperativeLevel;
    gReset = (*out)->lpVtbl->Reset;
    Patch((void**)&(*out)->lpVtbl->TestCooperativeLevel, (void*)TestCooperativeLevelHook);
    Patch((void**)&(*out)->lpVtbl->Reset, (void*)ResetHook);
  }
  return hr;
}

__declspec(dllexport) IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  static Create9 real;
  IDirect3D9* d3d;
  if (!real) {
    WCHAR path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 10);
    HMODULE module;
    lstrcpyW(path + length, L"\\d3d9.dll");
    module = LoadLibraryW(path);
    real = module ? (Create9)(void*)GetProcAddress(module, "Direct3DCreate9") : NULL;
    if (!real) return NULL;
  }
  d3d = real(sdkVersion);
  if (d3d && !gCreateDevice) {
    gCreateDevice = d3d->lpVtbl->CreateDevice;
    Patch((void**)&d3d->lpVtbl->CreateDevice, (void*)CreateDeviceHook);
  }
  return d3d;
}

/* What TestCooperativeLevel answers until the next successful reset (D3D_OK: the real answer). */
__declspec(dllexport) void StandInSetDeviceState(HRESULT state) {
  InterlockedExchange(&gDeviceState, state);
}
__declspec(dllexport) LONG StandInResetCount(void) {
  return gResets;
}
__declspec(dllexport) LONG StandInDeviceCreations(void) {
  return gDeviceCreations;
}
/* The next count device creations fail, whatever the device type. */
__declspec(dllexport) void StandInFailDeviceCreations(LONG count) {
  InterlockedExchange(&gDeviceFailures, count);
}
