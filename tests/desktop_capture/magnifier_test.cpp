// The magnifier screen capturer with a stand-in Magnification.dll beside the program: images
// through the API, refused images, failed initialisation, and module captures started and stopped
// from threads that serve no messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"
#include "core/core_locks.h"
#include "core/modules.h"
#include "desktop_capture/win/screen_capturer_win_gdi.h"
#include "desktop_capture/win/screen_capturer_win_magnifier.h"
#include "kro/kro.h"
#include "capture_helpers.h"
#include "support/import_hook.h"
#include "support/wait.h"
#include "support/watchdog.h"
#include "test_window.h"

namespace kro {
namespace {

using test::KeepingSink;
using test::Rgb;
using test::TraceLines;

const PixelRect kWindowRect{200, 120, 520, 360};

bool ShowsWindow(const CaptureFrame* frame) {
  return frame && Rgb(*frame, kWindowRect.left + 10, kWindowRect.top + 10) == test::kTopLeftColor &&
         Rgb(*frame, kWindowRect.right - 10, kWindowRect.bottom - 10) == test::kBottomRightColor;
}

class Magnifier : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"KRO_MAG_FAIL_INITIALIZE", "KRO_MAG_STRIDE_PADDING", "KRO_MAG_EMPTY_HEADER"}) {
      SetEnvironmentVariableA(name, nullptr);
    }
  }
  // Captures until the window shows, serving the messages the API sends to this thread's
  // windows.
  bool CaptureUntilWindowShows(Capturer& capturer, KeepingSink& sink) {
    return test::WaitFor([&] {
      capturer.Capture(PixelRegion());
      return ShowsWindow(sink.last.get());
    });
  }

  test::Watchdog watchdog{std::chrono::seconds(120)};
  TraceLines trace;
  test::TestWindow window{kWindowRect, true};
};

TEST_F(Magnifier, ImagesComeThroughTheApi) {
  ASSERT_TRUE(GetModuleHandleW(L"Magnification.dll") == nullptr);
  ScreenCapturerWinMagnifier capturer(
      std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
  KeepingSink sink;
  capturer.Start(&sink);
  ASSERT_TRUE(capturer.SelectScreen(0));
  ASSERT_TRUE(CaptureUntilWindowShows(capturer, sink));
  ASSERT_TRUE(GetModuleHandleW(L"Magnification.dll") != nullptr);
  EXPECT_EQ(sink.last->Size(), (PixelSize{1920, 1080}));
  EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), 0);
  test::SavePicture("magnifier", sink.last->Data(), 1920, 1080, sink.last->Stride());

  // The second of two unchanged images has nothing changed.
  capturer.Capture(PixelRegion());
  EXPECT_TRUE(sink.last->UpdatedRegion().IsEmpty());
}

TEST_F(Magnifier, RefusedImagesSendEveryLaterCaptureToTheFallback) {
  struct Case {
    const char* variable;
    const char* warning;
  };
  const Case cases[] = {
      {"KRO_MAG_STRIDE_PADDING", "stride = 7696, bpp = 4, pixel format RGBA ? 1."},
      {"KRO_MAG_EMPTY_HEADER", "width = 0, height = 0, stride = 0, bpp = 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    SetEnvironmentVariableA(c.variable, "4");
    ScreenCapturerWinMagnifier capturer(
        std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
    KeepingSink sink;
    capturer.Start(&sink);
    capturer.SelectScreen(0);
    const int before = trace.Count("Switching to the fallback screen capturer.");
    ASSERT_TRUE(CaptureUntilWindowShows(capturer, sink));  // from the fallback, in the same call
    SetEnvironmentVariableA(c.variable, nullptr);
    capturer.Capture(PixelRegion());
    EXPECT_EQ(trace.Count(c.warning), 1);
    EXPECT_EQ(trace.Count("Switching to the fallback screen capturer.") - before, sink.calls);
  }
}

TEST_F(Magnifier, FailedInitialisationUsesTheFallback) {
  SetEnvironmentVariableA("KRO_MAG_FAIL_INITIALIZE", "1");
  ScreenCapturerWinMagnifier capturer(
      std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
  KeepingSink sink;
  capturer.Start(&sink);
  capturer.SelectScreen(0);
  ASSERT_TRUE(CaptureUntilWindowShows(capturer, sink));
  EXPECT_EQ(trace.Count("error from MagInitialize"), 1);
  EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), sink.calls);
}

// The input desktop as this program opens it: the real one, or another one once a switch is made.
struct InputDesktopHook {
  using Function = HDESK(WINAPI*)(DWORD, BOOL, ACCESS_MASK);
  static HDESK WINAPI Open(DWORD flags, BOOL inherit, ACCESS_MASK access) {
    if (!switched) return original(flags, inherit, access);
    return OpenDesktopW(L"KroMagnifierDesktop", 0, FALSE, GENERIC_ALL);
  }
  InputDesktopHook() { original = reinterpret_cast<Function>(mImport.Original()); }
  test::ScopedImport mImport{GetModuleHandleW(nullptr), "user32.dll", "OpenInputDesktop",
                             reinterpret_cast<void*>(&Open)};
  static inline Function original = nullptr;
  static inline std::atomic<bool> switched{false};
};

TEST_F(Magnifier, ASwitchToAnotherDesktopGivesUpTheWindowsSoThatTheThreadCanFollow) {
  HDESK other = CreateDesktopW(L"KroMagnifierDesktop", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  ASSERT_TRUE(other);
  InputDesktopHook hook;
  ASSERT_TRUE(InputDesktopHook::original);
  // On a thread of its own, which owns nothing but the magnifier's windows.
  std::thread([&] {
    ScreenCapturerWinMagnifier capturer(
        std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
    KeepingSink sink;
    capturer.Start(&sink);
    capturer.SelectScreen(0);
    capturer.Capture(PixelRegion());
    EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), 0);
    InputDesktopHook::switched = true;
    capturer.Capture(PixelRegion());
    capturer.Capture(PixelRegion());
    wchar_t name[64] = {};
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name, sizeof(name),
                              nullptr);
    EXPECT_STREQ(name, L"KroMagnifierDesktop");
    EXPECT_EQ(trace.Count("Failed to assign the desktop"), 0);
    EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), 2);
    EXPECT_EQ(sink.calls, 3);
    InputDesktopHook::switched = false;
  }).join();
  CloseDesktop(other);
}

