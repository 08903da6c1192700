// The stream threads of the Core Audio device, which move exact 10 ms blocks between the engine
// and the buffer bridge, and the two threads of automatic gain control.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/core_policy.h"
#include "audio_device/core_audio/mmcss.h"
#include "base/no_throw.h"
#include "base/thread.h"
#include "base/trace.h"
#include "core/device_thread.h"

namespace kro {
namespace {

constexpr DWORD kEngineWaitMs = 500;
// What a bridge answers to a playout request that it cannot serve at all.
constexpr uint32_t kPlayoutRequestFailed = static_cast<uint32_t>(-1);

int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Joins "Pro Audio" at critical priority for the thread's life, when the scheduler is there.
class ProAudioTask {
 public:
  ProAudioTask(int traceId, const char* boostFailed, const char* enableFailed)
      : mTask("Pro Audio") {
    if (!MmcssAvailable()) return;
    if (!mTask.Joined()) {
      mJoinError = GetLastError();
      AddTrace(kTraceWarning, kTraceAudioDevice, traceId, enableFailed,
               static_cast<int>(mJoinError));
    } else if (!Mmcss().setPriority(mTask.Handle(), 2)) {
      AddTrace(kTraceWarning, kTraceAudioDevice, traceId, "%s", boostFailed);
    }
  }

  // The system's error when joining the task failed, else 0.
  DWORD JoinError() const { return mJoinError; }

 private:
  MmcssTask mTask;
  DWORD mJoinError = 0;
};

}  // namespace

// Runs a thread's loop with what its start handed over; a failure ends the thread, logged.
DWORD AudioDeviceWindowsCore::RunThread(void* start,
                                        DWORD (AudioDeviceWindowsCore::*loop)(uint32_t, HANDLE)) {
  const std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(start));
  const DeviceThreadScope deviceThread;  // its callbacks and listeners may push anywhere
  return NoThrow(DWORD{1},
                 [&] { return (owned->device->*loop)(owned->generation, owned->stop->Get()); });
}

DWORD WINAPI AudioDeviceWindowsCore::RenderThread(void* start) {
  return RunThread(start, &AudioDeviceWindowsCore::RenderLoop);
}

DWORD WINAPI AudioDeviceWindowsCore::CaptureThread(void* start) {
  return RunThread(start, &AudioDeviceWindowsCore::CaptureLoop);
}

DWORD WINAPI AudioDeviceWindowsCore::VolumeGetterThread(void* start) {
  return RunThread(start, &AudioDeviceWindowsCore::CaptureVolumeGetterLoop);
}

DWORD WINAPI AudioDeviceWindowsCore::VolumeSetterThread(void* start) {
  return RunThread(start, &AudioDeviceWindowsCore::CaptureVolumeSetterLoop);
}

