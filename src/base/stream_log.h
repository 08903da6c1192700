// Stream-style diagnostics: a message built with << and written when it goes out of scope.
#pragma once

#include <concepts>
#include <string_view>

namespace kro {

// The text of one message, built with << into a fixed buffer: building allocates nothing and
// needs neither locales nor the runtime's streams, and what does not fit is cut.
class LogStream {
 public:
  static constexpr size_t kCapacity = 1024;

  LogStream& operator<<(std::string_view text);
  LogStream& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  LogStream& operator<<(char character) { return *this << std::string_view(&character, 1); }
  LogStream& operator<<(bool value) { return *this << (value ? "true" : "false"); }
  LogStream& operator<<(std::signed_integral auto value) { return Integer(value); }
  LogStream& operator<<(std::unsigned_integral auto value) { return Unsigned(value); }
  LogStream& operator<<(double value);
  LogStream& operator<<(const void* pointer);
  // The text so far, always terminated.
  const char* Text() const { return mText; }

 private:
  LogStream& Integer(long long value);
  LogStream& Unsigned(unsigned long long value);

  char mText[kCapacity] = {};
  size_t mLength = 0;
};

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
  LogStream& Stream() { return mStream; }
  static bool Loggable(LogSeverity severity);
  static int TraceLevelOf(LogSeverity severity);

 private:
  LogStream mStream;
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
  LogStream& Stream() { return mStream; }

 private:
  LogStream mStream;
};

// The file name part of a path: after its last '/' or '\\'.
const char* BaseFileName(const char* path);

// How a fatal report names its source file: the folder that holds it and the file's name without
// its extension, shown joined by a backslash ("base\\event_base") whatever the build machine's
// path.
struct SourceLabel {
  std::string_view folder;  // empty for a bare file name
  std::string_view stem;
};
SourceLabel LabelOfSource(const char* path);

}  // namespace kro

// Nothing is formatted for a severity that does not pass.
#define KRO_TRACE_LOG(severity)                      \
  if (!::kro::TraceLogMessage::Loggable(severity)) { \
  } else                                             \
    ::kro::TraceLogMessage(__FILE__, __LINE__, severity).Stream()

// The report names what failed with the given text, not with the expression, so that its
// wording stays the same when the code's names change.
#define KRO_CHECK(condition, what) \
  if (condition) {                 \
  } else                           \
    ::kro::FatalCheck(__FILE__, __LINE__).Stream() << "Check failed: " what "\n# "
