#include "audio_device/wave/wave_log.h"

#include <cstdio>

#include "audio_device/wave/mixer_manager.h"

namespace kro::wave {
namespace {

constexpr const char* kRule = "===============================================================";

void LogErrorText(const wchar_t* text) {
  char utf8[256];
  WideToUtf8(text, utf8, sizeof(utf8));
  DeviceTrace(kTraceInfo, "Error details: %s", utf8);
}

struct Caps {
  WORD mid, pid;
  MMVERSION driverVersion;
  const wchar_t* name;
  DWORD formats;
  WORD channels;
};

void LogCaps(unsigned device, const Caps& caps) {
  char name[256];
  WideToUtf8(caps.name, name, sizeof(name));
  DeviceTrace(kTraceInfo, "%s", kRule);
  DeviceTrace(kTraceInfo, "Device ID %u:", device);
  DeviceTrace(kTraceInfo, "manufacturer ID      : %u", caps.mid);
  DeviceTrace(kTraceInfo, "product ID           : %u", caps.pid);
  DeviceTrace(kTraceInfo, "version of driver    : %u.%u", (caps.driverVersion >> 8) & 0xFF,
              caps.driverVersion & 0xFF);
  DeviceTrace(kTraceInfo, "product name         : %s", name);
  DeviceTrace(kTraceInfo, "dwFormats            : 0x%x", static_cast<unsigned>(caps.formats));
  if (caps.formats & WAVE_FORMAT_48S16) {
    DeviceTrace(kTraceInfo, "  48kHz,stereo,16bit : SUPPORTED");
  } else {
    DeviceTrace(kTraceWarning, " 48kHz,stereo,16bit  : *NOT* SUPPORTED");
  }
  if (caps.formats & WAVE_FORMAT_48M16) {
    DeviceTrace(kTraceInfo, "  48kHz,mono,16bit   : SUPPORTED");
  } else {
    DeviceTrace(kTraceWarning, " 48kHz,mono,16bit    : *NOT* SUPPORTED");
  }
  DeviceTrace(kTraceInfo, "wChannels            : %u", caps.channels);
}

void LogSupportFlags(DWORD support) {
  struct Flag {
    DWORD bit;
    const char* text;
  };
  static constexpr Flag kFlags[] = {
      {WAVECAPS_PITCH, "(PITCH)"},   {WAVECAPS_PLAYBACKRATE, "(PLAYBACKRATE)"},
      {WAVECAPS_VOLUME, "(VOLUME)"}, {WAVECAPS_LRVOLUME, "(LRVOLUME)"},
      {WAVECAPS_SYNC, "(SYNC)"},     {WAVECAPS_SAMPLEACCURATE, "(SAMPLEACCURATE)"},
  };
  char line[160];
  int length =
      snprintf(line, sizeof(line), "support flags        : 0x%x ", static_cast<unsigned>(support));
  for (const Flag& flag : kFlags) {
    if ((support & flag.bit) && length < static_cast<int>(sizeof(line))) {
      length += snprintf(line + length, sizeof(line) - length, "%s", flag.text);
    }
  }
  DeviceTrace(kTraceInfo, "%s", line);
}

}  // namespace

void LogWaveOutError(MMRESULT error) {
  wchar_t text[MAXERRORLENGTH] = {};
  waveOutGetErrorTextW(error, text, MAXERRORLENGTH);
  LogErrorText(text);
}

void LogWaveInError(MMRESULT error) {
  wchar_t text[MAXERRORLENGTH] = {};
  waveInGetErrorTextW(error, text, MAXERRORLENGTH);
  LogErrorText(text);
}

void LogOutputCaps() {
  const UINT count = waveOutGetNumDevs();
  DeviceTrace(kTraceInfo, "%s", kRule);
  DeviceTrace(kTraceInfo, "#output devices: %u", count);
  for (UINT device = 0; device < count; ++device) {
    WAVEOUTCAPSW caps = {};
    const MMRESULT result = waveOutGetDevCapsW(device, &caps, sizeof(caps));
    if (result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveOutGetDevCaps() failed (err=%d)", static_cast<int>(result));
      continue;
    }
    LogCaps(device, {caps.wMid, caps.wPid, caps.vDriverVersion, caps.szPname, caps.dwFormats,
                     caps.wChannels});
    LogSupportFlags(caps.dwSupport);
  }
}

void LogInputCaps() {
  const UINT count = waveInGetNumDevs();
  DeviceTrace(kTraceInfo, "%s", kRule);
  DeviceTrace(kTraceInfo, "#input devices: %u", count);
  for (UINT device = 0; device < count; ++device) {
    WAVEINCAPSW caps = {};
    const MMRESULT result = waveInGetDevCapsW(device, &caps, sizeof(caps));
    if (result != MMSYSERR_NOERROR) {
      DeviceTrace(kTraceWarning, "waveInGetDevCaps() failed (err=%d)", static_cast<int>(result));
      continue;
    }
    LogCaps(device, {caps.wMid, caps.wPid, caps.vDriverVersion, caps.szPname, caps.dwFormats,
                     caps.wChannels});
  }
}

}  // namespace kro::wave
