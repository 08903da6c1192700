#include "audio_device/audio_device_generic.h"

#include "base/log.h"
#include "base/stream_log.h"

namespace kro {
namespace {

// The base log stream is silent in this library; the check keeps the message for a build that
// lowers its threshold.
template <typename Result>
Result NotSupported(const char* operation, Result result) {
  if (BaseLogMessage::Loggable(LogSeverity::kError)) {
    LogError("%s: Not supported on this platform", operation);
  }
  return result;
}

}  // namespace

int32_t AudioDeviceGeneric::SetRecordingSampleRate(uint32_t) {
  return NotSupported("kro::AudioDeviceGeneric::SetRecordingSampleRate", -1);
}
int32_t AudioDeviceGeneric::SetPlayoutSampleRate(uint32_t) {
  return NotSupported("kro::AudioDeviceGeneric::SetPlayoutSampleRate", -1);
}
int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool) {
  return NotSupported("kro::AudioDeviceGeneric::SetLoudspeakerStatus", -1);
}
int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool&) {
  return NotSupported("kro::AudioDeviceGeneric::GetLoudspeakerStatus", -1);
}
int32_t AudioDeviceGeneric::ResetAudioDevice() {
  return NotSupported("kro::AudioDeviceGeneric::ResetAudioDevice", -1);
}
int32_t AudioDeviceGeneric::SoundDeviceControl(unsigned, unsigned, unsigned, unsigned) {
  return NotSupported("kro::AudioDeviceGeneric::SoundDeviceControl", -1);
}
bool AudioDeviceGeneric::BuiltInAECIsAvailable() const {
  return NotSupported("kro::AudioDeviceGeneric::BuiltInAECIsAvailable", false);
}
int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool) {
  return NotSupported("kro::AudioDeviceGeneric::EnableBuiltInAEC", -1);
}
bool AudioDeviceGeneric::BuiltInAECIsEnabled() const {
  return NotSupported("kro::AudioDeviceGeneric::BuiltInAECIsEnabled", false);
}

}  // namespace kro
