// Lifecycle, listener, log and version exports.
#include "api/framework.h"
#include "base/log.h"
#include "core/events.h"

using namespace kro;

extern "C" {

int Kro_AudioInitialize(void* listener) {
  return Instance()->AudioInitialize(listener);
}
int Kro_AudioTerminate(void) {
  return Instance()->AudioTerminate();
}
int Kro_VideoInitialize(void* listener) {
  return Instance()->VideoInitialize(listener);
}
int Kro_VideoTerminate(void) {
  return Instance()->VideoTerminate();
}

int Kro_AudioSetListener(KroEventListener fn) {
  gAudioListener = fn;
  return 0;
}

int Kro_VideoSetListener(KroEventListener fn) {
  gVideoListener = fn;
  return 0;
}

int Kro_LogSetCallback(KroLogCallback fn) {
  SetLogCallback(fn);
  return 0;
}

const char* Kro_GetVersion(void) {
  return kVersion;
}
int Kro_GetApiLevel(void) {
  return kApiLevel;
}

}  // extern "C"
