/*
 * A short host: lists the devices, shows the first screen (and a camera when there is one) in a
 * window, plays a tone while reporting the microphone's level, writes a JPEG snapshot of the
 * screen and prints its path.
 *
 *   kro_example.exe [snapshot.jpg]
 */
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kro/kro.h"

static volatile LONG gSnapshotDone = 0;
/* Set by OnEvent on a thread of the library and polled by Pump on the main thread, hence volatile
   and the interlocked write. */
static volatile LONG gDrawn = 0;
static volatile LONG gPeak = 0;
/* Kept between calls so that each block continues the sine where the last one ended; restarting at
   0 would click at block borders. Only PlayTone uses it. */
static double gPhase = 0.0;

/* Receives video events only, as the audio side is initialised without a listener. The text is
   valid only during the call, so it is printed here and not kept. */
static int KRO_CALL OnEvent(int event, const char* json, int length) {
  printf("  event %d %.*s\n", event, length, json);
  if (event == KRO_EVENT_VIDEO_SNAPSHOT_DONE) InterlockedExchange(&gSnapshotDone, 1);
  if (event == KRO_EVENT_VIDEO_RENDER_STARTED) InterlockedExchange(&gDrawn, 1);
  return 0;
}

/* Fills the playout buffer with a quiet 440 Hz tone. */
static int KRO_CALL PlayTone(void* user, const char* id, int rate, int channels, int16_t* buffer,
                             int bytes) {
  /* rate and channels are what the device chose, not what main asked for. A 10 ms stereo block at
     48000 Hz has 1920 bytes, which gives 480 frames. */
  int frames = bytes / 2 / channels;
  int i, c;
  (void)user;
  (void)id;
  for (i = 0; i < frames; ++i) {
    int16_t sample = (int16_t)(8000.0 * sin(gPhase));
    gPhase += 2.0 * 3.14159265358979 * 440.0 / rate;
    for (c = 0; c < channels; ++c) buffer[i * channels + c] = sample;
  }
  /* The result is in bytes, not frames: 480 frames x 2 channels x 2 bytes = 1920. */
  return frames * channels * 2;
}

/* Keeps the loudest sample the microphone delivered. */
static int KRO_CALL HearLevel(void* user, const char* id, int rate, int channels, int16_t* pcm,
                              int bytes, int* micLevel, int playDelayMs, int recDelayMs,
                              int clockDrift) {
  int i;
  (void)user, (void)id, (void)rate, (void)channels, (void)micLevel;
  (void)playDelayMs, (void)recDelayMs, (void)clockDrift;
  /* The end-of-stream block has a null pcm and is skipped. bytes / 2 counts the samples of all
     channels together. */
  for (i = 0; pcm && i < bytes / 2; ++i) {
    /* The negation is done in int, so -32768 becomes 32768 without overflow; hence "of 32768" in
       the report. */
    LONG value = pcm[i] < 0 ? -pcm[i] : pcm[i];
    if (value > gPeak) InterlockedExchange(&gPeak, value);
  }
  return 0;
}

/* A negative count means the list could not be read, as with cameras when the system has none.
   Entries whose name cannot be fetched are skipped, since a window may close between the count and
   the query. */
static void ListDevices(const char* kind, int count, int (*getName)(int, char*, char*)) {
  char id[512], name[512];
  int i;
  if (count < 0) {
    printf("%s: cannot be listed here\n", kind);
    return;
  }
  printf("%s: %d\n", kind, count);
  for (i = 0; i < count; ++i) {
    if (getName(i, id, name) == 0) printf("  %d: %s (%s)\n", i, name, id);
  }
}

/* Serves the window's messages for at least ms milliseconds, and until the first picture is
 * drawn or limit milliseconds have passed. */
