// The waveform output and input functions behind one shape, so that the paths both directions
// share (names, opening, closing) are written once.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "audio_device/wave/wave_log.h"

namespace kro::wave {

struct OutputApi {
  using Handle = HWAVEOUT;
  using Caps = WAVEOUTCAPSW;
  static UINT Count() { return waveOutGetNumDevs(); }
  static MMRESULT Open(Handle* out, UINT device, const WAVEFORMATEX* format, DWORD flags) {
    return waveOutOpen(out, device, format, 0, 0, flags);
  }
  static MMRESULT Close(Handle device) { return waveOutClose(device); }
  static MMRESULT CapsOf(UINT_PTR device, Caps* caps) {
    return waveOutGetDevCapsW(device, caps, sizeof(*caps));
  }
  static MMRESULT IdOf(Handle device, UINT* id) { return waveOutGetID(device, id); }
  static MMRESULT Message(UINT device, UINT message, DWORD_PTR first, DWORD_PTR second) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform names these objects by number
    return waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(device)), message, first,
                          second);
  }
  static void LogError(MMRESULT error) { LogWaveOutError(error); }
  static void LogCaps() { LogOutputCaps(); }
  static constexpr const char* kCapsFailedW = "waveOutGetDevCapsW() failed (err=%d)";
  static constexpr const char* kCapsFailed = "waveOutGetDevCaps() failed (err=%d)";
  static constexpr const char* kIdSizeFailed =
      "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)";
  static constexpr const char* kIdFailed =
      "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)";
  static constexpr const char* kCountTrace =
      "number of availiable waveform-audio output devices is %u";
  static constexpr const char* kOpeningIndex =
      "opening output device corresponding to device ID %u";
  static constexpr const char* kOpeningDefault = "opening default output device";
  static constexpr const char* kOpenFailed = "waveOutOpen() failed (err=%d)";
  static constexpr const char* kCloseFailed = "waveOutClose() failed (err=%d)";
  static constexpr const char* kGetIdFailed = "waveOutGetID() failed (err=%d)";
};

struct InputApi {
  using Handle = HWAVEIN;
  using Caps = WAVEINCAPSW;
  static UINT Count() { return waveInGetNumDevs(); }
  static MMRESULT Open(Handle* out, UINT device, const WAVEFORMATEX* format, DWORD flags) {
    return waveInOpen(out, device, format, 0, 0, flags);
  }
  static MMRESULT Close(Handle device) { return waveInClose(device); }
  static MMRESULT CapsOf(UINT_PTR device, Caps* caps) {
    return waveInGetDevCapsW(device, caps, sizeof(*caps));
  }
  static MMRESULT IdOf(Handle device, UINT* id) { return waveInGetID(device, id); }
  static MMRESULT Message(UINT device, UINT message, DWORD_PTR first, DWORD_PTR second) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform names these objects by number
    return waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(device)), message, first,
                         second);
  }
  static void LogError(MMRESULT error) { LogWaveInError(error); }
  static void LogCaps() { LogInputCaps(); }
  static constexpr const char* kCapsFailedW = "waveInGetDevCapsW() failed (err=%d)";
  static constexpr const char* kCapsFailed = "waveInGetDevCaps() failed (err=%d)";
  static constexpr const char* kIdSizeFailed =
      "waveInMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)";
  static constexpr const char* kIdFailed =
      "waveInMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)";
  static constexpr const char* kCountTrace =
      "number of availiable waveform-audio input devices is %u";
  static constexpr const char* kOpeningIndex = "opening input device corresponding to device ID %u";
  static constexpr const char* kOpeningDefault = "opening default input device";
  static constexpr const char* kOpenFailed = "waveInOpen() failed (err=%d)";
  static constexpr const char* kCloseFailed = "waveInClose() failed (err=%d)";
  static constexpr const char* kGetIdFailed = "waveInGetID() failed (err=%d)";
};

// The fixed opening format: 16-bit PCM at 48 kHz.
WAVEFORMATEX PcmFormat(int channels);

// Name and id of the device at index (0xFFFF counts as 0); id is the driver's function instance
// id, or the product name when the driver has none.
template <typename Api>
int32_t WaveDeviceName(uint16_t index, char* name, char* id);

// Opens the device chosen by index or default selector; MMSYSERR_ERROR for a selector that
// names no device.
template <typename Api>
MMRESULT OpenWaveDevice(bool byIndex, uint16_t index, int32_t selector, const WAVEFORMATEX& format,
                        typename Api::Handle* out);

// Traces the device id and product name of an opened device.
template <typename Api>
void LogOpenedDevice(typename Api::Handle device);

}  // namespace kro::wave
