// Device choice, opening, the start and stop handshakes with the module thread, and the
// operations that forward to the mixer.
#include <chrono>

#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/wave/wave_api.h"
#include "audio_device/wave/wave_log.h"

namespace kro {

using wave::DeviceTrace;

namespace {

constexpr unsigned kStartHandshakeMs = 10000;

}  // namespace

int16_t AudioDeviceWindowsWave::GetPlayoutDeviceCount() {
  return static_cast<int16_t>(waveOutGetNumDevs());
}

int16_t AudioDeviceWindowsWave::GetRecordingDeviceCount() {
  return static_cast<int16_t>(waveInGetNumDevs());
}

int32_t AudioDeviceWindowsWave::GetPlayoutDeviceName(uint16_t index, char* name, char* id) {
  return wave::WaveDeviceName<wave::OutputApi>(index, name, id);
}

int32_t AudioDeviceWindowsWave::GetRecordingDeviceName(uint16_t index, char* name, char* id) {
  return wave::WaveDeviceName<wave::InputApi>(index, name, id);
}

int32_t AudioDeviceWindowsWave::SelectPlayoutDefaultDevice(DefaultDeviceSelector selector) {
  CritSectionGuard guard(*_stateLock);
  if (_playOpened) return -1;
  _outputSelector = selector;
  _useOutputIndex = false;
  _outputSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SelectRecordingDefaultDevice(DefaultDeviceSelector selector) {
  CritSectionGuard guard(*_stateLock);
  if (_recOpened) return -1;
  _inputSelector = selector;
  _useInputIndex = false;
  _inputSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SelectPlayoutDevice(uint16_t index) {
  CritSectionGuard guard(*_stateLock);
  if (_playOpened) return -1;
  const UINT count = waveOutGetNumDevs();
  DeviceTrace(kTraceInfo, wave::OutputApi::kCountTrace, count);
  // Compared unsigned, as the device layer expects: with no device every index passes and the
  // open fails later.
  if (index > count - 1) {
    DeviceTrace(kTraceError, "device index is out of range [0,%u]", count - 1);
    return -1;
  }
  _useOutputIndex = true;
  _outputIndex = index;
  _outputSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SelectRecordingDevice(uint16_t index) {
  CritSectionGuard guard(*_stateLock);
  if (_recOpened) return -1;
  const UINT count = waveInGetNumDevs();
  DeviceTrace(kTraceInfo, wave::InputApi::kCountTrace, count);
  if (index > count - 1) {
    DeviceTrace(kTraceError, "device index is out of range [0,%u]", count - 1);
    return -1;
  }
  _useInputIndex = true;
  _inputIndex = index;
  _inputSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::ProbePlayout(bool& available) {
  available = false;
  const int32_t result = InitializePlayout();
  PlayoutStop();
  available = result != -1;
  return 0;
}

int32_t AudioDeviceWindowsWave::ProbeRecording(bool& available) {
  available = false;
  const int32_t result = InitializeRecording();
  RecordingStop();
  available = result != -1;
  return 0;
}

bool AudioDeviceWindowsWave::IsPlayoutInitialized() const {
  return _playOpened;
}
bool AudioDeviceWindowsWave::IsRecordingInitialized() const {
  return _recOpened;
}
bool AudioDeviceWindowsWave::IsPlaying() const {
  return _isPlaying;
}
bool AudioDeviceWindowsWave::IsRecording() const {
  return _isRecording;
}

int32_t AudioDeviceWindowsWave::InitializePlayout() {
  CritSectionGuard guard(*_stateLock);
  if (_isPlaying || !_outputSpecified) return -1;
  if (_playOpened) return 0;
  if (InitSpeaker() == -1) DeviceTrace(kTraceWarning, "InitSpeaker() failed");
  wave::LogOutputCaps();
  if (_hWaveOut) {
    if (const MMRESULT result = waveOutClose(_hWaveOut); result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveOutClose() failed (err=%d)", static_cast<int>(result));
      wave::LogWaveOutError(result);
    }
    _hWaveOut = nullptr;
  }
  const WAVEFORMATEX format = wave::PcmFormat(_playChannels);
  HWAVEOUT device = nullptr;
  const MMRESULT result = wave::OpenWaveDevice<wave::OutputApi>(_useOutputIndex, _outputIndex,
                                                                _outputSelector, format, &device);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceError, "waveOutOpen() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveOutError(result);
    return -1;
  }
  wave::LogOpenedDevice<wave::OutputApi>(device);
  _hWaveOut = device;
  _outFormat = format;
  if (_bufferBridge) {
    _bufferBridge->SetPlayoutChannelCount(static_cast<uint8_t>(format.nChannels));
    _bufferBridge->SetPlayoutRate(static_cast<int>(format.nSamplesPerSec));
  }
  const DWORD length = _playChannels * 960u;
  for (int i = 0; i < kWaveHeaderCount; ++i) {
    WAVEHDR& header = _outHeaders[i];
    header = {};
    header.lpData = reinterpret_cast<LPSTR>(_playSlots[i].samples);
    header.dwBufferLength = length;
    std::fill_n(_playSlots[i].samples, length / 2, int16_t{0});
    if (const MMRESULT prepared = waveOutPrepareHeader(_hWaveOut, &header, sizeof(header));
        prepared != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveOutPrepareHeader(%d) failed (err=%d)", i,
                  static_cast<int>(prepared));
      wave::LogWaveOutError(prepared);
    }
    if (header.dwFlags != WHDR_PREPARED) {
      DeviceTrace(kTraceWarning, "waveOutPrepareHeader(%d) failed (dwFlags != WHDR_PREPARED)", i);
    }
  }
  _playOpened = true;
  _playHeaderIndex = 0;
  _threshold.Open();
  _playClock = wave::PlayClockFilter{};
  _writtenSamples = _writtenSamplesOld = _playedSamplesOld = _lastPlayedPosition = 0;
  _lastPlayDelay = _lastRecDelay = 0;
  AddTrace(kTraceInfo, kTraceUtility, 0,
           "initial playout status: _playBufDelay=%d, _minPlayBufDelay=%d", 80, 25);
  return 0;
}

int32_t AudioDeviceWindowsWave::InitializeRecording() {
  CritSectionGuard guard(*_stateLock);
  if (_isRecording || !_inputSpecified) return -1;
  if (_recOpened) return 0;
  _cpuLoad = 0;
  _playRequestTicks = 0;
  if (InitMicrophone() == -1) DeviceTrace(kTraceWarning, "InitMicrophone() failed");
  wave::LogInputCaps();
  if (_hWaveIn) {
    if (const MMRESULT result = waveInClose(_hWaveIn); result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveInClose() failed (err=%d)", static_cast<int>(result));
      wave::LogWaveInError(result);
    }
    _hWaveIn = nullptr;
  }
  const WAVEFORMATEX format = wave::PcmFormat(_recChannels);
  HWAVEIN device = nullptr;
  const MMRESULT result = wave::OpenWaveDevice<wave::InputApi>(_useInputIndex, _inputIndex,
                                                               _inputSelector, format, &device);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceError, "waveInOpen() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveInError(result);
    return -1;
  }
  wave::LogOpenedDevice<wave::InputApi>(device);
  _hWaveIn = device;
  _inFormat = format;
  if (_bufferBridge) {
    _bufferBridge->SetRecordingChannelCount(static_cast<uint8_t>(format.nChannels));
    _bufferBridge->SetRecordingRate(static_cast<int>(format.nSamplesPerSec));
  }
  _recOpened = true;
  _recHeaderIndex = 0;
  _recConsumedCount = 0;
  return 0;
}

// Hands the start to the module thread and waits for its answer. A stop made meanwhile
// withdraws the request, and the start answers -1 at once, whatever a later start makes of the
// direction. A start that times out withdraws the requests of its own opening of the device and
// closes that opening; one that a stop has ended since is never its to close.
int32_t AudioDeviceWindowsWave::StartStream(Direction direction) {
  const bool playout = direction == Direction::kPlayout;
  const std::atomic<bool>& opened = playout ? _playOpened : _recOpened;
  const std::atomic<bool>& running = playout ? _isPlaying : _isRecording;
  if (!opened) return -1;
  if (running) return 0;
  const char* notActive = playout ? "failed to activate playing" : "failed to activate recording";
  if (OnModuleThread()) {
    // A start from a host call of the module thread (a callback, or the listener on the first
    // block): the thread cannot answer a request while it waits for it, so the direction is
    // armed here, in the step that makes the call.
    if (ArmStream(direction, _stepNow) == 0) return 0;
    DeviceTrace(kTraceError, "%s", notActive);
    return -1;
  }
  StartRequests& requests = playout ? _playStart : _recStart;
  const std::atomic<uint32_t>& stops = playout ? _playStops : _recStops;
  CritSectionGuard guard(*_stateLock);
  if (!opened) return -1;  // stopped since the check above
  const uint32_t stopsBefore = stops;
  const uint32_t request = ++requests.made;
  DeviceTrace(kTraceStateInfo, playout ? "playout start waits for the module thread"
                                       : "recording start waits for the module thread");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartHandshakeMs);
  while (stops == stopsBefore && !requests.Settled(request)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      requests.SettleAll();
      // A direction that a start on the module thread armed meanwhile runs for this one too.
      if (running) return 0;
      // The start never took, so no block of it can have gone up that the stop must wait out: a
      // wait for a host call here would add an unbounded wait to the start's bounded one.
      if (playout) {
        HaltPlayout(false);
      } else {
        HaltRecording(false);
      }
      DeviceTrace(kTraceError,
                  playout ? "failed to activate playout" : "failed to activate recording");
      return -1;
    }
    _startSettled->SleepFor(*_stateLock, static_cast<unsigned>(left.count()));
  }
  if (stops != stopsBefore) {
    DeviceTrace(kTraceWarning, playout ? "a stop overtook the playout start"
                                       : "a stop overtook the recording start");
    return -1;
  }
  if (running) return 0;
  DeviceTrace(kTraceError, "%s", notActive);
  return -1;
}

