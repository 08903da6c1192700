/*
 * A trace line passes the level filter, is formatted in buffers on the caller's stack, and reaches
 * the receiver under the core's lock. The core is a heap object found through gCore and counted by
 * gCoreReferences. That count includes the long-term owners as well as calls in progress: AddTrace
 * and InstallTraceCallback take a reference for their duration, so a release by an owner meanwhile
 * leaves the deletion to the last one out. Without an acquired core, lines are dropped.
 */
#include "base/trace.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/lock.h"

namespace kro {
namespace {

// Levels from 0x100 up never pass.
constexpr int kTraceFilter = 0xFF;
constexpr int kLevelTextWidth = 12;
constexpr int kModuleFieldWidth = 25;
// Leaves room for the terminator and one spare byte, so a line has at most 1022 characters.
constexpr int kMaxLineCharacters = kTraceLineCapacity - 2;

// Each text must be exactly kLevelTextWidth characters, since that many are copied without looking
// at its length. Combined bits such as 0x0006 match no case, and such a line starts with its time.
const char* LevelText(int level) {
  switch (level) {
    case kTraceStateInfo:
      return "STATEINFO ; ";
    case kTraceWarning:
      return "WARNING   ; ";
    case kTraceError:
      return "ERROR     ; ";
    case kTraceCritical:
      return "CRITICAL  ; ";
    case kTraceApiCall:
      return "APICALL   ; ";
    case kTraceModuleCall:
      return "MODULECALL; ";
    case kTraceMemory:
      return "MEMORY    ; ";
    case kTraceTimer:
      return "TIMER     ; ";
    case kTraceStream:
      return "STREAM    ; ";
    case kTraceDebug:
      return "DEBUG     ; ";
    case kTraceInfo:
      return "DEBUGINFO ; ";
    case kTraceTerseInfo:
      return "            ";
    default:
      return nullptr;
  }
}

// Names may have at most 12 characters: with the colon and the 12-character id field they fill
// kModuleFieldWidth, 12 + 1 + 12 = 25, which keeps the columns aligned with lines that have no
// module.
const char* ModuleName(int module) {
  switch (module) {
    case 1:
      return "VOICE";
    case 2:
      return "VIDEO";
    case 3:
      return "UTILITY";
    case 4:
      return "RTP/RTCP";
    case 5:
      return "TRANSPORT";
    case 6:
      return "SRTP";
    case 7:
      return "AUDIO CODING";
    case 8:
      return "AUDIO MIX/S";
    case 9:
      return "AUDIO MIX/C";
    case 10:
      return "FILE";
    case 11:
      return "AUDIO PROC";
    case 16:
      return "VIDEO CODING";
    case 17:
      return "VIDEO MIX";
    case 18:
      return "AUDIO DEVICE";
    case 20:
      return "VIDEO RENDER";
    case 21:
      return "VIDEO CAPTUR";
    case 23:
      return "BWE RBE";
    default:
      return nullptr;
  }
}

// Writes exactly width characters of a printf result (cut when wider) at out.
template <typename... Args>
int FixedField(char* out, int width, const char* format, Args... args) {
  // Formatting goes to a side buffer because snprintf would put a terminator into the line. Thread
  // 42 with "%10u; " becomes eight spaces, "42; ", and no terminator.
  char field[64];
  std::snprintf(field, sizeof field, format, args...);
  std::memset(out, ' ', static_cast<size_t>(width));
  const size_t length = std::strlen(field);
  std::memcpy(out, field, length < static_cast<size_t>(width) ? length : width);
  return width;
}

class TraceCore {
 public:
  TraceCore() { InitializeCriticalSection(&mLock); }
  ~TraceCore() { DeleteCriticalSection(&mLock); }

  // Takes the lock that Deliver holds during the callback, so a switch made from another thread
  // waits for the line being delivered. The receiver is not owned; null turns delivery off.
  int Install(TraceCallback* receiver) {
    PlainLockScope scope(&mLock);
    mReceiver = receiver;
    return 0;
  }

  void Deliver(int level, const char* line, int length) {
    PlainLockScope scope(&mLock);
    if (mReceiver) mReceiver->OnTrace(level, line, length);
  }

  // Two lines written at the same moment may show each other's delta; that is harmless.
  unsigned NextDelta(int level) {
    // API-call lines keep their own previous tick, so their delta counts from the last API-call
    // line and does not disturb that of the others.
    std::atomic<uint32_t>& previous = level == kTraceApiCall ? mPreviousApiTick : mPreviousTick;
    const uint32_t now = timeGetTime();
    return TraceDelta(previous.exchange(now), now);
  }