TEST_F(Magnifier, ACapturerDestroyedOffItsCapturingThreadLeavesItsWindowsToClose) {
  // Captured on one thread, destroyed on this one without its captures having been ended.
  auto capturer = std::make_unique<ScreenCapturerWinMagnifier>(
      std::make_unique<ScreenCapturerWinGdi>(CaptureOptions::Defaults()));
  KeepingSink sink;
  const UniqueKernelHandle captured(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueKernelHandle serve(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> closed{false};
  std::thread capturing([&] {
    capturer->Start(&sink);
    capturer->Capture(PixelRegion());
    SetEvent(captured.Get());
    WaitForSingleObject(serve.Get(), INFINITE);
    closed = test::WaitFor([] { return !FindWindowW(L"ScreenCapturerWinMagnifierHost", nullptr); });
  });
  WaitForSingleObject(captured.Get(), INFINITE);
  EXPECT_TRUE(FindWindowW(L"ScreenCapturerWinMagnifierHost", nullptr));
  capturer.reset();
  // The windows still live, and the library that draws the magnifier's with them.
  EXPECT_TRUE(FindWindowW(L"ScreenCapturerWinMagnifierHost", nullptr));
  EXPECT_TRUE(GetModuleHandleW(L"Magnification.dll"));
  SetEvent(serve.Get());
  capturing.join();
  EXPECT_TRUE(closed);
}

int KRO_CALL CountFrame(void* user, const char* id, int, int, int, int* width, int* height,
                        uint8_t*, KroEncodedFrameInfo*) {
  if (std::string(id) == "desktop_capture_id_0" && *width == 1920 && *height == 1080) {
    ++*static_cast<std::atomic<int>*>(user);
  }
  return 0;
}

TEST_F(Magnifier, ModuleCaptureStopsFromItsStartingThreadAfterAPauseInItsMessages) {
  CreateCoreLocks();
  std::atomic<int> frames{0};
  Kro_VideoCaptureAddCallback(&frames, &CountFrame);
  {
    auto screens = CreateScreenVideoCapture("desktop_capture_id");
    ASSERT_EQ(screens->Effect(0x200, "{\"allowMagnification\":true}"), 0);
    ASSERT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), 0);
    ASSERT_TRUE(test::WaitFor([&] { return frames >= 3; }));
    EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), 0);
    // Not serving this thread's messages for a while must neither hold the captures up nor keep
    // the stop from returning.
    const int before = frames;
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (frames < before + 3 && GetTickCount64() < deadline) Sleep(5);
    EXPECT_GE(frames, before + 3);
    watchdog.Note("stopping a magnifier capture from its starting thread");
    EXPECT_EQ(screens->Stop("desktop_capture_id_0"), 0);
  }
  Kro_VideoCaptureRemoveCallback(&frames);
}

TEST_F(Magnifier, ModuleCaptureStartedWithoutAMessageLoopStopsFromAnotherThread) {
  CreateCoreLocks();
  std::atomic<int> frames{0};
  Kro_VideoCaptureAddCallback(&frames, &CountFrame);
  auto screens = CreateScreenVideoCapture("desktop_capture_id");
  ASSERT_EQ(screens->Effect(0x200, "{\"allowMagnification\":true}"), 0);

  // The starting thread then waits without serving messages until the test ends; had it made
  // the magnifier's windows, every capture would wait for it.
  const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> started{1};
  std::thread starter([&] {
    started = screens->Start("desktop_capture_id_0", 0, 0, 30);
    WaitForSingleObject(release.Get(), INFINITE);
  });
  EXPECT_TRUE(test::WaitFor([&] { return started != 1 && frames >= 3; }));
  EXPECT_EQ(started, 0);
  EXPECT_EQ(trace.Count("Switching to the fallback screen capturer."), 0);

  watchdog.Note("stopping a magnifier capture from a third thread");
  const UniqueKernelHandle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> result{1};
  std::thread stopper([&] {
    result = screens->Stop("desktop_capture_id_0");
    SetEvent(stopped.Get());
  });
  EXPECT_EQ(WaitForSingleObject(stopped.Get(), 20000), WAIT_OBJECT_0);
  EXPECT_EQ(result, 0);
  // The windows went with the capture, not left behind pointing at a freed capturer.
  EXPECT_EQ(FindWindowW(L"ScreenCapturerWinMagnifierHost", nullptr), nullptr);

  SetEvent(release.Get());
  starter.join();
  stopper.join();
  Kro_VideoCaptureRemoveCallback(&frames);
}

}  // namespace
}  // namespace kro
