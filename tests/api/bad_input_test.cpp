// Every export with arguments a careless host might pass: null pointers, ids of 512 bytes and
// more, zero, negative and huge numbers, before initialisation, while initialised and after
// termination. Each gets a clear answer and nothing faults.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/log_capture.h"

namespace {

const std::string kLongId(600, 'L');
const char* const kIds[] = {nullptr,
                            "",
                            kLongId.c_str(),
                            "desktop_capture_id",
                            "window_capture_id_9",
                            "desktop_capture_id_99999999999"};
const int kNumbers[] = {0, -1, INT_MIN, INT_MAX, 1};

// Calls every export that takes ids or sizes with each combination of bad arguments; answers
// are checked to be failures or the documented neutral value.
void CallEverything() {
  char id[512], name[512];
  for (int n : kNumbers) {
    EXPECT_LE(Kro_AudioOutputGetName(n, id, name), 0);
    EXPECT_LE(Kro_AudioInputGetName(n, nullptr, nullptr), 0);
    EXPECT_LE(Kro_CameraGetName(n, id, nullptr), 0);
    EXPECT_LE(Kro_DesktopGetName(n, nullptr, name), 0);
    EXPECT_LE(Kro_WindowGetName(n, id, name), 0);
    Kro_AudioOutputSetVolume(n);
    Kro_AudioInputSetVolume(n);
    Kro_VideoCaptureGetCapability(n, n, nullptr);
    Kro_VideoRenderListenRotation(n, n);
    Kro_VideoCaptureListenRotation(n, n);
  }
  for (const char* bad : kIds) {
    for (int n : kNumbers) {
      EXPECT_EQ(Kro_AudioOutputStart(bad, n, n), -1);
      EXPECT_EQ(Kro_AudioInputStart(bad, n, n, n, n), -1);
      Kro_VideoCaptureStart(bad, n, n, n);
      Kro_DesktopCaptureStart(bad, n, n, n, n, n);
      Kro_VideoCaptureRotate(bad, n);
      Kro_VideoCaptureFace(bad, n);
      Kro_VideoSnapshot(bad, n, n, nullptr);
      Kro_VideoCaptureSnapshot(bad, n, n, "");
      Kro_AudioInputRequestStart(bad, n, n, n, n);
      Kro_AudioOutputRequestStart(bad, n, n);
      Kro_VideoCaptureRequestStart(bad, n, n, n);
      Kro_VideoCaptureRequestChange(bad, n, n, n);
      Kro_VideoRenderRequestAdd(bad, n, n, n);
      int width = n, height = n;
      uint8_t pixel[16] = {};
      Kro_OnVideoCapture(bad, n, n, n, &width, &height, pixel, nullptr);
      Kro_OnVideoCapture(bad, n, n, n, nullptr, nullptr, nullptr, nullptr);
      Kro_OnVideoRender(bad, n, n, n, &width, &height, nullptr, n);
      int16_t pcm[16] = {};
      Kro_OnAudioInput(bad, n, n, nullptr, n, nullptr, n, n, n);
      Kro_OnAudioOutput(bad, n, n, nullptr, n);
      Kro_OnAudioOutput(bad, 48000, 1, pcm, n < 0 ? n : 0);
      void* window = reinterpret_cast<void*>(static_cast<intptr_t>(n));
      Kro_VideoRenderAdd(window, bad, n, n);
      Kro_VideoRenderRemove(window, bad);
      Kro_VideoRenderReplace(window, bad, bad);
      Kro_VideoRenderMove(window, bad, -1e9f, 1e9f, 0.f, 0.f);
      Kro_VideoRenderMirror(window, bad, n);
      Kro_VideoRenderEffect(window, bad, n, bad);
      Kro_VideoRenderEffect(window, bad, 9, "{\"status\"}");
      Kro_VideoRenderMatch(window, bad, n, bad);
      Kro_VideoRenderGetLocation(window, bad, nullptr);
      Kro_D3DSurfaceAdd(window, bad, n, n);
    }
    Kro_AudioOutputStop(bad);
    Kro_AudioInputStop(bad);
    Kro_VideoCaptureStop(bad);
    Kro_AudioInputRequestStop(bad);
    Kro_AudioOutputRequestStop(bad);
    Kro_VideoCaptureRequestStop(bad);
    Kro_OnAudioInputDidStop(bad);
    Kro_OnAudioOutputDidStop(bad);
    Kro_OnVideoCaptureDidStop(bad);
    Kro_CodecRegister(bad, nullptr);
    Kro_CodecGetClass(bad);
    Kro_VideoCaptureGetOrient(bad, nullptr, nullptr);
    Kro_VideoCaptureEffect(0x20, bad);
    Kro_VideoCaptureEffect(0x710, bad);
  }
  Kro_VideoCaptureEffect(0, nullptr);
  Kro_CodecGetList(nullptr, nullptr);
  unsigned zero = 0;
  Kro_CodecGetList(nullptr, &zero);
  Kro_OnVideoErrorOccurred(nullptr);
  Kro_OnVideoErrorOccurred("%s", kLongId.c_str());
  Kro_VideoRenderStop(nullptr);
  Kro_VideoRenderRemoveAll(nullptr);
  Kro_VideoRenderRotate(nullptr, INT_MIN);
  Kro_VideoRenderStart(nullptr, -1);
  EXPECT_EQ(Kro_D3DSurfaceStart(nullptr, 0), nullptr);
  Kro_GetCursor(nullptr, nullptr);
  EXPECT_EQ(Kro_ConvertToI420(nullptr, 1, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0), -1);
  EXPECT_EQ(Kro_ConvertFromI420(nullptr, 99, nullptr, -5, -5), -1);
  EXPECT_EQ(Kro_ScaleI420(nullptr, 0, 0, nullptr, 0, 0), -1);
  Kro_AudioOutputStopAll();
  Kro_AudioInputStopAll();
  Kro_VideoCaptureStopAll();
}

TEST(BadInput, BeforeInitialisation) {
  kro::test::LogCapture log;
  CallEverything();
}

TEST(BadInput, WhileInitialised) {
  kro::test::LogCapture log;
  Kro_AudioInitialize(nullptr);
  Kro_VideoInitialize(nullptr);
  CallEverything();
  Kro_VideoTerminate();
  Kro_AudioTerminate();
}

TEST(BadInput, AfterTermination) {
  kro::test::LogCapture log;
  Kro_AudioInitialize(nullptr);
  Kro_VideoInitialize(nullptr);
  Kro_VideoTerminate();
  Kro_AudioTerminate();
  CallEverything();
  Kro_AudioTerminate();
  Kro_VideoTerminate();
}

}  // namespace
