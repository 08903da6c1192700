#include "core/events.h"

#include <cstdio>
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/log.h"
#include "core/device_table.h"

namespace kro {

std::atomic<KroEventListener> gAudioListener{nullptr};
std::atomic<KroEventListener> gVideoListener{nullptr};

namespace {

constexpr int kAudioMessage = KRO_AUDIO_EVENT_MESSAGE;
constexpr int kVideoMessage = KRO_VIDEO_EVENT_MESSAGE;

constexpr EventDescription kEvents[] = {
    {1, "audioInReqStart ",
     R"({"AudioInput":"%s","SamplingRate":%d,"ChannelNumber":%d,"AcousticEchoCancel":%d,"AutoGainControl":%d})",
     kAudioMessage, 5},
    {2, "audioInReqStop  ", R"({"AudioInput":"%s"})", kAudioMessage, 1},
    {3, "audioInDidStat  ", R"({"AudioInput":"%s","SamplingRate":%d,"ChannelNumber":%d})",
     kAudioMessage, 3},
    {4, "audioOutReqStart", R"({"AudioOutput":"%s","SamplingRate":%d,"ChannelNumber":%d})",
     kAudioMessage, 3},
    {5, "audioOutpReqStop", R"({"AudioOutput":"%s"})", kAudioMessage, 1},
    {6, "audioOutDidStat ", R"({"AudioOutput":"%s","SamplingRate":%d,"ChannelNumber":%d})",
     kAudioMessage, 3},
    {8, "audioOutChange  ", R"({"AudioOutput":"%s","State":%d})", kAudioMessage, 2},
    {20, "videoCapReqStart", R"({"Capture":"%s","Width":%d,"Height":%d,"FrameRate":%d})",
     kVideoMessage, 4},
    {21, "videoCapReqStop ", R"({"Capture":"%s"})", kVideoMessage, 1},
    {22, "videoCapDidStart", R"({"Capture":"%s","Face":%d,"Width":%d,"Height":%d,"Angle":%d})",
     kVideoMessage, 5},
    {25, "videoRendReqAdd ", R"({"Render":"%s","SourceType":%d,"Width":%d,"Height":%d})",
     kVideoMessage, 4},
    {26, "videoRendDidRecv",
     R"({"Render":"%s","SourceType":%d,"Window":%ld,"Width":%d,"Height":%d})", kVideoMessage, 5},
    {27, "videoRendDidStat",
     R"({"Render":"%s","SourceType":%d,"Window":%ld,"Width":%d,"Height":%d})", kVideoMessage, 5},
    {28, "videoRendDidResz",
     R"({"Render":"%s","SourceType":%d,"Window":%ld,"Width":%d,"Height":%d})", kVideoMessage, 5},
    {29, "videoRendReqRemv", R"({"Render":"%s","SourceType":%d,"Window":%ld})", kVideoMessage, 3},
    {30, "videoCapReqChage", R"({"Capture":"%s","Width":%d,"Height":%d,"FrameRate":%d})",
     kVideoMessage, 4},
    {31, "videoErrorOccurr", R"({"VideoError":"%s"})", 0, 1},
    {32, "VideoRendDidMath", R"({"Render":"%s","SourceType":%d,"Window":%ld,"Matching":%d})", 0, 4},
    {33, "videoCapStatus  ", R"({"Capture":"%s","Exposure":%d,"Brightness":%d,"Backlot":%d})",
     kVideoMessage, 4},
    {34, "videoSnapshtDone", R"({"File":"%s","Width":%d,"Height":%d})", 0, 3},
};

// The end of the last complete UTF-8 character at or before length.
int CompleteCharacters(const char* text, int length) {
  if (length == 0) return 0;
  int lead = length - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  const auto first = static_cast<unsigned char>(text[lead]);
  const int expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return length - lead < expected ? lead : length;
}

long WindowKey(void* window) {
  return static_cast<long>(reinterpret_cast<intptr_t>(window));
}

}  // namespace

const EventDescription* FindEvent(int code) {
  for (const EventDescription& event : kEvents) {
    if (event.code == code) return &event;
  }
  return nullptr;
}

const char* EventName(int code) {
  const EventDescription* event = FindEvent(code);
  return event ? event->name : "ErrorUnknownEvt";
}

char* EscapeJsonString(char* out, const char* in, int capacity) {
  if (capacity <= 0) return out;
  int used = 0;
  for (const char* p = in ? in : ""; *p; ++p) {
    const bool special = *p == '"' || *p == '\\';
    // An escape and its character go together or not at all.
    if (used + (special ? 2 : 1) > capacity - 1) break;
    if (special) out[used++] = '\\';
    out[used++] = *p;
  }
  out[CompleteCharacters(out, used)] = '\0';
  return out;
}

bool HasListenerFor(int code) {
  return detail::ListenerFor(code) != nullptr;
}

namespace detail {

KroEventListener ListenerFor(int code) {
  return (code < 20 ? gAudioListener : gVideoListener).load(std::memory_order_acquire);
}

void PrepareEventValue(char* out, const EventDescription& event, const char* value, int skeleton) {
  const int room = std::max(0, kEventTextCapacity - 1 - skeleton);
  const char* text = value ? value : "";
  if (event.code != kEventVideoError) {
    EscapeJsonString(out, text, room + 1);
    return;
  }
  // The error text goes out as it is, only cut at a character boundary.
  int length = static_cast<int>(std::min(std::strlen(text), static_cast<size_t>(room)));
  std::memcpy(out, text, static_cast<size_t>(length));
  out[CompleteCharacters(out, length)] = '\0';
}

int FinishEventText(int length) {
  return std::clamp(length, 0, kEventTextCapacity - 1);
}

}  // namespace detail

void ReportAudioOutputState(const char* outputId, int state) {
  EmitEvent(8, outputId, state);
}

// The render events carry the stream's source type, looked up only when somebody listens.
void ReportRenderReceived(const char* renderId, void* window, int width, int height) {
  if (!HasListenerFor(26)) return;
  EmitEvent(26, renderId, GetRenderSourceType(renderId), WindowKey(window), width, height);
}

void ReportRenderStarted(const char* renderId, void* window, int width, int height) {
  if (!HasListenerFor(27)) return;
  EmitEvent(27, renderId, GetRenderSourceType(renderId), WindowKey(window), width, height);
}

void ReportRenderResized(const char* renderId, void* window, int width, int height) {
  if (!HasListenerFor(28)) return;
  EmitEvent(28, renderId, GetRenderSourceType(renderId), WindowKey(window), width, height);
}

void ReportRenderRemoveRequest(const char* renderId, void* window) {
  if (!HasListenerFor(29)) return;
  EmitEvent(29, renderId, GetRenderSourceType(renderId), WindowKey(window));
}

void ReportRenderMatched(const char* renderId, void* window) {
  if (!HasListenerFor(32)) return;
  EmitEvent(32, renderId, GetRenderSourceType(renderId), WindowKey(window), 100);
}

void ReportCaptureStatus(const char* captureId, int brightness) {
  EmitEvent(33, captureId, -1, brightness, 0);
}

void ReportSnapshotDone(const char* path, int width, int height) {
  EmitEvent(34, path, width, height);
}

void ReportVideoError(const char* format, ...) {
  char text[kEventTextCapacity] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (HasListenerFor(kEventVideoError)) {
    EmitEvent(kEventVideoError, text);
    return;
  }
  LogText(LogLevel::kError, text);
}

}  // namespace kro
