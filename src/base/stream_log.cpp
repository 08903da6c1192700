/*
 * Messages are assembled in a fixed LogStream buffer, and the string_view overload is the one
 * place that writes to it, so the cut at capacity holds for every inserted type. TraceLogMessage
 * and FatalCheck put the source position in front, let the call site add its text through
 * Stream(), and emit the result from their destructors: the first as a trace line, the second as a
 * report followed by abort.
 */
#include "base/stream_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/trace.h"

namespace kro {

LogStream& LogStream::operator<<(std::string_view text) {
  const size_t room = kCapacity - 1 - mLength;
  // mLength stays at or below 1023, so room cannot wrap. With 1020 characters stored, a text of 10
  // adds 3, and later insertions add nothing.
  const size_t taken = text.size() < room ? text.size() : room;
  std::memcpy(mText + mLength, text.data(), taken);
  mLength += taken;
  mText[mLength] = '\0';
  return *this;
}

LogStream& LogStream::Integer(long long value) {
  if (value >= 0) return Unsigned(static_cast<unsigned long long>(value));
  // Negated in unsigned arithmetic, so the smallest value has its magnitude too.
  return *this << '-' << (0ULL - static_cast<unsigned long long>(value));
}

LogStream& LogStream::Unsigned(unsigned long long value) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615. They are filled from the
  // back, and the do loop still writes one digit for 0.
  char digits[20];
  size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return *this << std::string_view(digits + first, sizeof digits - first);
}

LogStream& LogStream::operator<<(double value) {
  char digits[32];
  const int length = std::snprintf(digits, sizeof digits, "%g", value);
  return *this << std::string_view(digits, static_cast<size_t>(length));
}

LogStream& LogStream::operator<<(const void* pointer) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%p", pointer);
  return *this << std::string_view(digits, static_cast<size_t>(length));
}

const char* BaseFileName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : path;
}

// For "src/base/event_base.cc" the name is "event_base.cc", the rest becomes "src/base", and the
// label is {"base", "event_base"}. Both views point into path, which must outlive the label.
SourceLabel LabelOfSource(const char* path) {
  std::string_view rest(path ? path : "");
  const auto afterLastSeparator = [](std::string_view text) {
    const size_t separator = text.find_last_of("/\\");
    return separator == std::string_view::npos ? text : text.substr(separator + 1);
  };
  const std::string_view name = afterLastSeparator(rest);
  rest.remove_suffix(name.size());
  if (!rest.empty()) rest.remove_suffix(1);
  return {afterLastSeparator(rest), name.substr(0, name.rfind('.'))};
}

int TraceLogMessage::TraceLevelOf(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kSensitive:
    case LogSeverity::kVerbose:
      return kTraceInfo;
    case LogSeverity::kInfo:
      return kTraceTerseInfo;
    case LogSeverity::kWarning:
      return kTraceWarning;
    case LogSeverity::kError:
      return kTraceError;
    default:
      return 0;
  }
}

bool TraceLogMessage::Loggable(LogSeverity severity) {
  // The trace filter passes only the levels below 0x100.
  return (TraceLevelOf(severity) & 0xFF) != 0;
}

TraceLogMessage::TraceLogMessage(const char* file, int line, LogSeverity severity)
    : mSeverity(severity) {
  mStream << "(" << BaseFileName(file) << ":" << line << "): ";
}

TraceLogMessage::~TraceLogMessage() {
  // The text goes through "%s" so that a percent sign in it is not read as a conversion.
  AddTrace(TraceLevelOf(mSeverity), kTraceNoModule, 0, "%s", mStream.Text());
}

bool BaseLogMessage::Loggable(LogSeverity severity) {
  constexpr LogSeverity kMinimum = LogSeverity::kNone;
  // Severities 0 to 4 fail the first test and kNone fails the second, so no declared severity
  // passes.
  return severity >= kMinimum && severity != LogSeverity::kNone;
}

FatalCheck::FatalCheck(const char* file, int line) {
  const SourceLabel source = LabelOfSource(file);
  mStream << "\n\n#\n# Fatal error in ";
  if (!source.folder.empty()) mStream << source.folder << '\\';
  mStream << source.stem << ", line " << line << "\n# ";
}

FatalCheck::~FatalCheck() {
  // Output still buffered is flushed first, because abort need not flush it and the report should
  // come after it.
  std::fflush(stdout);
  std::fflush(stderr);
  mStream << "\n#\n";
  std::fputs(mStream.Text(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kro
