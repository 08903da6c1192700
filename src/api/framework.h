// The framework object: owns the audio device layer, the three capture modules and the renderer
// registry between the host's initialise and terminate calls, receives the trace lines of the
// device code and dispatches listener events.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>

#include "base/lock.h"
#include "base/trace.h"
#include "base/unique_handle.h"
#include "core/event_history.h"
#include "core/audio_device.h"
#include "core/capture_routing.h"
#include "core/video_capture.h"
#include "core/video_render.h"
#include "kro/kro.h"

namespace kro {

inline constexpr int kApiLevel = 2;
inline constexpr const char* kVersion = "811ddb1(191209)";
inline constexpr const char* kDesktopIdPrefix = "desktop_capture_id";
inline constexpr const char* kWindowIdPrefix = "window_capture_id";

// The base of the framework object: the modules it owns and the renderer registry.
class Kro {
 public:
  Kro() = default;
  Kro(const Kro&) = delete;
  Kro& operator=(const Kro&) = delete;

  virtual int VideoInitialize(void* listener);
  virtual int VideoTerminate();
  virtual int AudioInitialize(void* listener);
  virtual int AudioTerminate();
  // Fifth, after the four operations. It releases nothing: the terminate operations do.
  virtual ~Kro() = default;

  // The module that owns a capture id: the screen or window module by prefix, else the camera.
  VideoCapture* RoutedModule(const char* id) const;
  // The screen or window module by prefix, or null.
  VideoCapture* DesktopModule(const char* id) const;
  CaptureModules Modules() const;
  // Neither side is initialised.
  bool Idle() const {
    return !mAudioDevice && !mCameraCapture && !mScreenCapture && !mWindowCapture && !mVideoRenders;
  }

  // The renderer registry; each render export calls one of these. The renderer of a window,
  // or null; creates none.
  VideoRender* GetVideoRender(void* window);
  int VideoRenderAdd(void* window, const char* id, int layer, int fitMode, bool surface);
  int VideoRenderStart(void* window, int mode, bool surface);
  int VideoRenderStop(void* window);
  int VideoRenderRemove(void* window, const char* id);
  int VideoRenderRemoveAll(void* window);
  int VideoRenderReplace(void* window, const char* oldId, const char* newId);
  int VideoRenderMove(void* window, const char* id, float left, float top, float right,
                      float bottom);
  int VideoRenderMirror(void* window, const char* id, int mode);
  int VideoRenderRotate(void* window, int angle);
  int VideoRenderEffect(void* window, const char* id, int type, const char* json);
  int VideoRenderMatch(void* window, const char* id, int mode, const char* json);
  int VideoRenderGetLocation(void* window, const char* id, float* location);

  const char* mDesktopIdPrefix = nullptr;
  const char* mWindowIdPrefix = nullptr;
  std::unique_ptr<VideoCapture> mCameraCapture;
  std::unique_ptr<VideoCapture> mScreenCapture;
  std::unique_ptr<VideoCapture> mWindowCapture;
  std::unique_ptr<AudioDevice> mAudioDevice;
  // Each renderer is deleted through DeleteVideoRender when the last call that uses it is done,
  // so that a call from one thread may use a renderer that a call from another drops.
  using RenderMap = std::map<void*, std::shared_ptr<VideoRender>>;
  std::unique_ptr<RenderMap> mVideoRenders;

 private:
  // The common prologue: answers the renderer, or null after logging with *result set to
  // failResult (not initialised, null window) or missingResult (no renderer for the key).
  // Creating is for callers that hold mRenderOrder.
  std::shared_ptr<VideoRender> RegistryLookup(void* window, bool create, bool surface,
                                              int failResult, int missingResult, int* result);
  std::shared_ptr<VideoRender> FindOrCreate(void* window, bool create, bool surface);
  // Takes the renderer of window out of the map when it holds no channel and is stopped; the
  // caller lets it go once it holds no lock of the registry.
  std::shared_ptr<VideoRender> DropUnused(void* window, const std::shared_ptr<VideoRender>& render);

  // Listeners of the render events make render calls from render threads and host threads at
  // once. Neither lock is held while a call waits for a render thread or deletes a renderer, and
  // no event is raised under either.
  // Guards the entries of mVideoRenders (the map itself comes and goes with initialise and
  // terminate); held only for a look-up, an insert or an erase.
  CriticalSection mRenderMapLock;
  // Orders the calls that create renderers, add or remove channels, start them and drop unused
  // ones, so that a renderer is never dropped between another call's look-up and its change.
  // Taken before mRenderMapLock; held across the render callback list's adds and removes.
  CriticalSection mRenderOrder;
};

class KroWin final : public Kro, public TraceCallback {
 public:
  KroWin();
  ~KroWin() override;

  int VideoInitialize(void* listener) override;
  int VideoTerminate() override;
  int AudioInitialize(void* listener) override;
  int AudioTerminate() override;
  void OnTrace(int level, const char* line, int length) override;

  // Logs, records and posts an event, then calls the host's listener function; answers that
  // function's result, or 1 when the event was taken without one (0 when its text was refused).
  int DispatchEvent(int code, const char* json, int length);
  // Keeps a copy of the text for at least 5 s, a posted one also past an unload; answers it, or
  // null for a null text.
  const char* RecordEvent(int code, const char* json, bool posted);

 private:
  bool PostChecked(HWND window, UINT message, int code, const char* json, const char* stored);

  std::atomic<HWND> mAudioListenerWnd{nullptr};
  std::atomic<HWND> mVideoListenerWnd{nullptr};
  std::atomic<KroEventListener> mAudioListenerFn{nullptr};
  std::atomic<KroEventListener> mVideoListenerFn{nullptr};
  EventHistory mEventHistory;
  // Each initialised side keeps the library loaded until its terminate: the system's threads
  // (a camera's streaming thread, the endpoint notification thread) call into it and hold no
  // reference of their own.
  UniqueModule mAudioSideHold;
  UniqueModule mVideoSideHold;
};

// The one framework object, made when the library attaches.
KroWin* Instance();
void CreateInstance();
// Deletes it when the library is unloaded, if the host has terminated both sides first (an
// initialised side holds the library, so an unload comes only at the process's exit then); a
// side still running would have threads to join, which cannot end while the loader is busy.
void DeleteInstanceIfIdle();

}  // namespace kro
