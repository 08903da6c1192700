// Volume, mute and boost of the waveform device, through the mixer of the selected devices.
#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/wave/wave_log.h"

namespace kro {

using wave::DeviceTrace;

int32_t AudioDeviceWindowsWave::InitSpeaker() {
  CritSectionGuard guard(*_stateLock);
  if (_isPlaying) return -1;
  if (_mixer.EnumerateSpeakers() == -1) return -1;
  const int32_t opened =
      _useOutputIndex ? _mixer.OpenSpeaker(_outputIndex) : _mixer.OpenSpeaker(_outputSelector);
  return opened == -1 ? -1 : 0;
}

int32_t AudioDeviceWindowsWave::InitMicrophone() {
  CritSectionGuard guard(*_stateLock);
  if (_isRecording) return -1;
  if (_mixer.EnumerateMicrophones() == -1) return -1;
  const int32_t opened =
      _useInputIndex ? _mixer.OpenMicrophone(_inputIndex) : _mixer.OpenMicrophone(_inputSelector);
  if (opened == -1) return -1;
  if (_mixer.MaxMicrophoneVolume(_micVolumeMax) == -1) {
    DeviceTrace(kTraceWarning, "  unable to retrieve max microphone volume");
    _micVolumeMax = 0;
  }
  if (_mixer.GetMinMicrophoneVolume(_micVolumeMin) == -1) {
    DeviceTrace(kTraceWarning, "  unable to retrieve min microphone volume");
    _micVolumeMin = 0;
  }
  return 0;
}

bool AudioDeviceWindowsWave::SpeakerIsInitialized() const {
  return _mixer.SpeakerIsInitialized();
}

bool AudioDeviceWindowsWave::MicrophoneIsInitialized() const {
  return _mixer.MicrophoneIsInitialized();
}

// Answers from the open line when the direction's mixer is open (it is while the direction
// runs, and from set-up on); otherwise opens it for the check and closes it again, so that the
// check leaves the mixer as it found it.
int32_t AudioDeviceWindowsWave::CheckAvailability(Direction direction,
                                                  int32_t (wave::AudioMixerManager::*flagOf)(bool&),
                                                  bool& available) {
  available = false;
  const bool speaker = direction == Direction::kPlayout;
  const bool wasOpen = speaker ? _mixer.SpeakerIsInitialized() : _mixer.MicrophoneIsInitialized();
  if (!wasOpen && (speaker ? InitSpeaker() : InitMicrophone()) == -1) return 0;
  bool has = false;
  if ((_mixer.*flagOf)(has) == 0) available = has;
  if (!wasOpen) speaker ? _mixer.CloseSpeaker() : _mixer.CloseMicrophone();
  return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerVolumeSupported(bool& available) {
  return CheckAvailability(Direction::kPlayout, &wave::AudioMixerManager::HasSpeakerVolumeControl,
                           available);
}

int32_t AudioDeviceWindowsWave::SpeakerMuteSupported(bool& available) {
  return CheckAvailability(Direction::kPlayout, &wave::AudioMixerManager::HasSpeakerMuteControl,
                           available);
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeSupported(bool& available) {
  return CheckAvailability(Direction::kRecording,
                           &wave::AudioMixerManager::HasMicrophoneVolumeControl, available);
}

int32_t AudioDeviceWindowsWave::MicrophoneMuteSupported(bool& available) {
  return CheckAvailability(Direction::kRecording,
                           &wave::AudioMixerManager::HasMicrophoneMuteControl, available);
}

int32_t AudioDeviceWindowsWave::MicrophoneBoostSupported(bool& available) {
  return CheckAvailability(Direction::kRecording,
                           &wave::AudioMixerManager::HasMicrophoneBoostControl, available);
}

int32_t AudioDeviceWindowsWave::SetSpeakerVolume(uint32_t volume) {
  return _mixer.SetSpeakerVolume(volume);
}
int32_t AudioDeviceWindowsWave::GetSpeakerVolume(uint32_t& volume) {
  return _mixer.GetSpeakerVolume(volume);
}
int32_t AudioDeviceWindowsWave::GetMaxSpeakerVolume(uint32_t& max) {
  return _mixer.GetMaxSpeakerVolume(max);
}
int32_t AudioDeviceWindowsWave::GetMinSpeakerVolume(uint32_t& min) {
  return _mixer.GetMinSpeakerVolume(min);
}
int32_t AudioDeviceWindowsWave::GetSpeakerVolumeStep(uint16_t& step) {
  return _mixer.GetSpeakerVolumeStep(step);
}

int32_t AudioDeviceWindowsWave::SetMicrophoneVolume(uint32_t volume) {
  return _mixer.SetMicrophoneVolume(volume);
}

int32_t AudioDeviceWindowsWave::GetMicrophoneVolume(uint32_t& volume) {
  if (_mixer.GetMicrophoneVolume(volume) != -1) return 0;
  DeviceTrace(kTraceWarning, "failed to retrive current microphone level");
  return -1;
}

int32_t AudioDeviceWindowsWave::MaxMicrophoneVolume(uint32_t& max) {
  if (_micVolumeMax == 0) return -1;
  max = _micVolumeMax;
  return 0;
}

int32_t AudioDeviceWindowsWave::GetMinMicrophoneVolume(uint32_t& min) {
  min = _micVolumeMin;
  return 0;
}

int32_t AudioDeviceWindowsWave::GetMicrophoneVolumeStep(uint16_t& step) {
  return _mixer.GetMicrophoneVolumeStep(step);
}

int32_t AudioDeviceWindowsWave::SetSpeakerMute(bool enable) {
  return _mixer.SetSpeakerMute(enable);
}
int32_t AudioDeviceWindowsWave::GetSpeakerMute(bool& enabled) {
  return _mixer.GetSpeakerMute(enabled);
}
int32_t AudioDeviceWindowsWave::SetMicrophoneMute(bool enable) {
  return _mixer.SetMicrophoneMute(enable);
}
int32_t AudioDeviceWindowsWave::GetMicrophoneMute(bool& enabled) {
  return _mixer.GetMicrophoneMute(enabled);
}
int32_t AudioDeviceWindowsWave::SetMicrophoneBoost(bool enable) {
  return _mixer.SetMicrophoneBoost(enable);
}
int32_t AudioDeviceWindowsWave::GetMicrophoneBoost(bool& enabled) {
  return _mixer.GetMicrophoneBoost(enabled);
}

}  // namespace kro
