// The capture effects arrive with the image subsystem; until then frames pass unchanged, the
// panorama views stay unbound and snapshots of render streams are not written.
#include "core/capture_effects.h"

#include <atomic>
#include <cstring>

#include "base/log.h"

namespace kro {
namespace {

std::atomic<unsigned> gFlags{0};

}  // namespace

unsigned GetCaptureEffectFlags() {
  return gFlags.load();
}
void SetCaptureEffectFlags(unsigned flags) {
  gFlags.store(flags);
}
void SetCaptureEffectText(const char*) {}
void RunCaptureEffects(const char*, int, uint8_t*, int, int, unsigned) {}
uint8_t* ProjectRenderPanorama(const char*, uint8_t* data, int*, int*) {
  return data;
}
void EndRenderPanorama(const char*) {}
void WriteRenderSnapshot(const DeviceInfo&, int, int, const uint8_t*, int) {
  LogError("snapshots are not available");
}
int SetCapturePanorama(const char*) {
  return -1;
}
int SetRenderPanorama(const char*, const char*) {
  return -1;
}
void FreePanoramaBuffers() {}

}  // namespace kro
