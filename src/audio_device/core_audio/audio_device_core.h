// The Core Audio device: shared-mode, event-driven streams on the selected endpoints, one
// time-critical thread per direction moving exact 10 ms blocks, the session volume of the
// speaker and the endpoint volume of the microphone, and resets that follow default devices.
#pragma once

#include <windows.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio_device/audio_device_generic.h"
#include "audio_device/core_audio/state_reporter.h"
#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/unique_handle.h"

namespace kro {

class CMMNotificationClient;

class AudioDeviceWindowsCore final : public AudioDeviceGeneric {
 public:
  explicit AudioDeviceWindowsCore(int32_t traceId);
  ~AudioDeviceWindowsCore() override;

  // Loads the scheduler functions and opens every active endpoint once in shared mode.
  static bool CoreAudioIsSupported();

  int32_t GetAudioLayer(AudioLayer& layer) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool IsInitialized() const override { return _initialized; }

  int16_t GetPlayoutDeviceCount() override;
  int16_t GetRecordingDeviceCount() override;
  int32_t GetPlayoutDeviceName(uint16_t index, char* name, char* id) override;
  int32_t GetRecordingDeviceName(uint16_t index, char* name, char* id) override;
  int32_t SelectPlayoutDefaultDevice(DefaultDeviceSelector selector) override;
  int32_t SelectPlayoutDevice(uint16_t index) override;
  int32_t SelectRecordingDefaultDevice(DefaultDeviceSelector selector) override;
  int32_t SelectRecordingDevice(uint16_t index) override;

  int32_t ProbePlayout(bool& available) override;
  int32_t InitializePlayout() override;
  bool IsPlayoutInitialized() const override { return _playIsInitialized; }
  int32_t ProbeRecording(bool& available) override;
  int32_t InitializeRecording() override;
  bool IsRecordingInitialized() const override { return _recIsInitialized; }
  int32_t PlayoutStart() override;
  int32_t PlayoutStop() override;
  bool IsPlaying() const override { return _playing; }
  int32_t RecordingStart() override;
  int32_t RecordingStop() override;
  bool IsRecording() const override { return _recording; }

  int32_t SetAutoGainControl(bool enable) override;
  bool AutoGainControlEnabled() const override { return _agc; }
  int32_t SetWaveOutputVolume(uint16_t, uint16_t) override { return -1; }
  int32_t GetWaveOutputVolume(uint16_t&, uint16_t&) override { return -1; }

  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override { return _speakerIsInitialized; }
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override { return _microphoneIsInitialized; }

