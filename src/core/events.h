// Listener events: codes, names, JSON texts, and the functions through which the library's
// devices, renderers and entry points raise them.
#pragma once

#include <atomic>
#include <cstdio>

#include "core/event_hold.h"
#include "kro/kro.h"

namespace kro {

// The listener words through which every emitter raises audio (below 20) and video events.
extern std::atomic<KroEventListener> gAudioListener;
extern std::atomic<KroEventListener> gVideoListener;

enum EventCode : int {
  kEventAudioInputRequestStart = 1,
  kEventAudioInputRequestStop = 2,
  kEventAudioInputStarted = 3,
  kEventAudioOutputRequestStart = 4,
  kEventAudioOutputRequestStop = 5,
  kEventAudioOutputStarted = 6,
  kEventAudioOutputChanged = 8,
  kEventVideoCaptureRequestStart = 20,
  kEventVideoCaptureRequestStop = 21,
  kEventVideoCaptureStarted = 22,
  kEventVideoRenderRequestAdd = 25,
  kEventVideoRenderReceived = 26,
  kEventVideoRenderStarted = 27,
  kEventVideoRenderResized = 28,
  kEventVideoRenderRequestRemove = 29,
  kEventVideoCaptureRequestChange = 30,
  kEventVideoError = 31,
  kEventVideoRenderMatched = 32,
  kEventVideoCaptureStatus = 33,
  kEventVideoSnapshotDone = 34,
};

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

bool HasListenerFor(int code);

// Formats the event's text from its table format, with value (an id or path, escaped; the error
// text of event 31 raw) cut so that the whole text fits, and raises it through the listener word
// of its range. Nothing is formatted without a listener. On a thread that is walking a callback
// list the event waits until the walk has let go of the list (EventHold), and 0 is answered;
// otherwise the listener's result, or 0.
template <typename... Args>
int EmitEvent(int code, const char* value, Args... args);
// As EmitEvent, but raised at once also inside a walk, for the exports that answer the
// listener's result to their caller.
template <typename... Args>
int AskListener(int code, const char* value, Args... args);

void ReportAudioOutputState(const char* outputId, int state);
void ReportRenderReceived(const char* renderId, void* window, int width, int height);
void ReportRenderStarted(const char* renderId, void* window, int width, int height);
void ReportRenderResized(const char* renderId, void* window, int width, int height);
void ReportRenderRemoveRequest(const char* renderId, void* window);
void ReportRenderMatched(const char* renderId, void* window);
void ReportCaptureStatus(const char* captureId, int brightness);
void ReportSnapshotDone(const char* path, int width, int height);
// Event 31 from inside the library, printf-style: held like every other event inside a hold
// (unlike Kro_OnVideoErrorOccurred, whose caller gets the listener's answer), and logged as it is
// without a listener.
void ReportVideoError(const char* format, ...);

namespace detail {
KroEventListener ListenerFor(int code);
// Cuts value so that the text of event fits: escaped, or raw for event 31.
void PrepareEventValue(char* out, const EventDescription& event, const char* value, int skeleton);
int FinishEventText(int length);

template <typename... Args>
int RaiseEvent(bool mayHold, int code, const char* value, Args... args) {
  const KroEventListener listener = ListenerFor(code);
  const EventDescription* event = FindEvent(code);
  if (!listener || !event) return 0;
  char prepared[kEventTextCapacity];
  PrepareEventValue(prepared, *event, value, std::snprintf(nullptr, 0, event->format, "", args...));
  char text[kEventTextCapacity];
  const int length =
      FinishEventText(std::snprintf(text, sizeof text, event->format, prepared, args...));
  if (mayHold && HoldEvent(code, text, length)) return 0;
  return listener(code, text, length);
}
}  // namespace detail

template <typename... Args>
int EmitEvent(int code, const char* value, Args... args) {
  return detail::RaiseEvent(true, code, value, args...);
}

template <typename... Args>
int AskListener(int code, const char* value, Args... args) {
  return detail::RaiseEvent(false, code, value, args...);
}

}  // namespace kro
