// The panorama view: a perspective view, in a chosen direction and field of view, of an
// equirectangular frame (its width spans 360 degrees of longitude, its height 180 of latitude).
#pragma once

#include <cstdint>

#include "image/panorama_map.h"

namespace kro {

inline constexpr int kPanoramaIdCapacity = 512;
inline constexpr int kPanoramaDefaultFov = 90;
// pixelMode of a view over I420 frames; any other value means packed RGB24 frames.
inline constexpr int kPanoramaI420Mode = 1;

struct PanoramaView {
  int yaw = 0;                    // degrees about the vertical axis
  int pitch = 0;                  // degrees up or down
  int roll = 0;                   // degrees about the viewing direction
  int fov = kPanoramaDefaultFov;  // horizontal field of view, 1 to 179 degrees
  int outWidth = 0;               // the projected size, set by the view's user
  int outHeight = 0;
  int pixelMode = 0;
  char id[kPanoramaIdCapacity] = {};  // empty: the view is off
  PanoramaMap map;                    // the rays of the last projection, kept for the next
};

// Applies a view text ({"yaw":..,"pitch":..,"roll":..,"fov":..,"reset":..}): 0, or -1 with a
// logged error for an invalid text; fields set before the error keep their new values. A null
// or empty text resets the angles and the output size.
int ParsePanoramaView(const char* json, PanoramaView* view);

// Default angles, no output size, and a copy of id (null: empty). pixelMode stays.
int ResetPanoramaView(PanoramaView* view, const char* id);

// Projects the *width x *height frame into out, which holds the view's output size (I420: x 3
// / 2 bytes, RGB24: rows of outWidth x 3 rounded up to 4 bytes); *width and *height become the
// output size. False, with nothing written, for a frame or view too small to sample.
bool ProjectPanoramaView(const uint8_t* frame, int* width, int* height, PanoramaView* view,
                         uint8_t* out);

}  // namespace kro
