// Stream set-up, starts, stops and resets of the Core Audio device.
#include <memory>
#include <optional>
#include <utility>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/core_policy.h"
#include "audio_device/core_audio/notification_client.h"
#include "audio_device/thread_handle.h"
#include "base/library_thread.h"
#include "base/no_throw.h"
#include "base/trace.h"
#include "core/event_hold.h"
#include "core/device_thread.h"

namespace kro {
namespace {

constexpr DWORD kStartWaitMs = 1000;
constexpr DWORD kStopWaitMs = 2000;

struct TaskMemFree {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// What is left of a wait that ends at deadline (a GetTickCount64 time).
DWORD WaitLeft(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

WAVEFORMATEX PcmFormat(uint32_t rate, uint16_t channels) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(channels * 2);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  return format;
}

}  // namespace

int32_t AudioDeviceWindowsCore::InitializePlayout() {
  return InitializeStream(Flow::kRender);
}
int32_t AudioDeviceWindowsCore::InitializeRecording() {
  return InitializeStream(Flow::kCapture);
}

int32_t AudioDeviceWindowsCore::InitializeStream(Flow flow) {
  const bool render = flow == Flow::kRender;
  CritSectionGuard guard(*_critSect);
  if (render ? _playing : _recording) return -1;
  if (render ? _playIsInitialized : _recIsInitialized) return 0;
  if (!render) {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency)) return -1;
    _perfCounterFreq = frequency.QuadPart;
    _perfCounterFactor = 10000000.0 / static_cast<double>(_perfCounterFreq);
  }
  if (!(render ? _ptrDeviceOut : _ptrDeviceIn)) return -1;
  if ((render ? InitSpeaker() : InitMicrophone()) == -1) {
    AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
             render ? "InitSpeaker() failed" : "InitMicrophone() failed");
  }
  IMMDevice* endpoint = (render ? _ptrDeviceOut : _ptrDeviceIn).Get();
  if (!endpoint) return -1;

  ComPtr<IAudioClient>& client = render ? _ptrClientOut : _ptrClientIn;
  client.Reset();
  auto fail = [&](HRESULT hr) {
    LogComError(hr);
    client.Reset();
    if (render) {
      _ptrRenderClient.Reset();
    } else {
      _ptrCaptureClient.Reset();
    }
    return -1;
  };
  HRESULT hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.PutVoid());
  if (FAILED(hr)) return fail(hr);

  // The first candidate the shared engine takes as it is; without one the stream fails rather
  // than running with a block size of 0.
  const uint16_t* order = render ? _playChannelsPrioList : _recChannelsPrioList;
  WAVEFORMATEX format = {};
  std::unique_ptr<WAVEFORMATEX, TaskMemFree> closest;
  bool accepted = false;
  for (uint32_t rate : core_audio::kCandidateRates) {
    for (int choice = 0; choice < 2 && !accepted; ++choice) {
      format = PcmFormat(rate, order[choice]);
      WAVEFORMATEX* suggestion = nullptr;
      accepted = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format, &suggestion) == S_OK;
      if (suggestion) closest.reset(suggestion);
    }
    if (accepted) break;
  }
  auto reportRefusal = [&] {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId, "IAudioClient::Initialize() failed:");
    if (closest) {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId,
               "closest mix format: #channels=%d, samples/sec=%d, bits/sample=%d",
               closest->nChannels, static_cast<int>(closest->nSamplesPerSec),
               closest->wBitsPerSample);
    } else {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId, "no format suggested");
    }
  };
  if (!accepted) {
    reportRefusal();
    client.Reset();
    return -1;
  }
  const DWORD streamFlags = render
                                ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK
                                : AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
  const REFERENCE_TIME duration =
      render ? core_audio::RenderBufferDuration(format.nSamplesPerSec) : 0;
  hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags, duration, 0, &format, nullptr);
  // A capture stream that opened with a warning code runs; the answer is still reported.
  if (FAILED(hr) || (!render && hr != S_OK)) reportRefusal();
  if (FAILED(hr)) return fail(hr);
  const uint32_t blockAlign = format.nBlockAlign;
  if (render) {
    _playAudioFrameSize = blockAlign;
    _playSampleRate = format.nSamplesPerSec;
    _playBlockSize = format.nSamplesPerSec / 100;
    _playChannels = format.nChannels;
  } else {
    _recAudioFrameSize = blockAlign;
    _recSampleRate = format.nSamplesPerSec;
    _recBlockSize = format.nSamplesPerSec / 100;
    _recChannels = format.nChannels;
  }
  if (_ptrAudioBuffer) {
    if (render) {
      _ptrAudioBuffer->SetPlayoutRate(static_cast<int>(_playSampleRate));
      _ptrAudioBuffer->SetPlayoutChannelCount(static_cast<uint8_t>(_playChannels));
    } else {
      _ptrAudioBuffer->SetRecordingRate(static_cast<int>(_recSampleRate));
      _ptrAudioBuffer->SetRecordingChannelCount(static_cast<uint8_t>(_recChannels));
    }
  } else {
    AddTrace(kTraceInfo, kTraceAudioDevice, _traceId,
             "AudioDeviceBuffer must be attached before streaming can start");
  }
  hr = client->SetEventHandle(render ? _hRenderSamplesReadyEvent.Get()
                                     : _hCaptureSamplesReadyEvent.Get());
  if (FAILED(hr)) return fail(hr);
  hr = render ? client->GetService(__uuidof(IAudioRenderClient), _ptrRenderClient.PutVoid())
              : client->GetService(__uuidof(IAudioCaptureClient), _ptrCaptureClient.PutVoid());
  if (FAILED(hr)) return fail(hr);
  (render ? _playIsInitialized : _recIsInitialized) = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::ProbePlayout(bool& available) {
  available = false;
  const int32_t result = InitializePlayout();
  PlayoutStop();
  available = result != -1;
  return 0;
}

