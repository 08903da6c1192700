/*
 * Ties a waveform device to the mixer device behind it and keeps one open mixer handle per side.
 * Enumerate fills a table with one line entry per mixer through the reader; Open finds the mixer
 * of the chosen waveform device and gives up unless that table holds a line for it, so enumeration
 * has to come first. CloseSide clears the entry of the mixer it closes, while Close leaves both
 * tables alone. Speaker and microphone run the same code, told apart by MixerDirection, and
 * handles and tables change only under _mixerLock.
 */
#include "audio_device/wave/mixer_manager.h"

#include <mmddk.h>

#include "audio_device/wave/wave_api.h"
#include "audio_device/wave/wave_log.h"

namespace kro::wave {
namespace {

// The texts of one side, so that the speaker and microphone paths are written once.
struct SideTexts {
  const char* enumerate;
  const char* openDefault;
  const char* openCommunication;
  // Passed to the trace as the format itself with the index as argument, so both sides need
  // exactly one %d here; openDefault and openCommunication go through "%s" instead.
  const char* openIndex;
  const char* openingDefault;
  const char* waveOpenFailed;
  // Takes the device number as %u and then the error as %d, in that order.
  const char* waveOpenIndexFailed;
  const char* getIdFailed;
  const char* mixerIdIs;
  const char* noLine;
  const char* nowOpen;
  const char* close;
  const char* noMixer;
  const char* noMute;
  const char* noLineFound;
};

// The initialisers are positional and must follow the field order of SideTexts: a swapped pair
// still compiles, but would give a format string the wrong arguments.
constexpr SideTexts kSpeakerTexts = {
    "kro::AudioMixerManager::EnumerateSpeakers",
    "AudioMixerManager::OpenSpeaker(kDefaultDevice)",
    "AudioMixerManager::OpenSpeaker(kDefaultCommunicationDevice)",
    "AudioMixerManager::OpenSpeaker(index=%d)",
    "opening default output device",
    "waveOutOpen() failed (err=%d)",
    "waveOutOpen(deviceID=%u) failed (err=%d)",
    "mixerGetID(MIXER_OBJECTF_HWAVEOUT) failed (err=%d)",
    "specified output device <=> mixer ID %u",
    "it is not possible to control the speaker volume for this mixer device",
    "the output mixer device is now open (0x%x)",
    "kro::AudioMixerManager::CloseSpeaker",
    "no avaliable output mixer exists",
    "it is not possible to mute this speaker line",
    "failed to locate any valid speaker line",
};

constexpr SideTexts kMicrophoneTexts = {
    "kro::AudioMixerManager::EnumerateMicrophones",
    "AudioMixerManager::OpenMicrophone(kDefaultDevice)",
    "AudioMixerManager::OpenMicrophone(kDefaultCommunicationDevice)",
    "AudioMixerManager::OpenMicrophone(index=%d)",
    "opening default input device",
    "waveInOpen() failed (err=%d)",
    "waveInOpen(deviceID=%u) failed (err=%d)",
    "mixerGetID(MIXER_OBJECTF_HWAVEIN) failed (err=%d)",
    "specified input device <=> mixer ID %u",
    "it is not possible to control the microphone volume for this mixer device",
    "the input mixer device is now open (0x%x)",
    "kro::AudioMixerManager::CloseMicrophone",
    "no avaliable input mixer exists",
    "it is not possible to mute this microphone line",
    "failed to locate any valid microphone line",
};

const SideTexts& TextsOf(MixerDirection direction) {
  return direction == MixerDirection::kSpeaker ? kSpeakerTexts : kMicrophoneTexts;
}

void LogMixerWaveError(MixerDirection direction, MMRESULT error) {
  // Zeroed so that a failed lookup leaves an empty text to convert.
  wchar_t text[256 - 16] = {};
  if (direction == MixerDirection::kSpeaker) {
    waveOutGetErrorTextW(error, text, static_cast<UINT>(std::size(text)));
  } else {
    waveInGetErrorTextW(error, text, static_cast<UINT>(std::size(text)));
  }
  char utf8[256];
  WideToUtf8(text, utf8, sizeof(utf8));
  DeviceTrace(kTraceInfo, "Error details: %s", utf8);
}

// The format used only to open a device briefly. Speaker: 2 channels, 4 bytes per frame, 192000
// bytes per second; microphone: 1 channel, 2 bytes and 96000.
WAVEFORMATEX MixerProbeFormat(MixerDirection direction) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = direction == MixerDirection::kSpeaker ? 2 : 1;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  // Two bytes per 16-bit sample; the byte rate below is computed from this field, so it has to be
  // set first.
  format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  return format;
}

// Opens the waveform device of one side for a moment; the handle is what mixerGetID maps.
MMRESULT OpenWave(MixerDirection direction, UINT device, const WAVEFORMATEX& format, DWORD flags,
                  HANDLE* out) {
  if (direction == MixerDirection::kSpeaker) {
    // out may be null only together with WAVE_FORMAT_QUERY, which tests the format without opening
    // anything.
    return waveOutOpen(reinterpret_cast<HWAVEOUT*>(out), device, &format, 0, 0, flags);
  }
  return waveInOpen(reinterpret_cast<HWAVEIN*>(out), device, &format, 0, 0, flags);
}

void CloseWave(MixerDirection direction, HANDLE handle) {
  if (direction == MixerDirection::kSpeaker) {
    waveOutClose(static_cast<HWAVEOUT>(handle));
  } else {
    waveInClose(static_cast<HWAVEIN>(handle));
  }
}

// Some systems map no mixer to a handle opened through the wave mapper; the device the mapper
// prefers for the selector still has one, found through its index. Mixer 0 when that fails too.
UINT MixerOfMappedDevice(MixerDirection direction, int32_t selector) {
  const bool speaker = direction == MixerDirection::kSpeaker;
  // Every selector other than the communication one asks for the ordinary preferred device.
  const UINT message = selector == kDefaultCommunicationDevice ? DRVM_MAPPER_CONSOLEVOICECOM_GET
                                                               : DRVM_MAPPER_PREFERRED_GET;
  DWORD device = 0;
  DWORD status = 0;
  const auto first = reinterpret_cast<DWORD_PTR>(&device);
  const auto second = reinterpret_cast<DWORD_PTR>(&status);
  const MMRESULT found = speaker ? OutputApi::Message(WAVE_MAPPER, message, first, second)
                                 : InputApi::Message(WAVE_MAPPER, message, first, second);
  UINT mixerId = 0;
  // device is a device number here, not a handle, hence the WAVEOUT and WAVEIN flags instead of
  // the HWAVEOUT and HWAVEIN ones used for an open device. The order matters too: mixerGetID runs
  // only after the message has filled device.
  if (found != MMSYSERR_NOERROR ||
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform names these objects by number
      mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device)), &mixerId,
                 speaker ? MIXER_OBJECTF_WAVEOUT : MIXER_OBJECTF_WAVEIN) != MMSYSERR_NOERROR) {
    return 0;
  }
  return mixerId;
}

