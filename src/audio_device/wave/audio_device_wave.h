// The waveform audio device: 16-bit PCM at 48 kHz in 10 ms blocks through two rings of 200
// headers, driven by one time-critical module thread that a 2 ms multimedia timer wakes. It
// decides each tick whether to write a playout block and collects every finished recording
// block. Two further threads keep the microphone level in step with automatic gain control.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_device/audio_device_generic.h"
#include "audio_device/wave/mixer_manager.h"
#include "audio_device/wave/wave_policy.h"
#include "base/condition_variable.h"
#include "base/event_base.h"
#include "base/lock.h"
#include "base/thread.h"
#include "base/unique_handle.h"

namespace kro {

inline constexpr int kWaveHeaderCount = 200;
inline constexpr int kWaveSlotBytes = 1920;  // one 10 ms stereo block
inline constexpr uint32_t kWaveSampleRate = 48000;

class AudioDeviceWindowsWave final : public AudioDeviceGeneric {
 public:
  explicit AudioDeviceWindowsWave(int32_t id);
  ~AudioDeviceWindowsWave() override;

  int32_t GetAudioLayer(AudioLayer& layer) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool IsInitialized() const override;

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
  bool IsPlayoutInitialized() const override;
  int32_t ProbeRecording(bool& available) override;
  int32_t InitializeRecording() override;
  bool IsRecordingInitialized() const override;
  int32_t PlayoutStart() override;
  int32_t PlayoutStop() override;
  bool IsPlaying() const override;
  int32_t RecordingStart() override;
  int32_t RecordingStop() override;
  bool IsRecording() const override;

  int32_t SetAutoGainControl(bool enable) override;
  bool AutoGainControlEnabled() const override;
  int32_t SetWaveOutputVolume(uint16_t left, uint16_t right) override;
  int32_t GetWaveOutputVolume(uint16_t& left, uint16_t& right) override;

  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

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
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t GetMicrophoneBoost(bool& enabled) override;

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

  bool HasPlayoutWarning() const override { return _playoutWarning != 0; }
  bool HasPlayoutError() const override { return _playoutError != 0; }
  bool HasRecordingWarning() const override { return _recordingWarning != 0; }
  bool HasRecordingError() const override { return _recordingError != 0; }
  void ResetPlayoutWarning() override { _playoutWarning = 0; }
  void ResetPlayoutError() override { _playoutError = 0; }
  void ResetRecordingWarning() override { _recordingWarning = 0; }
  void ResetRecordingError() override { _recordingError = 0; }

  void SetAudioBuffer(AudioDeviceBuffer* buffer) override;

 private:
  // A block of the rings: header i of a ring always points at slot i.
  struct Slot {
    alignas(16) int16_t samples[kWaveSlotBytes / 2];
  };
  enum class Direction : int { kPlayout = 0, kRecording = 1 };
  // The starts of one direction that host threads hand to the module thread, numbered. A request
  // is settled once the module thread has taken it, or a stop or a start that timed out has
  // withdrawn it; its start tells which by the stops made since. Changed under _stateLock; the
  // module thread's step looks without it whether one is pending.
  struct StartRequests {
    std::atomic<uint32_t> made{0};
    std::atomic<uint32_t> settled{0};
    bool Pending() const { return made != settled; }
    bool Settled(uint32_t request) const { return static_cast<int32_t>(settled - request) >= 0; }
    void SettleAll() { settled = made.load(); }
  };

  // Module thread.
  static bool ModuleThreadRun(void* self);
  void ModuleThreadStep();
  void RestartTimer();
  void RunPlayout(uint32_t now, uint32_t playDiff);
  void RunRecording(uint32_t now);
  static DWORD WINAPI VolumeGetterThread(void* self);
  static DWORD WINAPI VolumeSetterThread(void* self);
  DWORD VolumeGetterLoop();
  DWORD VolumeSetterLoop();
  // Ends one volume thread: signals stop and waits up to 2000 ms; false on time-out, with the
  // handle kept so that the destructor can still join it.
  bool EndVolumeThread(UniqueKernelHandle& thread, HANDLE stopEvent, const char* failedText);

