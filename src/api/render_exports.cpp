// The render and off-screen surface exports, each calling one registry operation.
#include "api/framework.h"
#include "base/log.h"
#include "core/capture_effects.h"
#include "core/ids.h"

using namespace kro;

namespace {

constexpr int kPanoramaEffect = 9;

Kro& Framework() {
  return *Instance();
}

// A null id may stand for every channel; an id too long to be any stream's is refused.
bool IsUsableOptionalId(const char* id) {
  if (!id || IsValidId(id)) return true;
  LogError("invalid id");
  return false;
}

}  // namespace

extern "C" {

int Kro_VideoRenderAdd(void* window, const char* id, int layer, int fitMode) {
  return Framework().VideoRenderAdd(window, id, layer, fitMode, false);
}

int Kro_VideoRenderStart(void* window, int mode) {
  return Framework().VideoRenderStart(window, mode, false);
}

int Kro_VideoRenderStop(void* window) {
  if (!window) return 0;
  return Framework().VideoRenderStop(window);
}

int Kro_VideoRenderRemove(void* window, const char* id) {
  if (!window) return 0;
  return Framework().VideoRenderRemove(window, id);
}

int Kro_VideoRenderRemoveAll(void* window) {
  if (!window) return 0;
  const int result = Framework().VideoRenderRemoveAll(window);
  LogInfo("%d = %s()", result, "Kro_VideoRenderRemoveAll");
  return result;
}

int Kro_VideoRenderReplace(void* window, const char* oldId, const char* newId) {
  return Framework().VideoRenderReplace(window, oldId, newId);
}

int Kro_VideoRenderMove(void* window, const char* id, float left, float top, float right,
                        float bottom) {
  const int result = Framework().VideoRenderMove(window, id, left, top, right, bottom);
  LogInfo("%d=%s:%p,%s[%g,%g,%g,%g]", result, "Kro_VideoRenderMove", window, id ? id : "(null)",
          static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
          static_cast<double>(bottom));
  return result;
}

int Kro_VideoRenderRotate(void* window, int angle) {
  LogInfo("%s:%p,%d", "Kro_VideoRenderRotate", window, angle);
  return Framework().VideoRenderRotate(window, angle);
}

int Kro_VideoRenderMirror(void* window, const char* id, int mode) {
  return Framework().VideoRenderMirror(window, id, mode);
}

int Kro_VideoRenderMatch(void* window, const char* id, int mode, const char* text) {
  if (!IsUsableOptionalId(id)) return -1;
  return Framework().VideoRenderMatch(window, id, mode, text);
}

int Kro_VideoRenderGetLocation(void* window, const char* id, float* values) {
  return Framework().VideoRenderGetLocation(window, id, values);
}

int Kro_VideoRenderEffect(void* window, const char* id, int type, const char* text) {
  if (!IsUsableOptionalId(id)) return -1;
  if (type == kPanoramaEffect) return SetRenderPanorama(id, text);
  return Framework().VideoRenderEffect(window, id, type, text);
}

int Kro_D3DSurfaceAdd(void* key, const char* id, int layer, int fitMode) {
  return Framework().VideoRenderAdd(key, id, layer, fitMode, true);
}

void* Kro_D3DSurfaceStart(void* key, int mode) {
  Framework().VideoRenderStart(key, mode, true);
  return Framework().GetVideoRender(key);
}

}  // extern "C"
