// Listener events: codes, names, JSON texts and the emitters of every Part of the library.
#pragma once

#include <atomic>

#include "kro/kro.h"

namespace kro {

// The listener words through which every emitter raises audio (below 20) and video events.
extern std::atomic<KroEventListener> gAudioListener;
extern std::atomic<KroEventListener> gVideoListener;

// Each event text, and each escaped id inside one, fits in this many bytes with its NUL.
inline constexpr int kEventTextCapacity = 512;

struct EventDescription {
  int code;
  const char* name;    // 16 characters
  const char* format;  // printf format of the JSON text
  int postMessage;     // window message, 0 when never posted
  int conversions;     // values the dispatcher's format check must find
};

// The table entry of a code, or null for an unknown code.
const EventDescription* FindEvent(int code);
// The name text; "ErrorUnknownEvt" for an unknown code.
const char* EventName(int code);

// Escapes in for JSON into out (capacity bytes): a backslash before each '"' and '\\'. Cuts at
// an escape boundary so that out stays complete and terminated.
char* EscapeJsonString(char* out, const char* in, int capacity = kEventTextCapacity);

// Formats the event's text from its table format and raises it through the listener word of its
// range; nothing happens without a listener. Answers the listener's result, or 0.
int EmitEvent(int code, ...);
// The same, with the string argument (id or path) escaped first; answers the listener's result.
int EmitEventWithId(int code, const char* id, ...);
bool HasListenerFor(int code);

void ReportAudioOutputState(const char* outputId, int state);
void ReportRenderReceived(const char* renderId, void* window, int width, int height);
void ReportRenderStarted(const char* renderId, void* window, int width, int height);
void ReportRenderResized(const char* renderId, void* window, int width, int height);
void ReportRenderRemoveRequest(const char* renderId, void* window);
void ReportRenderMatched(const char* renderId, void* window);
void ReportCaptureStatus(const char* captureId, int brightness);
void ReportSnapshotDone(const char* path, int width, int height);

}  // namespace kro
