// How captured and rendered video follow the device's orientation. The angles are stored for
// the host's components; the library reads none of them.
#include <atomic>

#include "base/log.h"
#include "kro/kro.h"

namespace {

struct RotationPolicy {
  std::atomic<int> renderMask{0x0f};  // bit n allows n x 90 degrees
  std::atomic<int> captureMask{0x0f};
  std::atomic<int> deviceAngle{0};
  std::atomic<int> renderAngle{0};
  std::atomic<int> captureAngle{0};
};

RotationPolicy gPolicy;

// Into 0 to 359 for every angle: adding 360 first would overflow near the top of the range and
// leave angles below -360 negative.
int Normalized(int angle) {
  return (angle % 360 + 360) % 360;
}

bool CheckFixedAngle(int fixedAngle) {
  if (fixedAngle % 90 == 0) return true;
  kro::LogError("invalid fixedDeviceAngle, must 0, 90, 180, 270");
  return false;
}

// The bit of the device angle in an angle mask.
int DeviceAngleBit() {
  gPolicy.deviceAngle = Normalized(gPolicy.deviceAngle);
  return 1 << (gPolicy.deviceAngle / 90);
}

}  // namespace

extern "C" {

int Kro_VideoRenderListenRotation(int angleMask, int fixedAngle) {
  if (!CheckFixedAngle(fixedAngle)) return -1;
  gPolicy.renderMask = angleMask;
  const int bit = DeviceAngleBit();
  if (gPolicy.captureMask & bit) gPolicy.captureAngle = gPolicy.deviceAngle.load();
  gPolicy.renderAngle = (angleMask & bit) ? gPolicy.deviceAngle.load() : Normalized(fixedAngle);
  return 0;
}

int Kro_VideoCaptureListenRotation(int angleMask, int fixedAngle) {
  if (!CheckFixedAngle(fixedAngle)) return -1;
  gPolicy.captureMask = angleMask;
  const int bit = DeviceAngleBit();
  gPolicy.captureAngle = (angleMask & bit) ? gPolicy.deviceAngle.load() : Normalized(fixedAngle);
  if (gPolicy.renderMask & bit) gPolicy.renderAngle = gPolicy.deviceAngle.load();
  return 0;
}

int Kro_VideoScreenOrientation(void) {
  return 0;
}

}  // extern "C"