  // Playout engine.
  int32_t ArmPlayout();
  int32_t PlayProc(int64_t& requestTicks);
  int32_t WriteOutputBlock(const int16_t* block);
  int32_t msecleft(uint32_t& written, uint32_t& played);
  int32_t QueuedHeaderMs() const;

  // Recording engine.
  int32_t ArmRecording();
  int32_t RecProc(int64_t& deliveryTicks);
  int32_t PutBackHeader();
  int32_t RecordingDelayMs(uint32_t& read, uint32_t& recorded);
  int32_t ComputeClockDrift(uint32_t played, uint32_t recorded);
  int32_t CheckRecordingProgress(uint32_t now);

  // The module thread's call into the host, with the device lock released from construction to
  // End (or to destruction, when the call throws). Stops wait for it to end, so that no block
  // follows a stop.
  class HostCall {
   public:
    HostCall(AudioDeviceWindowsWave& device, Direction direction);
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
    // Takes the lock again; true when the direction was stopped meanwhile (and perhaps opened
    // again): what the engine was doing belongs to a stream that is gone.
    bool End();
    // The stream the call was made for, current until the direction's next stop.
    StreamTicket Stream() const;

   private:
    AudioDeviceWindowsWave& mDevice;
    Direction mDirection;
    uint32_t mStops;
    bool mEnded = false;
  };
  // Stops a direction; with waitForHostCall, returns only once the module thread has left a
  // host call of that direction that is under way (see WaitForHostCall).
  int32_t HaltPlayout(bool waitForHostCall);
  int32_t HaltRecording(bool waitForHostCall);
  // Waits until the module thread has left a host call of that direction, unless the caller is
  // the module thread or inside a callback list's walk: the engine then sees the stop once the
  // call is over.
  void WaitForHostCall(Direction direction);
  // True on the module thread; takes the device lock.
  bool OnModuleThread() const;

  // Starts, the availability checks and the waveform volume.
  int32_t TakeStartRequest(Direction direction, uint32_t now);
  // Arms a direction under the device lock with the reading of the step that arms it, so that
  // the step's differences never see a later time than its own.
  int32_t ArmStream(Direction direction, uint32_t now);
  int32_t StartStream(Direction direction);
  int32_t CheckAvailability(Direction direction, int32_t (wave::AudioMixerManager::*flagOf)(bool&),
                            bool& available);
  int32_t WaveOutputVolume(uint16_t* left, uint16_t* right, bool set);

  // Owned platform objects; guards named where they are shared.
  AudioDeviceBuffer* _bufferBridge = nullptr;  // guarded by _stateLock
  std::unique_ptr<CriticalSection> _stateLock;
  std::unique_ptr<ConditionVariable> _hostCallDone;  // waits on _stateLock
  std::unique_ptr<TimerEvent> _tickEvent;
  std::unique_ptr<ConditionVariable> _startSettled;  // waits on _stateLock
  UniqueKernelHandle _hVolumeGetterThread;
  UniqueKernelHandle _hGetterStopEvent;
  UniqueKernelHandle _hVolumeSetterThread;
  UniqueKernelHandle _hSetterStopEvent;
  UniqueKernelHandle _hNewMicLevelEvent;
  std::unique_ptr<WorkerThread> _moduleThread;  // guarded by _stateLock
  int32_t _traceId = 0;
  wave::AudioMixerManager _mixer;

  // Device selection (host threads, under _stateLock).
  bool _useInputIndex = false;
  bool _useOutputIndex = false;
  DefaultDeviceSelector _inputSelector = kDefaultDevice;
  DefaultDeviceSelector _outputSelector = kDefaultDevice;
  uint16_t _inputIndex = 0;
  uint16_t _outputIndex = 0;
  bool _inputSpecified = false;
  bool _outputSpecified = false;

