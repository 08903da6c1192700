// The choice of the device implementation.
#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/win_audio_device.h"
#include "base/log.h"

namespace kro {

AudioDeviceChoice ChooseAudioDevice() {
  LogInfo("Audio Device: %s", "Windows Wave");
  AudioDeviceChoice choice;
  choice.device = std::make_unique<AudioDeviceWindowsWave>(0);
  return choice;
}

}  // namespace kro
