// The renderer registry: one renderer per window key, made by the first add or start for it and
// deleted by the first stop or remove after which it has no channel and is stopped. Listeners of
// the render events call in from render threads while the host calls from its own, so the map
// has a lock of its own and the calls that make, fill and drop renderers are ordered by another;
// a renderer dropped by one call lives on until every call using it is done.
#include "api/framework.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/event_hold.h"
#include "core/ids.h"
#include "core/modules.h"

namespace kro {
namespace {

// Channel ids reach the renderer only when they are texts the library can hold.
bool CheckIds(const char* id, const char* other = "") {
  if (IsValidId(id) && IsValidId(other)) return true;
  LogError("invalid id");
  return false;
}

// The scope of an ordered registry call. Anything raised inside waits until the call has let go
// of the registry, and the held renderers go after that too (declared first, they end last).
struct OrderedCall {
  explicit OrderedCall(CriticalSection& order) : guard(order) {}
  EventHold hold;
  CritSectionGuard guard;
};

}  // namespace

VideoRender* Kro::GetVideoRender(void* window) {
  return FindOrCreate(window, false, false).get();
}

std::shared_ptr<VideoRender> Kro::FindOrCreate(void* window, bool create, bool surface) {
  {
    CritSectionGuard guard(mRenderMapLock);
    if (!mVideoRenders) {
      LogError("video not initialized");
      return nullptr;
    }
    const auto found = mVideoRenders->find(window);
    if (found != mVideoRenders->end()) return found->second;
  }
  if (!create) return nullptr;
  return NoThrow<std::shared_ptr<VideoRender>>(nullptr, [&]() -> std::shared_ptr<VideoRender> {
    std::unique_ptr<VideoRender> made = CreateVideoRender(window, surface);
    if (!made) return nullptr;
    // Should the shared pointer fail to allocate, it deletes the renderer itself.
    std::shared_ptr<VideoRender> render(made.release(), &DeleteVideoRender);
    CritSectionGuard guard(mRenderMapLock);
    if (!mVideoRenders) return nullptr;
    return mVideoRenders->emplace(window, std::move(render)).first->second;
  });
}

std::shared_ptr<VideoRender> Kro::RegistryLookup(void* window, bool create, bool surface,
                                                 int failResult, int missingResult, int* result) {
  *result = failResult;
  if (!mVideoRenders) {
    LogError("video not initialized");
    return nullptr;
  }
  if (!window) {
    LogError("wnd is NULL");
    return nullptr;
  }
  std::shared_ptr<VideoRender> render = FindOrCreate(window, create, surface);
  if (!render) {
    // The deleting operations answer a window without renderer quietly.
    if (missingResult != 0) LogError("no render of wnd");
    *result = missingResult;
  }
  return render;
}

std::shared_ptr<VideoRender> Kro::DropUnused(void* window,
                                             const std::shared_ptr<VideoRender>& render) {
  if (render->InUse()) return nullptr;
  CritSectionGuard guard(mRenderMapLock);
  if (!mVideoRenders) return nullptr;
  const auto found = mVideoRenders->find(window);
  if (found == mVideoRenders->end() || found->second != render) return nullptr;
  std::shared_ptr<VideoRender> dropped = std::move(found->second);
  mVideoRenders->erase(found);
  return dropped;
}

int Kro::VideoRenderAdd(void* window, const char* id, int layer, int fitMode, bool surface) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  std::shared_ptr<VideoRender> render;
  OrderedCall call(mRenderOrder);
  if ((render = RegistryLookup(window, true, surface, -1, -1, &result))) {
    result = NoThrow(-1, [&] { return render->Add(id, layer, fitMode); });
    LogInfo("%d=VideoRenderAdd(%p,%s,%d,%d,%d)", result, window, id, layer, fitMode, surface);
  }
  return result;
}

int Kro::VideoRenderStart(void* window, int mode, bool surface) {
  int result = -1;
  std::shared_ptr<VideoRender> render;
  OrderedCall call(mRenderOrder);
  if ((render = RegistryLookup(window, true, surface, -1, -1, &result))) {
    result = NoThrow(-1, [&] { return render->Start(mode); });
    LogInfo("%d=VideoRenderStart(%p,%d,%d)", result, window, mode, surface);
  }
  return result;
}

int Kro::VideoRenderStop(void* window) {
  int result = 0;
  std::shared_ptr<VideoRender> render = RegistryLookup(window, false, false, 0, 0, &result);
  if (!render) return result;
  // Outside the order: from a host thread the stop waits for the render thread, whose listeners
  // may make ordered calls meanwhile.
  result = NoThrow(-1, [&] { return render->Stop(); });
  std::shared_ptr<VideoRender> dropped;
  {
    OrderedCall call(mRenderOrder);
    dropped = DropUnused(window, render);
  }
  LogInfo("%d=VideoRenderStop(%p)", result, window);
  return result;
}

int Kro::VideoRenderRemove(void* window, const char* id) {
  if (!CheckIds(id)) return -1;
  int result = 0;
  std::shared_ptr<VideoRender> render, dropped;
  OrderedCall call(mRenderOrder);
  if ((render = RegistryLookup(window, false, false, -1, 0, &result))) {
    result = NoThrow(-1, [&] { return render->Remove(id); });
    LogInfo("%d=VideoRenderRemove(%p,%s)", result, window, id);
    dropped = DropUnused(window, render);
  }
  return result;
}

int Kro::VideoRenderRemoveAll(void* window) {
  int result = 0;
  std::shared_ptr<VideoRender> render, dropped;
  OrderedCall call(mRenderOrder);
  if ((render = RegistryLookup(window, false, false, -1, 0, &result))) {
    result = NoThrow(-1, [&] { return render->RemoveAll(); });
    LogInfo("%d=VideoRenderRemoveAll(%p)", result, window);
    dropped = DropUnused(window, render);
  }
  return result;
}

int Kro::VideoRenderReplace(void* window, const char* oldId, const char* newId) {
  if (!CheckIds(oldId, newId)) return -1;
  int result = -1;
  std::shared_ptr<VideoRender> render;
  OrderedCall call(mRenderOrder);
  if ((render = RegistryLookup(window, false, false, -1, -1, &result))) {
    result = NoThrow(-1, [&] { return render->Replace(oldId, newId); });
    LogInfo("%d=VideoRenderReplace(%p,%s,%s)", result, window, oldId, newId);
  }
  return result;
}

// The calls below change a channel in place; a host render callback may make them, so they
// take no lock that a channel's add or remove holds while it waits for the render list.

int Kro::VideoRenderMove(void* window, const char* id, float left, float top, float right,
                         float bottom) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Move(id, left, top, right, bottom); });
  }
  return result;
}

int Kro::VideoRenderMirror(void* window, const char* id, int mode) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Mirror(id, mode); });
  }
  return result;
}

int Kro::VideoRenderRotate(void* window, int angle) {
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Rotate((angle % 360 + 360) % 360); });
  }
  return result;
}

int Kro::VideoRenderEffect(void* window, const char* id, int type, const char* json) {
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Effect(id, type, json); });
  }
  return result;
}

int Kro::VideoRenderMatch(void* window, const char* id, int mode, const char* json) {
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->Match(id, mode, json); });
  }
  return result;
}

int Kro::VideoRenderGetLocation(void* window, const char* id, float* location) {
  if (!CheckIds(id)) return -1;
  int result = -1;
  if (const auto render = RegistryLookup(window, false, false, -1, -1, &result)) {
    result = NoThrow(-1, [&] { return render->GetLocation(id, location); });
  }
  return result;
}

}  // namespace kro
