// The playout engine: keeps the output device fed with 10 ms blocks pulled from the host while
// less than the adaptive threshold is queued, and measures the playout delay.
#include <cstdio>
#include <cstring>

#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/wave/wave_log.h"

namespace kro {

using wave::DeviceTrace;
using wave::PerformanceCounter;
using wave::UtilityTrace;

namespace {

// The driver's thread changes the flags while the header is queued.
bool Queued(const WAVEHDR& header) {
  return (*static_cast<const volatile DWORD*>(&header.dwFlags) & WHDR_INQUEUE) != 0;
}

}  // namespace

int32_t AudioDeviceWindowsWave::ArmPlayout() {
  CritSectionGuard guard(*_stateLock);
  if (!_hWaveOut) return -1;
  // 30 ms of lead, so that the first decisions find audio queued.
  const int16_t silence[kWaveSlotBytes / 2] = {};
  for (int i = 0; i < 3; ++i) WriteOutputBlock(silence);
  _playRequestTicks = 0;
  _playoutWarning = 0;
  _playoutError = 0;
  _playClock.Arm();
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayProc(int64_t& requestTicks) {
  requestTicks = 0;
  uint32_t written = 0;
  uint32_t played = 0;
  const int32_t m = msecleft(written, played);
  const int target = _playoutBufferType == PlayoutBufferType::kAdaptive ? _threshold.playBufDelay
                                                                        : _fixedPlayBufDelay;
  if (_threshold.Decide(m, target)) {
    int16_t block[kWaveSlotBytes / 2] = {};
    const int64_t start = PerformanceCounter();
    int frames = static_cast<int>(wave::kBlockFrames);
    if (AudioDeviceBuffer* bridge = _bufferBridge) {
      HostCall call(*this, Direction::kPlayout);
      bridge->RequestPlayoutBlock(_playBlock, wave::kBlockFrames, call.Stream());
      if (call.End()) {
        DeviceTrace(kTraceError, "output state has been modified during unlocked period");
        return -1;
      }
      frames = bridge->FetchPlayoutBlock(_playBlock, block);
    }
    if (frames != static_cast<int>(wave::kBlockFrames)) {
      UtilityTrace(kTraceError, 0, "invalid number of output samples(%d)", frames);
    }
    requestTicks = PerformanceCounter() - start;
    WriteOutputBlock(block);
  }
  _threshold.Settle(_playClock.useHeader > 0);
  return 0;
}

int32_t AudioDeviceWindowsWave::WriteOutputBlock(const int16_t* block) {
  if (!_hWaveOut) return -1;
  if (!_playOpened) return 0;
  WAVEHDR& header = _outHeaders[_playHeaderIndex];
  // A header the device still plays is refused as the device itself would refuse it, before
  // its samples are overwritten: the ring is full, and that counts as a failed write.
  MMRESULT result = WAVERR_STILLPLAYING;
  if (!Queued(header)) {
    std::memcpy(_playSlots[_playHeaderIndex].samples, block,
                static_cast<size_t>(_playChannels) * 960u);
    result = waveOutWrite(_hWaveOut, &header, sizeof(header));
  }
  if (result == MMSYSERR_NOERROR) {
    _writeErrors = 0;
    _writtenSamples += wave::kBlockFrames;
    _playHeaderIndex = static_cast<uint16_t>((_playHeaderIndex + 1) % kWaveHeaderCount);
    return 0;
  }
  DeviceTrace(kTraceError, "waveOutWrite(%d) failed (err=%d)", _playHeaderIndex,
              static_cast<int>(result));
  wave::LogWaveOutError(result);
  if (++_writeErrors > 10) {
    if (_playoutError) UtilityTrace(kTraceWarning, 0, "pending playout error exists");
    _playoutError = 1;
    UtilityTrace(kTraceError, 0, "kPlayoutError message posted: _writeErrors=%u",
                 static_cast<unsigned>(_writeErrors));
  }
  return -1;
}

int32_t AudioDeviceWindowsWave::QueuedHeaderMs() const {
  int32_t queued = 0;
  for (const WAVEHDR& header : _outHeaders) {
    if (Queued(header)) queued += 10;
  }
  return queued;
}

int32_t AudioDeviceWindowsWave::msecleft(uint32_t& written, uint32_t& played) {
  if (!_isPlaying) {
    played = 0;
    return 0;
  }
  // A failed read keeps the previous position, so that the delay stays plausible.
  MMTIME position = {};
  position.wType = TIME_SAMPLES;
  const MMRESULT result = waveOutGetPosition(_hWaveOut, &position, sizeof(position));
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveOutGetPosition() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveOutError(result);
  } else if (position.wType == TIME_SAMPLES) {
    _lastPlayedPosition = position.u.sample;
  }
  written = _writtenSamples;
  played = _lastPlayedPosition;
  int32_t m = static_cast<int32_t>((written - played) / wave::kFramesPerMs);

  const int32_t wentBack = static_cast<int32_t>(_playedSamplesOld - played);
  const int bits =
      wentBack > wave::kPositionWrapFrames ? wave::WrapCounterBits(_playedSamplesOld) : 0;
  if (bits != 0) {
    UtilityTrace(kTraceDebug, 0, "msecleft() => wrap around occured: %d bits used by sound card)",
                 bits);
    _writtenSamples -= static_cast<uint32_t>(uint64_t{1} << bits);
    written = _writtenSamples;
    m = static_cast<int32_t>((written - played) / wave::kFramesPerMs);
  } else if (written < wave::kFreshCounterFrames) {
    if (_writtenSamplesOld > 0x80000000u) {
      UtilityTrace(kTraceDebug, 0,
                   "  msecleft() (wrap around occured after having used all 32 bits)");
    } else if (played > 0x80000000u) {
      UtilityTrace(kTraceDebug, 0,
                   "  msecleft() (wrap around occured: correction of output is done)");
    }
  }
  _writtenSamplesOld = written;
  _playedSamplesOld = played;

  const int32_t useHeader = _playClock.Update(static_cast<uint32_t>(m), played, timeGetTime());
  if (useHeader != 0) {
    if (useHeader == 1) {
      _playoutWarning = 1;
      _threshold.minPlayBufDelay = 80;
      UtilityTrace(kTraceInfo, kTraceNoId,
                   "Modification #1: _useHeader = %d, _minPlayBufDelay = %d", 1, 80);
    } else if (useHeader == 2) {
      _threshold.minPlayBufDelay = 100;
      UtilityTrace(kTraceInfo, kTraceNoId,
                   "Modification #2: _useHeader = %d, _minPlayBufDelay = %d", 2, 100);
    } else {
      UtilityTrace(kTraceWarning, kTraceNoId, "further actions are required!");
    }
    if (_playoutWarning) UtilityTrace(kTraceWarning, 0, "pending playout warning exists");
    _playoutWarning = 1;
    UtilityTrace(kTraceWarning, 0,
                 "kPlayoutWarning message posted: switching to alternative playout delay method");
  }

  const int32_t h = QueuedHeaderMs();
  if (m < h - 50) {
    if (_no_of_msecleft_warnings % 20 == 0) {
      char text[300];
      snprintf(text, sizeof(text),
               "writtenSamples=%i, playedSamples=%i, msecInPlayoutBuffer=%i, ms_Header=%i",
               static_cast<int>(written), static_cast<int>(played), static_cast<int>(m),
               static_cast<int>(h));
      UtilityTrace(kTraceWarning, 0, "%s", text);
    }
    ++_no_of_msecleft_warnings;
  }
  const bool headerMethod = _playClock.useHeader > 0;
  if (!headerMethod && h < m) {
    if (_no_of_msecleft_warnings % 100 == 0) {
      char text[300];
      snprintf(text, sizeof(text),
               "_no_of_msecleft_warnings=%i, msecInPlayoutBuffer=%i ms_Header=%i (minBuffer=%i "
               "buffersize=%i writtenSamples=%i playedSamples=%i)",
               static_cast<int>(_no_of_msecleft_warnings), static_cast<int>(m), static_cast<int>(h),
               _threshold.minPlayBufDelay, _threshold.playBufDelay, static_cast<int>(written),
               static_cast<int>(played));
      UtilityTrace(kTraceWarning, 0, "%s", text);
    }
    ++_no_of_msecleft_warnings;
  }
  return wave::ChoosePlayoutDelay(m, h, headerMethod);
}

}  // namespace kro
