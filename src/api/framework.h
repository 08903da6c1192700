// The framework object: owns the audio device layer, the three capture modules and the renderer
// registry between the host's initialise and terminate calls, receives the trace lines of the
// device code and dispatches listener events.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>

#include "base/trace.h"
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

  // The renderer registry; each render export calls one of these.
  VideoRender* GetVideoRender(void* window, bool create, bool surface);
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
  std::unique_ptr<std::map<void*, std::unique_ptr<VideoRender>>> mVideoRenders;

 private:
  // The common prologue: answers the renderer, or null after logging with *result set to
  // failResult (not initialised, null window) or missingResult (no renderer for the key).
  VideoRender* RegistryLookup(void* window, bool create, bool surface, int failResult,
                              int missingResult, int* result);
  // Deletes the renderer of window when it holds no channel and is stopped.
  void DropUnused(void* window, VideoRender* render);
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
};

// The one framework object, made when the library attaches.
KroWin* Instance();
void CreateInstance();
// Deletes it when the library is unloaded, if the host has terminated both sides first; a side
// still running would have threads to join, which cannot end while the loader is busy.
void DeleteInstanceIfIdle();

}  // namespace kro