int32_t AudioDeviceWindowsWave::PlayoutStart() {
  return StartStream(Direction::kPlayout);
}
int32_t AudioDeviceWindowsWave::RecordingStart() {
  return StartStream(Direction::kRecording);
}

int32_t AudioDeviceWindowsWave::PlayoutStop() {
  return HaltPlayout(true);
}

int32_t AudioDeviceWindowsWave::HaltPlayout(bool waitForHostCall) {
  CritSectionGuard guard(*_stateLock);
  if (!_playOpened) return 0;
  if (!_hWaveOut) return -1;
  _playStart.SettleAll();
  _playOpened = false;
  _isPlaying = false;
  _lastPlayDelay = 0;
  _lastRecDelay = 0;
  if (const MMRESULT result = waveOutReset(_hWaveOut); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveOutReset() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveOutError(result);
  }
  for (WAVEHDR& header : _outHeaders) {
    if (const MMRESULT result = waveOutUnprepareHeader(_hWaveOut, &header, sizeof(header));
        result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveOutUnprepareHeader() failed (err=%d)",
                  static_cast<int>(result));
      wave::LogWaveOutError(result);
    }
  }
  if (const MMRESULT result = waveOutClose(_hWaveOut); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveOutClose() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveOutError(result);
  }
  _hWaveOut = nullptr;
  DeviceTrace(kTraceInfo, "_hWaveOut is now set to NULL");
  ++_playStops;
  _startSettled->WakeAll();  // a start waiting meanwhile was overtaken
  if (waitForHostCall) WaitForHostCall(Direction::kPlayout);
  return 0;
}