// Every time the render thread takes the state lock it first checks that it still serves the
// direction; once a stop has given it up it leaves without touching the stream.
DWORD AudioDeviceWindowsCore::RenderLoop(uint32_t generation, HANDLE stop) {
  ComInitScope com;
  if (!com.Succeeded()) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId, "failed to initialize COM in render thread");
    return 1;
  }
  NameCurrentThread("kro_core_audio_render_thread");
  ProAudioTask task(_traceId, "failed to boost play-thread using MMCSS",
                    "failed to enable MMCSS on render thread (err=%d)");
  if (task.JoinError() != 0) LogComError(static_cast<HRESULT>(task.JoinError()));

  HRESULT hr = S_OK;
  bool errorEnd = false;
  bool givenUp = false;
  double endpointBufferMs = 0;
  AudioBlock area;  // this thread's own: a restarted output's new thread has another
  const StreamTicket stream{&_playGeneration, generation};
  ComPtr<IAudioClock> clock;
  // As for capture, the engine calls that start the stream run on this thread's own references
  // and without the state lock; a thread given up meanwhile stops what it started and leaves.
  ComPtr<IAudioClient> client;
  ComPtr<IAudioRenderClient> renderClient;
  uint32_t blockFrames = 0;
  {
    CritSectionGuard guard(*_critSect);
    if (!Owns(Flow::kRender, generation)) return 0;
    if (_ptrClientOut && _ptrRenderClient && _playBlockSize != 0) {
      client = _ptrClientOut;
      renderClient = _ptrRenderClient;
      blockFrames = _playBlockSize;
    }
  }
  UINT32 bufferFrames = 0;
  REFERENCE_TIME latency = 0, period = 0;
  if (!client) {
    hr = E_POINTER;
  } else if (SUCCEEDED(hr = client->GetBufferSize(&bufferFrames)) &&
             SUCCEEDED(hr = client->GetStreamLatency(&latency)) &&
             SUCCEEDED(hr = client->GetDevicePeriod(&period, nullptr))) {
    endpointBufferMs = 10.0 * bufferFrames / blockFrames;
    BYTE* data = nullptr;
    if (SUCCEEDED(hr = renderClient->GetBuffer(bufferFrames, &data)) &&
        SUCCEEDED(hr = renderClient->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT))) {
      if (FAILED(client->GetService(__uuidof(IAudioClock), clock.PutVoid()))) {
        AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
                 "failed to get IAudioClock interface from the IAudioClient");
      }
      hr = client->Start();
    }
  }
  _critSect->Enter();
  givenUp = !Owns(Flow::kRender, generation);
  if (givenUp || FAILED(hr)) {
    _critSect->Leave();
    if (givenUp) {
      if (SUCCEEDED(hr)) client->Stop();
      return 0;
    }
    LogComError(hr);
    errorEnd = true;
  } else {
    _sndCardPlayDelay =
        core_audio::InitialPlayoutDelayMs(latency, period, bufferFrames, blockFrames);
    _writtenSamples = bufferFrames;
  }
  client.Reset();  // the loop works on the device's own, which a stop releases
  renderClient.Reset();
  if (!errorEnd) {
    SetEvent(_hRenderStartedEvent.Get());  // under the lock: only while this start is current
    _critSect->Leave();
    const HANDLE waits[] = {stop, _hRenderSamplesReadyEvent.Get()};
    while (!errorEnd && !givenUp) {
      const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, kEngineWaitMs);
      if (wait == WAIT_OBJECT_0) break;
      if (wait != WAIT_OBJECT_0 + 1) {
        AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
                 wait == WAIT_TIMEOUT ? "render event timed out after 0.5 seconds"
                                      : "unknown wait termination on render side");
        errorEnd = true;
        break;
      }
      CritSectionGuard guard(*_critSect);
      for (;;) {
        if (!Owns(Flow::kRender, generation)) {
          givenUp = true;
          break;
        }
        if (!_ptrRenderClient || !_ptrClientOut) {
          AddTrace(kTraceCritical, kTraceAudioDevice, _traceId,
                   "output state has been modified during unlocked period");
          errorEnd = true;
          break;
        }
        UINT32 bufferFrames = 0, padding = 0;
        if (FAILED(hr = _ptrClientOut->GetBufferSize(&bufferFrames)) ||
            FAILED(hr = _ptrClientOut->GetCurrentPadding(&padding))) {
          LogComError(hr);
          errorEnd = true;
          break;
        }
        const UINT32 room = bufferFrames - padding;
        if (room < _playBlockSize) break;
        for (UINT32 block = 0; block < room / _playBlockSize && !errorEnd; ++block) {
          BYTE* data = nullptr;
          if (FAILED(hr = _ptrRenderClient->GetBuffer(_playBlockSize, &data))) {
            LogComError(hr);
            errorEnd = true;
            break;
          }
          const int64_t t1 = Counter();
          if (AudioDeviceBuffer* bridge = _ptrAudioBuffer) {
            _critSect->Leave();
            const uint32_t frames = bridge->RequestPlayoutBlock(area, _playBlockSize, stream);
            _critSect->Enter();
            if (!Owns(Flow::kRender, generation)) {
              givenUp = true;  // the engine's space belongs to a released client now
              break;
            }
            if (frames == kPlayoutRequestFailed) {
              AddTrace(kTraceCritical, kTraceAudioDevice, _traceId,
                       "failed to read data from render client");
              errorEnd = true;
              break;
            }
            if (!_ptrRenderClient || !_ptrClientOut) {
              AddTrace(kTraceCritical, kTraceAudioDevice, _traceId,
                       "output state has been modified during unlocked period");
              errorEnd = true;
              break;
            }
            if (frames != _playBlockSize) {
              AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
                       "nSamples(%d) != _playBlockSize(%d)", static_cast<int>(frames),
                       static_cast<int>(_playBlockSize));
              // What the bridge does not fill is silence, not what the engine left there.
              std::memset(data, 0, static_cast<size_t>(_playBlockSize) * _playAudioFrameSize);
            }
            bridge->FetchPlayoutBlock(area, reinterpret_cast<int16_t*>(data));
          } else {
            std::memset(data, 0, static_cast<size_t>(_playBlockSize) * _playAudioFrameSize);
          }
          _playAcc += static_cast<int32_t>(Counter() - t1);
          if (FAILED(hr = _ptrRenderClient->ReleaseBuffer(_playBlockSize, 0))) {
            LogComError(hr);
            errorEnd = true;
            break;
          }
          _writtenSamples += _playBlockSize;
        }
        if (errorEnd || givenUp) break;
        if (clock) {
          UINT64 position = 0, frequency = 1;
          clock->GetPosition(&position, nullptr);
          clock->GetFrequency(&frequency);
          _sndCardPlayDelay =
              core_audio::PlayoutDelayMs(_writtenSamples, _playSampleRate, position, frequency);
        }
      }
    }
    if (!errorEnd && !givenUp) {
      // What is queued plays out before the stream stops.
      PauseMs(static_cast<int>(std::lround(endpointBufferMs)));
      CritSectionGuard guard(*_critSect);
      if (_ptrClientOut && Owns(Flow::kRender, generation)) {
        if (FAILED(hr = _ptrClientOut->Stop())) LogComError(hr);
      }
    }
  }
  clock.Reset();
  CritSectionGuard guard(*_critSect);
  if (errorEnd && Owns(Flow::kRender, generation)) {
    if (_ptrClientOut) {
      _ptrClientOut->Stop();
      _ptrClientOut->Reset();
    }
    _playError = 1;
    AddTrace(kTraceError, kTraceUtility, _traceId,
             "kPlayoutError message posted: rendering thread has ended pre-maturely");
  }
  return 0;
}

