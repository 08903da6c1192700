/* A stand-in for d3d9.dll that a test puts beside itself (with d3d9 loaded "native first"): it
 * offers no Direct3DCreate9Ex, so the library takes the plain Direct3D 9 path, and it lets the
 * test lose devices, count resets and fail device and vertex buffer creation. Like the platform's
 * plain device, and unlike the emulator's, it refuses a reset while a render target other than the
 * back buffer is bound or still alive. Everything else is the system's own Direct3D 9, reached
 * through its real objects. */
#define COBJMACROS
#define CINTERFACE
#include <windows.h>
#include <d3d9.h>

typedef IDirect3D9*(WINAPI* Create9)(UINT);
typedef HRESULT(WINAPI* CreateDeviceFn)(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD,
                                        D3DPRESENT_PARAMETERS*, IDirect3DDevice9**);
typedef HRESULT(WINAPI* TestCooperativeLevelFn)(IDirect3DDevice9*);
typedef HRESULT(WINAPI* ResetFn)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*);
typedef HRESULT(WINAPI* CreateVertexBufferFn)(IDirect3DDevice9*, UINT, DWORD, DWORD, D3DPOOL,
                                              IDirect3DVertexBuffer9**, HANDLE*);
typedef HRESULT(WINAPI* CreateRenderTargetFn)(IDirect3DDevice9*, UINT, UINT, D3DFORMAT,
                                              D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                                              HANDLE*);

static CreateDeviceFn gCreateDevice;
static TestCooperativeLevelFn gTestCooperativeLevel;
static ResetFn gReset;
static CreateRenderTargetFn gCreateRenderTarget;
static CreateVertexBufferFn gCreateVertexBuffer;
static volatile LONG gVertexBufferFailures;
static volatile LONG gRefusedResets;

typedef ULONG(WINAPI* SurfaceReleaseFn)(IDirect3DSurface9*);
static SurfaceReleaseFn gSurfaceRelease;

/* Render targets made through the stand-in that the caller still holds: each leaves the list
 * with its last release. */
#define MAX_TARGETS 256
typedef struct {
  IDirect3DDevice9* device;
  IDirect3DSurface9* surface;
} Target;
static Target gTargets[MAX_TARGETS];
static int gTargetCount;
static CRITICAL_SECTION gTargetLock;
static volatile LONG gDeviceState = D3D_OK;
static volatile LONG gResets;
static volatile LONG gDeviceFailures;
static volatile LONG gDeviceCreations;
static volatile LONG gDirect3DCreations;
static HANDLE volatile gHoldEntered; /* signalled by the next device state check */
static HANDLE volatile gHoldRelease; /* which that check then waits for */