// The mixer that belongs to the waveform device chosen by index or default selector.
uint32_t MixerOfWaveDevice(MixerDirection direction, bool byIndex, int32_t which) {
  const SideTexts& texts = TextsOf(direction);
  const WAVEFORMATEX format = MixerProbeFormat(direction);
  HANDLE wave = nullptr;
  MMRESULT result = MMSYSERR_NOERROR;
  // Goes false for a selector that names no default device. Nothing is opened then, wave stays
  // null, and the function ends with mixer 0 without an open-failed warning.
  bool tried = true;
  if (byIndex) {
    result = OpenWave(direction, static_cast<UINT>(which), format, CALLBACK_NULL, &wave);
    if (result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, texts.waveOpenIndexFailed, static_cast<unsigned>(which),
                  static_cast<int>(result));
      LogMixerWaveError(direction, result);
    }
  } else if (which == kDefaultCommunicationDevice) {
    constexpr DWORD kCommunication = WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE;
    // The query decides between the communication device and the plain default. If the query
    // passes but the open after it fails, the default is not tried.
    if (OpenWave(direction, WAVE_MAPPER, format, WAVE_FORMAT_QUERY | kCommunication, nullptr) ==
        MMSYSERR_NOERROR) {
      result = OpenWave(direction, WAVE_MAPPER, format, CALLBACK_NULL | kCommunication, &wave);
      DeviceTrace(kTraceInfo, "opening default communication device");
    } else {
      result = OpenWave(direction, WAVE_MAPPER, format, CALLBACK_NULL, &wave);
      DeviceTrace(kTraceInfo,
                  "unable to open default communication device => using default instead");
    }
  } else if (which == kDefaultDevice) {
    result = OpenWave(direction, WAVE_MAPPER, format, CALLBACK_NULL, &wave);
    DeviceTrace(kTraceInfo, "%s", texts.openingDefault);
  } else {
    tried = false;
  }
  // An open by index has already been reported above, with its device number.
  if (tried && !byIndex && result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, texts.waveOpenFailed, static_cast<int>(result));
    LogMixerWaveError(direction, result);
  }
  // From here on a non-null wave means a successful open, which the mixerGetID call, the fallback
  // and the final close all rely on.
  if (result != MMSYSERR_NOERROR) wave = nullptr;

  UINT mixerId = 0;
  const DWORD objectFlag =
      direction == MixerDirection::kSpeaker ? MIXER_OBJECTF_HWAVEOUT : MIXER_OBJECTF_HWAVEIN;
  const MMRESULT idResult =
      wave ? mixerGetID(reinterpret_cast<HMIXEROBJ>(wave), &mixerId, objectFlag)
           : MMSYSERR_INVALHANDLE;
  if (idResult != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, texts.getIdFailed, static_cast<int>(idResult));
    // Only a handle opened through the mapper gets the second lookup. A failed open, or a device
    // opened by index that maps to no mixer, yields mixer 0.
    mixerId = wave && !byIndex ? MixerOfMappedDevice(direction, which) : 0;
  }
  DeviceTrace(kTraceInfo, texts.mixerIdIs, mixerId);
  // Closed last, because mixerGetID needs the handle to be open.
  if (wave) CloseWave(direction, wave);
  return mixerId;
}

}  // namespace

