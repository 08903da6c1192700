// Starting and stopping, and the render thread of the window mode. A start or stop made on a
// render thread (by a listener of the render events) never waits for a render thread: the thread
// that was told to stop ends its pass first, and a renderer deleted meanwhile is left to it.
#include <utility>
#include <vector>

#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "base/system.h"
#include "core/device_thread.h"
#include "core/events.h"
#include "core/modules.h"
#include "video_render/direct3d_entry.h"
#include "video_render/shader_compiler_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

constexpr DWORD kWakeTimeoutMs = 1000;

// Render threads that nobody else joins: those of renderers deleted on a render thread, and
// those that ended before a later start made a new one there. Video termination joins them.
struct EndedThreads {
  CriticalSection lock;  // guards threads
  std::vector<UniqueKernelHandle> threads;
};
EndedThreads gEnded;

// Waits for one of the handles, serving messages that other threads send to this one meanwhile:
// the render thread's device calls may need the window's thread, which may be the one that waits.
void WaitServingSentMessages(const HANDLE* handles, DWORD count) {
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_SENDMESSAGE);
    if (result != WAIT_OBJECT_0 + count) return;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Keeps a render thread for video termination to join; those that have ended go meanwhile.
void KeepForTermination(UniqueKernelHandle thread) {
  if (!thread) return;
  CritSectionGuard guard(gEnded.lock);
  std::erase_if(gEnded.threads, [](const UniqueKernelHandle& ended) {
    return WaitForSingleObject(ended.Get(), 0) == WAIT_OBJECT_0;
  });
  const bool kept = NoThrow(false, [&] {
    gEnded.threads.push_back(std::move(thread));
    return true;
  });
  if (!kept) LogError("render thread not kept for joining");
}

// Joins a render thread that was told to stop, or, where it must not be waited for, keeps it for
// video termination to join.
void RetireThread(UniqueKernelHandle thread) {
  if (!thread) return;
  if (WinVideoDirect3D9::MustNotWaitForRenderThread()) {
    KeepForTermination(std::move(thread));
    return;
  }
  const HANDLE handle = thread.Get();
  WaitServingSentMessages(&handle, 1);
}

}  // namespace

bool WinVideoDirect3D9::MustNotWaitForRenderThread() {
  return !MayWaitForDeviceThread();
}

void WinVideoDirect3D9::ApplyShaderMode(int shaderMode) {
  if ((shaderMode == 1) != (mShaderMode == 1)) {
    // Shader mode draws three 8-bit planes, the plain path one ARGB texture: what the channels
    // hold was made for the other mode.
    render::SharedDeviceScope deviceScope(mSurface);
    CritSectionGuard guard(mLock);
    UnbindDeviceResources();
    for (auto& [id, channel] : mChannels) {
      channel->ReleaseTextures(false);
      channel->RequeueFrame();
    }
  }
  mShaderMode = shaderMode;
}

int WinVideoDirect3D9::Start(int mode) {
  CritSectionGuard control(mThreadLock);
  if (mStarted) return 0;
  const int shaderMode = render::CompileShaderEntry() ? mode : 0;
  // A thread that is still running owns the device: it changes the mode before its next draw.
  if (mThreadRunning) {
    mPendingShaderMode = shaderMode;
  } else {
    ApplyShaderMode(shaderMode);
  }
  // One draw is due at once: frames that arrived while stopped wait in their channels.
  mDirty = 1;
  mStarted = true;
  if (mSurface) return 0;
  if (mThreadRunning) {
    // It has not made its last check yet, so it goes on drawing; a stop waiting for it returns.
    SetEvent(mRestarted.Get());
    SetEvent(mWakeEvent.Get());
    return 0;
  }
  // The last thread has made its last check and only returns now; nothing waits for it here.
  KeepForTermination(std::move(mRenderThread));
  // Without its events the thread could not wait between draws.
  if (mWakeEvent && mRestarted) {
    mRenderThread.Reset(
        CreateLibraryThread(nullptr, 0, &WinVideoDirect3D9::RenderThread, this, 0, nullptr));
  }
  if (!mRenderThread) {
    LogError("create render thread failed %lu", GetLastError());
    mStarted = false;
    return -1;
  }
  mThreadRunning = true;
  return 0;
}

int WinVideoDirect3D9::Stop() {
  UniqueKernelHandle thread;
  {
    CritSectionGuard control(mThreadLock);
    if (!mStarted) return 0;
    mStarted = false;
    if (!mThreadRunning) return 0;
    SetEvent(mWakeEvent.Get());
    // Here the thread ends its pass on its own; waiting for it could wait for this very thread, or
    // for a listener of it that waits for this thread's list.
    if (MustNotWaitForRenderThread()) return 0;
    ResetEvent(mRestarted.Get());
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), mRenderThread.Get(), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      LogError("render thread not waited for %lu", GetLastError());
      return 0;
    }
    thread.Reset(copy);
  }
  // Until the thread has let the device go, or a start on another thread kept it drawing.
  const HANDLE waits[] = {thread.Get(), mRestarted.Get()};
  WaitServingSentMessages(waits, 2);
  return 0;
}

