// Set-up, tear-down and the threads of the waveform device.
#include "audio_device/wave/audio_device_wave.h"

#include "audio_device/wave/wave_log.h"
#include "base/clock.h"
#include "base/library_thread.h"
#include "base/no_throw.h"
#include "core/event_hold.h"
#include "core/device_thread.h"

namespace kro {

using wave::DeviceTrace;

namespace {

constexpr unsigned kTickMs = 2;
constexpr unsigned kVolumeThreadJoinMs = 2000;

uint32_t NowMs() {
  return static_cast<uint32_t>(CurrentTickMs());
}

UniqueKernelHandle CreateAutoResetEvent() {
  return UniqueKernelHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

}  // namespace

AudioDeviceWindowsWave::AudioDeviceWindowsWave(int32_t)
    : _stateLock(CreateCriticalSection()),
      _hostCallDone(CreateConditionVariable()),
      _tickEvent(CreateTimerEvent()),
      _startSettled(CreateConditionVariable()),
      _hGetterStopEvent(CreateAutoResetEvent()),
      _hSetterStopEvent(CreateAutoResetEvent()),
      _hNewMicLevelEvent(CreateAutoResetEvent()) {
  DeviceTrace(kTraceMemory, "%s created", "kro::AudioDeviceWindowsWave::AudioDeviceWindowsWave");
  LARGE_INTEGER frequency;
  _perfFreq = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

AudioDeviceWindowsWave::~AudioDeviceWindowsWave() {
  DeviceTrace(kTraceMemory, "%s destroyed", "kro::AudioDeviceWindowsWave::~AudioDeviceWindowsWave");
  Terminate();
  // A volume thread that missed its 2000 ms still uses this object: it is joined, not left.
  for (UniqueKernelHandle* thread : {&_hVolumeGetterThread, &_hVolumeSetterThread}) {
    if (!*thread) continue;
    SetEvent(_hGetterStopEvent.Get());
    SetEvent(_hSetterStopEvent.Get());
    WaitForSingleObject(thread->Get(), INFINITE);
    thread->Reset();
  }
}

int32_t AudioDeviceWindowsWave::GetAudioLayer(AudioLayer& layer) {
  layer = AudioLayer::kWindowsWave;
  return 0;
}

bool AudioDeviceWindowsWave::IsInitialized() const {
  return _isInitialized;
}

void AudioDeviceWindowsWave::SetAudioBuffer(AudioDeviceBuffer* buffer) {
  CritSectionGuard guard(*_stateLock);
  _bufferBridge = buffer;
  if (!buffer) return;
  buffer->SetRecordingRate(kWaveSampleRate);
  buffer->SetPlayoutRate(kWaveSampleRate);
  buffer->SetRecordingChannelCount(1);
  buffer->SetPlayoutChannelCount(2);
}

int32_t AudioDeviceWindowsWave::Init() {
  CritSectionGuard guard(*_stateLock);
  if (_isInitialized) return 0;

  const uint32_t now = NowMs();
  _watchdog.prevCheckTime = now;
  _watchdog.bytesSinceCheck = 0;
  _lastRecTick = _lastPlayTick = _lastTimerTick = now;
  _playoutWarning = _playoutError = _recordingWarning = _recordingError = 0;

  _mixer.EnumerateAll();
  if (_moduleThread) return 0;

  _moduleThread = CreateWorkerThread(ModuleThreadRun, this, "kro_audio_module_thread");
  if (!_moduleThread->Start()) {
    DeviceTrace(kTraceCritical, "failed to start the audio thread");
    _moduleThread.reset();
    return -1;
  }
  _moduleThread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
  if (!_tickEvent->StartTimer(true, kTickMs)) {
    DeviceTrace(kTraceCritical, "failed to start the timer event");
    _moduleThread->Stop();
    _moduleThread.reset();
    return -1;
  }
  DeviceTrace(kTraceInfo, "periodic timer (dT=%d) is now active", static_cast<int>(kTickMs));

  _hVolumeGetterThread.Reset(CreateLibraryThread(nullptr, 0, VolumeGetterThread, this, 0, nullptr));
  if (_hVolumeGetterThread) {
    SetThreadPriority(_hVolumeGetterThread.Get(), THREAD_PRIORITY_NORMAL);
  } else {
    DeviceTrace(kTraceError, "  failed to create the volume getter thread");
  }
  if (_hVolumeGetterThread) {
    _hVolumeSetterThread.Reset(
        CreateLibraryThread(nullptr, 0, VolumeSetterThread, this, 0, nullptr));
    if (_hVolumeSetterThread) {
      SetThreadPriority(_hVolumeSetterThread.Get(), THREAD_PRIORITY_NORMAL);
    } else {
      DeviceTrace(kTraceError, "  failed to create the volume setter thread");
    }
  }
  if (!_hVolumeGetterThread || !_hVolumeSetterThread) {
    _tickEvent->StopTimer();
    std::unique_ptr<WorkerThread> thread = std::move(_moduleThread);
    thread->Stop();
    if (_hVolumeGetterThread) {
      SetEvent(_hGetterStopEvent.Get());
      WaitForSingleObject(_hVolumeGetterThread.Get(), INFINITE);
      _hVolumeGetterThread.Reset();
    }
    return -1;
  }
  _isInitialized = true;
  return 0;
}

bool AudioDeviceWindowsWave::EndVolumeThread(UniqueKernelHandle& thread, HANDLE stopEvent,
                                             const char* failedText) {
  if (!thread) return true;
  SetEvent(stopEvent);
  if (WaitForSingleObject(thread.Get(), kVolumeThreadJoinMs) != WAIT_OBJECT_0) {
    DeviceTrace(kTraceError, "%s", failedText);
    return false;
  }
  thread.Reset();
  return true;
}

int32_t AudioDeviceWindowsWave::Terminate() {
  if (!_isInitialized) return 0;
  std::unique_ptr<WorkerThread> moduleThread;
  {
    CritSectionGuard guard(*_stateLock);
    _mixer.Close();
    moduleThread = std::move(_moduleThread);
  }
  // The thread needs the lock to finish its step, so it is stopped with the lock released.
  if (moduleThread) {
    _tickEvent->Set();
    moduleThread->Stop();
    moduleThread.reset();
  }
  if (!EndVolumeThread(_hVolumeGetterThread, _hGetterStopEvent.Get(),
                       "  failed to close down volume getter thread")) {
    return -1;
  }
  DeviceTrace(kTraceInfo, "  volume getter thread is now closed");
  if (!EndVolumeThread(_hVolumeSetterThread, _hSetterStopEvent.Get(),
                       "  failed to close down volume setter thread")) {
    return -1;
  }
  DeviceTrace(kTraceInfo, "  volume setter thread is now closed");

  _tickEvent->StopTimer();
  CritSectionGuard guard(*_stateLock);
  _isInitialized = false;
  _inputSpecified = false;
  _outputSpecified = false;
  return 0;
}

// A step that fails is logged and the next tick runs as usual.
bool AudioDeviceWindowsWave::ModuleThreadRun(void* self) {
  const DeviceThreadScope deviceThread;  // its callbacks and listeners may push anywhere
  return NoThrow(true, [self] {
    static_cast<AudioDeviceWindowsWave*>(self)->ModuleThreadStep();
    return true;
  });
}

void AudioDeviceWindowsWave::RestartTimer() {
  wave::UtilityTrace(kTraceWarning, 0, " timer issue detected => timer is restarted");
  _tickEvent->StopTimer();
  _tickEvent->StartTimer(true, kTickMs);
}

void AudioDeviceWindowsWave::ModuleThreadStep() {
  switch (_tickEvent->Wait(1000)) {
    case EventWaitResult::kSignaled:
      break;
    case EventWaitResult::kError:
      DeviceTrace(kTraceWarning, "EventWrapper::Wait() failed => restarting timer");
      _tickEvent->StopTimer();
      _tickEvent->StartTimer(true, kTickMs);
      return;
    case EventWaitResult::kTimeout:
      return;
  }

  const uint32_t now = NowMs();
  _stepNow = now;
  TakeStartRequest(Direction::kPlayout, now);
  TakeStartRequest(Direction::kRecording, now);

  const bool playing = _isPlaying;
  const bool recording = _isRecording;
  const uint32_t playDiff = playing ? now - _lastPlayTick : 0;
  const uint32_t recDiff = recording ? now - _lastRecTick : 0;

  if (playing || recording) {
    const uint32_t gap = now - _lastTimerTick;
    _lastTimerTick = now;
    if (_timerSupervisor.OnTick(gap)) RestartTimer();
  }
  if (playing) RunPlayout(now, playDiff);
  if (recording && recDiff > 4) RunRecording(now);
  if (_isRecording) return;
  _watchdog.prevCheckTime = now;
  _cpuLoad = 0;
}

void AudioDeviceWindowsWave::RunPlayout(uint32_t now, uint32_t playDiff) {
  // A thread that came more than 12 ms late writes a second block in the same step.
  const int rounds = playDiff > 12 ? 2 : 1;
  for (int round = 0; round < rounds; ++round) {
    if (round == 0 && playDiff < _threshold.checkIntervalMs) continue;
    CritSectionGuard guard(*_stateLock);
    if (!_isPlaying) return;
    int64_t requestTicks = 0;
    if (PlayProc(requestTicks) != 0) DeviceTrace(kTraceError, "PlayProc() failed");
    _lastPlayTick = now;
    _playRequestTicks += requestTicks;
  }
}

void AudioDeviceWindowsWave::RunRecording(uint32_t now) {
  CritSectionGuard guard(*_stateLock);
  if (!_isRecording) return;
  int consumed = 0;
  int32_t bytes = 0;
  for (;;) {
    int64_t deliveryTicks = 0;
    bytes = RecProc(deliveryTicks);
    if (bytes <= 0) break;
    _watchdog.bytesSinceCheck += static_cast<uint32_t>(bytes);
    if (deliveryTicks != 0 && _perfFreq != 0) {
      _cpuLoad = wave::NextCpuLoad(_cpuLoad, deliveryTicks, _playRequestTicks, _perfFreq);
      _playRequestTicks = 0;
    }
    if (++consumed == 10)
      DeviceTrace(kTraceInfo, "failed to compensate for reduced MM-timer resolution");
  }
  if (bytes == -1) DeviceTrace(kTraceError, "RecProc() failed");
  _lastRecTick = now;
  CheckRecordingProgress(now);
}

// Takes the pending start requests of one direction; a failed arm settles them too, so that the
// waiting starts answer instead of timing out.
int32_t AudioDeviceWindowsWave::TakeStartRequest(Direction direction, uint32_t now) {
  const bool playout = direction == Direction::kPlayout;
  StartRequests& requests = playout ? _playStart : _recStart;
  if (!requests.Pending()) return 0;
  CritSectionGuard guard(*_stateLock);
  if (!requests.Pending()) return 0;  // withdrawn meanwhile
  const int32_t armed = ArmStream(direction, now);
  requests.SettleAll();
  _startSettled->WakeAll();
  return armed;
}

int32_t AudioDeviceWindowsWave::ArmStream(Direction direction, uint32_t now) {
  CritSectionGuard guard(*_stateLock);
  const bool playout = direction == Direction::kPlayout;
  const int32_t armed = playout ? ArmPlayout() : ArmRecording();
  if (armed != 0) return armed;
  _lastTimerTick = now;
  if (playout) {
    _lastPlayTick = now;
    _isPlaying = true;
  } else {
    _lastRecTick = now;
    _watchdog.prevCheckTime = now;
    _isRecording = true;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::GetCpuLoad(uint16_t& load) {
  load = static_cast<uint16_t>(_cpuLoad * 100);
  return 0;
}

AudioDeviceWindowsWave::HostCall::HostCall(AudioDeviceWindowsWave& device, Direction direction)
    : mDevice(device),
      mDirection(direction),
      mStops(direction == Direction::kPlayout ? device._playStops : device._recStops) {
  (direction == Direction::kPlayout ? device._playInHostCall : device._recInHostCall) = true;
  device._stateLock->Leave();
}

AudioDeviceWindowsWave::HostCall::~HostCall() {
  if (!mEnded) End();
}

bool AudioDeviceWindowsWave::HostCall::End() {
  mEnded = true;
  mDevice._stateLock->Enter();
  const bool playout = mDirection == Direction::kPlayout;
  (playout ? mDevice._playInHostCall : mDevice._recInHostCall) = false;
  mDevice._hostCallDone->WakeAll();
  return mStops != (playout ? mDevice._playStops : mDevice._recStops);
}

StreamTicket AudioDeviceWindowsWave::HostCall::Stream() const {
  const bool playout = mDirection == Direction::kPlayout;
  return {playout ? &mDevice._playStops : &mDevice._recStops, mStops};
}

bool AudioDeviceWindowsWave::OnModuleThread() const {
  CritSectionGuard guard(*_stateLock);
  return _moduleThread && _moduleThread->IsCurrent();
}

// A stop made on the module thread itself comes from inside the host call: it returns at once
// and the engine sees the stop when the call is over. So does a stop made inside any callback
// list's walk, or on another device thread: the host call under way may need that list, behind
// a host waiting to add a callback to it, or wait for that device thread itself.
void AudioDeviceWindowsWave::WaitForHostCall(Direction direction) {
  if (OnModuleThread() || !MayWaitForDeviceThread()) return;
  const bool& inCall = direction == Direction::kPlayout ? _playInHostCall : _recInHostCall;
  while (inCall) _hostCallDone->SleepFor(*_stateLock, 100);
}

// A volume thread that fails ends, logged; Terminate then finds it ended.
DWORD WINAPI AudioDeviceWindowsWave::VolumeGetterThread(void* self) {
  return NoThrow(DWORD{1},
                 [self] { return static_cast<AudioDeviceWindowsWave*>(self)->VolumeGetterLoop(); });
}

DWORD WINAPI AudioDeviceWindowsWave::VolumeSetterThread(void* self) {
  return NoThrow(DWORD{1},
                 [self] { return static_cast<AudioDeviceWindowsWave*>(self)->VolumeSetterLoop(); });
}

DWORD AudioDeviceWindowsWave::VolumeGetterLoop() {
  for (;;) {
    const DWORD wait = WaitForSingleObject(_hGetterStopEvent.Get(), 1000);
    if (wait == WAIT_OBJECT_0) return 0;
    if (wait != WAIT_TIMEOUT) {
      DeviceTrace(kTraceWarning, "  unknown wait termination on get volume thread");
      return 1;
    }
    if (!_agcEnabled) continue;
    uint32_t level = 0;
    if (_mixer.GetMicrophoneVolume(level) != 0) {
      DeviceTrace(kTraceWarning, "failed to retrive current microphone level");
      continue;
    }
    CritSectionGuard guard(*_stateLock);
    if (_bufferBridge) _bufferBridge->SetMicLevel(level);
  }
}

DWORD AudioDeviceWindowsWave::VolumeSetterLoop() {
  const HANDLE events[] = {_hSetterStopEvent.Get(), _hNewMicLevelEvent.Get()};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) return 0;
    if (wait != WAIT_OBJECT_0 + 1) {
      DeviceTrace(kTraceWarning, "  unknown wait termination on set volume thread");
      return 1;
    }
    uint32_t level = 0;
    {
      CritSectionGuard guard(*_stateLock);
      level = _pendingMicLevel;
    }
    if (SetMicrophoneVolume(level) == -1) {
      DeviceTrace(kTraceWarning, "  the required modification of the microphone volume failed");
    }
  }
}

}  // namespace kro
