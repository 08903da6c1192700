// The surface exports through the library itself: a host's whole round from adding a stream to
// terminating the video side.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "video_render/render_pictures.h"

namespace {

using kro::test::I420Frame;
using kro::test::Picture;

void* const kKey = reinterpret_cast<void*>(0x5150);

bool CompilerLoaded() {
  return GetModuleHandleW(L"d3dx9_43.dll") != nullptr;
}

int Push(const char* id, const I420Frame& frame) {
  int width = frame.width;
  int height = frame.height;
  return Kro_OnVideoRender(id, 1, 0, 0, &width, &height, const_cast<uint8_t*>(frame.data.data()),
                           0);
}

// Asks for a surface of width x height, draws into it and reads it back.
bool DrawSurface(void* handle, unsigned width, int height, Picture* picture) {
  auto* surface = static_cast<IDirect3DSurface9*>(Kro_D3DGetSurface(handle, &width, &height));
  return surface && Kro_D3DRenderSurface(handle) == S_OK &&
         kro::test::ReadSurface(surface, picture);
}

class SurfaceExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Kro_VideoInitialize(reinterpret_cast<void*>(&kro::test::EventRecorder::Listener)));
  }
  void TearDown() override { Kro_VideoTerminate(); }
  kro::test::EventRecorder events;
  kro::test::LogCapture log;
};

TEST_F(SurfaceExportsTest, HostRoundDrawsAndLeavesNothingBehind) {
  if (!CompilerLoaded()) GTEST_SKIP() << "the shader compiler is missing here";
  ASSERT_EQ(0, Kro_D3DSurfaceAdd(kKey, "host", 0, 1));
  void* handle = Kro_D3DSurfaceStart(kKey, 1);
  ASSERT_NE(nullptr, handle);

  unsigned width = 0;
  int height = 0;
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(nullptr, &width, &height));
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(handle, nullptr, &height));
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(handle, &width, nullptr));
  EXPECT_EQ(static_cast<int>(E_FAIL), Kro_D3DRenderSurface(nullptr));

  const I420Frame frame = kro::test::SolidFrame(96, 64, kro::test::kGreen);
  EXPECT_GE(Push("host", frame), 1);
  auto* surface = static_cast<IDirect3DSurface9*>(Kro_D3DGetSurface(handle, &width, &height));
  ASSERT_NE(nullptr, surface);
  EXPECT_EQ(96u, width);
  EXPECT_EQ(64, height);
  EXPECT_EQ(S_OK, Kro_D3DRenderSurface(handle));
  EXPECT_EQ(static_cast<int>(E_FAIL), Kro_D3DRenderSurface(handle));
  Picture picture;
  ASSERT_TRUE(kro::test::ReadSurface(surface, &picture));
  EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.5f, 0.5f), kro::test::kGreen))
      << kro::test::Describe(picture.AtFraction(0.5f, 0.5f));
  EXPECT_FALSE(events.Events(KRO_EVENT_VIDEO_RENDER_STARTED).empty());

  // Stopped, the renderer keeps its channel and answers no surface; started again, it does.
  EXPECT_EQ(0, Kro_VideoRenderStop(kKey));
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(handle, &width, &height));
  EXPECT_EQ(handle, Kro_D3DSurfaceStart(kKey, 1));
  EXPECT_NE(nullptr, Kro_D3DGetSurface(handle, &width, &height));
  EXPECT_EQ(0, Kro_VideoRenderEffect(kKey, "host", 4, R"({"zoom":2})"));

  // Without its last channel the started renderer stays; the stop then deletes it.
  EXPECT_EQ(0, Kro_VideoRenderRemove(kKey, "host"));
  EXPECT_EQ(0, Kro_VideoRenderRotate(kKey, 90));
  log.Clear();
  EXPECT_EQ(0, Kro_VideoRenderStop(kKey));
  EXPECT_EQ(1, log.Count("0=VideoRenderStop(")) << "the stop found no renderer";
  EXPECT_EQ(-1, Kro_VideoRenderRotate(kKey, 90));
  log.Clear();
  Kro_VideoTerminate();
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find("ref count")) << line;
  }
}