  // Open devices and their rings; all guarded by _stateLock.
  WAVEFORMATEX _inFormat = {};
  WAVEFORMATEX _outFormat = {};
  HWAVEIN _hWaveIn = nullptr;
  HWAVEOUT _hWaveOut = nullptr;
  WAVEHDR _inHeaders[kWaveHeaderCount] = {};
  WAVEHDR _outHeaders[kWaveHeaderCount] = {};
  std::atomic<uint8_t> _recChannels{1};
  std::atomic<uint8_t> _playChannels{2};
  uint16_t _recHeaderIndex = 0;
  uint16_t _recConsumedCount = 0;
  uint16_t _recPutBackDelay = 0;
  Slot _recSlots[kWaveHeaderCount];
  Slot _playSlots[kWaveHeaderCount];
  // The block areas the module thread hands the bridge; the thread lives across streams, and a
  // restart from its callback arms the new stream only once that callback has returned.
  AudioBlock _recBlock;
  AudioBlock _playBlock;
  PlayoutBufferType _playoutBufferType = PlayoutBufferType::kAdaptive;

  // State words shared between the host threads and the module thread.
  std::atomic<bool> _isInitialized{false};
  std::atomic<bool> _isRecording{false};
  std::atomic<bool> _isPlaying{false};
  std::atomic<bool> _recOpened{false};
  std::atomic<bool> _playOpened{false};
  StartRequests _recStart;
  StartRequests _playStart;
  std::atomic<bool> _agcEnabled{false};
  bool _playInHostCall = false;  // guarded by _stateLock
  bool _recInHostCall = false;   // guarded by _stateLock
  // The stops of each direction, counted under _stateLock; the recording count is also the
  // ticket of the blocks the module thread hands up, which the input fan-out reads.
  std::atomic<uint32_t> _playStops{0};
  std::atomic<uint32_t> _recStops{0};

  // Module thread times (ms, wrapping 32-bit). _stepNow is the clock reading of the step that
  // runs; a start made from a host call inside that step arms with it.
  uint32_t _stepNow = 0;
  uint32_t _lastPlayTick = 0;
  uint32_t _lastRecTick = 0;
  uint32_t _lastTimerTick = 0;

  // Playout engine state (module thread, under _stateLock).
  uint16_t _playHeaderIndex = 0;
  uint16_t _fixedPlayBufDelay = 80;
  wave::PlayoutThreshold _threshold;
  wave::PlayClockFilter _playClock;
  uint32_t _writtenSamples = 0;
  uint32_t _writtenSamplesOld = 0;
  uint32_t _playedSamplesOld = 0;
  uint32_t _lastPlayedPosition = 0;
  int32_t _no_of_msecleft_warnings = 0;
  int32_t _writeErrors = 0;
  int32_t _lastPlayDelay = 0;

  // Recording engine state (module thread, under _stateLock).
  int16_t _partialBlockCount = 0;
  wave::RecordingClock _recClock;
  wave::ClockDrift _drift;
  uint32_t _lastRecordedPosition = 0;
  int32_t _lastRecDelay = 0;
  wave::RecordingWatchdog _watchdog;

  // CPU load and timer supervision (module thread).
  int64_t _perfFreq = 0;
  int64_t _playRequestTicks = 0;
  std::atomic<float> _cpuLoad{0};
  wave::TimerSupervisor _timerSupervisor;

  std::atomic<uint16_t> _playoutWarning{0};
  std::atomic<uint16_t> _playoutError{0};
  std::atomic<uint16_t> _recordingWarning{0};
  std::atomic<uint16_t> _recordingError{0};

  uint32_t _pendingMicLevel = 0;  // guarded by _stateLock
  uint32_t _micVolumeMin = 0;
  uint32_t _micVolumeMax = 0;
};

}  // namespace kro
