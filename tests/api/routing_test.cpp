// What the framework object does with the capture calls: which module an id reaches, where the
// capture-effect bits go, and what a second initialise and a terminate keep and delete.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "kro/kro.h"
#include "support/log_capture.h"
#include "support/test_window.h"
#include "support/wait.h"

namespace {

using kro::test::LogCapture;
using kro::test::WaitFor;

constexpr const char* kCameraRefusal = "3:Failed to create capture filter.";

// Only an id longer than a prefix and beginning with it reaches the screen or window module; the
// screen module would take the bare prefix for screen 0, so a start would show a wrong route.
TEST(CaptureRouting, OnlyIdsLongerThanAPrefixReachTheScreenAndWindowModules) {
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  for (const char* id : {"desktop_capture_id", "Desktop_capture_id_0", "window_capture_id",
                         "WINDOW_capture_id_1", "desktop_capture"}) {
    log.Clear();
    EXPECT_EQ(Kro_VideoCaptureStart(id, 0, 0, 30), -1) << id;
    EXPECT_TRUE(log.Contains(kCameraRefusal)) << id << " goes to the camera module";
    EXPECT_EQ(Kro_DesktopCaptureStart(id, 30, 0, 64, 0, 64), -1) << id;
  }
  log.Clear();
  EXPECT_EQ(Kro_VideoCaptureStart("desktop_capture_id_0", 0, 0, 30), 0);
  EXPECT_EQ(Kro_VideoCaptureStop("desktop_capture_id_0"), 0);
  EXPECT_EQ(Kro_DesktopCaptureStart("desktop_capture_id_0", 30, 0, 64, 0, 64), 0);
  EXPECT_EQ(Kro_VideoCaptureStopAll(), 0);
  EXPECT_FALSE(log.Contains(kCameraRefusal));
  Kro_VideoTerminate();
}

// The cursor switch (0x100) goes to both modules and either refusal fails the call; an options
// object goes to the module its bit names (0x200 screens, 0x400 windows) and to no module
// without one. Without the camera module nothing is reached.
TEST(CaptureRouting, EffectBitsReachTheModulesTheyName) {
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  EXPECT_EQ(Kro_VideoCaptureEffect(0x100, "{\"enable\":1}"), 0);
  EXPECT_EQ(Kro_VideoCaptureEffect(0x100, "{\"enable\": 1}"), -1);
  struct Case {
    unsigned flags;
    int result;
    int refusals;  // modules that read the text and found it invalid
  };
  for (const Case c : {Case{0x200, -1, 1}, Case{0x400, -1, 1}, Case{0x300, -1, 2}, Case{0x80, 0, 0},
                       Case{0x2 | 0x4, 0, 0}}) {
    log.Clear();
    EXPECT_EQ(Kro_VideoCaptureEffect(c.flags, "[1]"), c.result) << std::hex << c.flags;
    EXPECT_EQ(log.Count("3:json invalid"), c.refusals) << std::hex << c.flags;
  }
  EXPECT_EQ(Kro_VideoCaptureEffect(0x200 | 0x400, "{\"mouse\":true}"), 0);
  EXPECT_EQ(Kro_VideoCaptureEffect(0, ""), 0);
  Kro_VideoTerminate();
  log.Clear();
  EXPECT_EQ(Kro_VideoCaptureEffect(0x200, "{\"mouse\":true}"), -1);
  EXPECT_TRUE(log.Contains("3:video not initialized"));
  EXPECT_EQ(Kro_VideoCaptureEffect(0, nullptr), -1);
}

// A trace line of the capture code reaches the log whole behind "- ", at its own level: a screen
// capture that asks for the magnifier, which this desktop lacks, warns that it falls back.
TEST(CaptureRouting, TraceLinesOfTheCaptureCodeReachTheLogBehindADash) {
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  ASSERT_EQ(Kro_VideoCaptureEffect(0x200, "{\"allowMagnification\":true}"), 0);
  ASSERT_EQ(Kro_VideoCaptureStart("desktop_capture_id_0", 0, 0, 30), 0);
  const auto warned = [&] {
    for (const std::string& line : log.Lines()) {
      if (line.rfind("2:- WARNING   ; (", 0) == 0 &&
          line.find("Switching to the fallback screen capturer.") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(warned));

  Kro_VideoCaptureStop("desktop_capture_id_0");
  Kro_VideoCaptureEffect(0x200, "{\"allowMagnification\":false}");
  Kro_VideoCaptureEffect(0, nullptr);
  Kro_VideoTerminate();
}

// A second initialise makes nothing new: the renderers and the running source of the first stay
// reachable. Terminate then deletes the renderers left and says how many there were.
TEST(CaptureRouting, ASecondInitialiseKeepsWhatTheFirstMade) {
  HWND first = kro::test::CreateTestWindow(L"first", 160, 120);
  HWND second = kro::test::CreateTestWindow(L"second", 160, 120);
  ASSERT_TRUE(first && second);
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  ASSERT_EQ(Kro_VideoRenderAdd(first, "a", 0, 0), 0);
  ASSERT_EQ(Kro_VideoRenderAdd(second, "b", 0, 0), 0);
  ASSERT_EQ(Kro_VideoCaptureStart("desktop_capture_id_0", 0, 0, 30), 0);
  ASSERT_TRUE(WaitFor([&] { return log.Contains("Evt:DeviceStarting 0 desktop_capture_id_0"); }));

  Kro_VideoInitialize(nullptr);
  EXPECT_FALSE(log.Contains("Evt:DeviceStopped 0 desktop_capture_id_0")) << "the source still runs";
  EXPECT_EQ(Kro_VideoRenderMove(first, "a", 0, 0, 1, 1), 0);
  EXPECT_EQ(Kro_VideoCaptureStop("desktop_capture_id_0"), 0);
  EXPECT_TRUE(log.Contains("0:Evt:DeviceStopped 0 desktop_capture_id_0"))
      << "the module that runs the source stopped it";
  log.Clear();
  Kro_VideoTerminate();
  EXPECT_TRUE(log.Contains("3:mVideoRenders count 2"));
  log.Clear();
  EXPECT_EQ(Kro_VideoRenderMove(first, "a", 0, 0, 1, 1), -1);
  EXPECT_TRUE(log.Contains("3:video not initialized"));
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