void WideToUtf8(const wchar_t* text, char* out, int capacity) {
  // A null text thus gives an empty string; out needs room for at least this one byte.
  out[0] = '\0';
  if (!text) return;
  // Length -1 converts up to and including the terminator, so capacity has to cover that byte as
  // well. A text that doesn't fit makes the call return 0, possibly after writing an unterminated
  // part, which the reset discards.
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr) == 0) {
    out[0] = '\0';
  }
}

AudioMixerManager::AudioMixerManager() : AudioMixerManager(SystemMixerReader()) {}

AudioMixerManager::AudioMixerManager(MixerReader& reader)
    : _mixerLock(CreateCriticalSection()), _reader(reader) {
  AddTrace(kTraceMemory, kTraceAudioDevice, _mixerTraceId, "%s constructed",
           "kro::AudioMixerManager::AudioMixerManager");
}

AudioMixerManager::~AudioMixerManager() {
  AddTrace(kTraceMemory, kTraceAudioDevice, _mixerTraceId, "%s destructed",
           "kro::AudioMixerManager::~AudioMixerManager");
  // Close takes _mixerLock, which still exists here because members are destroyed after the
  // destructor body.
  Close();
}

int32_t AudioMixerManager::EnumerateSpeakers() {
  return Enumerate(MixerDirection::kSpeaker);
}
int32_t AudioMixerManager::EnumerateMicrophones() {
  return Enumerate(MixerDirection::kMicrophone);
}

int32_t AudioMixerManager::Enumerate(MixerDirection direction) {
  const SideTexts& texts = TextsOf(direction);
  DeviceTrace(kTraceInfo, "%s", texts.enumerate);
  const uint32_t count = _reader.MixerCount();
  // Each mixer identifier is an index into lines, which has 40 slots. With 41 mixers this returns
  // before the table is touched, so earlier entries stay.
  if (count > kMaxMixers) return -1;
  DeviceTrace(kTraceInfo, "#mixer devices: %u", count);
  CritSectionGuard guard(*_mixerLock);
  Side& side = SideOf(direction);
  bool found = false;
  // Runs over every slot rather than just count, to drop entries of mixers that are gone: with 2
  // mixers, slots 0 and 1 are searched and 2 to 39 end up cleared. An open handle and its mixerId
  // are not affected.
  for (uint32_t id = 0; id < kMaxMixers; ++id) {
    side.lines[id] = MixerLineEntry{};
    if (id >= count) continue;
    if (direction == MixerDirection::kSpeaker) {
      FindSpeakerLine(_reader, id, &side.lines[id]);
    } else {
      FindMicrophoneLine(_reader, id, &side.lines[id]);
    }
    found = found || side.lines[id].lineFound;
  }
  // One usable line on one mixer is enough for success.
  if (!found) {
    DeviceTrace(kTraceWarning, "%s", texts.noLineFound);
    return -1;
  }
  return 0;
}

