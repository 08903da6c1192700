// Trace lines of the device code: filtered by level, formatted with a fixed-width prefix (level,
// UTC time and delta, module and id, thread) and handed to the one installed receiver.
#pragma once

#include <cstdint>

#include "base/log.h"

namespace kro {

enum TraceLevel : int {
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceTerseInfo = 0x2000,
  kTraceAll = 0xFFFF,
};

enum TraceModule : int {
  kTraceNoModule = 0,
  kTraceUtility = 3,
  kTraceAudioDevice = 18,
};

inline constexpr int kTraceNoId = -1;
// Lines are at most this long, terminator included.
inline constexpr int kTraceLineCapacity = 1024;

// The receiver of finished lines. Lines reach it one at a time; it must not write trace lines.
class TraceCallback {
 public:
  virtual void OnTrace(int level, const char* line, int length) = 0;
  virtual ~TraceCallback() = default;
};

void AddTrace(int level, int module, int id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Makes the trace core on first use and takes one reference, which ReleaseTraceCore gives back;
// the core goes with the last reference.
void AcquireTraceCore();
void ReleaseTraceCore();
// 0, or -1 when no core exists.
int InstallTraceCallback(TraceCallback* receiver);

// The library log's level for a trace line that its receiver writes there: errors and warnings
// keep theirs, critical lines arrive as info, everything else as debug. Of several level bits the
// first of error, warning and critical decides.
LogLevel LogLevelOfTrace(int level);

// The formatting on plain values, for tests: writes the line into out (kTraceLineCapacity bytes)
// and answers its length without the terminator.
struct TraceStamp {
  unsigned hour, minute, second, millisecond, delta;
};
int FormatTraceLine(char* out, int level, int module, int id, const TraceStamp& stamp,
                    unsigned threadId, const char* message);
// The shown delta between two tick readings.
unsigned TraceDelta(uint32_t previous, uint32_t now);

}  // namespace kro
