// Diagnostics shared by the waveform device's files.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

#include "base/trace.h"

namespace kro::wave {

template <typename... Args>
void DeviceTrace(int level, const char* format, Args... args) {
  // NOLINTNEXTLINE(clang-diagnostic-format-security): callers pass literal formats
  AddTrace(level, kTraceAudioDevice, 0, format, args...);
}

template <typename... Args>
void UtilityTrace(int level, int id, const char* format, Args... args) {
  // NOLINTNEXTLINE(clang-diagnostic-format-security): callers pass literal formats
  AddTrace(level, kTraceUtility, id, format, args...);
}

inline int64_t PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// "Error details: " and the system's text for a waveform error code.
void LogWaveOutError(MMRESULT error);
void LogWaveInError(MMRESULT error);

// The capabilities of every device of one direction, before it is opened.
void LogOutputCaps();
void LogInputCaps();

}  // namespace kro::wave
