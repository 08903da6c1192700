// Volume, mute and boost of the waveform devices through the mixer API: one speaker and one
// microphone line per mixer device, and the mixer of the output and the input in use. Control
// operations address the mixer by its identifier; the open handles mark the devices in use.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <memory>

#include "audio_device/audio_device_generic.h"
#include "audio_device/wave/mixer_lines.h"
#include "base/lock.h"
#include "base/unique_handle.h"

namespace kro::wave {

struct MixerHandleTraits {
  using Value = HMIXER;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) { mixerClose(value); }
};
using UniqueMixer = UniqueHandle<MixerHandleTraits>;

enum class MixerDirection : int { kSpeaker = 0, kMicrophone = 1 };

class AudioMixerManager {
 public:
  AudioMixerManager();
  // Lines are searched through reader, which outlives the manager.
  explicit AudioMixerManager(MixerReader& reader);
  AudioMixerManager(const AudioMixerManager&) = delete;
  AudioMixerManager& operator=(const AudioMixerManager&) = delete;
  ~AudioMixerManager();

  // Writes every mixer, line and control to the trace; changes nothing.
  int32_t EnumerateAll();
  int32_t EnumerateSpeakers();
  int32_t EnumerateMicrophones();
  int32_t OpenSpeaker(DefaultDeviceSelector selector);
  int32_t OpenSpeaker(uint16_t index);
  int32_t OpenMicrophone(DefaultDeviceSelector selector);
  int32_t OpenMicrophone(uint16_t index);
  // Close one side and forget its line, so that it is enumerated again before the next open.
  int32_t CloseSpeaker();
  int32_t CloseMicrophone();
  // Closes both sides and keeps the lines.
  int32_t Close();
  bool SpeakerIsInitialized() const;
  bool MicrophoneIsInitialized() const;

  int32_t SetSpeakerVolume(uint32_t volume);
  int32_t GetSpeakerVolume(uint32_t& volume);
  int32_t GetMaxSpeakerVolume(uint32_t& max);
  int32_t GetMinSpeakerVolume(uint32_t& min);
  int32_t GetSpeakerVolumeStep(uint16_t& step);
  int32_t SetSpeakerMute(bool enable);
  int32_t GetSpeakerMute(bool& enabled);
  int32_t HasSpeakerVolumeControl(bool& available);
  int32_t HasSpeakerMuteControl(bool& available);

  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t GetMicrophoneVolume(uint32_t& volume);
  int32_t MaxMicrophoneVolume(uint32_t& max);
  int32_t GetMinMicrophoneVolume(uint32_t& min);
  int32_t GetMicrophoneVolumeStep(uint16_t& step);
  int32_t SetMicrophoneMute(bool enable);
  int32_t GetMicrophoneMute(bool& enabled);
  int32_t SetMicrophoneBoost(bool enable);
  int32_t GetMicrophoneBoost(bool& enabled);
  int32_t HasMicrophoneVolumeControl(bool& available);
  int32_t HasMicrophoneMuteControl(bool& available);
  int32_t HasMicrophoneBoostControl(bool& available);

  // The line entry of a mixer device, for tests and dumps.
  const MixerLineEntry& LineOf(MixerDirection direction, uint32_t mixerId) const;

 private:
  // One side of the manager: the open mixer and the lines of every mixer device.
  struct Side {
    UniqueMixer mixer;  // guarded by _mixerLock
    uint32_t mixerId = 0;
    MixerLineEntry lines[kMaxMixers];
  };
  enum class Control : int { kVolume, kMute, kOnOff };

  Side& SideOf(MixerDirection direction) {
    return direction == MixerDirection::kSpeaker ? _speaker : _microphone;
  }
  int32_t Enumerate(MixerDirection direction);
  int32_t Open(MixerDirection direction, bool byIndex, int32_t which);
  int32_t CloseSide(MixerDirection direction);
  // The open side's line, or null after the "no avaliable ... mixer exists" warning.
  const MixerLineEntry* OpenLine(MixerDirection direction);
  int32_t SetControl(MixerDirection direction, Control control, uint32_t value);
  int32_t GetControl(MixerDirection direction, Control control, uint32_t* value);
  enum class VolumeBound : int { kMinimum, kMaximum, kSteps };
  int32_t VolumeFigure(MixerDirection direction, VolumeBound bound, uint32_t* value);
  int32_t DescribeVolume(MixerDirection direction, MIXERCONTROLW* description);

  std::unique_ptr<CriticalSection> _mixerLock;
  int32_t _mixerTraceId = 0;
  MixerReader& _reader;
  Side _speaker;
  Side _microphone;
};

// The mixer API on one control: raw values, one channel, 4-byte details.
bool ReadUnsignedControlValue(uint32_t mixerId, uint32_t controlId, uint32_t* value);
bool ReadBooleanControlValue(uint32_t mixerId, uint32_t controlId, bool* value);
bool SetUnsignedControlValue(uint32_t mixerId, uint32_t controlId, uint32_t value);
bool SetBooleanControlValue(uint32_t mixerId, uint32_t controlId, bool value);

// The UTF-8 form of a system text; empty when it needs more than capacity bytes.
void WideToUtf8(const wchar_t* text, char* out, int capacity);

}  // namespace kro::wave