static void Patch(void** slot, void* replacement) {
  DWORD old;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = replacement;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

static HRESULT WINAPI TestCooperativeLevelHook(IDirect3DDevice9* device) {
  HANDLE entered = InterlockedExchangePointer(&gHoldEntered, NULL);
  if (entered) {
    SetEvent(entered);
    WaitForSingleObject(gHoldRelease, INFINITE);
  }
  const HRESULT state = (HRESULT)gDeviceState;
  return state != D3D_OK ? state : gTestCooperativeLevel(device);
}

static BOOL TargetsAlive(IDirect3DDevice9* device) {
  BOOL alive = FALSE;
  int i;
  EnterCriticalSection(&gTargetLock);
  for (i = 0; i < gTargetCount; ++i) alive |= gTargets[i].device == device;
  LeaveCriticalSection(&gTargetLock);
  return alive;
}

static ULONG WINAPI SurfaceReleaseHook(IDirect3DSurface9* surface) {
  const ULONG left = gSurfaceRelease(surface);
  int i;
  if (left != 0) return left;
  EnterCriticalSection(&gTargetLock);
  for (i = 0; i < gTargetCount; ++i) {
    if (gTargets[i].surface == surface) {
      gTargets[i] = gTargets[--gTargetCount];
      break;
    }
  }
  LeaveCriticalSection(&gTargetLock);
  return left;
}

static BOOL OtherTargetBound(IDirect3DDevice9* device) {
  IDirect3DSurface9* bound = NULL;
  IDirect3DSurface9* back = NULL;
  BOOL other;
  IDirect3DDevice9_GetRenderTarget(device, 0, &bound);
  IDirect3DDevice9_GetBackBuffer(device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  other = bound != back;
  if (bound) IDirect3DSurface9_Release(bound);
  if (back) IDirect3DSurface9_Release(back);
  return other;
}

static HRESULT WINAPI CreateRenderTargetHook(IDirect3DDevice9* device, UINT width, UINT height,
                                             D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                             DWORD quality, BOOL lockable, IDirect3DSurface9** out,
                                             HANDLE* shared) {
  const HRESULT hr =
      gCreateRenderTarget(device, width, height, format, samples, quality, lockable, out, shared);
  if (FAILED(hr) || !*out) return hr;
  EnterCriticalSection(&gTargetLock);
  if (!gSurfaceRelease) {
    /* Every surface shares the one table, so this sees each target's last release. */
    gSurfaceRelease = (*out)->lpVtbl->Release;
    Patch((void**)&(*out)->lpVtbl->Release, (void*)SurfaceReleaseHook);
  }
  if (gTargetCount < MAX_TARGETS) {
    gTargets[gTargetCount].device = device;
    gTargets[gTargetCount].surface = *out;
    ++gTargetCount;
  }
  LeaveCriticalSection(&gTargetLock);
  return hr;
}

static HRESULT WINAPI CreateVertexBufferHook(IDirect3DDevice9* device, UINT length, DWORD usage,
                                             DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                             HANDLE* shared) {
  if (gVertexBufferFailures > 0) {
    InterlockedDecrement(&gVertexBufferFailures);
    *out = NULL;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return gCreateVertexBuffer(device, length, usage, fvf, pool, out, shared);
}

static HRESULT WINAPI ResetHook(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* pp) {
  HRESULT hr;
  const BOOL bound = OtherTargetBound(device);
  const BOOL alive = TargetsAlive(device);
  if (bound || alive) {
    InterlockedIncrement(&gRefusedResets);
    return D3DERR_INVALIDCALL;
  }
  hr = gReset(device, pp);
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
    gCreateRenderTarget = (*out)->lpVtbl->CreateRenderTarget;
    gCreateVertexBuffer = (*out)->lpVtbl->CreateVertexBuffer;
    Patch((void**)&(*out)->lpVtbl->TestCooperativeLevel, (void*)TestCooperativeLevelHook);
    Patch((void**)&(*out)->lpVtbl->Reset, (void*)ResetHook);
    Patch((void**)&(*out)->lpVtbl->CreateRenderTarget, (void*)CreateRenderTargetHook);
    Patch((void**)&(*out)->lpVtbl->CreateVertexBuffer, (void*)CreateVertexBufferHook);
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
  if (d3d) InterlockedIncrement(&gDirect3DCreations);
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
/* Resets refused because another render target was bound or alive. */
__declspec(dllexport) LONG StandInRefusedResets(void) {
  return gRefusedResets;
}
__declspec(dllexport) LONG StandInDeviceCreations(void) {
  return gDeviceCreations;
}
__declspec(dllexport) LONG StandInDirect3DCreations(void) {
  return gDirect3DCreations;
}
/* The next count device creations fail, whatever the device type. */
__declspec(dllexport) void StandInFailDeviceCreations(LONG count) {
  InterlockedExchange(&gDeviceFailures, count);
}

/* The next device state check sets entered, then waits for release before it answers: its caller
   holds whatever it holds meanwhile. */
__declspec(dllexport) void StandInHoldNextStateCheck(HANDLE entered, HANDLE release) {
  gHoldRelease = release;
  InterlockedExchangePointer(&gHoldEntered, entered);
}

/* The next count vertex buffer creations fail, as when video memory runs out. */
__declspec(dllexport) void StandInFailVertexBuffers(LONG count) {
  InterlockedExchange(&gVertexBufferFailures, count);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&gTargetLock);
  return TRUE;
}