// The capture thread checks, as the render thread does, that it still serves the direction each
// time it takes the state lock.
DWORD AudioDeviceWindowsCore::CaptureLoop(uint32_t generation, HANDLE stop) {
  ComInitScope com;
  if (!com.Succeeded()) {
    AddTrace(kTraceError, kTraceAudioDevice, _traceId,
             "failed to initialize COM in capture thread");
    return 1;
  }
  NameCurrentThread("kro_core_audio_capture_thread");
  ProAudioTask task(_traceId, "failed to boost rec-thread using MMCSS",
                    "failed to enable MMCSS on capture thread (err=%d)");
  if (task.JoinError() != 0) LogComError(static_cast<HRESULT>(task.JoinError()));

  std::unique_ptr<uint8_t[]> sync;
  size_t syncBytes = 0;
  uint32_t syncFrames = 0;
  HRESULT hr = S_OK;
  bool errorEnd = false;
  bool givenUp = false;
  // This thread's own block, still held by its callbacks when one of them restarts the input.
  AudioBlock area;
  const StreamTicket stream{&_recGeneration, generation};
  // The engine calls that start the stream run on this thread's own reference and without the
  // state lock, so that neither a start that stops waiting for them nor any other call into the
  // device waits as long as one of them hangs. A thread given up meanwhile stops what it started
  // and leaves.
  ComPtr<IAudioClient> client;
  uint32_t blockFrames = 0;
  uint32_t frameBytes = 0;
  {
    CritSectionGuard guard(*_critSect);
    if (!Owns(Flow::kCapture, generation)) return 0;
    if (!_ptrClientIn || !_ptrCaptureClient || _recBlockSize == 0) {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId,
               "input state has been modified before capture loop starts.");
      return 1;
    }
    client = _ptrClientIn;
    blockFrames = _recBlockSize;
    frameBytes = _recAudioFrameSize;
  }
  UINT32 bufferFrames = 0;
  errorEnd = FAILED(hr = client->GetBufferSize(&bufferFrames));
  if (!errorEnd) {
    // An engine buffer and one block: what is left of a block plus the largest packet.
    syncBytes =
        static_cast<size_t>(core_audio::SyncBufferFrames(bufferFrames, blockFrames)) * frameBytes;
    sync.reset(new (std::nothrow) uint8_t[syncBytes]);
    if (!sync) {
      AddTrace(kTraceError, kTraceAudioDevice, _traceId, "null new[%d]",
               static_cast<int>(syncBytes));
      return 1;
    }
    errorEnd = FAILED(hr = client->Start());
  }
  {
    CritSectionGuard guard(*_critSect);
    givenUp = !Owns(Flow::kCapture, generation);
    if (!givenUp && !errorEnd) {
      _readSamples = 0;
      SetEvent(_hCaptureStartedEvent.Get());  // only while this start is current
    }
  }
  // A stream that cannot start has ended before its time, as a failure in the loop would.
  if (givenUp || errorEnd) client->Stop();
  client.Reset();
  if (givenUp) return 0;
  if (errorEnd) LogComError(hr);
  const HANDLE waits[] = {stop, _hCaptureSamplesReadyEvent.Get()};
  while (!errorEnd && !givenUp) {
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, kEngineWaitMs);
    if (wait == WAIT_OBJECT_0) {
      CritSectionGuard guard(*_critSect);
      givenUp = !Owns(Flow::kCapture, generation);
      if (!givenUp && _ptrClientIn && FAILED(hr = _ptrClientIn->Stop())) LogComError(hr);
      break;
    }
    if (wait != WAIT_OBJECT_0 + 1) {
      AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
               wait == WAIT_TIMEOUT ? "capture event timed out after 0.5 seconds"
                                    : "unknown wait termination on capture side");
      errorEnd = true;
      break;
    }
    CritSectionGuard guard(*_critSect);
    for (;;) {
      if (!Owns(Flow::kCapture, generation)) {
        givenUp = true;
        break;
      }
      if (!_ptrCaptureClient || !_ptrClientIn) {
        AddTrace(kTraceCritical, kTraceAudioDevice, _traceId,
                 "input state has been modified during unlocked period");
        errorEnd = true;
        break;
      }
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 devicePosition = 0, packetTime = 0;
      hr = _ptrCaptureClient->GetBuffer(&data, &frames, &flags, &devicePosition, &packetTime);
      if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
      if (FAILED(hr)) {
        AddTrace(kTraceError, kTraceAudioDevice, _traceId,
                 "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = 0x%08X",
                 static_cast<unsigned>(hr));
        LogComError(hr);
        errorEnd = true;
        break;
      }
      const size_t at = static_cast<size_t>(syncFrames) * _recAudioFrameSize;
      // The engine hands out no packet larger than its buffer; what would not fit is dropped
      // rather than written past the sync buffer.
      const auto kept = static_cast<uint32_t>(
          std::min<size_t>(frames, (syncBytes - at) / std::max<uint32_t>(_recAudioFrameSize, 1)));
      const size_t bytes = static_cast<size_t>(kept) * _recAudioFrameSize;
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        AddTrace(kTraceWarning, kTraceAudioDevice, _traceId, "AUDCLNT_BUFFERFLAGS_SILENT");
      }
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
        std::memset(sync.get() + at, 0, bytes);
      } else {
        std::memcpy(sync.get() + at, data, bytes);
      }
      if (FAILED(hr = _ptrCaptureClient->ReleaseBuffer(frames))) {
        LogComError(hr);
        errorEnd = true;
        break;
      }
      _readSamples += frames;
      syncFrames += kept;
      uint32_t recDelay =
          core_audio::RecordingDelayMs(syncFrames, _recBlockSize, static_cast<double>(Counter()),
                                       _perfCounterFactor, packetTime);
      _sndCardRecDelay = recDelay;
      const int32_t playDelay = _sndCardPlayDelay;
      while (syncFrames >= _recBlockSize && !errorEnd && !givenUp) {
        if (AudioDeviceBuffer* bridge = _ptrAudioBuffer) {
          bridge->StoreRecordedBlock(area, reinterpret_cast<const int16_t*>(sync.get()),
                                     _recBlockSize);
          bridge->SetDelayInfo(playDelay, static_cast<int>(recDelay), 0);
          const int64_t t1 = Counter();
          _critSect->Leave();
          bridge->DeliverRecordedBlock(area, stream);
          _critSect->Enter();
          if (!Owns(Flow::kCapture, generation)) {
            givenUp = true;
            break;
          }
          const int64_t t2 = Counter();
          _avgCPULoad =
              static_cast<float>(static_cast<double>(static_cast<int32_t>(t2 - t1) + _playAcc) /
                                     static_cast<double>(_perfCounterFreq) +
                                 _avgCPULoad * 0.99);
          _playAcc = 0;
          if (!_ptrCaptureClient || !_ptrClientIn) {
            AddTrace(kTraceCritical, kTraceAudioDevice, _traceId,
                     "input state has been modified during unlocked period");
            errorEnd = true;
            break;
          }
        }
        const size_t blockBytes = static_cast<size_t>(_recBlockSize) * _recAudioFrameSize;
        std::memmove(sync.get(), sync.get() + blockBytes,
                     static_cast<size_t>(syncFrames - _recBlockSize) * _recAudioFrameSize);
        syncFrames -= _recBlockSize;
        recDelay = recDelay >= 10 ? recDelay - 10 : 0;
      }
      if (errorEnd || givenUp) break;
      if (_agc && _ptrAudioBuffer) {
        if (const uint32_t level = _ptrAudioBuffer->GetRequestedMicLevel(); level != 0) {
          AddTrace(kTraceStream, kTraceAudioDevice, _traceId, "AGC change of volume: new=%u",
                   level);
          _newMicLevel = static_cast<uint16_t>(level);
          SetEvent(_hSetCaptureVolumeEvent.Get());
        }
      }
    }
  }
  CritSectionGuard guard(*_critSect);
  if (givenUp || !Owns(Flow::kCapture, generation)) return 0;
  if (errorEnd) {
    if (_ptrClientIn) {
      _ptrClientIn->Stop();
      _ptrClientIn->Reset();
    }
    _recError = 1;
    AddTrace(kTraceError, kTraceUtility, _traceId,
             "kRecordingError message posted: capturing thread has ended pre-maturely");
  }
  _ptrClientIn.Reset();
  _ptrCaptureClient.Reset();
  return 0;
}

