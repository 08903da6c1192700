// The recording engine: hands each filled 10 ms header up with the delays and drift, returns
// the headers to the device a few blocks later, relays gain-control levels and watches the
// device's pace.
#include <algorithm>

#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/wave/wave_log.h"

namespace kro {

using wave::DeviceTrace;
using wave::PerformanceCounter;
using wave::UtilityTrace;

namespace {

constexpr uint16_t kMaxPutBackDelay = 50;

// The device position in frames; a failed read answers fallback, the previous position.
uint32_t InputPosition(HWAVEIN device, uint32_t fallback, const char* failedText, int module,
                       int id) {
  MMTIME position = {};
  position.wType = TIME_SAMPLES;
  const MMRESULT result = waveInGetPosition(device, &position, sizeof(position));
  if (result != MMSYSERR_NOERROR) {
    AddTrace(kTraceWarning, module, id, failedText, static_cast<int>(result));
    wave::LogWaveInError(result);
    return fallback;
  }
  return position.wType == TIME_SAMPLES ? position.u.sample : fallback;
}

}  // namespace

int32_t AudioDeviceWindowsWave::ArmRecording() {
  CritSectionGuard guard(*_stateLock);
  if (!_hWaveIn) return -1;
  _playRequestTicks = 0;
  _recPutBackDelay = 4;
  _watchdog.bytesSinceCheck = 0;
  _lastRecordedPosition = InputPosition(
      _hWaveIn, 0, "waveInGetPosition(TIME_SAMPLES) failed (err=%d)", kTraceAudioDevice, 0);
  _recClock.Arm(_lastRecordedPosition);

  const DWORD length = _recChannels * 960u;
  bool ringQueued = true;
  for (int i = 0; i < kWaveHeaderCount; ++i) {
    WAVEHDR& header = _inHeaders[i];
    header = {};
    header.lpData = reinterpret_cast<LPSTR>(_recSlots[i].samples);
    header.dwBufferLength = length;
    std::fill_n(_recSlots[i].samples, length / 2, int16_t{0});
    MMRESULT result = waveInPrepareHeader(_hWaveIn, &header, sizeof(header));
    if (result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveInPrepareHeader(%d) failed (err=%d)", i,
                  static_cast<int>(result));
      wave::LogWaveInError(result);
      ringQueued = false;
      break;
    }
    result = waveInAddBuffer(_hWaveIn, &header, sizeof(header));
    if (result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveInAddBuffer(%d) failed (err=%d)", i,
                  static_cast<int>(result));
      wave::LogWaveInError(result);
      ringQueued = false;
      break;
    }
  }
  // The engine reads the ring in order and waits at the first header that never comes back, so
  // a ring with a hole would stall after a few blocks: such a start fails, as does a device
  // that does not start. The headers come back so that the stop can close the device.
  if (ringQueued) {
    const MMRESULT result = waveInStart(_hWaveIn);
    if (result == MMSYSERR_NOERROR) return 0;
    DeviceTrace(kTraceWarning, "waveInStart() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveInError(result);
  }
  waveInReset(_hWaveIn);
  for (WAVEHDR& header : _inHeaders) waveInUnprepareHeader(_hWaveIn, &header, sizeof(header));
  return -1;
}

int32_t AudioDeviceWindowsWave::RecProc(int64_t& deliveryTicks) {
  deliveryTicks = 0;
  if (_recHeaderIndex == kWaveHeaderCount) _recHeaderIndex = 0;
  WAVEHDR& header = _inHeaders[_recHeaderIndex];
  // The driver's thread fills the count when it returns the header.
  const uint32_t n = *static_cast<volatile DWORD*>(&header.dwBytesRecorded);
  const uint32_t full = _recChannels * 960u;
  if (n == 0) return 0;
  const uint32_t frames = n / (_recChannels * 2u);
  bool deliver = true;
  if (n < full) {
    if (++_partialBlockCount < 5) return 0;
    UtilityTrace(kTraceDebug, 0, "nBytesRecorded=%d => don't use", static_cast<int>(n));
    deliver = false;
  }
  _partialBlockCount = 0;

  AudioDeviceBuffer* bridge = _bufferBridge;
  if (bridge) {
    bridge->StoreRecordedBlock(_recBlock, reinterpret_cast<const int16_t*>(header.lpData), frames);
  }
  _recClock.readSamples += frames;
  uint32_t written = 0, played = 0, read = 0, recorded = 0;
  const int32_t playDelay = msecleft(written, played);
  const int32_t recDelay = RecordingDelayMs(read, recorded);
  const int32_t drift = _playClock.useHeader > 0 ? 0 : ComputeClockDrift(played, recorded);
  if (bridge) bridge->SetDelayInfo(playDelay, recDelay, drift);
  _lastPlayDelay = playDelay;
  _lastRecDelay = recDelay;

  int64_t start = 0, stop = 0;
  if (deliver && bridge) {
    start = PerformanceCounter();
    HostCall call(*this, Direction::kRecording);
    bridge->DeliverRecordedBlock(_recBlock, call.Stream());
    const bool stopped = call.End();
    stop = PerformanceCounter();
    if (stopped) {
      DeviceTrace(kTraceError, "input state has been modified during unlocked period");
      return -1;
    }
  }
  if (_agcEnabled && bridge) {
    if (const uint32_t level = bridge->GetRequestedMicLevel(); level != 0) {
      AddTrace(kTraceStream, kTraceUtility, 0, "AGC change of volume: => new=%u", level);
      _pendingMicLevel = level;
      SetEvent(_hNewMicLevelEvent.Get());
    }
  }

  // The consumed block counts as consumed even when its put-back fails, so that it is never
  // handed up twice.
  const int32_t putBack = PutBackHeader();
  if (_recConsumedCount < _recPutBackDelay + 1) ++_recConsumedCount;
  ++_recHeaderIndex;
  if (putBack != 0) return -1;

  if (deliver) {
    deliveryTicks = stop - start;
    if (deliveryTicks > _perfFreq || deliveryTicks < 0) deliveryTicks = 0;
  }
  return static_cast<int32_t>(n);
}

