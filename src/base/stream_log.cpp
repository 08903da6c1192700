#include "base/stream_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/trace.h"

namespace kro {

const char* BaseFileName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : path;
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
  AddTrace(TraceLevelOf(mSeverity), kTraceNoModule, 0, "%s", mStream.str().c_str());
}

bool BaseLogMessage::Loggable(LogSeverity severity) {
  constexpr LogSeverity kMinimum = LogSeverity::kNone;
  return severity >= kMinimum && severity != LogSeverity::kNone;
}

FatalCheck::FatalCheck(const char* file, int line) {
  mStream << "\n\n#\n# Fatal error in " << file << ", line " << line << "\n# ";
}

FatalCheck::~FatalCheck() {
  std::fflush(stdout);
  std::fflush(stderr);
  mStream << "\n#\n";
  std::fputs(mStream.str().c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kro
