// The choice of the device implementation and of the loopback input.
#include <cstring>

#include "audio_device/core_audio/audio_device_core.h"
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
  // The probe is made only on request; it is also what loads the scheduler functions that the
  // loopback needs, so the loopback is offered on request whichever device the probe chose. The
  // functions stay loaded for the process, so the request itself is asked again here.
  const bool requested = CoreAudioRequested();
  const bool core = requested && AudioDeviceWindowsCore::CoreAudioIsSupported();
  if (requested && MmcssAvailable()) choice.loopback = std::make_unique<LoopbackCapturer>();
  LogInfo("Audio Device: %s", core ? "Windows Core" : "Windows Wave");
  if (core) {
    choice.device = std::make_unique<AudioDeviceWindowsCore>(0);
  } else {
    choice.device = std::make_unique<AudioDeviceWindowsWave>(0);
  }
  return choice;
}

}  // namespace kro
