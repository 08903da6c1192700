/* A plain C host that uses the library the way a calling application does and then ends with the
 * status named on its command line, so that a run can show whether that status survives.
 *
 *   status_host STATUS [MS]   MS: how long to wait after terminating before returning
 */
#include <windows.h>

#include <stdlib.h>

#include "kro/kro.h"

static int KRO_CALL OnEvent(int event, const char* json, int length) {
  (void)event, (void)json, (void)length;
  return 0;
}

static int KRO_CALL OnInput(void* user, const char* id, int rate, int channels, int16_t* pcm,
                            int bytes, int* micLevel, int playDelayMs, int recDelayMs,
                            int clockDrift) {
  (void)user, (void)id, (void)rate, (void)channels, (void)pcm, (void)bytes, (void)micLevel;
  (void)playDelayMs, (void)recDelayMs, (void)clockDrift;
  return 0;
}

static int KRO_CALL OnOutput(void* user, const char* id, int rate, int channels, int16_t* buffer,
                             int bytes) {
  (void)user, (void)id, (void)rate, (void)channels, (void)buffer;
  return bytes;
}

static int KRO_CALL OnCapture(void* user, const char* id, int face, int timestamp, int angle,
                              int* width, int* height, uint8_t* data, KroEncodedFrameInfo* info) {
  (void)user, (void)id, (void)face, (void)timestamp, (void)angle, (void)width, (void)height;
  (void)data, (void)info;
  return 0;
}

static int KRO_CALL OnRender(void* user, const char* id, int sourceType, int angle, int mirror,
                             int* width, int* height, uint8_t* data, int timestamp) {
  (void)user, (void)id, (void)sourceType, (void)angle, (void)mirror, (void)width, (void)height;
  (void)data, (void)timestamp;
  return 1;
}

/* The host's own watchdog: asleep for the whole run. */
static DWORD WINAPI Watchdog(void* unused) {
  (void)unused;
  Sleep(INFINITE);
  return 0;
}

int main(int argc, char** argv) {
  static int16_t pcm[480 * 2];
  static uint8_t frame[64 * 48 * 3 / 2];
  int i;
  const int status = argc > 1 ? atoi(argv[1]) : 0;
  const int waitMs = argc > 2 ? atoi(argv[2]) : 0;
  HANDLE watchdog = CreateThread(NULL, 0, Watchdog, NULL, 0, NULL);
  if (!watchdog) return 100;
  Kro_AudioInitialize((void*)OnEvent);
  Kro_VideoInitialize((void*)OnEvent);
  Kro_AudioInputAddCallback(NULL, OnInput);
  Kro_AudioOutputAddCallback(NULL, OnOutput);
  Kro_VideoCaptureAddCallback(NULL, OnCapture);
  Kro_VideoRenderAddCallback(NULL, OnRender);
  for (i = 0; i < 20; ++i) {
    int width = 64, height = 48;
    Kro_OnAudioInput("status-input", 48000, 2, pcm, (int)sizeof pcm, NULL, 0, 0, 0);
    Kro_OnAudioOutput("status-output", 48000, 2, pcm, (int)sizeof pcm);
    Kro_OnVideoCapture("status-capture", 0, i, 0, &width, &height, frame, NULL);
  }
  Kro_OnAudioInputDidStop("status-input");
  Kro_OnAudioOutputDidStop("status-output");
  Kro_OnVideoCaptureDidStop("status-capture");
  Kro_VideoRenderRemoveCallback(NULL);
  Kro_VideoCaptureRemoveCallback(NULL);
  Kro_AudioOutputRemoveCallback(NULL);
  Kro_AudioInputRemoveCallback(NULL);
  Kro_VideoTerminate();
  Kro_AudioTerminate();
  if (waitMs > 0) Sleep((DWORD)waitMs);
  return status;
}
