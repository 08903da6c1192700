/*
 * Names, opens and traces waveform devices, with one template for both directions: OutputApi or
 * InputApi supplies the system calls and the trace texts. WaveDeviceName works on a device number,
 * OpenWaveDevice produces a handle, and LogOpenedDevice describes such a handle. The template
 * bodies are visible only here, so other files can link just the instantiations at the end.
 */
#include "audio_device/wave/wave_api.h"

#include <mmddk.h>
#include <objbase.h>

#include <cstring>
#include <memory>

#include "audio_device/audio_device_generic.h"
#include "audio_device/wave/mixer_manager.h"

namespace kro::wave {
namespace {

// Pairs with the CoTaskMemAlloc in WaveDeviceName; plain delete would be the wrong deallocator for
// that buffer.
struct TaskMemFree {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// out must hold kDeviceTextCapacity bytes. step only labels the trace, to show which conversion
// failed.
void ToUtf8Field(const wchar_t* text, char* out, int step) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, kDeviceTextCapacity, nullptr, nullptr) == 0) {
    DeviceTrace(kTraceError, "WideCharToMultiByte(CP_UTF8) failed with error code %d - %d",
                static_cast<int>(GetLastError()), step);
  }
  // A text that is too long can fill the buffer without a terminator. Ending it here keeps the
  // part that was written, whereas WideToUtf8 empties its output.
  out[kDeviceTextCapacity - 1] = '\0';
}

}  // namespace

// For 2 channels this gives 4 bytes per frame and 192000 bytes per second.
WAVEFORMATEX PcmFormat(int channels) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(channels * 2);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  return format;
}

// Returns -1 for a device that doesn't exist or whose capabilities can't be read. Past that point,
// trouble with the id only makes the product name stand in for it, and the result is 0. Either
// buffer may be null to skip that text.
template <typename Api>
int32_t WaveDeviceName(uint16_t index, char* name, char* id) {
  const UINT count = Api::Count();
  if (index == 0xFFFF) index = 0;
  // The zero test comes first because count - 1 is unsigned and would wrap to a huge limit. With 2
  // devices, indexes 0 and 1 pass.
  if (count == 0 || index > count - 1) return -1;
  if (name) std::memset(name, 0, kDeviceTextCapacity);
  if (id) std::memset(id, 0, kDeviceTextCapacity);
  typename Api::Caps caps = {};
  if (const MMRESULT result = Api::CapsOf(index, &caps); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, Api::kCapsFailedW, static_cast<int>(result));
    return -1;
  }
  if (name) ToUtf8Field(caps.szPname, name, 1);
  if (!id) return 0;

  ULONG size = 0;
  MMRESULT result =
      Api::Message(index, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceInfo, Api::kIdSizeFailed, static_cast<int>(result));
    Api::LogError(result);
    ToUtf8Field(caps.szPname, id, 2);
    return 0;
  }
  // size is in bytes. The extra wide character, zeroed below with the rest, guarantees a
  // terminator whatever the driver writes within size.
  std::unique_ptr<wchar_t, TaskMemFree> instanceId(
      static_cast<wchar_t*>(CoTaskMemAlloc(size + sizeof(wchar_t))));
  if (!instanceId) {
    ToUtf8Field(caps.szPname, id, 3);
    return 0;
  }
  std::memset(instanceId.get(), 0, size + sizeof(wchar_t));
  result = Api::Message(index, DRV_QUERYFUNCTIONINSTANCEID,
                        reinterpret_cast<DWORD_PTR>(instanceId.get()), size);
  if (result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceInfo, Api::kIdFailed, static_cast<int>(result));
    Api::LogError(result);
    ToUtf8Field(caps.szPname, id, 3);
  } else {
    ToUtf8Field(instanceId.get(), id, 4);
  }
  return 0;
}

template <typename Api>
MMRESULT OpenWaveDevice(bool byIndex, uint16_t index, int32_t selector, const WAVEFORMATEX& format,
                        typename Api::Handle* out) {
  if (byIndex) {
    // The query opens nothing, so an unsupported format returns its error with out untouched.
    MMRESULT result = Api::Open(nullptr, index, &format, WAVE_FORMAT_QUERY);
    if (result != MMSYSERR_NOERROR) return result;
    result = Api::Open(out, index, &format, CALLBACK_NULL);
    DeviceTrace(kTraceInfo, Api::kOpeningIndex, static_cast<unsigned>(index));
    return result;
  }
  if (selector == kDefaultCommunicationDevice) {
    constexpr DWORD kCommunication = WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE;
    // A failed query falls back to the default device; a failed open after a good query is
    // returned as it is.
    if (Api::Open(nullptr, WAVE_MAPPER, &format, WAVE_FORMAT_QUERY | kCommunication) ==
        MMSYSERR_NOERROR) {
      DeviceTrace(kTraceInfo, "opening default communication device");
      return Api::Open(out, WAVE_MAPPER, &format, CALLBACK_NULL | kCommunication);
    }
    DeviceTrace(kTraceInfo, "unable to open default communication device => using default instead");
    return Api::Open(out, WAVE_MAPPER, &format, CALLBACK_NULL);
  }
  if (selector == kDefaultDevice) {
    MMRESULT result = Api::Open(nullptr, WAVE_MAPPER, &format, WAVE_FORMAT_QUERY);
    if (result != MMSYSERR_NOERROR) return result;
    result = Api::Open(out, WAVE_MAPPER, &format, CALLBACK_NULL);
    DeviceTrace(kTraceInfo, "%s", Api::kOpeningDefault);
    return result;
  }
  return MMSYSERR_ERROR;
}

template <typename Api>
void LogOpenedDevice(typename Api::Handle device) {
  typename Api::Caps caps = {};
  // The capability call accepts an open handle in place of a device number, hence the cast. If it
  // fails, the zeroed caps make the name below empty.
  if (const MMRESULT result = Api::CapsOf(reinterpret_cast<UINT_PTR>(device), &caps);
      result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, Api::kCapsFailed, static_cast<int>(result));
    Api::LogError(result);
  }
  UINT id = 0;
  if (const MMRESULT result = Api::IdOf(device, &id); result != MMSYSERR_NOERROR) {
    DeviceTrace(kTraceWarning, Api::kGetIdFailed, static_cast<int>(result));
  }
  char name[256];
  WideToUtf8(caps.szPname, name, sizeof(name));
  DeviceTrace(kTraceInfo, "utilized device ID : %u", id);
  DeviceTrace(kTraceInfo, "product name       : %s", name);
}

// A further Api type needs its own lines here, or its callers in other files won't link.
template int32_t WaveDeviceName<OutputApi>(uint16_t, char*, char*);
template int32_t WaveDeviceName<InputApi>(uint16_t, char*, char*);
template MMRESULT OpenWaveDevice<OutputApi>(bool, uint16_t, int32_t, const WAVEFORMATEX&,
                                            HWAVEOUT*);
template MMRESULT OpenWaveDevice<InputApi>(bool, uint16_t, int32_t, const WAVEFORMATEX&, HWAVEIN*);
template void LogOpenedDevice<OutputApi>(HWAVEOUT);
template void LogOpenedDevice<InputApi>(HWAVEIN);

}  // namespace kro::wave