int32_t AudioDeviceWindowsCore::ProbeRecording(bool& available) {
  available = false;
  const int32_t result = InitializeRecording();
  RecordingStop();
  available = result != -1;
  return 0;
}

void AudioDeviceWindowsCore::RegisterNotifications(Flow flow) {
  if (!_notificationClient && _ptrEnumerator) {
    _notificationClient = new CMMNotificationClient(this);
    _ptrEnumerator->RegisterEndpointNotificationCallback(_notificationClient);
  }
  if (!_notificationClient) return;
  const bool render = flow == Flow::kRender;
  const FollowMode mode = (render ? _usingOutputDeviceIndex : _usingInputDeviceIndex)
                              ? FollowMode::kByIndex
                              : FollowMode::kDefault;
  (render ? _notificationClient->playoutFollow : _notificationClient->recordingFollow) = mode;
  (render ? _playFollowsDefault : _recFollowsDefault) = mode == FollowMode::kDefault;
}

CMMNotificationClient* AudioDeviceWindowsCore::ReleaseNotifications(Flow flow) {
  const bool render = flow == Flow::kRender;
  (render ? _playFollowsDefault : _recFollowsDefault) = false;
  if (!_notificationClient) return nullptr;
  (render ? _notificationClient->playoutFollow : _notificationClient->recordingFollow) =
      FollowMode::kNone;
  // The other direction keeps the client from its start on, not only once it runs: a start
  // still waiting for its thread has registered already.
  const FollowMode other =
      render ? _notificationClient->recordingFollow : _notificationClient->playoutFollow;
  if (other != FollowMode::kNone) return nullptr;
  return std::exchange(_notificationClient, nullptr);
}

void AudioDeviceWindowsCore::UnregisterNotifications(CMMNotificationClient* client) {
  if (!client) return;
  if (_ptrEnumerator) _ptrEnumerator->UnregisterEndpointNotificationCallback(client);
  client->Release();
}

bool AudioDeviceWindowsCore::Owns(Flow flow, uint32_t generation) const {
  return generation == (flow == Flow::kRender ? _playGeneration : _recGeneration);
}

