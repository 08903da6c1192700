// The twelve audio device exports, each forwarding to one operation of the audio device layer.
#include <cstring>

#include "api/framework.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/ids.h"

using namespace kro;

namespace {

AudioDevice* Device() {
  AudioDevice* device = Instance()->mAudioDevice.get();
  if (!device) LogError("audio not initialized");
  return device;
}

void ClearNames(char* id, char* name) {
  if (id) std::memset(id, 0, kIdCapacity);
  if (name) std::memset(name, 0, kIdCapacity);
}

// The stop exports of both directions: a null id is answered at once, without a log line.
template <typename Stop>
int StopOne(const char* id, const char* exportName, Stop stop) {
  if (!id) return 0;
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  AudioDevice* device = Device();
  if (!device) return -1;
  const int result = NoThrow(-1, [&] { return stop(*device, id); });
  LogInfo("%d = %s(%s)", result, exportName, id);
  return result;
}

template <typename StopAll>
int StopEvery(const char* exportName, StopAll stopAll) {
  AudioDevice* device = Device();
  if (!device) return -1;
  const int result = NoThrow(-1, [&] { return stopAll(*device); });
  LogInfo("%d = %s()", result, exportName);
  return result;
}

}  // namespace

extern "C" {

int Kro_AudioOutputGetCount(void) {
  AudioDevice* device = Device();
  return device ? NoThrow(0, [&] { return device->OutputGetCount(); }) : 0;
}

int Kro_AudioOutputSetVolume(int percent) {
  AudioDevice* device = Device();
  return device ? NoThrow(-1, [&] { return device->OutputSetVolume(percent); }) : -1;
}

int Kro_AudioOutputGetName(int index, char* id, char* name) {
  ClearNames(id, name);
  AudioDevice* device = Device();
  return device ? NoThrow(-1, [&] { return device->OutputGetName(index, id, name); }) : -1;
}

int Kro_AudioOutputStart(const char* id, int rate, int channels) {
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  AudioDevice* device = Device();
  if (!device) return -1;
  const int result = NoThrow(-1, [&] { return device->OutputStart(id, rate, channels); });
  LogInfo("%d = %s(%s,%d,%d)", result, "Kro_AudioOutputStart", id, rate, channels);
  return result;
}

int Kro_AudioOutputStop(const char* id) {
  return StopOne(id, "Kro_AudioOutputStop",
                 [](AudioDevice& d, const char* i) { return d.OutputStop(i); });
}

int Kro_AudioOutputStopAll(void) {
  return StopEvery("Kro_AudioOutputStopAll", [](AudioDevice& d) { return d.OutputStopAll(); });
}

int Kro_AudioInputGetCount(void) {
  AudioDevice* device = Device();
  return device ? NoThrow(0, [&] { return device->InputGetCount(); }) : 0;
}

int Kro_AudioInputSetVolume(int percent) {
  AudioDevice* device = Device();
  return device ? NoThrow(-1, [&] { return device->InputSetVolume(percent); }) : -1;
}

int Kro_AudioInputGetName(int index, char* id, char* name) {
  ClearNames(id, name);
  AudioDevice* device = Device();
  return device ? NoThrow(-1, [&] { return device->InputGetName(index, id, name); }) : -1;
}

int Kro_AudioInputStart(const char* id, int rate, int channels, int echoCancel, int autoGain) {
  if (!IsValidId(id)) {
    LogError("invalid id");
    return -1;
  }
  AudioDevice* device = Device();
  if (!device) return -1;
  const int result =
      NoThrow(-1, [&] { return device->InputStart(id, rate, channels, echoCancel, autoGain); });
  LogInfo("%d = %s(%s,%d,%d,%d,%d)", result, "Kro_AudioInputStart", id, rate, channels, echoCancel,
          autoGain);
  return result;
}

int Kro_AudioInputStop(const char* id) {
  return StopOne(id, "Kro_AudioInputStop",
                 [](AudioDevice& d, const char* i) { return d.InputStop(i); });
}

int Kro_AudioInputStopAll(void) {
  return StopEvery("Kro_AudioInputStopAll", [](AudioDevice& d) { return d.InputStopAll(); });
}

}  // extern "C"
