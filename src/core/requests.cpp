// The request exports: they consult the started-device table and raise one listener event each;
// no device work is done here.
#include "base/log.h"
#include "core/device_table.h"
#include "core/events.h"
#include "core/ids.h"

using namespace kro;

namespace {

// A request names an id that some stream could have; anything else is answered false.
bool CheckId(const char* id) {
  if (IsValidId(id)) return true;
  LogError("invalid id");
  return false;
}

// A start is requested only for an id that is not running: true when it runs already, false
// without a listener, otherwise the listener's answer.
template <typename... Args>
int RequestStart(DeviceKind kind, int code, const char* id, Args... args) {
  if (!CheckId(id)) return 0;
  if (IsDeviceStarted(kind, id)) return 1;
  if (!HasListenerFor(code)) return 0;
  return AskListener(code, id, args...);
}

// A stop is requested only for a running id: false when it does not run, true without a
// listener, otherwise the listener's answer.
int RequestStop(DeviceKind kind, int code, const char* id) {
  if (!CheckId(id)) return 0;
  if (!IsDeviceStarted(kind, id)) return 0;
  if (!HasListenerFor(code)) return 1;
  return AskListener(code, id);
}

}  // namespace

extern "C" {

int Kro_AudioInputRequestStart(const char* id, int rate, int channels, int echoCancel,
                               int autoGain) {
  return RequestStart(DeviceKind::kAudioInput, kEventAudioInputRequestStart, id, rate, channels,
                      echoCancel, autoGain);
}

int Kro_AudioInputRequestStop(const char* id) {
  return RequestStop(DeviceKind::kAudioInput, kEventAudioInputRequestStop, id);
}

int Kro_AudioOutputRequestStart(const char* id, int rate, int channels) {
  return RequestStart(DeviceKind::kAudioOutput, kEventAudioOutputRequestStart, id, rate, channels);
}

int Kro_AudioOutputRequestStop(const char* id) {
  return RequestStop(DeviceKind::kAudioOutput, kEventAudioOutputRequestStop, id);
}

int Kro_VideoCaptureRequestStart(const char* id, int width, int height, int fps) {
  if (!CheckId(id)) return 0;
  if (IsDeviceStarted(DeviceKind::kVideoCapture, id)) {
    return Kro_VideoCaptureRequestChange(id, width, height, fps);
  }
  EmitEvent(kEventVideoCaptureRequestStart, id, width, height, fps);
  return 0;
}

int Kro_VideoCaptureRequestStop(const char* id) {
  return RequestStop(DeviceKind::kVideoCapture, kEventVideoCaptureRequestStop, id);
}

int Kro_VideoCaptureRequestChange(const char* id, int width, int height, int fps) {
  if (!CheckId(id)) return 0;
  EmitEvent(kEventVideoCaptureRequestChange, id, width, height, fps);
  return 0;
}

int Kro_VideoRenderRequestAdd(const char* renderId, int sourceType, int width, int height) {
  if (!CheckId(renderId)) return 0;
  EmitEvent(kEventVideoRenderRequestAdd, renderId, sourceType, width, height);
  return 0;
}

}  // extern "C"
