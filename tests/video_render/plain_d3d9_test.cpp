// The plain Direct3D 9 path, device loss and reset, and failed device creation, run against a
// stand-in d3d9.dll that lacks the extended entry and obeys the test.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/events.h"
#include "core/modules.h"
#include "support/wait.h"
#include "support/watchdog.h"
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
  LONG (*direct3DCreations)() = nullptr;
  void (*failDeviceCreations)(LONG) = nullptr;
  LONG (*refusedResets)() = nullptr;
  void (*failVertexBuffers)(LONG) = nullptr;
  void (*holdNextStateCheck)(HANDLE, HANDLE) = nullptr;

  bool Load() {
    HMODULE module = LoadLibraryW(L"d3d9.dll");
    if (!module) return false;
    setDeviceState = reinterpret_cast<void (*)(HRESULT)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInSetDeviceState")));
    resetCount = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInResetCount")));
    deviceCreations = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInDeviceCreations")));
    direct3DCreations = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInDirect3DCreations")));
    failDeviceCreations = reinterpret_cast<void (*)(LONG)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInFailDeviceCreations")));
    refusedResets = reinterpret_cast<LONG (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInRefusedResets")));
    failVertexBuffers = reinterpret_cast<void (*)(LONG)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInFailVertexBuffers")));
    holdNextStateCheck = reinterpret_cast<void (*)(HANDLE, HANDLE)>(
        reinterpret_cast<void*>(GetProcAddress(module, "StandInHoldNextStateCheck")));
    return setDeviceState && resetCount && deviceCreations && direct3DCreations &&
           failDeviceCreations && refusedResets && failVertexBuffers && holdNextStateCheck;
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
  static bool DrawAndRead(WinVideoDirect3D9* renderer, Picture* picture, unsigned width = 64,
                          int height = 64) {
    IDirect3DSurface9* surface = renderer->QuerySurface(&width, &height);
    if (!surface || renderer->DrawScene() != S_OK) return false;
    // Another holder's reset on another thread may release the target once the draw is done:
    // it is read only while it is still this renderer's.
    CritSectionGuard guard(render::SharedDevice().lock);
    return renderer->RenderTarget() == surface && test::ReadSurface(surface, picture);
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

// Each start after a stop makes the device again, through the renderer's one Direct3D object:
// under Wine a released Direct3D object keeps part of the process's address space for good.
TEST_P(PlainDirect3D9Test, ARestartedWindowRendererKeepsItsDirect3DObject) {
  HWND window = test::CreateTestWindow(600, 100, 200, 150);
  ASSERT_NE(nullptr, window);
  {
    WinVideoDirect3D9 renderer(window, false);
    ASSERT_EQ(0, renderer.Add("w", 0, 1));
    const LONG objects = standIn.direct3DCreations();
    const LONG devices = standIn.deviceCreations();
    const I420Frame red = test::SolidFrame(64, 64, kRed);
    for (LONG round = 1; round <= 3; ++round) {
      ASSERT_EQ(0, renderer.Start(GetParam()));
      ASSERT_TRUE(test::WaitFor(
          [&] {
            PushFrame("w", &red);
            return standIn.deviceCreations() - devices == round;
          },
          test::kDrawDeadline));
      ASSERT_EQ(0, renderer.Stop());
    }
    EXPECT_EQ(1, standIn.direct3DCreations() - objects);
  }
  DestroyWindow(window);
}

TEST_P(PlainDirect3D9Test, SharedDeviceResetsTwiceInARow) {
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
  const LONG resets = standIn.resetCount();
  const LONG refused = standIn.refusedResets();

  // Lost: no picture until the device can be reset.
  standIn.setDeviceState(D3DERR_DEVICELOST);
  unsigned width = 64;
  int height = 64;
  EXPECT_EQ(nullptr, first->QuerySurface(&width, &height));

  // The first holder's query resets the device and binds its own new target; the second is left
  // without one and may not draw until its next query. Each shows its last frame again without
  // a new one.
  standIn.setDeviceState(D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(DrawAndRead(first, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
  EXPECT_EQ(nullptr, second->RenderTarget());
  EXPECT_EQ(E_FAIL, second->DrawScene());

  // The second loss is seen first by the holder without a target: its reset must not find the
  // first holder's target still bound.
  standIn.setDeviceState(D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(DrawAndRead(second, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);
  ASSERT_TRUE(DrawAndRead(first, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
  EXPECT_EQ(resets + 2, standIn.resetCount());
  EXPECT_EQ(refused, standIn.refusedResets());
}

TEST_P(PlainDirect3D9Test, SurfacesOnTwoThreadsThroughLossesAndResizes) {
  // Each surface renderer is driven from a thread of its own, as the host may; one changes its
  // size every few pictures and loses the device now and then. Each may fail to give a picture
  // while the device is lost, but a picture it gives shows its own stream only.
  struct Driver {
    const char* id;
    test::Rgb colour;
    bool resizesAndLoses;
    WinVideoDirect3D9* renderer = nullptr;
    int own = 0;
    int foreign = 0;
  } drivers[] = {{"left", kRed, true}, {"right", kGreen, false}};
  for (Driver& driver : drivers) driver.renderer = MakeSurface(driver.id);
  const LONG resets = standIn.resetCount();
  constexpr int kPictures = 150;
  const auto drive = [&](Driver* driver) {
    const I420Frame frame = test::SolidFrame(32, 32, driver->colour);
    for (int n = 0; n < kPictures; ++n) {
      if (driver->resizesAndLoses && n % 50 == 20) standIn.setDeviceState(D3DERR_DEVICELOST);
      if (driver->resizesAndLoses && n % 50 == 30) standIn.setDeviceState(D3DERR_DEVICENOTRESET);
      const bool wide = driver->resizesAndLoses && (n / 10) % 2 == 1;
      PushFrame(driver->id, &frame);
      Picture picture;
      if (!DrawAndRead(driver->renderer, &picture, wide ? 96 : 64, wide ? 48 : 64)) continue;
      ++(test::Near(picture.AtFraction(0.5f, 0.5f), driver->colour) ? driver->own
                                                                    : driver->foreign);
    }
  };
  std::thread left(drive, &drivers[0]);
  std::thread right(drive, &drivers[1]);
  left.join();
  right.join();
  standIn.setDeviceState(D3D_OK);
  EXPECT_LT(resets, standIn.resetCount());
  for (Driver& driver : drivers) {
    EXPECT_EQ(0, driver.foreign) << driver.id;
    EXPECT_LT(0, driver.own) << driver.id;
    // Whatever the threads left, each renderer still draws its own stream.
    const I420Frame frame = test::SolidFrame(32, 32, driver.colour);
    PushFrame(driver.id, &frame);
    Picture picture;
    ASSERT_TRUE(DrawAndRead(driver.renderer, &picture)) << driver.id;
    picture.SavePng(std::string("two_threads_") + driver.id + ".png");
    EXPECT_COLOUR(picture, 0.5f, 0.5f, driver.colour);
  }
}

// A draw that comes to the shared device while another holder's query has it, and then resets
// it, finds its own target released: it fails, rather than drawing into whatever target the
// reset left bound and answering S_OK.
TEST_P(PlainDirect3D9Test, ADrawWaitingOutAnotherHoldersResetFails) {
  WinVideoDirect3D9* resetting = MakeSurface("left");
  WinVideoDirect3D9* drawing = MakeSurface("right");
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame green = test::SolidFrame(32, 32, kGreen);
  Picture picture;
  PushFrame("left", &red);
  ASSERT_TRUE(DrawAndRead(resetting, &picture));
  PushFrame("right", &green);
  ASSERT_TRUE(DrawAndRead(drawing, &picture));

  // The resetting renderer's query holds the shared device while its state check is held up.
  const UniqueKernelHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  standIn.holdNextStateCheck(entered.Get(), release.Get());
  standIn.setDeviceState(D3DERR_DEVICENOTRESET);
  const LONG resets = standIn.resetCount();
  std::thread query([&] {
    unsigned width = 64;
    int height = 64;
    resetting->QuerySurface(&width, &height);
  });
  const bool held = WaitForSingleObject(entered.Get(), 20000) == WAIT_OBJECT_0;
  EXPECT_TRUE(held);
  CRITICAL_SECTION* lock = render::SharedDevice().lock.Native();
  const LONG heldCount = static_cast<volatile LONG&>(lock->LockCount);
  PushFrame("right", &green);
  std::atomic<HRESULT> drawn{S_FALSE};
  std::thread draw([&] { drawn = drawing->DrawScene(); });
  // The query goes on once the draw waits for the shared device.
  EXPECT_TRUE(held && test::WaitFor([&] {
                return static_cast<volatile LONG&>(lock->LockCount) != heldCount;
              }));
  SetEvent(release.Get());
  query.join();
  draw.join();
  EXPECT_EQ(resets + 1, standIn.resetCount());
  EXPECT_EQ(E_FAIL, drawn.load());

  PushFrame("right", &green);
  ASSERT_TRUE(DrawAndRead(drawing, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);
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

// The listener of a surface renderer's failure has another surface renderer draw, on a thread of
// its own that the listener waits for (which counts as drawing itself): that draw needs the
// shared device, which the failing query or draw must have let go of by then.
std::atomic<void*> gOtherSurface{nullptr};
std::atomic<int> gFailuresHeard{0};
std::atomic<int> gOtherDraws{0};

int KRO_CALL DrawOtherOnFailure(int code, const char*, int) {
  if (code != KRO_EVENT_VIDEO_ERROR) return 0;
  ++gFailuresHeard;
  std::thread drawer([] {
    unsigned width = 64;
    int height = 64;
    void* other = gOtherSurface.load();
    if (Kro_D3DGetSurface(other, &width, &height) && Kro_D3DRenderSurface(other) == S_OK) {
      ++gOtherDraws;
    }
  });
  drawer.join();
  return 0;
}

TEST_P(PlainDirect3D9Test, FailureListenerDrawsAnotherSurface) {
  test::Watchdog watchdog{std::chrono::seconds(300)};
  WinVideoDirect3D9* failing = MakeSurface("failing");
  WinVideoDirect3D9* other = MakeSurface("other");
  gOtherSurface = static_cast<VideoRender*>(other);
  gFailuresHeard = gOtherDraws = 0;
  gVideoListener = &DrawOtherOnFailure;
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame green = test::SolidFrame(32, 32, kGreen);

  watchdog.Note("a query that cannot make the shared device");
  PushFrame("other", &green);
  standIn.failDeviceCreations(2);  // the hardware and then the reference device
  unsigned width = 64;
  int height = 64;
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(static_cast<VideoRender*>(failing), &width, &height));
  EXPECT_EQ(1, gFailuresHeard.load());
  EXPECT_EQ(1, gOtherDraws.load());

  watchdog.Note("a draw that cannot make its vertex buffer");
  ASSERT_NE(nullptr, failing->QuerySurface(&width, &height));
  PushFrame("failing", &red);
  PushFrame("other", &green);
  standIn.failVertexBuffers(1);
  EXPECT_NE(S_OK, Kro_D3DRenderSurface(static_cast<VideoRender*>(failing)));
  EXPECT_EQ(2, gFailuresHeard.load());
  EXPECT_EQ(2, gOtherDraws.load());
  gVideoListener = nullptr;

  Picture picture;
  ASSERT_TRUE(DrawAndRead(failing, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
  {
    CritSectionGuard guard(render::SharedDevice().lock);
    ASSERT_TRUE(test::ReadSurface(other->RenderTarget(), &picture));
  }
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PlainDirect3D9Test, ::testing::Values(kPlainPath, kShaderPath),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return test::PathName(info.param);
                         });

}  // namespace
}  // namespace kro
