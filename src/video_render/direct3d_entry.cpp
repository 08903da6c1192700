#include "video_render/direct3d_entry.h"

#include <utility>

#include "base/library_thread.h"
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

// Generous: the thread only has to leave its message loop and destroy one window.
constexpr DWORD kWindowThreadExitMs = 10000;

struct WindowStart {
  UniqueKernelHandle ready;  // set once window holds the result
  HWND window = nullptr;
};

DWORD WINAPI ServeHiddenWindow(void* param) {
  auto* start = static_cast<WindowStart*>(param);
  const HWND window = CreateWindowExW(0, L"KRO", L"KRO", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  MSG message;
  // The queue exists before the creator learns of the window, so that the quit message of
  // ReleaseSharedRenderDevice cannot be lost.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  start->window = window;
  SetEvent(start->ready.Get());
  if (!window) return 0;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  DestroyWindow(window);
  return 0;
}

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
  CritSectionGuard guard(shared.lock);
  if (shared.hiddenWindow) return shared.hiddenWindow;
  WindowStart start;
  start.ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!start.ready) return nullptr;
  DWORD threadId = 0;
  UniqueKernelHandle thread(
      CreateLibraryThread(nullptr, 0, &ServeHiddenWindow, &start, 0, &threadId));
  if (!thread) {
    LogError("create hidden window thread failed %lu", GetLastError());
    return nullptr;
  }
  // The thread signals once its window exists, or failed to; it no longer reads start then.
  const HANDLE waits[] = {start.ready.Get(), thread.Get()};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (!start.window) {
    WaitForSingleObject(thread.Get(), INFINITE);
    return nullptr;
  }
  shared.hiddenWindow = start.window;
  shared.windowThread = std::move(thread);
  shared.windowThreadId = threadId;
  return shared.hiddenWindow;
}

}  // namespace kro::render

namespace kro {

void ReleaseSharedRenderDevice() {
  render::SharedSurfaceDevice& shared = render::SharedDevice();
  CritSectionGuard guard(shared.lock);
  if (shared.device) {
    const ULONG left = shared.device.ResetAndCount();
    if (left != 0)
      LogError("WinVideoDirect3D9::_pSurfaceD3dDevice ref count %d", static_cast<int>(left));
  }
  shared.holders.clear();
  shared.hiddenWindow = nullptr;
  if (!shared.windowThread) return;
  // The window's own thread destroys it on its way out; the device that presented to it is gone.
  PostThreadMessageW(shared.windowThreadId, WM_QUIT, 0, 0);
  if (WaitForSingleObject(shared.windowThread.Get(), render::kWindowThreadExitMs) !=
      WAIT_OBJECT_0) {
    LogError("hidden window thread did not end");
  }
  shared.windowThread.Reset();
  shared.windowThreadId = 0;
}

}  // namespace kro
