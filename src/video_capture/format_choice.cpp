#include "video_capture/format_choice.h"

#include <algorithm>

namespace kro {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;  // 100 ns units
constexpr int64_t kLargePictureArea = 0x80000;

// A shortfall counts twice as much as an excess.
int64_t AreaMismatch(int64_t delta) {
  return delta < 0 ? -2 * delta : delta;
}

}  // namespace

int FramesPerSecondOf(int64_t avgTimePerFrame) {
  if (avgTimePerFrame <= 0) return 0;
  return static_cast<int>(static_cast<double>(kUnitsPerSecond) /
                          static_cast<double>(avgTimePerFrame));
}

int FormatPenalty(CameraFormat format, int64_t requestedArea) {
  switch (format) {
    case CameraFormat::kMjpg:
      return requestedArea < kLargePictureArea ? 8 : 2;
    case CameraFormat::kI420:
      return 1;
    case CameraFormat::kYuy2:
    case CameraFormat::kUyvy:
      return 3;
    case CameraFormat::kRgb24:
      return 5;
    case CameraFormat::kUnknown:
      break;
  }
  return 10;
}

const char* FormatLogName(CameraFormat format) {
  switch (format) {
    case CameraFormat::kMjpg:
      return "MJPEG";
    case CameraFormat::kI420:
      return "I420";
    case CameraFormat::kYuy2:
      return "YUY2";
    case CameraFormat::kUyvy:
      return "UYVY";
    case CameraFormat::kRgb24:
      return "RGB24";
    case CameraFormat::kUnknown:
      break;
  }
  return "UNKWN";
}

int64_t CapabilityScore(const FormatRequest& request, const Capability& capability) {
  const int64_t requestedArea = static_cast<int64_t>(request.width) * request.height;
  const int64_t dW =
      AreaMismatch((static_cast<int64_t>(capability.width) - request.width) * request.height);
  const int64_t dH =
      AreaMismatch((static_cast<int64_t>(capability.height) - request.height) * request.width);
  int64_t rate = static_cast<int64_t>(FramesPerSecondOf(capability.avgTimePerFrame)) - request.fps;
  if (rate < 0) rate = static_cast<int64_t>(static_cast<double>(rate) * -1.5);
  // The weighing is done in single precision, which decides between near-equal candidates; only
  // the result is wide, so that no camera's numbers overflow it.
  const float penalty = static_cast<float>(FormatPenalty(capability.format, requestedArea));
  const float score =
      (static_cast<float>(rate) / 30.0f + penalty) * static_cast<float>(requestedArea) +
      static_cast<float>(dW + dH);
  constexpr float kLimit = 4e18f;  // well inside int64_t
  return static_cast<int64_t>(std::clamp(score, -kLimit, kLimit));
}

int ChooseCapability(const FormatRequest& request, const std::vector<Capability>& capabilities) {
  int best = -1;
  bool bestAccepted = false;
  int64_t bestScore = 0;
  for (size_t i = 0; i < capabilities.size(); ++i) {
    const bool accepted = capabilities[i].connectable;
    const int64_t score = CapabilityScore(request, capabilities[i]);
    const bool better =
        best < 0 || (accepted && !bestAccepted) || (accepted == bestAccepted && score < bestScore);
    if (!better) continue;
    best = static_cast<int>(i);
    bestAccepted = accepted;
    bestScore = score;
  }
  return best;
}

FrameInterval FitFrameInterval(int fps, int64_t capabilityInterval, int64_t minInterval,
                               int64_t maxInterval) {
  if (fps <= 0) return {capabilityInterval, std::max(1, FramesPerSecondOf(capabilityInterval))};
  const int64_t wanted = static_cast<int64_t>(static_cast<double>(kUnitsPerSecond) / fps);
  if (maxInterval > 0 && maxInterval < wanted) {
    return {maxInterval, static_cast<int>(std::max<int64_t>(1, kUnitsPerSecond / maxInterval))};
  }
  if (minInterval > 0 && minInterval > wanted) {
    return {minInterval, static_cast<int>(std::max<int64_t>(1, kUnitsPerSecond / minInterval))};
  }
  return {wanted, fps};
}

}  // namespace kro
