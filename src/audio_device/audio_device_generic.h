// The interface between the audio device layer and the one device implementation it owns.
// Results: 0 success, -1 failure; out-parameters stay unchanged on failure. Indexes are 16-bit,
// counts signed 16-bit, volumes in the implementation's own scale.
#pragma once

#include <cstdint>

#include "audio_device/audio_device_buffer.h"

namespace kro {

enum class AudioLayer : int { kWindowsWave = 1, kWindowsCore = 2 };

// A default device named instead of a list index. Stored as a plain integer, so that any value
// passes through selection; only these two can be opened.
using DefaultDeviceSelector = int32_t;
inline constexpr DefaultDeviceSelector kDefaultCommunicationDevice = -1;
inline constexpr DefaultDeviceSelector kDefaultDevice = -2;

enum class PlayoutBufferType : int { kFixed = 0, kAdaptive = 1 };

inline constexpr int kDeviceTextCapacity = 512;

class AudioDeviceGeneric {
 public:
  AudioDeviceGeneric() = default;
  AudioDeviceGeneric(const AudioDeviceGeneric&) = delete;
  AudioDeviceGeneric& operator=(const AudioDeviceGeneric&) = delete;

  virtual int32_t GetAudioLayer(AudioLayer& layer) = 0;
  // Once per object; a second call answers 0. Terminate undoes it but stops no stream.
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool IsInitialized() const = 0;

  virtual int16_t GetPlayoutDeviceCount() = 0;
  virtual int16_t GetRecordingDeviceCount() = 0;
  // name and id: 512-byte buffers, either may be null.
  virtual int32_t GetPlayoutDeviceName(uint16_t index, char* name, char* id) = 0;
  virtual int32_t GetRecordingDeviceName(uint16_t index, char* name, char* id) = 0;

  // Refused while that direction is initialised.
  virtual int32_t SelectPlayoutDefaultDevice(DefaultDeviceSelector selector) = 0;
  virtual int32_t SelectPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SelectRecordingDefaultDevice(DefaultDeviceSelector selector) = 0;
  virtual int32_t SelectRecordingDevice(uint16_t index) = 0;

  virtual int32_t ProbePlayout(bool& available) = 0;
  virtual int32_t InitializePlayout() = 0;
  virtual bool IsPlayoutInitialized() const = 0;
  virtual int32_t ProbeRecording(bool& available) = 0;
  virtual int32_t InitializeRecording() = 0;
  virtual bool IsRecordingInitialized() const = 0;

  // Starts return once the stream thread runs; stops also undo the initialisation.
  virtual int32_t PlayoutStart() = 0;
  virtual int32_t PlayoutStop() = 0;
  virtual bool IsPlaying() const = 0;
  virtual int32_t RecordingStart() = 0;
  virtual int32_t RecordingStop() = 0;
  virtual bool IsRecording() const = 0;

  virtual int32_t SetAutoGainControl(bool enable) = 0;
  virtual bool AutoGainControlEnabled() const = 0;

  virtual int32_t SetWaveOutputVolume(uint16_t left, uint16_t right) = 0;
  virtual int32_t GetWaveOutputVolume(uint16_t& left, uint16_t& right) = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeSupported(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t GetSpeakerVolume(uint32_t& volume) = 0;
  virtual int32_t GetMaxSpeakerVolume(uint32_t& max) = 0;
  virtual int32_t GetMinSpeakerVolume(uint32_t& min) = 0;
  virtual int32_t GetSpeakerVolumeStep(uint16_t& step) = 0;

  virtual int32_t MicrophoneVolumeSupported(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t GetMicrophoneVolume(uint32_t& volume) = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& max) = 0;
  virtual int32_t GetMinMicrophoneVolume(uint32_t& min) = 0;
  virtual int32_t GetMicrophoneVolumeStep(uint16_t& step) = 0;

  virtual int32_t SpeakerMuteSupported(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t GetSpeakerMute(bool& enabled) = 0;
  virtual int32_t MicrophoneMuteSupported(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t GetMicrophoneMute(bool& enabled) = 0;
  virtual int32_t MicrophoneBoostSupported(bool& available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t GetMicrophoneBoost(bool& enabled) = 0;

  // Stereo is the first choice of the next initialisation when enabled.
  virtual int32_t StereoPlayoutSupported(bool& available) = 0;
  virtual int32_t EnableStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayoutEnabled(bool& enabled) = 0;
  virtual int32_t StereoRecordingSupported(bool& available) = 0;
  virtual int32_t EnableStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecordingEnabled(bool& enabled) = 0;

  virtual int32_t SetPlayoutBufferMode(PlayoutBufferType type, uint16_t sizeMs) = 0;
  virtual int32_t GetPlayoutBufferMode(PlayoutBufferType& type, uint16_t& sizeMs) = 0;
  virtual int32_t GetPlayoutDelay(uint16_t& delayMs) = 0;
  virtual int32_t GetRecordingDelay(uint16_t& delayMs) = 0;
  virtual int32_t GetCpuLoad(uint16_t& load) = 0;

  // Not offered by either implementation unless overridden.
  virtual int32_t SetRecordingSampleRate(uint32_t samplesPerSec);
  virtual int32_t SetPlayoutSampleRate(uint32_t samplesPerSec);
  virtual int32_t SetLoudspeakerStatus(bool enable);
  virtual int32_t GetLoudspeakerStatus(bool& enabled);
  virtual int32_t ResetAudioDevice();
  virtual int32_t SoundDeviceControl(unsigned par1, unsigned par2, unsigned par3, unsigned par4);
  virtual bool BuiltInAECIsAvailable() const;
  virtual int32_t EnableBuiltInAEC(bool enable);
  virtual bool BuiltInAECIsEnabled() const;

  // Raised by the stream engines when a stream fails or falls behind; read and cleared here.
  virtual bool HasPlayoutWarning() const = 0;
  virtual bool HasPlayoutError() const = 0;
  virtual bool HasRecordingWarning() const = 0;
  virtual bool HasRecordingError() const = 0;
  virtual void ResetPlayoutWarning() = 0;
  virtual void ResetPlayoutError() = 0;
  virtual void ResetRecordingWarning() = 0;
  virtual void ResetRecordingError() = 0;

  // The bridge through which blocks travel; kept, not owned.
  virtual void SetAudioBuffer(AudioDeviceBuffer* buffer) = 0;

  virtual ~AudioDeviceGeneric() = default;
};

}  // namespace kro