void AudioDeviceWindowsCore::GiveUpThreads(Flow flow) {
  const bool render = flow == Flow::kRender;
  ++(render ? _playGeneration : _recGeneration);
  // A thread given up on always finds its stop set, whenever it next looks.
  if (StopEvent stop = std::exchange(render ? _playStop : _recStop, nullptr)) SetEvent(stop->Get());
  PruneLeftThreads();
  auto leave = [&](UniqueKernelHandle& thread) {
    if (!thread) return;
    if (WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT) {
      _leftThreads.push_back(std::move(thread));  // leaves thread empty
    } else {
      thread.Reset();
    }
  };
  if (render) {
    leave(_hPlayThread);
  } else {
    leave(_hRecThread);
    leave(_hGetCaptureVolumeThread);
    leave(_hSetCaptureVolumeThread);
  }
}

void AudioDeviceWindowsCore::PruneLeftThreads() {
  std::erase_if(_leftThreads, [](const UniqueKernelHandle& thread) {
    return WaitForSingleObject(thread.Get(), 0) == WAIT_OBJECT_0;
  });
}

HANDLE AudioDeviceWindowsCore::StartThread(LPTHREAD_START_ROUTINE entry, uint32_t generation,
                                           const StopEvent& stop) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{this, generation, stop});
  const HANDLE thread = CreateLibraryThread(nullptr, 0, entry, start.get(), 0, nullptr);
  if (thread) static_cast<void>(start.release());  // the thread owns it now
  return thread;
}

int32_t AudioDeviceWindowsCore::PlayoutStart() {
  return StartStream(Flow::kRender);
}
int32_t AudioDeviceWindowsCore::RecordingStart() {
  return StartStream(Flow::kCapture);
}

// Answers 0 only when the stream runs. A thread that an earlier stop gave up on may still be on
// its way out (in a host call that did not return in time, or the caller itself); it no longer
// serves the direction, so the new stream starts without waiting for it.
int32_t AudioDeviceWindowsCore::StartStream(Flow flow) {
  const bool render = flow == Flow::kRender;
  if (!(render ? _playIsInitialized : _recIsInitialized)) {
    if (!render) AddTrace(kTraceError, kTraceAudioDevice, _traceId, "_recIsInitialized false");
    return -1;
  }
  if (render ? _playing : _recording) return 0;
  UniqueKernelHandle& thread = render ? _hPlayThread : _hRecThread;
  // This start's own handle of its thread: a stop racing with it may give the thread up and the
  // device close its handle meanwhile.
  UniqueKernelHandle waitable;
  bool volumeThreads = true;
  uint32_t generation = 0;
  {
    CritSectionGuard guard(*_critSect);
    if (thread) return 0;  // a start is under way
    // Checked again here: a stop racing with this start may have released the stream, and a
    // thread made for a released stream would be left behind by the stops that follow.
    if (!(render ? _playIsInitialized : _recIsInitialized)) return -1;
    generation = render ? _playGeneration : _recGeneration;
    StopEvent stop =
        std::make_shared<UniqueKernelHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!*stop) return -1;
    (render ? _playStop : _recStop) = stop;
    // A signal left from an earlier start must not pass for this one.
    ResetEvent(render ? _hRenderStartedEvent.Get() : _hCaptureStartedEvent.Get());
    thread.Reset(StartThread(render ? RenderThread : CaptureThread, generation, stop));
    if (!thread) {
      AddTrace(
          kTraceError, kTraceAudioDevice, _traceId,
          render ? "failed to create the playout thread" : "failed to create the recording thread");
      return -1;
    }
    SetThreadPriority(thread.Get(), THREAD_PRIORITY_TIME_CRITICAL);
    if (!render) {
      _hGetCaptureVolumeThread.Reset(StartThread(VolumeGetterThread, generation, stop));
      if (!_hGetCaptureVolumeThread) {
        AddTrace(kTraceError, kTraceAudioDevice, _traceId,
                 "  failed to create the volume getter thread");
      }
      _hSetCaptureVolumeThread.Reset(StartThread(VolumeSetterThread, generation, stop));
      if (!_hSetCaptureVolumeThread) {
        AddTrace(kTraceError, kTraceAudioDevice, _traceId,
                 "  failed to create the volume setter thread");
      }
    }
    volumeThreads = render || (_hGetCaptureVolumeThread && _hSetCaptureVolumeThread);
    waitable = DuplicateThread(thread.Get());
    RegisterNotifications(flow);
  }
  // A failed start ends its own threads only: a stop may have given them up meanwhile, and a
  // start made after that stop is not this one's to end.
  if (!volumeThreads || !waitable) {
    GiveUpStart(flow, generation);
    return -1;
  }
  const HANDLE started = render ? _hRenderStartedEvent.Get() : _hCaptureStartedEvent.Get();
  const HANDLE waits[] = {started, waitable.Get()};
  if (WaitForMultipleObjects(2, waits, FALSE, kStartWaitMs) != WAIT_OBJECT_0) {
    AddTrace(
        render ? kTraceInfo : kTraceError, kTraceAudioDevice, _traceId,
        render ? "rendering did not start up properly" : "capturing did not start up properly");
    GiveUpStart(flow, generation);
    return -1;
  }
  CritSectionGuard guard(*_critSect);
  // A stop that overtook this start has released the stream already; marking it running now
  // would leave it so with nothing behind it.
  if (!Owns(flow, generation)) return -1;
  if (!render) {
    _avgCPULoad = 0;
    _playAcc = 0;
  }
  (render ? _playing : _recording) = true;
  return 0;
}