DWORD AudioDeviceWindowsCore::CaptureVolumeGetterLoop(uint32_t generation, HANDLE stop) {
  for (;;) {
    {
      CritSectionGuard guard(*_critSect);
      if (!Owns(Flow::kCapture, generation)) return 0;
    }
    if (_agc) {
      uint32_t volume = 0;
      if (GetMicrophoneVolume(volume) == 0) {
        CritSectionGuard guard(*_critSect);
        if (_ptrAudioBuffer) _ptrAudioBuffer->SetMicLevel(volume);
      }
    }
    const DWORD wait = WaitForSingleObject(stop, 1000);
    if (wait == WAIT_OBJECT_0) return 0;
    if (wait != WAIT_TIMEOUT) {
      AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
               "  unknown wait termination on get volume thread");
      return 1;
    }
  }
}

DWORD AudioDeviceWindowsCore::CaptureVolumeSetterLoop(uint32_t generation, HANDLE stop) {
  const HANDLE waits[] = {stop, _hSetCaptureVolumeEvent.Get()};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) return 0;
    if (wait != WAIT_OBJECT_0 + 1) {
      AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
               "  unknown wait termination on set volume thread");
      return 1;
    }
    uint32_t level = 0;
    {
      CritSectionGuard guard(*_critSect);
      if (!Owns(Flow::kCapture, generation)) return 0;
      level = _newMicLevel;
    }
    if (SetMicrophoneVolume(level) == -1) {
      AddTrace(kTraceWarning, kTraceAudioDevice, _traceId,
               "  the required modification of the microphone volume failed");
    }
  }
}

}  // namespace kro
