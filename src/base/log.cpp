#include "base/log.h"

#include <windows.h>

#include <cstdio>

namespace kro {
namespace {

std::atomic<LogCallback> gCallback{nullptr};
std::atomic<int> gThreshold{static_cast<int>(LogLevel::kDebug)};

void Deliver(LogLevel level, const char* text) {
  if (static_cast<int>(level) >= gThreshold.load(std::memory_order_relaxed)) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
  }
  if (const LogCallback callback = gCallback.load(std::memory_order_acquire)) {
    callback(static_cast<int>(level), text);
  }
}

}  // namespace

void LogFormatV(LogLevel level, const char* format, va_list args) {
  char line[kLogLineCapacity] = {};
  if (format) std::vsnprintf(line, sizeof line, format, args);
  Deliver(level, line);
}

void LogText(LogLevel level, const char* text) {
  Deliver(level, text ? text : "");
}

void LogAt(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatV(level, format, args);
  va_end(args);
}

#define KRO_DEFINE_LOG_WRITER(name, level) \
  void name(const char* format, ...) {     \
    va_list args;                          \
    va_start(args, format);                \
    LogFormatV(level, format, args);       \
    va_end(args);                          \
  }
KRO_DEFINE_LOG_WRITER(LogDebug, LogLevel::kDebug)
KRO_DEFINE_LOG_WRITER(LogInfo, LogLevel::kInfo)
KRO_DEFINE_LOG_WRITER(LogWarning, LogLevel::kWarning)
KRO_DEFINE_LOG_WRITER(LogError, LogLevel::kError)
#undef KRO_DEFINE_LOG_WRITER

void SetLogCallback(LogCallback callback) {
  gCallback.store(callback, std::memory_order_release);
}
LogCallback GetLogCallback() {
  return gCallback.load(std::memory_order_acquire);
}
void SetLogThreshold(LogLevel level) {
  gThreshold.store(static_cast<int>(level));
}

}  // namespace kro