BOOL CALLBACK FindKroWindow(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[8] = {};
  if (process != GetCurrentProcessId() || !GetClassNameW(window, name, 8) ||
      lstrcmpW(name, L"KRO") != 0) {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// The hidden window of the shared device in this process, if any.
HWND FindHiddenWindow() {
  HWND found = nullptr;
  EnumWindows(&FindKroWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(SurfaceExportsTest, HiddenWindowGoesWithTheVideoSide) {
  // The first surface query comes from a host thread that either ends at once or lives on
  // without serving messages; neither may take the window away from the device or keep it.
  const I420Frame frame = kro::test::SolidFrame(32, 32, kro::test::kBlue);
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle > 0) {
      ASSERT_EQ(0,
                Kro_VideoInitialize(reinterpret_cast<void*>(&kro::test::EventRecorder::Listener)));
    }
    ASSERT_EQ(0, Kro_D3DSurfaceAdd(kKey, "hidden", 0, 1));
    void* handle = Kro_D3DSurfaceStart(kKey, 0);
    ASSERT_NE(nullptr, handle);
    const bool threadEnds = cycle % 2 == 0;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE queried = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread host([&] {
      unsigned width = 64;
      int height = 64;
      Kro_D3DGetSurface(handle, &width, &height);
      SetEvent(queried);
      if (!threadEnds) WaitForSingleObject(release, INFINITE);
    });
    WaitForSingleObject(queried, INFINITE);
    if (threadEnds) host.join();

    Push("hidden", frame);
    Picture picture;
    ASSERT_TRUE(DrawSurface(handle, 64, 64, &picture));
    EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.5f, 0.5f), kro::test::kBlue));

    EXPECT_EQ(0, Kro_VideoRenderRemoveAll(kKey));
    EXPECT_EQ(0, Kro_VideoRenderStop(kKey));
    EXPECT_NE(nullptr, FindHiddenWindow()) << "the window lives until the video side ends";
    Kro_VideoTerminate();
    EXPECT_EQ(nullptr, FindHiddenWindow());
    SetEvent(release);
    if (host.joinable()) host.join();
    CloseHandle(release);
    CloseHandle(queried);
  }
}

TEST_F(SurfaceExportsTest, RegistryRotatesAndAddsToAWindowRenderer) {
  // A quarter turn back is three forward: the frame's top goes to the left.
  ASSERT_EQ(0, Kro_D3DSurfaceAdd(kKey, "turned", 0, 1));
  void* handle = Kro_D3DSurfaceStart(kKey, 0);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(0, Kro_VideoRenderRotate(kKey, -90));
  const I420Frame frame = kro::test::MakeFrame(
      64, 64, [](int, int y) { return y < 32 ? kro::test::kRed : kro::test::kBlue; });
  Push("turned", frame);
  Picture picture;
  ASSERT_TRUE(DrawSurface(handle, 64, 64, &picture));
  picture.SavePng("registry_rotated.png");
  EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.25f, 0.5f), kro::test::kRed));
  EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.75f, 0.5f), kro::test::kBlue));
  EXPECT_EQ(0, Kro_VideoRenderRemoveAll(kKey));
  EXPECT_EQ(0, Kro_VideoRenderStop(kKey));

  // A surface add on a window's key joins that window's renderer, which draws on its own
  // thread: its handle gives no surface, and the renderer lives as long as either channel.
  HWND window = kro::test::CreateTestWindow(700, 100, 160, 120);
  ASSERT_NE(nullptr, window);
  ASSERT_EQ(0, Kro_VideoRenderAdd(window, "onWindow", 0, 1));
  log.Clear();
  ASSERT_EQ(0, Kro_D3DSurfaceAdd(window, "onSurface", 1, 1));
  char line[64];
  std::snprintf(line, sizeof line, "0=VideoRenderAdd(%p,onSurface,1,1,1)", window);
  EXPECT_TRUE(log.Contains(line)) << line;
  void* windowHandle = Kro_D3DSurfaceStart(window, 0);
  ASSERT_NE(nullptr, windowHandle);
  unsigned width = 64;
  int height = 64;
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(windowHandle, &width, &height));
  EXPECT_EQ(static_cast<int>(E_FAIL), Kro_D3DRenderSurface(windowHandle));
  const I420Frame green = kro::test::SolidFrame(32, 32, kro::test::kGreen);
  EXPECT_TRUE(kro::test::WaitFor(
      [&] {
        Push("onSurface", green);
        return kro::test::ReadWindow(window, &picture) &&
               kro::test::Near(picture.AtFraction(0.5f, 0.5f), kro::test::kGreen);
      },
      std::chrono::milliseconds(120000)));
  EXPECT_EQ(0, Kro_VideoRenderStop(window));
  EXPECT_EQ(0, Kro_VideoRenderRemove(window, "onWindow"));
  EXPECT_EQ(0, Kro_VideoRenderRotate(window, 0)) << "the surface channel keeps the renderer";
  EXPECT_EQ(0, Kro_VideoRenderRemove(window, "onSurface"));
  EXPECT_EQ(-1, Kro_VideoRenderRotate(window, 0));
  DestroyWindow(window);
}

// Run by its own test entry, with the compiler library switched off.
TEST_F(SurfaceExportsTest, WithoutCompilerShadersAreRefused) {
  if (CompilerLoaded()) GTEST_SKIP() << "run by the entry that has no shader compiler";
  ASSERT_EQ(0, Kro_D3DSurfaceAdd(kKey, "plain", 0, 1));
  void* handle = Kro_D3DSurfaceStart(kKey, 1);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(-1, Kro_VideoRenderEffect(kKey, "plain", 0, nullptr));
  EXPECT_EQ(-1, Kro_VideoRenderMatch(kKey, "plain", 3, R"({"action":"ResetEffect"})"));
  float location[5] = {};
  EXPECT_EQ(-1, Kro_VideoRenderGetLocation(kKey, "plain", location));

  const I420Frame frame = kro::test::SolidFrame(32, 32, kro::test::kBlue);
  Push("plain", frame);
  Picture picture;
  ASSERT_TRUE(DrawSurface(handle, 32, 32, &picture));
  EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.5f, 0.5f), kro::test::kBlue));
}

}  // namespace
