// Choosing one of a camera's advertised capabilities for a requested size and rate, and fitting
// the frame interval into the camera's limits. Plain values in, plain values out.
#pragma once

#include <cstdint>
#include <vector>

#include "video_capture/camera_format.h"

namespace kro {

struct FormatRequest {
  int width = 0;
  int height = 0;
  int fps = 0;
};

struct Capability {
  int width = 0;
  int height = 0;
  int64_t avgTimePerFrame = 0;  // 100 ns units
  CameraFormat format = CameraFormat::kUnknown;
  bool connectable = false;  // the sink takes this type, directly or through a decoder
};

// Whole frames per second of a frame interval; 0 for an interval of 0 or less.
int FramesPerSecondOf(int64_t avgTimePerFrame);

// The format's weight in the score; MJPG is preferred only for large pictures, whose
// uncompressed rates cameras cannot carry.
int FormatPenalty(CameraFormat format, int64_t requestedArea);
const char* FormatLogName(CameraFormat format);

// Rate mismatch in thirtieths of a second plus the format penalty, both weighted by the
// requested area, plus the pixel-area mismatch. Smaller than requested costs twice as much as
// larger, slower 1.5 times as much as faster. Lower is better; computed wide, so no camera's
// numbers can overflow it.
int64_t CapabilityScore(const FormatRequest& request, const Capability& capability);

// The index of the best capability: a connectable one always beats one that is not, then the
// lower score, then the lower index. -1 for an empty list.
int ChooseCapability(const FormatRequest& request, const std::vector<Capability>& capabilities);

// The format family to choose from: VideoInfo2 only when a camera offers nothing else or says
// with it that its picture is interlaced, which VideoInfo cannot say.
constexpr bool PreferVideoInfo2(bool hasVideoInfo, bool hasVideoInfo2, bool interlaced) {
  return hasVideoInfo2 && (!hasVideoInfo || interlaced);
}

// The frame interval to ask for: the requested rate, kept within the camera's limits (0 means
// no limit). fps is the rate the sink pin is told, at least 1.
struct FrameInterval {
  int64_t avgTimePerFrame = 0;
  int fps = 0;
};
FrameInterval FitFrameInterval(int fps, int64_t capabilityInterval, int64_t minInterval,
                               int64_t maxInterval);

}  // namespace kro