// Resets stay barred until the halt is done, so that a default change arriving meanwhile
// cannot bring the stopped stream back.
int32_t AudioDeviceWindowsCore::PlayoutStop() {
  EndResets(Flow::kRender, ResetEnd::kCancel);
  const int32_t result = Halt(Flow::kRender, true);
  AllowResets(Flow::kRender);
  return result;
}

int32_t AudioDeviceWindowsCore::RecordingStop() {
  EndResets(Flow::kCapture, ResetEnd::kCancel);
  const int32_t result = Halt(Flow::kCapture, true);
  AllowResets(Flow::kCapture);
  return result;
}

// Each round stops the start that is current when it begins. Only the device closes the
// thread handles, under the state lock: the round waits on its own duplicate of the stream
// thread's handle, and the volume threads are waited for by the one round that took them. A
// round whose stream was given up meanwhile by another stop (the stream's own thread, from a
// callback) leaves the release to that stop, and goes on to a start made meanwhile, so that the
// direction is stopped when the call returns. Every further round stops a start that another
// thread made after the previous round began, so the loop ends once the restarts do.
int32_t AudioDeviceWindowsCore::Halt(Flow flow, bool releaseNotifications,
                                     std::optional<uint32_t> only) {
  const bool render = flow == Flow::kRender;
  UniqueKernelHandle& thread = render ? _hPlayThread : _hRecThread;
  int32_t result = 0;
  for (;;) {
    CMMNotificationClient* unregister = nullptr;
    UniqueKernelHandle stream;     // this round's own handle of the stream thread
    UniqueKernelHandle volume[2];  // getter and setter, this round's alone
    bool running = false;
    uint32_t generation = 0;
    {
      CritSectionGuard guard(*_critSect);
      if (only && !Owns(flow, *only)) return result;
      // A thread left by a start that failed is ended here too.
      if (!(render ? _playIsInitialized : _recIsInitialized) && !thread) return result;
      if (releaseNotifications) unregister = ReleaseNotifications(flow);
      running = thread.Valid();
      if (!running) {
        AddTrace(kTraceInfo, kTraceAudioDevice, _traceId,
                 render ? "no rendering stream is active => close down WASAPI only"
                        : "no capturing stream is active => close down WASAPI only");
        GiveUpThreads(flow);
        ReleaseStream(flow);
      } else {
        if (const StopEvent& stop = render ? _playStop : _recStop) SetEvent(stop->Get());
        generation = render ? _playGeneration : _recGeneration;
        // A stream thread that stops its own stream from a host callback cannot wait for
        // itself; it finds its stream given up once the callback returns and leaves without
        // another block. So does a thread that does not end in time, when its host call returns.
        // A stop made inside any callback list's walk, or on a device thread, does not wait
        // either: the stream thread may need that list for its block in progress, behind a host
        // waiting to add a callback, or be waiting for this thread itself.
        // Threads not waited for are given up below and joined before the device goes.
        if (GetThreadId(thread.Get()) != GetCurrentThreadId() && MayWaitForDeviceThread()) {
          stream = DuplicateThread(thread.Get());
          if (!stream) {
            AddTrace(kTraceError, kTraceAudioDevice, _traceId,
                     "failed to duplicate the stream thread's handle");
            result = -1;  // the thread is given up below without a wait
          }
        }
        if (!render && stream) {
          volume[0] = std::move(_hGetCaptureVolumeThread);
          volume[1] = std::move(_hSetCaptureVolumeThread);
        }
      }
    }
    UnregisterNotifications(unregister);
    if (!running) return result;
    // One bound for the round's three threads together.
    const ULONGLONG deadline = GetTickCount64() + kStopWaitMs;
    if (stream && WaitForSingleObject(stream.Get(), WaitLeft(deadline)) != WAIT_OBJECT_0) {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId,
               render ? "failed to close down kro_core_audio_render_thread"
                      : "failed to close down kro_core_audio_capture_thread");
      result = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (!volume[i] || WaitForSingleObject(volume[i].Get(), WaitLeft(deadline)) == WAIT_OBJECT_0) {
        continue;
      }
      AddTrace(kTraceError, kTraceAudioDevice, _traceId,
               i == 0 ? "  failed to close down volume getter thread"
                      : "  failed to close down volume setter thread");
      result = -1;
    }
    CritSectionGuard guard(*_critSect);
    // Volume threads that did not end in time stay with the device until it goes.
    for (UniqueKernelHandle& helper : volume) {
      if (helper && WaitForSingleObject(helper.Get(), 0) == WAIT_TIMEOUT) {
        _leftThreads.push_back(std::move(helper));
      }
    }
    if (generation == (render ? _playGeneration : _recGeneration)) {
      GiveUpThreads(flow);
      ReleaseStream(flow);
      return result;
    }
    if (!thread) return result;  // given up and released by the stop that overtook this one
  }
}

