// The renderer registry: one renderer per window key, made by the first add or start for it and
// deleted by the first stop or remove after which it has no channel and is stopped. The host does
// not race calls that create or delete renderers, so the map has no lock.
#include "api/framework.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/ids.h"
#include "core/modules.h"

namespace kro {

VideoRender* Kro::GetVideoRender(void* window, bool create, bool surface) {
  if (!mVideoRenders) {
    LogError("video not initialized");
    return nullptr;
  }
  const auto found = mVideoRenders->find(window);
  if (found != mVideoRenders->end()) return found->second.get();
  if (!create) return nullptr;
  return NoThrow<VideoRender*>(nullptr, [&]() -> VideoRender* {
    std::unique_ptr<VideoRender> render = CreateVideoRender(window, surface);
    if (!render) return nullptr;
    return mVideoRenders->emplace(window, std::move(render)).first->second.get();
  });
}

VideoRender* Kro::RegistryLookup(void* window, bool create, bool surface, int failResult,
                                 int missingResult, int* result) {
  *result = failResult;
  if (!mVideoRenders) {
    LogError("video not initialized");
    return nullptr;
  }
  if (!window) {
    LogError("wnd is NULL");
    return nullptr;
  }
  VideoRender* render = GetVideoRender(window, create, surface);
  if (!render) {
    // The deleting operations answer a window without renderer quietly.
    if (missingResult != 0) LogError("no render of wnd");
    *result = missingResult;
  }
  return render;
}

namespace {

// Channel ids reach the renderer only when they are texts the library can hold.
bool CheckIds(const char* id, const char* other = "") {
  if (IsValidId(id) && IsValidId(other)) return true;
  LogError("invalid id");
  return false;
}

}  // namespace

void Kro::DropUnused(void* window, VideoRender* render) {
  if (render->InUse()) return;
  mVideoRenders->erase(window);
}

int Kro::VideoRenderAdd(void* window, const char* id, int layer, int fitMode, bool surface) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, true, surface, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Add(id, layer, fitMode); });
    LogInfo("%d=VideoRenderAdd(%p,%s,%d,%d,%d)", result, window, id, layer, fitMode, surface);
  }
  return result;
}

int Kro::VideoRenderStart(void* window, int mode, bool surface) {
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, true, surface, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Start(mode); });
    LogInfo("%d=VideoRenderStart(%p,%d,%d)", result, window, mode, surface);
  }
  return result;
}

int Kro::VideoRenderStop(void* window) {
  int result = 0;
  if (VideoRender* render = RegistryLookup(window, false, false, 0, 0, &result)) {
    result = NoThrow(-1, [&] { return render->Stop(); });
    DropUnused(window, render);
    LogInfo("%d=VideoRenderStop(%p)", result, window);
  }
  return result;
}

int Kro::VideoRenderRemove(void* window, const char* id) {
  if (!CheckIds(id)) return -1;
  int result = 0;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, 0, &result)) {
    result = NoThrow(-1, [&] { return render->Remove(id); });
    LogInfo("%d=VideoRenderRemove(%p,%s)", result, window, id);
    DropUnused(window, render);
  }
  return result;
}

int Kro::VideoRenderRemoveAll(void* window) {
  int result = 0;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, 0, &result)) {
    result = NoThrow(-1, [&] { return render->RemoveAll(); });
    LogInfo("%d=VideoRenderRemoveAll(%p)", result, window);
    DropUnused(window, render);
  }
  return result;
}

int Kro::VideoRenderReplace(void* window, const char* oldId, const char* newId) {
  if (!CheckIds(oldId, newId)) return -1;
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Replace(oldId, newId); });
    LogInfo("%d=VideoRenderReplace(%p,%s,%s)", result, window, oldId, newId);
  }
  return result;
}

int Kro::VideoRenderMove(void* window, const char* id, float left, float top, float right,
                         float bottom) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Move(id, left, top, right, bottom); });
  }
  return result;
}

int Kro::VideoRenderMirror(void* window, const char* id, int mode) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Mirror(id, mode); });
  }
  return result;
}

int Kro::VideoRenderRotate(void* window, int angle) {
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Rotate((angle % 360 + 360) % 360); });
  }
  return result;
}

int Kro::VideoRenderEffect(void* window, const char* id, int type, const char* json) {
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Effect(id, type, json); });
  }
  return result;
}

int Kro::VideoRenderMatch(void* window, const char* id, int mode, const char* json) {
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Match(id, mode, json); });
  }
  return result;
}

int Kro::VideoRenderGetLocation(void* window, const char* id, float* location) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (VideoRender* render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->GetLocation(id, location); });
  }
  return result;
}

}  // namespace kro
