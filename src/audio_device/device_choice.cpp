// The choice of the device implementation and of the loopback input.
#include <cstring>

#include "audio_device/core_audio/loopback_capturer.h"
#include "audio_device/core_audio/mmcss.h"
#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/win_audio_device.h"
#include "base/log.h"

namespace kro {

bool CoreAudioRequested() {
  char value[8] = {};
  const DWORD length =
      GetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", value, sizeof(value));
  return length == 4 && std::strcmp(value, "true") == 0;
}

AudioDeviceChoice ChooseAudioDevice() {
  AudioDeviceChoice choice;
  // The loopback needs the scheduler functions, which only a request for Core Audio loads.
  const bool requested = CoreAudioRequested();
  if (requested && LoadMmcss()) choice.loopback = std::make_unique<LoopbackCapturer>();
  LogInfo("Audio Device: %s", "Windows Wave");
  choice.device = std::make_unique<AudioDeviceWindowsWave>(0);
  return choice;
}

}  // namespace kro
