#include "api/framework.h"

#include <objbase.h>
#include <mmsystem.h>

#include <utility>

#include "base/json.h"
#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/events.h"
#include "core/modules.h"

namespace kro {
namespace {

KroWin* gInstance = nullptr;

// The library's own listener: every event of an initialised side goes through the dispatcher.
int KRO_CALL ForwardEvent(int code, const char* json, int length) {
  return gInstance ? gInstance->DispatchEvent(code, json, length) : 0;
}

// Tells a window handle from a listener function and stores it in the matching field; a null
// listener leaves both as they are.
void StoreListener(void* listener, std::atomic<HWND>& window, std::atomic<KroEventListener>& fn) {
  if (!listener) return;
  if (IsWindow(static_cast<HWND>(listener))) {
    window = static_cast<HWND>(listener);
  } else {
    fn = reinterpret_cast<KroEventListener>(listener);
  }
}

// Reads the text back with the format that built it and counts the values found.
int CountEventValues(const EventDescription& event, const char* json) {
  char id[kEventTextCapacity] = {};
  int n[4] = {};
  long window = 0;
  switch (event.code) {
    case kEventVideoRenderReceived:
    case kEventVideoRenderStarted:
    case kEventVideoRenderResized:
      return JsonScan(json, event.format, id, &n[0], &window, &n[1], &n[2]);
    case kEventVideoRenderRequestRemove:
      return JsonScan(json, event.format, id, &n[0], &window);
    default:
      return JsonScan(json, event.format, id, &n[0], &n[1], &n[2], &n[3]);
  }
}

}  // namespace

KroWin* Instance() {
  return gInstance;
}

void CreateInstance() {
  if (!gInstance) gInstance = new KroWin();
}

void DeleteInstanceIfIdle() {
  if (gInstance && gInstance->Idle()) delete std::exchange(gInstance, nullptr);
}

KroWin::KroWin() {
  AcquireTraceCore();
  InstallTraceCallback(this);
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    LogError("Failed to CoInitializeEx(COINIT_MULTITHREADED): %x", static_cast<unsigned>(hr));
  }
}

KroWin::~KroWin() {
  InstallTraceCallback(nullptr);
  ReleaseTraceCore();
}

void KroWin::OnTrace(int level, const char* line, int /*length*/) {
  LogAt(LogLevelOfTrace(level), "- %s", line);
}

int KroWin::AudioInitialize(void* listener) {
  if (!mAudioSideHold) mAudioSideHold = ReferenceThisModule();
  StoreListener(listener, mAudioListenerWnd, mAudioListenerFn);
  gAudioListener = &ForwardEvent;
  if (!mAudioDevice)
    mAudioDevice = NoThrow<decltype(mAudioDevice)>(nullptr, [&] { return CreateWinAudioDevice(); });
  return 0;
}

int KroWin::AudioTerminate() {
  gAudioListener = nullptr;
  mAudioListenerWnd = nullptr;
  mAudioListenerFn = nullptr;
  Kro::AudioTerminate();
  // The host that calls holds the library too, so this is never its last reference.
  mAudioSideHold.Reset();
  return 0;
}

int KroWin::VideoInitialize(void* listener) {
  if (!mVideoSideHold) mVideoSideHold = ReferenceThisModule();
  StoreListener(listener, mVideoListenerWnd, mVideoListenerFn);
  gVideoListener = &ForwardEvent;
  return Kro::VideoInitialize(listener);
}

int KroWin::VideoTerminate() {
  mVideoListenerWnd = nullptr;
  mVideoListenerFn = nullptr;
  gVideoListener = nullptr;
  Kro::VideoTerminate();
  ReleaseSharedRenderDevice();
  mVideoSideHold.Reset();
  return 0;
}

int Kro::AudioInitialize(void*) {
  if (!mAudioDevice)
    mAudioDevice = NoThrow<decltype(mAudioDevice)>(nullptr, [&] { return CreateWinAudioDevice(); });
  return 0;
}

int Kro::AudioTerminate() {
  LogInfo("AudioTerminating");
  mAudioDevice.reset();
  return 0;
}

int Kro::VideoInitialize(void*) {
  mDesktopIdPrefix = kDesktopIdPrefix;
  mWindowIdPrefix = kWindowIdPrefix;
  if (!mCameraCapture)
    mCameraCapture =
        NoThrow<decltype(mCameraCapture)>(nullptr, [&] { return CreateWinVideoCapture(); });
  if (!mScreenCapture)
    mScreenCapture = NoThrow<decltype(mScreenCapture)>(
        nullptr, [&] { return CreateScreenVideoCapture(mDesktopIdPrefix); });
  if (!mWindowCapture)
    mWindowCapture = NoThrow<decltype(mWindowCapture)>(
        nullptr, [&] { return CreateWindowVideoCapture(mWindowIdPrefix); });
  CritSectionGuard guard(mRenderMapLock);
  if (!mVideoRenders)
    mVideoRenders =
        NoThrow<std::unique_ptr<RenderMap>>(nullptr, [] { return std::make_unique<RenderMap>(); });
  return 0;
}

int Kro::VideoTerminate() {
  LogInfo("VideoTerminating");
  mCameraCapture.reset();
  mScreenCapture.reset();
  mWindowCapture.reset();
  for (bool first = true;; first = false) {
    // Taken out under the locks and deleted outside them: deleting joins render threads, whose
    // listeners may still make render calls until they end.
    RenderMap renders;
    {
      CritSectionGuard order(mRenderOrder);
      CritSectionGuard guard(mRenderMapLock);
      if (!mVideoRenders) break;
      if (first && !mVideoRenders->empty()) {
        LogError("mVideoRenders count %d", static_cast<int>(mVideoRenders->size()));
      }
      renders.swap(*mVideoRenders);
    }
    if (renders.empty()) {
      // Renderers deleted on render threads went with those threads, which end now.
      JoinEndedRenderThreads();
      CritSectionGuard guard(mRenderMapLock);
      if (!mVideoRenders->empty()) continue;
      mVideoRenders.reset();
      break;
    }
  }
  return 0;
}

bool KroWin::PostChecked(HWND window, UINT message, int code, const char* json,
                         const char* stored) {
  const EventDescription* event = FindEvent(code);
  if (!event || CountEventValues(*event, json) != event->conversions) {
    LogError("scanf json failed");
    LogError("event param invalid!");
    return false;
  }
  PostMessageW(window, message, static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(stored));
  return true;
}

int KroWin::DispatchEvent(int code, const char* json, int length) {
  LogInfo("Evt:%s=%s", EventName(code), json ? json : "");
  const EventDescription* event = FindEvent(code);
  const bool postable = event && event->postMessage != 0 && json;
  const HWND window = !postable    ? nullptr
                      : code >= 20 ? mVideoListenerWnd.load()
                                   : mAudioListenerWnd.load();
  const char* stored = RecordEvent(code, json, window != nullptr);
  // A message without its text would hand the window a null pointer: nothing is posted then.
  if (window && !stored) {
    LogError("event %d not posted: no memory for its text", code);
  } else if (window) {
    const UINT message = code >= 20 ? KRO_VIDEO_EVENT_MESSAGE : KRO_AUDIO_EVENT_MESSAGE;
    if (!PostChecked(window, message, code, json, stored)) return 0;
  }
  const KroEventListener fn = code < 20 ? mAudioListenerFn.load() : mVideoListenerFn.load();
  return fn ? fn(code, json, length) : 1;
}

const char* KroWin::RecordEvent(int code, const char* json, bool posted) {
  return mEventHistory.Record(code, json, timeGetTime(), posted);
}

}  // namespace kro