 private:
  // mLock guards mReceiver and serialises delivery.
  CRITICAL_SECTION mLock;
  TraceCallback* mReceiver = nullptr;
  std::atomic<uint32_t> mPreviousTick{0};
  std::atomic<uint32_t> mPreviousApiTick{0};
};

std::atomic<int> gCoreReferences{0};
std::atomic<TraceCore*> gCore{nullptr};

bool TakeCoreReference() {
  // A count of 0 beforehand means nobody owns a core, so the increment is undone and the caller
  // gives up. After true, the caller must call DropCoreReference.
  const int before = gCoreReferences.fetch_add(1);
  if (before == 0 || !gCore.load()) {
    gCoreReferences.fetch_sub(1);
    return false;
  }
  return true;
}

void DropCoreReference() {
  if (gCoreReferences.fetch_sub(1) == 1) delete gCore.exchange(nullptr);
}

}  // namespace

LogLevel LogLevelOfTrace(int level) {
  // A level of 0x000A, warning plus critical, gives kWarning because of this order.
  if (level & kTraceError) return LogLevel::kError;
  if (level & kTraceWarning) return LogLevel::kWarning;
  if (level & kTraceCritical) return LogLevel::kInfo;
  return LogLevel::kDebug;
}

unsigned TraceDelta(uint32_t previous, uint32_t now) {
  if (now == 0) return 0;
  // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32. A
  // reading older than the previous one, such as 1000 after 1005, becomes a huge value and shows
  // as 0. The cap keeps the number within its five columns.
  const uint32_t delta = now - previous;
  if (delta > 0x0FFFFFFFu) return 0;
  return delta > 99999u ? 99999u : delta;
}

int FormatTraceLine(char* out, int level, int module, int id, const TraceStamp& stamp,
                    unsigned threadId, const char* message) {
  int length = 0;
  if (const char* text = LevelText(level)) {
    std::memcpy(out, text, kLevelTextWidth);
    length += kLevelTextWidth;
  }
  length += std::snprintf(out + length, kTraceLineCapacity - length, "(%2u:%2u:%2u:%3u |%5u) ",
                          stamp.hour, stamp.minute, stamp.second, stamp.millisecond, stamp.delta);
  if (const char* name = ModuleName(module)) {
    length += std::snprintf(out + length, kTraceLineCapacity - length, "%12s:", name);
    if (id == kTraceNoId) {
      length += FixedField(out + length, 12, "%11ld;", -1L);
    } else {
      // The id is shown as two halves: 0x00020003 prints as 2 and 3.
      length += FixedField(out + length, 12, "%5ld %5ld;", static_cast<long>(id >> 16),
                           static_cast<long>(id & 0xFFFF));
    }
  } else {
    std::memset(out + length, ' ', kModuleFieldWidth);
    length += kModuleFieldWidth;
  }
  length += FixedField(out + length, 12, "%10u; ", threadId);
  // With a level text and the usual field widths the prefix takes 12 + 22 + 25 + 12 = 71
  // characters, which leaves 951 for the message; the rest is cut.
  const size_t room = static_cast<size_t>(kMaxLineCharacters - length);
  const size_t messageLength = std::min(std::strlen(message), room);
  std::memcpy(out + length, message, messageLength);
  length += static_cast<int>(messageLength);
  out[length] = '\0';
  return length;
}

void AcquireTraceCore() {
  if (gCoreReferences.fetch_add(1) == 0) {
    auto* fresh = new TraceCore();
    if (TraceCore* old = gCore.exchange(fresh)) delete old;
  }
}

void ReleaseTraceCore() {
  DropCoreReference();
}

int InstallTraceCallback(TraceCallback* receiver) {
  if (!TakeCoreReference()) return -1;
  const int result = gCore.load()->Install(receiver);
  DropCoreReference();
  return result;
}

void AddTrace(int level, int module, int id, const char* format, ...) {
  // Filtered levels leave here, before any reference is taken or text formatted.
  if (level != kTraceAll && (level & kTraceFilter) == 0) return;
  if (!TakeCoreReference()) return;
  if ((level & kTraceFilter) != 0) {
    char message[kTraceLineCapacity] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    TraceCore* core = gCore.load();
    SYSTEMTIME now;
    GetSystemTime(&now);
    const TraceStamp stamp{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                           core->NextDelta(level)};
    char line[kTraceLineCapacity];
    const int length =
        FormatTraceLine(line, level, module, id, stamp, GetCurrentThreadId(), message);
    // The receiver's length counts the terminator: a line of 76 characters arrives with 77.
    core->Deliver(level, line, length + 1);
  }
  DropCoreReference();
}

}  // namespace kro