int32_t AudioDeviceWindowsWave::RecordingStop() {
  return HaltRecording(true);
}

int32_t AudioDeviceWindowsWave::HaltRecording(bool waitForHostCall) {
  CritSectionGuard guard(*_stateLock);
  if (!_recOpened) return 0;
  if (!_hWaveIn) return -1;
  _recStart.SettleAll();
  const bool wasRecording = _isRecording;
  _recOpened = false;
  _isRecording = false;
  if (const MMRESULT result = waveInStop(_hWaveIn); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveInStop() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveInError(result);
  }
  if (const MMRESULT result = waveInReset(_hWaveIn); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveInReset() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveInError(result);
  }
  if (wasRecording) {
    DeviceTrace(kTraceInfo, "waveInUnprepareHeader() will be performed");
    for (WAVEHDR& header : _inHeaders) {
      if (const MMRESULT result = waveInUnprepareHeader(_hWaveIn, &header, sizeof(header));
          result != MMSYSERR_NOERROR) {
        DeviceTrace(kTraceWarning, "waveInUnprepareHeader() failed (err=%d)",
                    static_cast<int>(result));
        wave::LogWaveInError(result);
      }
    }
  }
  if (const MMRESULT result = waveInClose(_hWaveIn); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveInClose() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveInError(result);
  }
  _hWaveIn = nullptr;
  DeviceTrace(kTraceInfo, "_hWaveIn is now set to NULL");
  ++_recStops;
  _startSettled->WakeAll();  // a start waiting meanwhile was overtaken
  if (waitForHostCall) WaitForHostCall(Direction::kRecording);
  return 0;
}

