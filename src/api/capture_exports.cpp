// The source, capture, snapshot and capture-effect exports: each picks the module that owns an
// id and calls one operation of it.
#include <cstring>

#include "api/framework.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/capture_effects.h"
#include "core/capture_routing.h"
#include "core/device_table.h"
#include "core/ids.h"

namespace kro {
namespace {

constexpr unsigned kPanoramaOnly = 0x20;

Kro& Framework() {
  return *Instance();
}

VideoCapture* Camera() {
  VideoCapture* camera = Framework().mCameraCapture.get();
  if (!camera) LogError("video not initialized");
  return camera;
}

int GetName(VideoCapture* module, const char* missing, int index, char* id, char* name) {
  if (id) std::memset(id, 0, kIdCapacity);
  if (name) std::memset(name, 0, kIdCapacity);
  if (!module) {
    LogError("%s", missing);
    return -1;
  }
  return NoThrow(-1, [&] {
    if (index < 0 || index >= module->GetCount()) return -1;
    return module->GetName(index, id, name);
  });
}

int Count(VideoCapture* module, const char* missing) {
  if (!module) {
    LogError("%s", missing);
    return 0;
  }
  return NoThrow(0, [&] { return module->GetCount(); });
}

int Snapshot(const char* id, int width, int height, const char* path) {
  if (!IsValidId(id) || !path) {
    LogError("null param");
    return -1;
  }
  int result;
  if (VideoCapture* desktop = Framework().DesktopModule(id)) {
    result = NoThrow(-1, [&] { return desktop->Snapshot(id, width, height, path); });
  } else {
    result = StubDrwSnapshot(id, width, height, path);
  }
  LogInfo("%d = %s(%s,%d,%d,%s)", result, "Kro_VideoSnapshot", id, width, height, path);
  return result;
}

}  // namespace

CaptureModules Kro::Modules() const {
  return {mCameraCapture.get(), mScreenCapture.get(), mWindowCapture.get(), mDesktopIdPrefix,
          mWindowIdPrefix};
}

VideoCapture* Kro::DesktopModule(const char* id) const {
  return DesktopModuleOf(Modules(), id);
}

VideoCapture* Kro::RoutedModule(const char* id) const {
  VideoCapture* desktop = DesktopModule(id);
  return desktop ? desktop : mCameraCapture.get();
}

}  // namespace kro

using namespace kro;

extern "C" {

int Kro_CameraGetCount(void) {
  return Count(Framework().mCameraCapture.get(), "video not initialized");
}
int Kro_DesktopGetCount(void) {
  return Count(Framework().mScreenCapture.get(), "screen capture not initialized");
}
int Kro_WindowGetCount(void) {
  return Count(Framework().mWindowCapture.get(), "window capture not initialized");
}

int Kro_CameraGetName(int index, char* id, char* name) {
  return GetName(Framework().mCameraCapture.get(), "video not initialized", index, id, name);
}
int Kro_DesktopGetName(int index, char* id, char* name) {
  return GetName(Framework().mScreenCapture.get(), "screen capture not initialized", index, id,
                 name);
}
int Kro_WindowGetName(int index, char* id, char* name) {
  return GetName(Framework().mWindowCapture.get(), "window capture not initialized", index, id,
                 name);
}

int Kro_VideoCaptureStart(const char* id, int width, int height, int fps) {
  if (!IsValidId(id)) {
    LogError("null param");
    return -1;
  }
  if (!Camera()) return -1;
  const int result =
      NoThrow(-1, [&] { return Framework().RoutedModule(id)->Start(id, width, height, fps); });
  LogInfo("%d = %s(%s,%d,%d,%d)", result, "Kro_VideoCaptureStart", id, width, height, fps);
  return result;
}

int Kro_DesktopCaptureStart(const char* id, int fps, int top, int bottom, int left, int right) {
  if (!IsValidId(id)) {
    LogError("null param");
    return -1;
  }
  if (!Camera()) return -1;
  VideoCapture* desktop = Framework().DesktopModule(id);
  const int result =
      desktop ? NoThrow(-1, [&] { return desktop->StartRegion(id, fps, top, bottom, left, right); })
              : -1;
  LogInfo("%d = %s(%s,%d,%d,%d,%d,%d)", result, "Kro_DesktopCaptureStart", id, fps, top, bottom,
          left, right);
  return result;
}

int Kro_VideoCaptureStop(const char* id) {
  if (!id) return 0;
  if (!IsValidId(id)) {
    LogError("null param");
    return -1;
  }
  if (!Camera()) return -1;
  const int result = NoThrow(-1, [&] { return Framework().RoutedModule(id)->Stop(id); });
  LogInfo("%d = %s(%s)", result, "Kro_VideoCaptureStop", id);
  return result;
}

int Kro_VideoCaptureStopAll(void) {
  VideoCapture* camera = Camera();
  if (!camera) return -1;
  const int result = NoThrow(-1, [&] {
    int all = camera->StopAll();
    if (Framework().mScreenCapture) all |= Framework().mScreenCapture->StopAll();
    if (Framework().mWindowCapture) all |= Framework().mWindowCapture->StopAll();
    return all;
  });
  LogInfo("%d = %s()", result, "Kro_VideoCaptureStopAll");
  return result;
}

int Kro_VideoCaptureRotate(const char* id, int angle) {
  LogInfo("%s:%s,%d", "Kro_VideoCaptureRotate", id ? id : "(null)", angle);
  VideoCapture* camera = Camera();
  if (!camera) return -1;
  // The camera module keeps a record per id it is told about; a text it cannot hold gets none.
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  return NoThrow(-1, [&] { return camera->Rotate(id, angle); });
}

int Kro_VideoCaptureFace(const char* id, int face) {
  VideoCapture* camera = Camera();
  if (!camera) return -1;
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  return NoThrow(-1, [&] { return camera->Face(id, face); });
}

int Kro_VideoCaptureGetCapability(int a, int b, int* capability) {
  VideoCapture* camera = Camera();
  return camera ? NoThrow(-1, [&] { return camera->GetCapability(a, b, capability); }) : -1;
}

int Kro_VideoCaptureGetOrient(const char* id, int* first, int* second) {
  VideoCapture* camera = Camera();
  return camera ? NoThrow(-1, [&] { return camera->GetOrient(id, first, second); }) : -1;
}

int Kro_VideoCaptureEffect(unsigned flags, const char* text) {
  if (flags == kPanoramaOnly) return SetCapturePanorama(text);
  SetCaptureEffectFlags(flags);
  if (text) SetCaptureEffectText(text);
  if (!Camera()) return -1;
  return NoThrow(-1, [&] { return RouteCaptureEffect(Framework().Modules(), flags, text); });
}

int Kro_VideoSnapshot(const char* id, int width, int height, const char* path) {
  return Snapshot(id, width, height, path);
}

int Kro_VideoCaptureSnapshot(const char* id, int width, int height, const char* path) {
  return Snapshot(id, width, height, path);
}

}  // extern "C"
