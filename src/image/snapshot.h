// JPEG snapshot files: a frame cut to the requested aspect ratio, rotated, scaled, encoded and
// written at a UTF-8 path. Image code raises no event; the caller reports the result.
#pragma once

#include <cstdint>

namespace kro {

// The part of the frame that a snapshot keeps, in source orientation.
struct SnapshotCut {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The centred cut of a srcWidth x srcHeight frame to the aspect ratio of a width x height
// picture in output orientation (rotation 90 or 270 exchanges its sides); sides of 0 or less
// keep the frame's ratio. Sizes and offsets are multiples of 4.
SnapshotCut PlanSnapshotCut(int width, int height, int srcWidth, int srcHeight, int rotation);

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The size of the written picture: the requested one, a missing side derived from the
// picture's ratio (rounded down to a multiple of 4), both missing: the picture's own; always
// rounded down to even sides.
PictureSize SnapshotTargetSize(int width, int height, int pictureWidth, int pictureHeight);

struct SnapshotResult {
  bool written = false;  // the whole JPEG is in the file
  int width = 0;         // the picture size to report: the target once it is known,
  int height = 0;        // else the requested one
};

// Writes a JPEG of the I420 frame (odd sizes: its even part) to path. rotation is 0, 90, 180
// or 270. Every failure is logged once; no file is made unless a whole JPEG exists.
SnapshotResult WriteJpgFile(const char* path, int width, int height, int srcWidth, int srcHeight,
                            const uint8_t* i420, int rotation);

}  // namespace kro
