// The library log: printf-style lines at four levels, written to the debugger output and handed
// to the host's log callback on the writing thread. Nothing is queued or allocated.
#pragma once

#include <atomic>
#include <cstdarg>

namespace kro {

enum class LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

using LogCallback = void (*)(int level, const char* text);

// A line holds at most this many characters; longer output is cut.
inline constexpr int kLogLineCapacity = 2048;

void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogAt(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogFormatV(LogLevel level, const char* format, va_list args);
// Writes an already finished text; returns nothing, like the others.
void LogText(LogLevel level, const char* text);

void SetLogCallback(LogCallback callback);
LogCallback GetLogCallback();
// Lines below the threshold skip the debugger output (the callback still gets them).
void SetLogThreshold(LogLevel level);

}  // namespace kro