// A start's threads that are late (COM set-up, or an engine call that hangs) are given up, not
// waited for: the start keeps its bound, and no other call into the device waits on them. Such a
// thread leaves without touching the stream once it sees that, and is joined before the device
// goes.
void AudioDeviceWindowsCore::GiveUpStart(Flow flow, uint32_t generation) {
  CMMNotificationClient* unregister = nullptr;
  {
    CritSectionGuard guard(*_critSect);
    if (!Owns(flow, generation)) return;  // a stop ended this start and released the stream
    unregister = ReleaseNotifications(flow);
    GiveUpThreads(flow);
    ReleaseStream(flow);
  }
  UnregisterNotifications(unregister);
}

void AudioDeviceWindowsCore::ReleaseStream(Flow flow) {
  const bool render = flow == Flow::kRender;
  (render ? _ptrClientOut : _ptrClientIn).Reset();
  if (render) {
    _ptrRenderClient.Reset();
    _sndCardPlayDelay = 0;
  } else {
    _ptrCaptureClient.Reset();
    _sndCardRecDelay = 0;
  }
  (render ? _playIsInitialized : _recIsInitialized) = false;
  (render ? _playing : _recording) = false;
}

int32_t AudioDeviceWindowsCore::StartPlayoutReset(int32_t selector) {
  return StartReset(Flow::kRender, selector);
}

int32_t AudioDeviceWindowsCore::StartRecordingReset(int32_t selector) {
  return StartReset(Flow::kCapture, selector);
}

