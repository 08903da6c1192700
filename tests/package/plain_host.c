/* A plain C host built against nothing but the installed package. */
#include <stdio.h>
#include <string.h>

#include "kro/kro.h"

static int gFrames = 0;

static int KRO_CALL OnFrame(void* user, const char* id, int face, int timestamp, int angle,
                            int* width, int* height, uint8_t* data, KroEncodedFrameInfo* info) {
  (void)user, (void)id, (void)face, (void)timestamp, (void)angle, (void)data, (void)info;
  if (*width == 32 && *height == 16) ++gFrames;
  return 0;
}

int main(void) {
  static uint8_t frame[32 * 16 * 3 / 2];
  int width = 32, height = 16;
  if (Kro_GetApiLevel() != 2 || strcmp(Kro_GetVersion(), "811ddb1(191209)") != 0) return 1;
  Kro_VideoCaptureAddCallback(NULL, OnFrame);
  Kro_OnVideoCapture("package", 0, 0, 0, &width, &height, frame, NULL);
  Kro_VideoCaptureRemoveCallback(NULL);
  Kro_OnVideoCaptureDidStop("package");
  printf("frames: %d\n", gFrames);
  return gFrames == 1 ? 0 : 2;
}
