// The plain Direct3D 9 path, device loss and reset, and failed device creation, run against a
// stand-in d3d9.dll that lacks the extended entry and obeys the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/modules.h"
#include "support/wait.h"
#include "video_render/direct3d_entry.h"
#include "video_render/render_fixture.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using test::I420Frame;
using test::kBlue;
using test::kGreen;
using test::kPlainPath;
using test::kRed;
using test::kShaderPath;
using test::Picture;
using test::PushFrame;

struct StandIn {
  void (*setDeviceState)(HRESULT) = nullptr;
  LONG (*resetCount)() = nullptr;
  LONG (*deviceCreations)() = nullptr;
  void (*failDeviceCreations)(LONG) = nullptr;

  bool Load() {
    HMODULE module = LoadLibraryW(L"d3d9.dll");
    if (!module) return false;
    setDeviceState = reinterpret_cast<void (*)(HRESULT)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInSetDeviceState")));
    resetCount = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInResetCount")));
    deviceCreations = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInDeviceCreations")));
    failDeviceCreations = reinterpret_cast<void (*)(LONG)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInFailDeviceCreations")));
    return setDeviceState && resetCount && deviceCreations && failDeviceCreations;
  }
};

class PlainDirect3D9Test : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn.Load()) << "the stand-in d3d9.dll was not loaded";
    ASSERT_TRUE(test::AttachLikeTheLibrary());
    ASSERT_FALSE(render::HasDirect3D9Ex());
    standIn.setDeviceState(D3D_OK);
  }
  void TearDown() override {
    surfaces.clear();
    ReleaseSharedRenderDevice();
  }
  WinVideoDirect3D9* MakeSurface(const char* id) {
    surfaces.push_back(
        std::make_unique<WinVideoDirect3D9>(reinterpret_cast<void*>(surfaces.size() + 1), true));
    EXPECT_EQ(0, surfaces.back()->Add(id, 0, 1));
    EXPECT_EQ(0, surfaces.back()->Start(GetParam()));
    return surfaces.back().get();
  }
  static bool DrawAndRead(WinVideoDirect3D9* renderer, Picture* picture) {
    unsigned width = 64;
    int height = 64;
    IDirect3DSurface9* surface = renderer->QuerySurface(&width, &height);
    return surface && renderer->DrawScene() == S_OK && test::ReadSurface(surface, picture);
  }

  StandIn standIn;
  std::vector<std::unique_ptr<WinVideoDirect3D9>> surfaces;
};

TEST_P(PlainDirect3D9Test, WindowDrawsToTheDefaultTargetAndSurvivesLoss) {
  HWND window = test::CreateTestWindow(600, 100, 200, 150);
  ASSERT_NE(nullptr, window);
  {
    WinVideoDirect3D9 renderer(window, false);
    ASSERT_EQ(0, renderer.Add("w", 0, 1));
    ASSERT_EQ(0, renderer.Start(GetParam()));
    const auto shows = [&](const I420Frame& frame, test::Rgb colour,
                           std::chrono::milliseconds deadline = test::kDrawDeadline) {
      return test::WaitFor(
          [&] {
            PushFrame("w", &frame);
            Picture picture;
            return test::ReadWindow(window, &picture) &&
                   test::Near(picture.AtFraction(0.5f, 0.5f), colour);
          },
          deadline);
    };
    const I420Frame red = test::SolidFrame(64, 64, kRed);
    const I420Frame blue = test::SolidFrame(64, 64, kBlue);
    ASSERT_TRUE(shows(red, kRed));
    EXPECT_EQ(nullptr, renderer.RenderTarget());

    // Lost: nothing is drawn. Ready for a reset: the render thread resets and draws again.
    standIn.setDeviceState(D3DERR_DEVICELOST);
    // The render thread looks at least once a second, so a few seconds show that it skips.
    EXPECT_FALSE(shows(blue, kBlue, std::chrono::milliseconds(2500)));
    const LONG resets = standIn.resetCount();
    standIn.setDeviceState(D3DERR_DEVICENOTRESET);
    EXPECT_TRUE(shows(blue, kBlue));
    EXPECT_EQ(resets + 1, standIn.resetCount());
  }
  DestroyWindow(window);
}

TEST_P(PlainDirect3D9Test, SharedDeviceResetRebuildsEveryHolder) {
  WinVideoDirect3D9* first = MakeSurface("one");
  WinVideoDirect3D9* second = MakeSurface("two");
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame green = test::SolidFrame(32, 32, kGreen);
  PushFrame("one", &red);
  PushFrame("two", &green);
  Picture picture;
  ASSERT_TRUE(DrawAndRead(first, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
  ASSERT_TRUE(DrawAndRead(second, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);

  standIn.setDeviceState(D3DERR_DEVICELOST);
  unsigned width = 64;
  int height = 64;
  EXPECT_EQ(nullptr, first->QuerySurface(&width, &height));
  standIn.setDeviceState(D3DERR_DEVICENOTRESET);
  // The first query resets the shared device; each holder then shows its last frame again
  // without a new one, the second after rebuilding its own target.
  ASSERT_TRUE(DrawAndRead(first, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
  EXPECT_EQ(nullptr, second->RenderTarget());
  ASSERT_TRUE(DrawAndRead(second, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);
  EXPECT_GT(standIn.resetCount(), 0);
}

TEST_P(PlainDirect3D9Test, FailedCreationReportsAndIsTriedAgainCleanly) {
  test::RenderEvents events;
  test::RenderLog log;
  WinVideoDirect3D9* renderer = MakeSurface("late");
  const I420Frame blue = test::SolidFrame(32, 32, kBlue);
  PushFrame("late", &blue);
  standIn.failDeviceCreations(2);  // the hardware and then the reference device
  unsigned width = 64;
  int height = 64;
  EXPECT_EQ(nullptr, renderer->QuerySurface(&width, &height));
  EXPECT_EQ(64u, width);
  EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_ERROR, "video: D3D Create Device=0x"));
  EXPECT_TRUE(log.Contains(" CreateDevice D3DDEVTYPE_HAL failed =0x"));
  EXPECT_EQ(nullptr, renderer->Device());

  Picture picture;
  ASSERT_TRUE(DrawAndRead(renderer, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kBlue);
  surfaces.clear();
  log.Clear();
  ReleaseSharedRenderDevice();
  EXPECT_FALSE(log.Contains("ref count")) << "a reference was left behind";
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PlainDirect3D9Test, ::testing::Values(kPlainPath, kShaderPath),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return test::PathName(info.param);
                         });

}  // namespace
}  // namespace kro