int32_t AudioDeviceWindowsWave::SetAutoGainControl(bool enable) {
  _agcEnabled = enable;
  return 0;
}

bool AudioDeviceWindowsWave::AutoGainControlEnabled() const {
  return _agcEnabled;
}

int32_t AudioDeviceWindowsWave::StereoPlayoutSupported(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::EnableStereoPlayout(bool enable) {
  _playChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoPlayoutEnabled(bool& enabled) {
  enabled = _playChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecordingSupported(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::EnableStereoRecording(bool enable) {
  _recChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecordingEnabled(bool& enabled) {
  enabled = _recChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutBufferMode(PlayoutBufferType type, uint16_t sizeMs) {
  CritSectionGuard guard(*_stateLock);
  _playoutBufferType = type;
  if (type == PlayoutBufferType::kFixed) _fixedPlayBufDelay = sizeMs;
  return 0;
}

int32_t AudioDeviceWindowsWave::GetPlayoutBufferMode(PlayoutBufferType& type, uint16_t& sizeMs) {
  CritSectionGuard guard(*_stateLock);
  type = _playoutBufferType;
  sizeMs = type == PlayoutBufferType::kAdaptive ? _threshold.playBufDelay : _fixedPlayBufDelay;
  return 0;
}

int32_t AudioDeviceWindowsWave::GetPlayoutDelay(uint16_t& delayMs) {
  CritSectionGuard guard(*_stateLock);
  delayMs = static_cast<uint16_t>(_lastPlayDelay);
  return 0;
}

int32_t AudioDeviceWindowsWave::GetRecordingDelay(uint16_t& delayMs) {
  CritSectionGuard guard(*_stateLock);
  delayMs = static_cast<uint16_t>(_lastRecDelay);
  return 0;
}

int32_t AudioDeviceWindowsWave::SetWaveOutputVolume(uint16_t left, uint16_t right) {
  return WaveOutputVolume(&left, &right, true);
}

int32_t AudioDeviceWindowsWave::GetWaveOutputVolume(uint16_t& left, uint16_t& right) {
  return WaveOutputVolume(&left, &right, false);
}

// The waveform output's own volume, of the open device or else of device 0.
int32_t AudioDeviceWindowsWave::WaveOutputVolume(uint16_t* left, uint16_t* right, bool set) {
  CritSectionGuard guard(*_stateLock);
  HWAVEOUT device = _hWaveOut;
  if (!device) DeviceTrace(kTraceWarning, "no open playout device exists => using default");
  WAVEOUTCAPSW caps = {};
  if (const MMRESULT result =
          waveOutGetDevCapsW(reinterpret_cast<UINT_PTR>(device), &caps, sizeof(caps));
      result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "waveOutGetDevCaps() failed (err=%d)", static_cast<int>(result));
    wave::LogWaveOutError(result);
  }
  if (!(caps.dwSupport & WAVECAPS_VOLUME)) {
    DeviceTrace(kTraceError, "device does not support volume control using the Wave API");
    return -1;
  }
  if (!(caps.dwSupport & WAVECAPS_LRVOLUME)) {
    DeviceTrace(kTraceWarning, "device does not support volume control on both channels");
  }
  DWORD volume = static_cast<DWORD>(*left) | (static_cast<DWORD>(*right) << 16);
  const MMRESULT result =
      set ? waveOutSetVolume(device, volume) : waveOutGetVolume(device, &volume);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceError,
                set ? "waveOutSetVolume() failed (err=%d)" : "waveOutGetVolume() failed (err=%d)",
                static_cast<int>(result));
    wave::LogWaveOutError(result);
    return -1;
  }
  if (!set) {
    *left = static_cast<uint16_t>(volume & 0xFFFF);
    *right = static_cast<uint16_t>(volume >> 16);
  }
  return 0;
}

}  // namespace kro