int32_t AudioDeviceWindowsCore::StartReset(Flow flow, int32_t selector) {
  const bool render = flow == Flow::kRender;
  std::atomic<bool>& running = render ? _playResetRunning : _recResetRunning;
  const DefaultDeviceSelector current = render ? _outputDevice : _inputDevice;
  AddTrace(kTraceStateInfo, kTraceAudioDevice, _traceId,
           render ? "Try to reset default playout device %d, current %d, in reset state %d"
                  : "Try to reset recording  device %d, current %d, in reset state %d",
           selector, current, running ? 1 : 0);
  // Not the state lock: the notification thread must never wait for a host thread that is
  // unregistering it.
  CritSectionGuard guard(*_resetLock);
  // The follow flag is checked here again: a notification that saw the stream following before
  // a stop released it comes here after that stop has let resets through again.
  if (selector != current || running || (render ? _playResetsBarred : _recResetsBarred) ||
      !(render ? _playFollowsDefault : _recFollowsDefault)) {
    return 0;
  }
  UniqueKernelHandle& thread = render ? _hPlayResetThread : _hRecResetThread;
  // The previous reset has ended (running is clear); its handle goes now.
  if (thread) WaitForSingleObject(thread.Get(), INFINITE);
  running = true;
  thread.Reset(CreateLibraryThread(nullptr, 0, render ? PlayoutResetThread : RecordingResetThread,
                                   this, 0, nullptr));
  if (!thread) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             render ? "failed to create the playout reset thread"
                    : "failed to create the recording reset thread");
    running = false;
    return -1;
  }
  // The new thread reads these under this lock, so not before they are set.
  (render ? _playResetHalting : _recResetHalting) = true;
  (render ? _playResetCancelled : _recResetCancelled) = false;
  return 0;
}

DWORD WINAPI AudioDeviceWindowsCore::PlayoutResetThread(void* self) {
  return static_cast<AudioDeviceWindowsCore*>(self)->RunReset(Flow::kRender);
}

DWORD WINAPI AudioDeviceWindowsCore::RecordingResetThread(void* self) {
  return static_cast<AudioDeviceWindowsCore*>(self)->RunReset(Flow::kCapture);
}

// The reset's one end, however it ends: a reset that fails part-way (an allocation refused) is
// logged and ends there, leaving the direction as far as it got; later default changes may
// reset it again.
DWORD AudioDeviceWindowsCore::RunReset(Flow flow) {
  const DWORD result = NoThrow(static_cast<DWORD>(-1), [&] { return ResetLoop(flow); });
  (flow == Flow::kRender ? _playResetRunning : _recResetRunning) = false;
  return result;
}

// Moves a stream that follows the default to the new default device. A reset that cannot
// restart leaves the direction stopped and drops its interest in notifications. A stop while the
// reset is still stopping the old stream cancels it: the reset then ends without a restart, and
// the stop does not wait for it (its halt may be waiting for the stop's own thread).
DWORD AudioDeviceWindowsCore::ResetLoop(Flow flow) {
  const bool render = flow == Flow::kRender;
  ComInitScope com;
  // Only the stream current now is the reset's to stop. The generation is read before the
  // check: a stop cancels the reset before it gives the stream up, so a reset that finds itself
  // not cancelled stops at most the stream that stop ends, never one the host started after it.
  uint32_t generation = 0;
  {
    CritSectionGuard guard(*_critSect);
    generation = render ? _playGeneration : _recGeneration;
  }
  if (!ResetCancelled(flow, false)) Halt(flow, false, generation);
  if (ResetCancelled(flow, true)) {
    AddTrace(kTraceStateInfo, kTraceAudioDevice, _traceId,
             render ? "a stop cancelled the playout reset: the stream stays stopped"
                    : "a stop cancelled the recording reset: the stream stays stopped");
    return 0;
  }
  int32_t result = render ? SelectPlayoutDefaultDevice(_outputDevice)
                          : SelectRecordingDefaultDevice(_inputDevice);
  if (result == 0) result = render ? InitializePlayout() : InitializeRecording();
  if (result == 0) result = render ? PlayoutStart() : RecordingStart();
  if (result != 0) {
    CMMNotificationClient* unregister = nullptr;
    {
      CritSectionGuard guard(*_critSect);
      unregister = ReleaseNotifications(flow);
    }
    UnregisterNotifications(unregister);
  }
  return result == 0 ? 0 : static_cast<DWORD>(-1);
}

