#include "audio_device/win_audio_device.h"
#include "core/modules.h"

namespace kro {

std::unique_ptr<AudioDevice> CreateWinAudioDevice() {
  return std::make_unique<WinAudioDevice>();
}

}  // namespace kro