// Queues the header consumed _recPutBackDelay blocks ago again. A header the device refuses
// raises the delay by one, so that the next call aims at the same header again.
int32_t AudioDeviceWindowsWave::PutBackHeader() {
  if (_recConsumedCount < _recPutBackDelay) return 0;
  const int index = (_recHeaderIndex - _recPutBackDelay + kWaveHeaderCount) % kWaveHeaderCount;
  WAVEHDR& header = _inHeaders[index];
  header.dwBytesRecorded = 0;
  MMRESULT result = waveInUnprepareHeader(_hWaveIn, &header, sizeof(header));
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveInUnprepareHeader(%d) failed (err=%d)", index,
                static_cast<int>(result));
    wave::LogWaveInError(result);
  }
  const char* failed = nullptr;
  result = waveInPrepareHeader(_hWaveIn, &header, sizeof(header));
  const bool prepareFailed = result != MMSYSERR_NOERROR;
  if (prepareFailed) {
    failed = "waveInPrepareHeader(%d) failed (err=%d)";
  } else {
    result = waveInAddBuffer(_hWaveIn, &header, sizeof(header));
    if (result != MMSYSERR_NOERROR) failed = "waveInAddBuffer(%d) failed (err=%d)";
  }
  if (!failed) return 0;
  DeviceTrace(kTraceError, failed, index, static_cast<int>(result));
  wave::LogWaveInError(result);
  if (_recPutBackDelay < kMaxPutBackDelay) {
    ++_recPutBackDelay;
    DeviceTrace(kTraceError, "_recPutBackDelay increased to %d", _recPutBackDelay);
  } else {
    if (_recordingError) UtilityTrace(kTraceWarning, 0, "pending recording error exists");
    _recordingError = 1;
    UtilityTrace(kTraceError, 0, "kRecordingError message posted: _recPutBackDelay=%u",
                 static_cast<unsigned>(_recPutBackDelay));
  }
  // A failed add is retried on the next call; a failed prepare ends this round as a failure.
  return prepareFailed ? -1 : 0;
}

int32_t AudioDeviceWindowsWave::RecordingDelayMs(uint32_t& read, uint32_t& recorded) {
  _lastRecordedPosition = InputPosition(
      _hWaveIn, _lastRecordedPosition, "waveInGetPosition() failed (err=%d)", kTraceAudioDevice, 0);
  recorded = _lastRecordedPosition;
  const int32_t delay = _recClock.Measure(recorded, &read);
  if (delay != wave::RecordingClock::kResync) return delay;
  _lastRecordedPosition =
      InputPosition(_hWaveIn, _lastRecordedPosition, "waveInGetPosition failed (mmr=%d)",
                    kTraceUtility, kTraceNoId);
  return _recClock.Resync(_lastRecordedPosition);
}

int32_t AudioDeviceWindowsWave::ComputeClockDrift(uint32_t played, uint32_t recorded) {
  return _drift.Measure(played, recorded);
}

int32_t AudioDeviceWindowsWave::CheckRecordingProgress(uint32_t now) {
  uint32_t elapsed = 0;
  const int findings = _watchdog.Check(now, _recChannels, &elapsed);
  if (findings & wave::RecordingWatchdog::kSlow) {
    if (_recordingWarning) UtilityTrace(kTraceWarning, 0, "pending recording warning exists");
    _recordingWarning = 1;
    UtilityTrace(kTraceWarning, 0,
                 "kRecordingWarning message posted: time-_prevRecByteCheckTime=%d",
                 static_cast<int>(elapsed));
  }
  if (findings & wave::RecordingWatchdog::kStalled) {
    if (_recordingError) UtilityTrace(kTraceWarning, 0, "pending recording error exists");
    _recordingError = 1;
    UtilityTrace(kTraceError, 0, "kRecordingError message posted: time-_prevRecByteCheckTime=%d",
                 static_cast<int>(elapsed));
  }
  return 0;
}

}  // namespace kro