bool WinVideoDirect3D9::HandOverToRenderThread() {
  CritSectionGuard control(mThreadLock);
  if (!mThreadRunning) return false;
  mThreadDeletes = true;
  mStarted = false;
  SetEvent(mWakeEvent.Get());
  // The renderer goes with the thread; termination joins the thread.
  KeepForTermination(std::move(mRenderThread));
  return true;
}

void WinVideoDirect3D9::LetRenderThreadGo() {
  UniqueKernelHandle thread;
  {
    CritSectionGuard control(mThreadLock);
    thread = std::move(mRenderThread);
  }
  RetireThread(std::move(thread));
}

void WinVideoDirect3D9::WakeRenderer() {
  if (mSurface || !mWakeEvent) return;
  ++mDirty;
  SetEvent(mWakeEvent.Get());
}

DWORD WINAPI WinVideoDirect3D9::RenderThread(void* self) {
  auto* renderer = static_cast<WinVideoDirect3D9*>(self);
  const DeviceThreadScope deviceThread;
  const bool deletes = NoThrow(false, [renderer] { return renderer->RunRenderLoop(); });
  if (deletes) {
    NoThrow(false, [renderer] {
      delete renderer;
      return true;
    });
  }
  return 0;
}

bool WinVideoDirect3D9::RunRenderLoop() {
  int major = 0, minor = 0, build = 0;
  // Since version 6 a resized window keeps its device through a reset.
  const bool resetOnResize = QueryOsVersion(&major, &minor, &build) && major >= 6;
  for (;;) {
    while (mStarted) {
      WaitForSingleObject(mWakeEvent.Get(), kWakeTimeoutMs);
      if (!mStarted) break;
      // The pass's events go out at its end, when it holds no lock: their listeners may make
      // render calls, this renderer's own included.
      EventHold hold;
      const int pendingMode = mPendingShaderMode.exchange(kNoModeChange);
      if (pendingMode != kNoModeChange) ApplyShaderMode(pendingMode);
      // One failed draw costs one picture, not the thread: the next wake tries again.
      const bool drawn = NoThrow(false, [&] {
        RenderWhenDue(resetOnResize);
        return true;
      });
      if (drawn) continue;
      ReportVideoError(render::kDrawFailedText);
      // The picture is still due: a frame the draw did not take waits, and wakes nothing more.
      ++mDirty;
    }
    TermDevice();
    CritSectionGuard control(mThreadLock);
    // A start since the last check keeps this thread drawing; it makes the device again.
    if (mStarted) continue;
    mThreadRunning = false;
    return mThreadDeletes;
  }
}

void WinVideoDirect3D9::RenderWhenDue(bool resetOnResize) {
  if (mDirty == 0) return;
  // A handle that is no window, or a window destroyed while drawn, would otherwise read as a
  // hidden window: nothing drawn and nothing said. It is said once; the thread waits on.
  if (!IsWindow(mDeviceWindow)) {
    if (!std::exchange(mNoWindowReported, true)) ReportVideoError(render::kNoWindowText);
    TermDevice();
    return;
  }
  if (IsIconic(mDeviceWindow) || !IsWindowVisible(mDeviceWindow)) return;
  if (!mDevice) InitDevice();
  if (FAILED(CheckDeviceState())) return;
  if (FAILED(DrawScene())) return;
  RECT rect;
  if (!GetWindowRect(mDeviceWindow, &rect)) return;
  if (rect.right - rect.left == mLastRect.right - mLastRect.left &&
      rect.bottom - rect.top == mLastRect.bottom - mLastRect.top) {
    return;
  }
  mLastRect = rect;
  if (resetOnResize) {
    Reset();
  } else {
    TermDevice();
    InitDevice();
  }
}

void DeleteVideoRender(VideoRender* render) {
  auto* renderer = static_cast<WinVideoDirect3D9*>(render);
  if (WinVideoDirect3D9::MustNotWaitForRenderThread() && renderer->HandOverToRenderThread()) return;
  delete renderer;
}

void JoinEndedRenderThreads() {
  for (;;) {
    std::vector<UniqueKernelHandle> threads;
    {
      CritSectionGuard guard(gEnded.lock);
      threads.swap(gEnded.threads);
    }
    if (threads.empty()) return;
    for (const UniqueKernelHandle& thread : threads) {
      const HANDLE handle = thread.Get();
      WaitServingSentMessages(&handle, 1);
    }
  }
}

}  // namespace kro
