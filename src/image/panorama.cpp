/*
 * Holds the settings of a view and projects frames with them. A JSON text sets whole degrees,
 * which each projection converts to radians in a PanoramaGeometry for the view's map. Resetting
 * zeroes the output size, so it must be set again before the next projection can succeed.
 */
#include "image/panorama.h"

#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "image/json_value.h"

namespace kro {
namespace {

constexpr int kViewTokens = 20;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// The map needs no clearing here: it compares geometries and rebuilds its rays when an angle or
// size differs.
void ResetValues(PanoramaView* view) {
  view->yaw = 0;
  view->pitch = 0;
  view->roll = 0;
  view->fov = kPanoramaDefaultFov;
  view->outWidth = 0;
  view->outHeight = 0;
}

struct AngleKey {
  const char* name;
  const char* error;
  int PanoramaView::*field;
};
constexpr AngleKey kAngleKeys[] = {
    {"yaw", "yaw invalid", &PanoramaView::yaw},
    {"pitch", "pitch invalid", &PanoramaView::pitch},
    {"roll", "roll invalid", &PanoramaView::roll},
};

}  // namespace

int ResetPanoramaView(PanoramaView* view, const char* id) {
  ResetValues(view);
  view->id[0] = '\0';
  if (id) {
    // strncpy adds no NUL when id has 511 characters or more, so the last byte is set by hand.
    std::strncpy(view->id, id, kPanoramaIdCapacity - 1);
    view->id[kPanoramaIdCapacity - 1] = '\0';
  }
  return 0;
}

int ParsePanoramaView(const char* json, PanoramaView* view) {
  if (!json || !*json) {
    ResetValues(view);
    return 0;
  }
  JsonToken tokens[kViewTokens];
  const int count = ParseJsonObject(json, tokens, kViewTokens);
  if (count < 0) return -1;
  for (int i = 1; i < count; ++i) {
    // The key alone resets, whatever its value, and ends the parse: {"yaw":30,"reset":0,"fov":60}
    // leaves yaw 0 and fov 90.
    if (JsonTokenEquals(json, &tokens[i], "reset") == 0) {
      ResetValues(view);
      return 0;
    }
    bool angle = false;
    for (const AngleKey& key : kAngleKeys) {
      if (JsonTokenEquals(json, &tokens[i], key.name) != 0) continue;
      const JsonToken* value = JsonValueAfter(tokens, count, i, JsonTokenType::kPrimitive);
      if (!value) {
        LogError("%s", key.error);
        return -1;
      }
      view->*key.field = JsonTokenInt(json, *value);
      angle = true;
      // Steps over the value, so that the loop goes on with the next key.
      ++i;
      break;
    }
    if (angle || JsonTokenEquals(json, &tokens[i], "fov") != 0) continue;
    const JsonToken* value = JsonValueAfter(tokens, count, i, JsonTokenType::kPrimitive);
    if (!value) {
      LogError("fov invalid");
      return -1;
    }
    const int fov = JsonTokenInt(json, *value);
    // The projection scales by tan(fov / 2), which is 0 at 0 degrees and grows without bound
    // towards 180.
    if (fov < 1 || fov > 179) {
      LogError("invalid fov value");
      return -1;
    }
    view->fov = fov;
    ++i;
  }
  return 0;
}

bool ProjectPanoramaView(const uint8_t* frame, int* width, int* height, PanoramaView* view,
                         uint8_t* out) {
  PanoramaGeometry geometry;
  geometry.srcWidth = *width;
  geometry.srcHeight = *height;
  geometry.layout =
      view->pixelMode == kPanoramaI420Mode ? PanoramaLayout::kI420 : PanoramaLayout::kRGB24;
  geometry.dstWidth = view->outWidth;
  geometry.dstHeight = view->outHeight;
  geometry.yaw = view->yaw * kRadiansPerDegree;
  geometry.pitch = view->pitch * kRadiansPerDegree;
  geometry.roll = view->roll * kRadiansPerDegree;
  geometry.fov = view->fov * kRadiansPerDegree;
  // Remap returns nothing, even when it refuses its arguments, so they are checked here to report
  // the failure.
  if (!frame || !out || !geometry.IsValid()) return false;
  // Output pixels whose ray misses the source are skipped and keep the bytes out held before.
  view->map.Remap(frame, out, geometry);
  *width = view->outWidth;
  *height = view->outHeight;
  return true;
}

}  // namespace kro
