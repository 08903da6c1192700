#include "core/capture_effects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/json.h"
#include "base/lock.h"
#include "base/log.h"
#include "core/events.h"
#include "image/background.h"
#include "image/exposure.h"
#include "image/i420_frame.h"
#include "image/json_value.h"
#include "image/panorama.h"
#include "image/skin_smoothing.h"
#include "image/snapshot.h"
#include "image/video_type.h"

namespace kro {
namespace {

constexpr unsigned kAutoExposure = KRO_EFFECT_AUTO_EXPOSURE;
constexpr unsigned kHistogramStretch = KRO_EFFECT_HISTOGRAM_STRETCH;
constexpr unsigned kSkinSmoothing = KRO_EFFECT_SKIN_SMOOTHING;
constexpr unsigned kBackground = KRO_EFFECT_BACKGROUND;
constexpr unsigned kBrightness = KRO_EFFECT_BRIGHTNESS;
constexpr int kUserFacing = 1;
constexpr int kBrightnessStep = 5;  // a report needs a larger move than this
constexpr int kEffectTextCapacity = 1024;
constexpr int kStatusTokens = 20;
constexpr int kMinViewSide = 8;

std::atomic<unsigned> gFlags{0};
std::atomic<int> gLastBrightness{0};

CriticalSection gTextLock;
char gText[kEffectTextCapacity] = {};  // guarded by gTextLock

// Smoothing takes the shared side, switching the tables the exclusive side, so that no frame
// is smoothed with tables that another source's frame frees or builds.
std::unique_ptr<ReadWriteLock> gSkinLock = CreateReadWriteLock();
SkinSmoother gSkin;  // guarded by gSkinLock

CriticalSection gExposureLock;
AutoExposure gExposure;  // guarded by gExposureLock

CriticalSection gBackgroundLock;
BackgroundReplacer gBackground;  // guarded by gBackgroundLock
// Set while the replacement may hold a scene, so that frames without the effect take the
// background lock only once, to forget it, rather than on every frame of every source.
std::atomic<bool> gBackgroundInUse{false};

// A panorama view and the buffer of its last projection. The buffer is handed out shared: a
// projection never writes into a buffer that a frame on its way through the callbacks holds.
struct ViewSlot {
  CriticalSection lock;
  PanoramaView view;                    // guarded by lock
  std::shared_ptr<PixelBuffer> buffer;  // guarded by lock
};
ViewSlot gRenderView;
// Whether the render view names a stream: frames of every render id read it first and take the
// view's lock only while a view is bound. Written under the view's lock.
std::atomic<bool> gRenderViewBound{false};
ViewSlot gCaptureView;

void SmoothSkin(uint8_t* data, int width, int height, bool wanted) {
  {
    SharedLockGuard guard(*gSkinLock);
    if (gSkin.IsOn() == wanted) {
      gSkin.Smooth(data, width, height);
      return;
    }
  }
  bool switched = true;
  {
    ExclusiveLockGuard guard(*gSkinLock);
    if (gSkin.IsOn() != wanted) switched = gSkin.Switch(wanted);
  }
  if (!switched) LogError("out of memory for skin smoothing");
  SharedLockGuard guard(*gSkinLock);
  gSkin.Smooth(data, width, height);
}

// The listener hears of a taken scene with no effect or callback list lock held: it may push
// frames itself, add and remove callbacks, or wait for a thread that does.
void ReplaceBackground(const char* id, uint8_t* data, int width, int height) {
  BackgroundReplacer::Outcome outcome;
  {
    CritSectionGuard guard(gBackgroundLock);
    gBackgroundInUse = true;
    outcome = gBackground.Process(data, width, height);
  }
  if (!outcome.sceneTaken) return;
  ReportCaptureStatus(id, outcome.reportedBrightness);
  char text[kEffectTextCapacity];
  {
    CritSectionGuard textGuard(gTextLock);
    std::memcpy(text, gText, sizeof text);
  }
  CritSectionGuard guard(gBackgroundLock);
  gBackground.LoadPicture(text);
}

void ReportBrightness(const char* id, const uint8_t* data, int width, int height) {
  const int brightness = BrightnessStatus(&width, &height, data);
  const int last = gLastBrightness.load();
  if (brightness - last <= kBrightnessStep && last - brightness <= kBrightnessStep) return;
  ReportCaptureStatus(id, brightness);
  gLastBrightness.store(brightness);
}

// Applies the "status" key of a view text: non-zero switches the view on for onId with default
// angles, zero switches it off; without the key the view keeps its state.
int ApplyViewStatus(const char* text, PanoramaView* view, const char* onId) {
  JsonToken tokens[kStatusTokens];
  const int count = ParseJsonObject(text, tokens, kStatusTokens);
  if (count < 0) return -1;
  for (int i = 1; i < count; ++i) {
    if (JsonTokenEquals(text, &tokens[i], "status") != 0) continue;
    const JsonToken* value = JsonValueAfter(tokens, count, i, JsonTokenType::kPrimitive);
    if (!value) {
      LogError("json invalid");
      return -1;
    }
    ResetPanoramaView(view, JsonTokenInt(text, *value) != 0 ? onId : nullptr);
    return 0;
  }
  return 0;
}

}  // namespace

unsigned GetCaptureEffectFlags() {
  return gFlags.load();
}
void SetCaptureEffectFlags(unsigned flags) {
  gFlags.store(flags);
}

void SetCaptureEffectText(const char* text) {
  if (!text) return;
  CritSectionGuard guard(gTextLock);
  std::strncpy(gText, text, kEffectTextCapacity - 1);
  gText[kEffectTextCapacity - 1] = '\0';
}

void RunCaptureEffects(const char* id, int face, uint8_t* data, int width, int height,
                       unsigned flags) {
  if (!data || width <= 0 || height <= 0) return;
  if (face == kUserFacing) SmoothSkin(data, width, height, (flags & kSkinSmoothing) != 0);
  if (flags & kBackground) {
    ReplaceBackground(id, data, width, height);
  } else if (gBackgroundInUse.exchange(false)) {
    CritSectionGuard guard(gBackgroundLock);
    gBackground.Relearn();
  }
  if (flags & kAutoExposure) {
    CritSectionGuard guard(gExposureLock);
    gExposure.Apply(data, width, height);
  }
  if (flags & kHistogramStretch) HistogramStretch(data, width, height);
  if (flags & kBrightness) ReportBrightness(id, data, width, height);
}

RenderFrame ProjectRenderPanorama(const char* id, uint8_t* data, int* width, int* height) {
  if (!id || !data || !width || !height || *width <= 0 || *height <= 0) return RenderFrame(data);
  if (!gRenderViewBound.load()) return RenderFrame(data);
  CritSectionGuard guard(gRenderView.lock);
  PanoramaView& view = gRenderView.view;
  if (!view.id[0] || std::strcmp(view.id, id) != 0) return RenderFrame(data);

  const int64_t w = *width;
  const int64_t h = *height;
  const int64_t outWidth = std::max<int64_t>(kMinViewSide, (w * view.fov / 360 + 4) & ~7);
  const int64_t outHeight = std::max<int64_t>(kMinViewSide, (h * outWidth / w + 4) & ~7);
  if (w < 2 || h < 2 || outWidth * outHeight > kMaxFramePixels) return RenderFrame(data);
  const size_t size =
      static_cast<size_t>(I420FrameBytes(static_cast<int>(outWidth), static_cast<int>(outHeight)));

  std::shared_ptr<PixelBuffer>& buffer = gRenderView.buffer;
  if (!buffer || buffer->Size() != size || buffer.use_count() > 1) {
    buffer.reset();
    try {
      buffer = std::make_shared<PixelBuffer>();
    } catch (const std::bad_alloc&) {
    }
    if (!buffer || !buffer->Resize(size)) {
      LogError("out of memory for rect capture frame");
      buffer.reset();
      return RenderFrame();
    }
  }
  view.outWidth = static_cast<int>(outWidth);
  view.outHeight = static_cast<int>(outHeight);
  if (!ProjectPanoramaView(data, width, height, &view, buffer->Data())) return RenderFrame(data);
  return RenderFrame(buffer);
}

void EndRenderPanorama(const char* id) {
  if (!id || !gRenderViewBound.load()) return;
  CritSectionGuard guard(gRenderView.lock);
  if (std::strcmp(gRenderView.view.id, id) != 0) return;
  gRenderView.buffer.reset();
  gRenderView.view.map.Clear();
}

void WriteRenderSnapshot(const DeviceInfo& request, int width, int height, const uint8_t* data,
                         int rotation) {
  if (!request.HasSnapshot()) return;
  WriteSnapshot(request.snapshotPath.c_str(), request.snapshotWidth, request.snapshotHeight, width,
                height, data, rotation);
}

bool WriteSnapshot(const char* path, int width, int height, int srcWidth, int srcHeight,
                   const uint8_t* i420, int rotation) {
  const SnapshotResult result =
      WriteJpgFile(path, width, height, srcWidth, srcHeight, i420, rotation);
  ReportSnapshotDone(path ? path : "", result.width, result.height);
  return result.written;
}

int SetCapturePanorama(const char* text) {
  if (!text || !*text) return 0;
  CritSectionGuard guard(gCaptureView.lock);
  if (ApplyViewStatus(text, &gCaptureView.view, "1") != 0) return -1;
  return ParsePanoramaView(text, &gCaptureView.view);
}

int SetRenderPanorama(const char* id, const char* text) {
  if (!text || !*text) return 0;
  CritSectionGuard guard(gRenderView.lock);
  PanoramaView& view = gRenderView.view;
  if (id && *id && ApplyViewStatus(text, &view, id) != 0) return -1;
  view.pixelMode = kPanoramaI420Mode;
  const int result = ParsePanoramaView(text, &view);
  gRenderViewBound = view.id[0] != '\0';
  return result;
}

CapturePanorama ProjectCapturePanorama(int videoType, const uint8_t* data, int* width, int* height,
                                       int deviceWidth, int deviceHeight, PixelBuffer* out) {
  if (!data || !width || !height || !out) return CapturePanorama::kNotApplied;
  if (videoType != static_cast<int>(VideoType::kRGB24) || *height < 2 || *width != 2 * *height) {
    return CapturePanorama::kNotApplied;
  }
  CritSectionGuard guard(gCaptureView.lock);
  PanoramaView& view = gCaptureView.view;
  if (!view.id[0]) return CapturePanorama::kNotApplied;
  if (deviceWidth > 0 && deviceHeight > 0 && view.outWidth > 0 && view.outHeight > 0) {
    view.outWidth = deviceWidth;
    view.outHeight = deviceHeight;
  } else {
    view.outWidth = view.outHeight = std::max(kMinViewSide, (*width / 3 + 4) & ~7);
  }
  const int64_t rowBytes = (static_cast<int64_t>(view.outWidth) * 3 + 3) & ~3;
  if (rowBytes * view.outHeight > kMaxFramePixels ||
      !out->Resize(static_cast<size_t>(rowBytes * view.outHeight))) {
    LogError("out of memory for rect capture frame");
    return CapturePanorama::kDropped;
  }
  return ProjectPanoramaView(data, width, height, &view, out->Data())
             ? CapturePanorama::kProjected
             : CapturePanorama::kNotApplied;
}

void FreePanoramaBuffers() {
  for (ViewSlot* slot : {&gRenderView, &gCaptureView}) {
    CritSectionGuard guard(slot->lock);
    slot->buffer.reset();
    slot->view.map.Clear();
  }
}

}  // namespace kro
