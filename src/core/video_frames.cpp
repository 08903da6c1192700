// The video frame entry points: captured frames through the effects and the capture callbacks
// on to rendering, and frames to be shown out to the render callbacks.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "core/callback_list.h"
#include "core/capture_effects.h"
#include "core/device_table.h"
#include "core/events.h"
#include "core/ids.h"
#include "image/i420_frame.h"

namespace kro {
namespace {

constexpr int kCaptureSourceType = 1;

// A frame of more pixels than any buffer of this process can hold is a size gone wrong; no
// effect or consumer may walk a buffer of that size.
bool IsHoldableSize(int width, int height) {
  return static_cast<int64_t>(width) * height <= kMaxFramePixels;
}

bool IsRightAngle(int angle) {
  return angle == 0 || angle == 90 || angle == 180 || angle == 270;
}

// A captured frame's timestamp carries its rotation for snapshots; anything but a right angle
// would lose the snapshot, so the frame's angle stands in for it.
int SnapshotRotation(int sourceType, int angle, int timestamp) {
  if (sourceType == kCaptureSourceType && IsRightAngle(timestamp)) return timestamp;
  return angle;
}

void SendCaptureEnd(const char* id) {
  Kro_OnVideoRender(id, kCaptureSourceType, 0, 0, nullptr, nullptr, nullptr, 0);
}

// An end held back by a walk goes out after it, unless the id has started again meanwhile: the
// new stream's frames have reached the renderers already, and an end now would end them, or
// would follow the new stream's own end.
void SendHeldCaptureEnd(void*, const char* id) {
  if (TakeHeldEnd(DeviceKind::kVideoCapture, id)) SendCaptureEnd(id);
}

}  // namespace

}  // namespace kro

using namespace kro;

extern "C" {

int Kro_OnVideoCapture(const char* id, int face, int timestamp, int angle, int* width, int* height,
                       uint8_t* data, KroEncodedFrameInfo* info) {
  if (!width || !height || !IsValidId(id) || *id == '\0' || *width <= 0 || *height <= 0 || !data ||
      !IsHoldableSize(*width, *height)) {
    LogError("invalid capture data");
    return -1;
  }
  if (MarkDeviceStartedNew(DeviceKind::kVideoCapture, id)) {
    EmitEvent(kEventVideoCaptureStarted, id, face, *width, *height, angle);
  }
  const int entryWidth = *width;
  const int entryHeight = *height;
  // The effects need no list lock, and their brightness reports reach a listener that may add
  // and remove capture callbacks or push frames itself.
  if (!info) RunCaptureEffects(id, face, data, *width, *height, GetCaptureEffectFlags());
  ForEachCallback(CallbackKind::kVideoCapture, [&](void* user, void* function) {
    if (*width <= 0 || *height <= 0) return false;
    reinterpret_cast<KroVideoCaptureCallback>(function)(user, id, face, timestamp, angle, width,
                                                        height, data, info);
    return true;
  });
  if (*width != entryWidth || *height != entryHeight) {
    LogInfo("%s:[%d:%d:%d]CaptureResize %dx%d -> %dx%d", id, face, angle, timestamp, entryWidth,
            entryHeight, *width, *height);
  }
  if (!info && *width > 0 && *height > 0) {
    // The render side gets copies: a panorama view changes the size it is given, and the
    // source's own size (a camera's remembered crop) must not shrink with it.
    int renderWidth = *width;
    int renderHeight = *height;
    Kro_OnVideoRender(id, kCaptureSourceType, angle, face == 1 ? 1 : 0, &renderWidth, &renderHeight,
                      data, timestamp);
  }
  return 0;
}

int Kro_OnVideoRender(const char* id, int sourceType, int angle, int mirror, int* width,
                      int* height, uint8_t* data, int timestamp) {
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  const bool frame = width && height && data;
  if (frame && (*width <= 0 || *height <= 0 || !IsHoldableSize(*width, *height))) {
    LogError("invalid render data");
    return -1;
  }
  bool first = false;
  uint8_t* out = data;
  RenderFrame view;  // holds a projected view until the callbacks are done with it
  if (frame) {
    DeviceInfo request;
    request.sourceType = sourceType;
    first = MarkDeviceStarted(DeviceKind::kVideoRender, id, &request);
    // The snapshot takes the frame as it came in, whatever view is rendered from it.
    if (request.HasSnapshot()) {
      WriteRenderSnapshot(request, *width, *height, data,
                          SnapshotRotation(sourceType, angle, timestamp));
    }
    view = ProjectRenderPanorama(id, data, width, height);
    out = view.Data();
    if (!out) return -1;
  } else {
    EndRenderPanorama(id);
    MarkDeviceStopped(DeviceKind::kVideoRender, id);
  }
  int taken = 0;
  ForEachCallback(CallbackKind::kVideoRender, [&](void* user, void* function) {
    taken += reinterpret_cast<KroVideoRenderCallback>(function)(user, id, sourceType, angle, mirror,
                                                                width, height, out, timestamp);
    return true;
  });
  if (first && taken == 0 && width && height) {
    const bool sideways = angle == 90 || angle == 270;
    Kro_VideoRenderRequestAdd(id, sourceType, sideways ? *height : *width,
                              sideways ? *width : *height);
  }
  return taken;
}

int Kro_OnVideoCaptureDidStop(const char* id) {
  if (!IsValidId(id)) {
    LogError("invalid null captureId");
    return -1;
  }
  if (!MarkDeviceStopped(DeviceKind::kVideoCapture, id)) return 0;
  // Inside a walk the end would take the render list again on this thread.
  if (!HoldEndInsideWalk(DeviceKind::kVideoCapture, SendHeldCaptureEnd, id)) SendCaptureEnd(id);
  return 0;
}

int Kro_OnVideoErrorOccurred(const char* format, ...) {
  char text[kEventTextCapacity] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (HasListenerFor(kEventVideoError)) return AskListener(kEventVideoError, text);
  // Without a listener the text goes to the log as it is; the log callback answers nothing.
  LogText(LogLevel::kError, text);
  return 0;
}

}  // extern "C"