static void Pump(DWORD ms, DWORD limit) {
  DWORD start = GetTickCount();
  MSG msg;
  /* The unsigned subtraction stays right when the tick count wraps. With 3000 and 20000, a first
     picture after 500 ms ends the loop at about 3000, one after 7000 ms ends it then, and none
     ends it at about 20000. */
  while (GetTickCount() - start < limit && (GetTickCount() - start < ms || !gDrawn)) {
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

int main(int argc, char** argv) {
  const char* snapshot = argc > 1 ? argv[1] : "kro_snapshot.jpg";
  /* The ids start empty, so screen[0] later tells whether there is a screen to snapshot. */
  char screen[512] = "", screenName[512], camera[512] = "", cameraName[512];
  HWND window;
  /* Stays 1 unless the snapshot is written, so that alone decides the exit status. */
  int result = 1;

  printf("kro %s, API level %d\n", Kro_GetVersion(), Kro_GetApiLevel());
  /* Both sides are initialised before the lists are read; without that the counts would answer 0. */
  Kro_AudioInitialize(NULL);
  Kro_VideoInitialize((void*)OnEvent);

  ListDevices("speakers", Kro_AudioOutputGetCount(), Kro_AudioOutputGetName);
  ListDevices("microphones", Kro_AudioInputGetCount(), Kro_AudioInputGetName);
  ListDevices("cameras", Kro_CameraGetCount(), Kro_CameraGetName);
  ListDevices("screens", Kro_DesktopGetCount(), Kro_DesktopGetName);
  ListDevices("windows", Kro_WindowGetCount(), Kro_WindowGetName);

  /* STATIC is a system window class, so none has to be registered. 640 x 360 includes the frame
     and title bar. */
  window = CreateWindowW(L"STATIC", L"kro example", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                         360, NULL, NULL, GetModuleHandleW(NULL), NULL);
  if (Kro_DesktopGetName(0, screen, screenName) == 0) {
    /* The channel is added before the capture starts, so the first frame already finds a renderer. */
    Kro_VideoRenderAdd(window, screen, 0, 0);
    Kro_VideoCaptureStart(screen, 0, 0, 10);
  }
  if (Kro_CameraGetName(0, camera, cameraName) == 0) {
    Kro_VideoRenderAdd(window, camera, 1, 0);
    /* Layer 1 draws over the screen at layer 0, in the lower right corner: in a 600-pixel-wide
       client area the camera spans 420 to 600. */
    Kro_VideoRenderMove(window, camera, 0.7f, 0.7f, 1.0f, 1.0f);
    Kro_VideoCaptureStart(camera, 640, 480, 15);
  }
  Kro_VideoRenderStart(window, 1);

  /* Registered before the devices start, so the first blocks already reach them. */
  Kro_AudioOutputAddCallback(NULL, PlayTone);
  Kro_AudioInputAddCallback(NULL, HearLevel);
  Kro_AudioOutputStart("default", 48000, 2);
  Kro_AudioInputStart("default", 48000, 2, 0, 0);
  /* Runs here because a window's messages are delivered only to the thread that created it. */
  Pump(3000, 20000);
  printf("window drawn: %s\n", gDrawn ? "yes" : "no");
  printf("microphone peak: %ld of 32768\n", (long)gPeak);

  /* A screen's snapshot is taken within the call, so its result already says whether the file was
     written. */
  if (screen[0] && Kro_VideoSnapshot(screen, 640, 360, snapshot) == 0) {
    printf("snapshot: %s\n", snapshot);
    result = 0;
  } else {
    printf("no snapshot written\n");
  }

  /* The devices stop before their callbacks are removed, the renderer goes while its window still
     exists, and the terminates come last. */
  Kro_AudioInputStopAll();
  Kro_AudioOutputStopAll();
  Kro_AudioInputRemoveCallback(NULL);
  Kro_AudioOutputRemoveCallback(NULL);
  Kro_VideoCaptureStopAll();
  Kro_VideoRenderRemoveAll(window);
  Kro_VideoRenderStop(window);
  DestroyWindow(window);
  Kro_VideoTerminate();
  Kro_AudioTerminate();
  return result;
}
