// The audio frame entry points: captured blocks out to the input callbacks, playout requests
// mixed from the producers.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/audio_frames.h"

#include "base/log.h"
#include "core/audio_mixing.h"
#include "core/callback_list.h"
#include "core/device_table.h"
#include "core/events.h"
#include "core/ids.h"

namespace kro {
namespace {

// Milliseconds of audio since the last level line, one counter per direction, shared by all
// ids; a lost update between threads only shifts a log line.
std::atomic<uint32_t> gInputLevelMs{0};
std::atomic<uint32_t> gOutputLevelMs{0};

constexpr uint32_t kLevelLineIntervalMs = 5000;

// Adds the block's duration; when a level line is due, answers true and restarts the count.
bool LevelLineDue(std::atomic<uint32_t>& counter, int bytes, int channels, int rate) {
  counter += BlockDurationMs(bytes, channels, rate);
  if (counter.load() <= kLevelLineIntervalMs) return false;
  counter = 0;
  return true;
}

bool ValidBlock(int rate, int channels, const void* pcm, int bytes) {
  return rate > 0 && channels > 0 && pcm && bytes > 0;
}

void SendInputEnd(const char* id) {
  Kro_OnAudioInput(id, 0, 0, nullptr, 0, nullptr, 0, 0, 0);
}

// As for video: an end held back by a walk is dropped when the id has started again meanwhile.
void SendHeldInputEnd(void*, const char* id) {
  if (TakeHeldEnd(DeviceKind::kAudioInput, id)) SendInputEnd(id);
}

// What the input callbacks may be handed: a block (possibly empty), as the output side takes
// them, or the end-of-stream block of all zeros.
bool AcceptedInput(int rate, int channels, const void* pcm, int bytes) {
  const bool endOfStream = rate == 0 && channels == 0 && !pcm && bytes == 0;
  return endOfStream || (rate > 0 && channels > 0 && pcm && bytes >= 0);
}

}  // namespace

void RequestOutputBlock(const char* id, int rate, int channels, int16_t* buffer, int bytes,
                        bool first) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  if (first) {
    gOutputLevelMs = 0;
    EmitEvent(kEventAudioOutputStarted, id, rate, channels);
  }
  MixProducers(id, rate, channels, buffer, bytes);
  if (LevelLineDue(gOutputLevelMs, bytes, channels, rate)) {
    LogInfo("%s: id %s, freq %d, chn %d, amplitude %d ", "Kro_OnAudioOutput", id, rate, channels,
            PeakAmplitude(buffer, bytes));
  }
  if (const KroAudioOutputFilter filter = GetAudioOutputFilter()) {
    filter(id, rate, channels, buffer, bytes);
  }
}

}  // namespace kro

using namespace kro;

extern "C" {

int Kro_OnAudioInput(const char* id, int rate, int channels, int16_t* pcm, int bytes, int* micLevel,
                     int playDelayMs, int recDelayMs, int clockDrift) {
  if (!IsValidId(id) || id[0] == '\0') {
    LogError("invalid id");
    return -1;
  }
  if (!AcceptedInput(rate, channels, pcm, bytes)) {
    LogError("invalid audio data");
    return -1;
  }
  if (ValidBlock(rate, channels, pcm, bytes) && MarkDeviceStartedNew(DeviceKind::kAudioInput, id)) {
    gInputLevelMs = 0;
    EmitEvent(kEventAudioInputStarted, id, rate, channels);
  }
  if (channels > 2 && pcm) {
    bytes = ReduceToFirstChannel(pcm, bytes, channels);
    channels = 1;
  }
  if (ValidBlock(rate, channels, pcm, bytes) &&
      LevelLineDue(gInputLevelMs, bytes, channels, rate)) {
    LogInfo("%s: id %s, freq %d, chn %d, amplitude %d ", "Kro_OnAudioInput", id, rate, channels,
            PeakAmplitude(pcm, bytes));
  }
  ForEachCallback(CallbackKind::kAudioInput, [&](void* user, void* function) {
    reinterpret_cast<KroAudioInputCallback>(function)(
        user, id, rate, channels, pcm, bytes, micLevel, playDelayMs, recDelayMs, clockDrift);
    return true;
  });
  return 0;
}

int Kro_OnAudioOutput(const char* id, int rate, int channels, int16_t* buffer, int bytes) {
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  if (rate <= 0 || channels <= 0 || !buffer || bytes < 0) {
    LogError("invalid audio data");
    return -1;
  }
  RequestOutputBlock(id, rate, channels, buffer, bytes,
                     MarkDeviceStartedNew(DeviceKind::kAudioOutput, id));
  return 0;
}

int Kro_OnAudioInputDidStop(const char* id) {
  if (!IsValidId(id)) {
    LogError("invalid null inputId");
    return -1;
  }
  if (!MarkDeviceStopped(DeviceKind::kAudioInput, id)) return 0;
  // Inside a walk the end would take the input list again on this thread.
  if (!HoldEndInsideWalk(DeviceKind::kAudioInput, SendHeldInputEnd, id)) SendInputEnd(id);
  return 0;
}

int Kro_OnAudioOutputDidStop(const char* id) {
  if (!IsValidId(id)) {
    LogError("invalid null outputId");
    return -1;
  }
  MarkDeviceStopped(DeviceKind::kAudioOutput, id);
  return 0;
}

}  // extern "C"