  int32_t SpeakerVolumeSupported(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t GetSpeakerVolume(uint32_t& volume) override;
  int32_t GetMaxSpeakerVolume(uint32_t& max) override;
  int32_t GetMinSpeakerVolume(uint32_t& min) override;
  int32_t GetSpeakerVolumeStep(uint16_t& step) override;
  int32_t MicrophoneVolumeSupported(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t GetMicrophoneVolume(uint32_t& volume) override;
  int32_t MaxMicrophoneVolume(uint32_t& max) override;
  int32_t GetMinMicrophoneVolume(uint32_t& min) override;
  int32_t GetMicrophoneVolumeStep(uint16_t& step) override;
  int32_t SpeakerMuteSupported(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t GetSpeakerMute(bool& enabled) override;
  int32_t MicrophoneMuteSupported(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t GetMicrophoneMute(bool& enabled) override;
  int32_t MicrophoneBoostSupported(bool& available) override;
  int32_t SetMicrophoneBoost(bool) override { return -1; }
  int32_t GetMicrophoneBoost(bool&) override { return -1; }

  int32_t StereoPlayoutSupported(bool& available) override;
  int32_t EnableStereoPlayout(bool enable) override;
  int32_t StereoPlayoutEnabled(bool& enabled) override;
  int32_t StereoRecordingSupported(bool& available) override;
  int32_t EnableStereoRecording(bool enable) override;
  int32_t StereoRecordingEnabled(bool& enabled) override;
  int32_t SetPlayoutBufferMode(PlayoutBufferType type, uint16_t sizeMs) override;
  int32_t GetPlayoutBufferMode(PlayoutBufferType& type, uint16_t& sizeMs) override;
  int32_t GetPlayoutDelay(uint16_t& delayMs) override;
  int32_t GetRecordingDelay(uint16_t& delayMs) override;
  int32_t GetCpuLoad(uint16_t& load) override;

  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override { return _builtInAecEnabled; }

  bool HasPlayoutWarning() const override { return _playWarning != 0; }
  bool HasPlayoutError() const override { return _playError != 0; }
  bool HasRecordingWarning() const override { return _recWarning != 0; }
  bool HasRecordingError() const override { return _recError != 0; }
  void ResetPlayoutWarning() override { _playWarning = 0; }
  void ResetPlayoutError() override { _playError = 0; }
  void ResetRecordingWarning() override { _recWarning = 0; }
  void ResetRecordingError() override { _recError = 0; }

  void SetAudioBuffer(AudioDeviceBuffer* buffer) override;

  // Endpoint notifications (on the platform's notification thread).
  int32_t StartPlayoutReset(int32_t selector);
  int32_t StartRecordingReset(int32_t selector);
  // Raises event 8 for the output id on the reporter's thread, never on the caller's.
  void ReportOutputState(const char* id, int state) { _stateReporter.Post(id, state); }
  // The endpoint id of a render endpoint in state (a state mask), when id is one; UTF-8.
  bool FindEndpointInState(EDataFlow flow, const wchar_t* id, DWORD state);

 private:
  enum class Flow : int { kRender = 0, kCapture = 1 };
  static EDataFlow DataFlow(Flow flow) { return flow == Flow::kRender ? eRender : eCapture; }

  void LogComError(HRESULT hr) const;
  int16_t DeviceCount(Flow flow);
  int32_t DeviceName(Flow flow, uint16_t index, char* name, char* id);
  int32_t SelectDefault(Flow flow, DefaultDeviceSelector selector);
  int32_t SelectIndex(Flow flow, uint16_t index);
  // The endpoint chosen for a direction, fetched afresh.
  ComPtr<IMMDevice> FetchEndpoint(Flow flow);
  ComPtr<IMMDevice> RefetchEndpoint(Flow flow);
  int32_t EnumerateEndpointsAll(Flow flow);
  void LogEndpointVolume(IMMDevice* device) const;
  int32_t MuteSupported(Flow flow, bool& available);
  int32_t Mute(Flow flow, bool set, bool* value);
  int32_t ScaleFigure(Flow flow, uint32_t figure, uint32_t* out) const;

  int32_t InitializeStream(Flow flow);
  int32_t StartStream(Flow flow);
  // Stops a direction; releasing also drops the notification client's interest. With only, it
  // stops that generation's start and nothing once that start has been given up.
  int32_t Halt(Flow flow, bool releaseNotifications, std::optional<uint32_t> only = std::nullopt);
  // Ends a start that failed without waiting for its threads, unless a stop ended it first.
  void GiveUpStart(Flow flow, uint32_t generation);
  // Under the state lock: drops the direction's stream objects; it is neither set up nor running.
  void ReleaseStream(Flow flow);
  void RegisterNotifications(Flow flow);
  // Under the state lock: drops the direction's interest in notifications, and hands back the
  // client once the other direction has none either (it has from its start on), for
  // UnregisterNotifications after the lock is released.
  // The system may be delivering to the client meanwhile; it must not wait for the state lock.
  CMMNotificationClient* ReleaseNotifications(Flow flow);
  void UnregisterNotifications(CMMNotificationClient* client);
  // Under the state lock: whether the thread of that generation still serves the direction.
  bool Owns(Flow flow, uint32_t generation) const;
  // Under the state lock: the direction's threads serve it no longer and their stop is set;
  // those still running are kept to be joined before the device goes.
  void GiveUpThreads(Flow flow);
  // Under the state lock: forgets the given-up threads that have ended.
  void PruneLeftThreads();

  // The stop event of one start, set once to end every thread of that start. Each thread
  // holds it for its life, so a later start, which makes its own, never resets what an earlier
  // thread waits on.
  using StopEvent = std::shared_ptr<UniqueKernelHandle>;
  // What a stream or volume thread receives: its device, the generation it serves and its stop.
  struct ThreadStart {
    AudioDeviceWindowsCore* device;
    uint32_t generation;
    StopEvent stop;
  };
  static DWORD WINAPI RenderThread(void* start);
  static DWORD WINAPI CaptureThread(void* start);
  static DWORD WINAPI VolumeGetterThread(void* start);
  static DWORD WINAPI VolumeSetterThread(void* start);
  static DWORD WINAPI PlayoutResetThread(void* self);
  static DWORD WINAPI RecordingResetThread(void* self);
  HANDLE StartThread(LPTHREAD_START_ROUTINE entry, uint32_t generation, const StopEvent& stop);
  static DWORD RunThread(void* start, DWORD (AudioDeviceWindowsCore::*loop)(uint32_t, HANDLE));
  DWORD RenderLoop(uint32_t generation, HANDLE stop);
  DWORD CaptureLoop(uint32_t generation, HANDLE stop);
  DWORD CaptureVolumeGetterLoop(uint32_t generation, HANDLE stop);
  DWORD CaptureVolumeSetterLoop(uint32_t generation, HANDLE stop);
  DWORD RunReset(Flow flow);
  DWORD ResetLoop(Flow flow);
  int32_t StartReset(Flow flow, int32_t selector);
  // How a stop or Terminate deals with a reset under way.
  enum class ResetEnd {
    // A reset still stopping the old stream is cancelled and not waited for: it may be waiting
    // for the caller itself, the stream's thread in a host callback. One already starting the
    // stream again is waited for; that start's waits are bounded and need nothing of the caller.
    kCancel,
    kJoin,  // waits for the reset in either phase
  };
  // Bars further resets and ends a running one; stops allow resets again once the stream is
  // down, so that a default change meanwhile cannot bring the stopped stream back.
  void EndResets(Flow flow, ResetEnd end);
  // Under the reset lock: whether a stop has cancelled the running reset; halted, the reset is
  // past its stop of the old stream, and stops from now on wait for it.
  bool ResetCancelled(Flow flow, bool halted);
  void AllowResets(Flow flow);

  ComInitScope _com;
  AudioDeviceBuffer* _ptrAudioBuffer = nullptr;  // guarded by _critSect
  std::unique_ptr<CriticalSection> _critSect;    // the state lock
  std::unique_ptr<CriticalSection> _volumeCritSect;
  int32_t _traceId;
  ComPtr<IMMDeviceEnumerator> _ptrEnumerator;
  ComPtr<IMMDeviceCollection> _ptrRenderCollection;
  ComPtr<IMMDeviceCollection> _ptrCaptureCollection;
  ComPtr<IMMDevice> _ptrDeviceOut;
  ComPtr<IMMDevice> _ptrDeviceIn;
  CMMNotificationClient* _notificationClient = nullptr;  // owned reference; guarded by _critSect
  ComPtr<IAudioClient> _ptrClientOut;
  ComPtr<IAudioClient> _ptrClientIn;
  ComPtr<IAudioRenderClient> _ptrRenderClient;
  ComPtr<IAudioCaptureClient> _ptrCaptureClient;
  ComPtr<IAudioEndpointVolume> _ptrCaptureVolume;  // guarded by _volumeCritSect when used
  ComPtr<ISimpleAudioVolume> _ptrRenderSimpleVolume;
  ComPtr<IUnknown> _dmo;  // the Voice Capture DSP, held and not used for processing
  bool _builtInAecEnabled = false;

  UniqueKernelHandle _hRenderSamplesReadyEvent;
  UniqueKernelHandle _hRenderStartedEvent;
  UniqueKernelHandle _hCaptureSamplesReadyEvent;
  UniqueKernelHandle _hCaptureStartedEvent;
  UniqueKernelHandle _hSetCaptureVolumeEvent;
  // The threads of the current start of each direction and its stop. Only the device closes
  // these handles, and only under the state lock; a stop or start that waits for a thread
  // outside the lock waits on a duplicate of its own.
  UniqueKernelHandle _hPlayThread;              // guarded by _critSect
  UniqueKernelHandle _hRecThread;               // guarded by _critSect
  UniqueKernelHandle _hGetCaptureVolumeThread;  // guarded by _critSect
  UniqueKernelHandle _hSetCaptureVolumeThread;  // guarded by _critSect
  StopEvent _playStop;                          // guarded by _critSect
  StopEvent _recStop;                           // guarded by _critSect
  // A stop that gives up on a thread (it did not end in time, or it is the caller) moves on to
  // the next generation; a thread that finds its generation gone leaves without touching the
  // direction, so that it never takes over a stream started after it. Written under _critSect;
  // the capture generation is also the ticket of the capture thread's blocks, which the input
  // fan-out reads under its own lock.
  std::atomic<uint32_t> _playGeneration{0};
  std::atomic<uint32_t> _recGeneration{0};
  std::vector<UniqueKernelHandle> _leftThreads;  // guarded by _critSect
  OutputStateReporter _stateReporter;
  std::unique_ptr<CriticalSection> _resetLock = CreateCriticalSection();
  UniqueKernelHandle _hPlayResetThread;  // guarded by _resetLock
  UniqueKernelHandle _hRecResetThread;   // guarded by _resetLock

  uint32_t _playAudioFrameSize = 0;
  uint32_t _playSampleRate = 0;
  uint32_t _playBlockSize = 0;
  uint32_t _playChannels = 2;
  int32_t _sndCardPlayDelay = 0;
  uint64_t _writtenSamples = 0;
  int64_t _playAcc = 0;
  uint32_t _recAudioFrameSize = 0;
  uint32_t _recSampleRate = 0;
  uint32_t _recBlockSize = 0;
  uint32_t _recChannels = 2;
  uint64_t _readSamples = 0;
  uint32_t _sndCardRecDelay = 0;
  uint16_t _recChannelsPrioList[2] = {2, 1};
  uint16_t _playChannelsPrioList[2] = {2, 1};
  int64_t _perfCounterFreq = 1;
  double _perfCounterFactor = 0.0;
  std::atomic<float> _avgCPULoad{0};

  // Whether a direction follows the default device: set and cleared under the state lock with
  // the notification client's follow mode, read by StartReset under the reset lock.
  std::atomic<bool> _playFollowsDefault{false};
  std::atomic<bool> _recFollowsDefault{false};
  std::atomic<bool> _playResetRunning{false};
  std::atomic<bool> _recResetRunning{false};
  bool _playResetsBarred = false;  // guarded by _resetLock
  bool _recResetsBarred = false;   // guarded by _resetLock
  // From a reset's creation until it has stopped the old stream; a stop meanwhile cancels it,
  // and the reset then ends without starting the stream again.
  bool _playResetHalting = false;    // guarded by _resetLock
  bool _recResetHalting = false;     // guarded by _resetLock
  bool _playResetCancelled = false;  // guarded by _resetLock
  bool _recResetCancelled = false;   // guarded by _resetLock
  std::atomic<bool> _initialized{false};
  std::atomic<bool> _recording{false};
  std::atomic<bool> _playing{false};
  std::atomic<bool> _recIsInitialized{false};
  std::atomic<bool> _playIsInitialized{false};
  std::atomic<bool> _speakerIsInitialized{false};
  std::atomic<bool> _microphoneIsInitialized{false};
  bool _usingInputDeviceIndex = false;
  bool _usingOutputDeviceIndex = false;
  // Read by the notification thread without the state lock.
  std::atomic<DefaultDeviceSelector> _inputDevice{kDefaultCommunicationDevice};
  std::atomic<DefaultDeviceSelector> _outputDevice{kDefaultCommunicationDevice};
  uint16_t _inputDeviceIndex = 0;
  uint16_t _outputDeviceIndex = 0;
  std::atomic<bool> _agc{false};
  std::atomic<int16_t> _playWarning{0};
  std::atomic<int16_t> _playError{0};
  std::atomic<int16_t> _recWarning{0};
  std::atomic<int16_t> _recError{0};
  PlayoutBufferType _playBufType = PlayoutBufferType::kAdaptive;
  uint16_t _playBufDelayFixed = 80;
  uint16_t _newMicLevel = 0;  // guarded by _critSect
};

}  // namespace kro