void AudioDeviceWindowsCore::EndResets(Flow flow, ResetEnd end) {
  const bool render = flow == Flow::kRender;
  UniqueKernelHandle thread;
  {
    CritSectionGuard guard(*_resetLock);
    (render ? _playResetsBarred : _recResetsBarred) = true;
    if (end == ResetEnd::kCancel && (render ? _playResetHalting : _recResetHalting)) {
      // Its handle stays for the next reset or Terminate to join.
      (render ? _playResetCancelled : _recResetCancelled) = true;
      return;
    }
    thread = std::move(render ? _hPlayResetThread : _hRecResetThread);
  }
  // A reset thread that is itself stopping the stream must not wait for itself.
  if (thread && GetThreadId(thread.Get()) != GetCurrentThreadId()) {
    WaitForSingleObject(thread.Get(), INFINITE);
  }
}

bool AudioDeviceWindowsCore::ResetCancelled(Flow flow, bool halted) {
  const bool render = flow == Flow::kRender;
  CritSectionGuard guard(*_resetLock);
  if (halted) (render ? _playResetHalting : _recResetHalting) = false;
  return render ? _playResetCancelled : _recResetCancelled;
}

void AudioDeviceWindowsCore::AllowResets(Flow flow) {
  CritSectionGuard guard(*_resetLock);
  (flow == Flow::kRender ? _playResetsBarred : _recResetsBarred) = false;
}

int32_t AudioDeviceWindowsCore::SetAutoGainControl(bool enable) {
  _agc = enable;
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoPlayoutSupported(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecordingSupported(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::EnableStereoPlayout(bool enable) {
  CritSectionGuard guard(*_critSect);
  _playChannelsPrioList[0] = enable ? 2 : 1;
  _playChannelsPrioList[1] = enable ? 1 : 2;
  _playChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsCore::EnableStereoRecording(bool enable) {
  CritSectionGuard guard(*_critSect);
  _recChannelsPrioList[0] = enable ? 2 : 1;
  _recChannelsPrioList[1] = enable ? 1 : 2;
  _recChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoPlayoutEnabled(bool& enabled) {
  enabled = _playChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecordingEnabled(bool& enabled) {
  enabled = _recChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetPlayoutBufferMode(PlayoutBufferType type, uint16_t sizeMs) {
  CritSectionGuard guard(*_critSect);
  _playBufType = type;
  if (type == PlayoutBufferType::kFixed) _playBufDelayFixed = sizeMs;
  return 0;
}

int32_t AudioDeviceWindowsCore::GetPlayoutBufferMode(PlayoutBufferType& type, uint16_t& sizeMs) {
  CritSectionGuard guard(*_critSect);
  type = _playBufType;
  sizeMs = type == PlayoutBufferType::kFixed ? _playBufDelayFixed
                                             : static_cast<uint16_t>(_sndCardPlayDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::GetPlayoutDelay(uint16_t& delayMs) {
  CritSectionGuard guard(*_critSect);
  delayMs = static_cast<uint16_t>(_sndCardPlayDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::GetRecordingDelay(uint16_t& delayMs) {
  CritSectionGuard guard(*_critSect);
  delayMs = static_cast<uint16_t>(_sndCardRecDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::GetCpuLoad(uint16_t& load) {
  load = static_cast<uint16_t>(_avgCPULoad * 100);
  return 0;
}

int32_t AudioDeviceWindowsCore::EnableBuiltInAEC(bool enable) {
  if (_recIsInitialized) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             "Attempt to set Windows AEC with recording already initialized");
    return -1;
  }
  if (!_dmo) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             "Built-in AEC DMO was not initialized properly at create time");
    return -1;
  }
  _builtInAecEnabled = enable;
  return 0;
}

void AudioDeviceWindowsCore::SetAudioBuffer(AudioDeviceBuffer* buffer) {
  _ptrAudioBuffer = buffer;
  if (!buffer) return;
  buffer->SetRecordingRate(0);
  buffer->SetPlayoutRate(0);
  buffer->SetRecordingChannelCount(0);
  buffer->SetPlayoutChannelCount(0);
}

}  // namespace kro