int32_t AudioMixerManager::OpenSpeaker(DefaultDeviceSelector selector) {
  // Selector and index travel in the same int32_t, so the flag is what tells Open how to read the
  // number.
  return Open(MixerDirection::kSpeaker, false, selector);
}
int32_t AudioMixerManager::OpenSpeaker(uint16_t index) {
  return Open(MixerDirection::kSpeaker, true, index);
}
int32_t AudioMixerManager::OpenMicrophone(DefaultDeviceSelector selector) {
  return Open(MixerDirection::kMicrophone, false, selector);
}
int32_t AudioMixerManager::OpenMicrophone(uint16_t index) {
  return Open(MixerDirection::kMicrophone, true, index);
}

int32_t AudioMixerManager::Open(MixerDirection direction, bool byIndex, int32_t which) {
  const SideTexts& texts = TextsOf(direction);
  if (byIndex) {
    DeviceTrace(kTraceInfo, texts.openIndex, which);
  } else if (which == kDefaultDevice) {
    DeviceTrace(kTraceInfo, "%s", texts.openDefault);
  } else if (which == kDefaultCommunicationDevice) {
    DeviceTrace(kTraceInfo, "%s", texts.openCommunication);
  }
  CritSectionGuard guard(*_mixerLock);
  Side& side = SideOf(direction);
  // Closes the previous mixer before the lookup, so a failed open leaves the side closed instead
  // of still on the old device.
  side.mixer.Reset();
  const uint32_t mixerId = MixerOfWaveDevice(direction, byIndex, which);
  // The range test must come first, as it guards the table index. An entry without a line means
  // the mixer was never enumerated, has no suitable line, or was cleared by CloseSide.
  if (mixerId >= kMaxMixers || !side.lines[mixerId].lineFound) {
    DeviceTrace(kTraceWarning, "%s", texts.noLine);
    return -1;
  }
  HMIXER mixer = nullptr;
  const MMRESULT result = mixerOpen(&mixer, mixerId, 0, 0, MIXER_OBJECTF_MIXER);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, "mixerOpen() failed (err=%d)", static_cast<int>(result));
    mixer = nullptr;
  }
  side.mixer.Reset(mixer);
  side.mixerId = mixerId;
  if (mixer) {
    // Only the low 32 bits of the handle are traced, to match the %x in the text.
    DeviceTrace(kTraceInfo, texts.nowOpen,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(mixer)));
  }
  return 0;
}

int32_t AudioMixerManager::CloseSpeaker() {
  return CloseSide(MixerDirection::kSpeaker);
}
int32_t AudioMixerManager::CloseMicrophone() {
  return CloseSide(MixerDirection::kMicrophone);
}

int32_t AudioMixerManager::CloseSide(MixerDirection direction) {
  DeviceTrace(kTraceInfo, "%s", TextsOf(direction).close);
  CritSectionGuard guard(*_mixerLock);
  Side& side = SideOf(direction);
  // mixerId has a meaning only while a mixer is open, so this check protects the entry cleared
  // next. Closing a side twice returns -1 the second time.
  if (!side.mixer) return -1;
  side.lines[side.mixerId] = MixerLineEntry{};
  side.mixer.Reset();
  return 0;
}

// Succeeds whether or not anything is open. Since the lines stay, a side can be opened again
// without a new enumeration, unlike after CloseSide.
int32_t AudioMixerManager::Close() {
  DeviceTrace(kTraceInfo, "%s", "kro::AudioMixerManager::Close");
  CritSectionGuard guard(*_mixerLock);
  _speaker.mixer.Reset();
  _microphone.mixer.Reset();
  return 0;
}

bool AudioMixerManager::SpeakerIsInitialized() const {
  AddTrace(kTraceMemory, kTraceAudioDevice, _mixerTraceId, "%s",
           "kro::AudioMixerManager::SpeakerIsInitialized");
  CritSectionGuard guard(*_mixerLock);
  return _speaker.mixer.Valid();
}

bool AudioMixerManager::MicrophoneIsInitialized() const {
  AddTrace(kTraceMemory, kTraceAudioDevice, _mixerTraceId, "%s",
           "kro::AudioMixerManager::MicrophoneIsInitialized");
  CritSectionGuard guard(*_mixerLock);
  return _microphone.mixer.Valid();
}

// An identifier of 40 or more gives the entry of mixer 0 instead of reading past the table. The
// reference points into the table, so a later Enumerate or CloseSide changes what the caller sees.
const MixerLineEntry& AudioMixerManager::LineOf(MixerDirection direction, uint32_t mixerId) const {
  const Side& side = direction == MixerDirection::kSpeaker ? _speaker : _microphone;
  return side.lines[mixerId < kMaxMixers ? mixerId : 0];
}

}  // namespace kro::wave
