// Stream-style diagnostics: a message built with << and written when it goes out of scope.
#pragma once

#include <sstream>
#include <string>

namespace kro {

enum class LogSeverity : int {
  kSensitive = 0,
  kVerbose = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
  kNone = 5
};

// Becomes a trace line of module 0 and id 0; only warnings and errors pass the trace filter.
class TraceLogMessage {
 public:
  TraceLogMessage(const char* file, int line, LogSeverity severity);
  TraceLogMessage(const TraceLogMessage&) = delete;
  TraceLogMessage& operator=(const TraceLogMessage&) = delete;
  ~TraceLogMessage();
  std::ostream& Stream() { return mStream; }
  static bool Loggable(LogSeverity severity);
  static int TraceLevelOf(LogSeverity severity);

 private:
  std::ostringstream mStream;
  LogSeverity mSeverity;
};

// Silent in this library: its minimum severity is none, so call sites build nothing.
class BaseLogMessage {
 public:
  static bool Loggable(LogSeverity severity);
};

// Ends the process with a report on the standard error stream.
class FatalCheck {
 public:
  FatalCheck(const char* file, int line);
  FatalCheck(const FatalCheck&) = delete;
  FatalCheck& operator=(const FatalCheck&) = delete;
  [[noreturn]] ~FatalCheck();
  std::ostream& Stream() { return mStream; }

 private:
  std::ostringstream mStream;
};

// The file name part of a path: after its last '/' or '\\'.
const char* BaseFileName(const char* path);

}  // namespace kro

// Nothing is formatted for a severity that does not pass.
#define KRO_TRACE_LOG(severity)                      \
  if (!::kro::TraceLogMessage::Loggable(severity)) { \
  } else                                             \
    ::kro::TraceLogMessage(__FILE__, __LINE__, severity).Stream()

#define KRO_CHECK(condition) \
  if (condition) {           \
  } else                     \
    ::kro::FatalCheck(__FILE__, __LINE__).Stream() << "Check failed: " #condition "\n# "
