// Nothing escapes a renderer when an allocation fails: not the surface exports on the host's
// thread, not the render thread. This program replaces the allocator to fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/modules.h"
#include "support/wait.h"
#include "video_render/render_fixture.h"
#include "video_render/win_video_direct3d9.h"

namespace {

// The allocation that is to fail: the countdown's last, on the chosen thread, or on any thread
// but the chosen one. One failure each time it is armed.
std::atomic<int> gCountdown{0};
std::atomic<DWORD> gThread{0};
std::atomic<bool> gOtherThreads{false};

bool FailsNow() {
  if (gCountdown.load(std::memory_order_relaxed) <= 0) return false;
  const bool onChosen = GetCurrentThreadId() == gThread.load();
  if (onChosen == gOtherThreads.load()) return false;
  return gCountdown.fetch_sub(1) == 1;
}

void FailNthAllocation(int n, bool otherThreads) {
  gThread = GetCurrentThreadId();
  gOtherThreads = otherThreads;
  gCountdown = n;
}

// True when the armed failure has not happened.
bool Disarm() {
  return gCountdown.exchange(0) > 0;
}

}  // namespace

void* operator new(std::size_t size) {
  if (!FailsNow()) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace kro {
namespace {

using test::I420Frame;
using test::kShaderPath;
using test::PushFrame;

constexpr char kDrawFailed[] = "video: D3D Draw failed";

TEST(NoThrowTest, SurfaceExportsAnswerWhateverAllocationFails) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  test::RenderEvents events;
  {
    WinVideoDirect3D9 renderer(reinterpret_cast<void*>(0x515), true);
    ASSERT_EQ(0, renderer.Add("s", 0, 1));
    ASSERT_EQ(0, renderer.Start(kShaderPath));
    void* handle = static_cast<VideoRender*>(&renderer);
    const I420Frame frame = test::SolidFrame(32, 32, test::kGreen);
    bool unfailed = false;
    // Each round fails one allocation later than the last, on a size of its own, so that the
    // query rebuilds the target and the draw loads the shaders again.
    for (int n = 1; n <= 200 && !unfailed; ++n) {
      PushFrame("s", &frame);
      unsigned width = 32 + n % 2;
      int height = 32;
      FailNthAllocation(n, false);
      EXPECT_NO_THROW(Kro_D3DGetSurface(handle, &width, &height)) << n;
      EXPECT_NO_THROW(Kro_D3DRenderSurface(handle)) << n;
      unfailed = Disarm();
    }
    ASSERT_TRUE(unfailed) << "every round met a failure";
    EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_ERROR, kDrawFailed));

    // What the failures left still draws.
    PushFrame("s", &frame);
    unsigned width = 64;
    int height = 64;
    auto* surface = static_cast<IDirect3DSurface9*>(Kro_D3DGetSurface(handle, &width, &height));
    ASSERT_NE(nullptr, surface);
    EXPECT_EQ(S_OK, Kro_D3DRenderSurface(handle));
    test::Picture picture;
    ASSERT_TRUE(test::ReadSurface(surface, &picture));
    EXPECT_COLOUR(picture, 0.5f, 0.5f, test::kGreen);
  }
  ReleaseSharedRenderDevice();
}

TEST(NoThrowTest, RenderThreadReportsAFailedDrawAndDrawsOn) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  test::RenderEvents events;
  HWND window = test::CreateTestWindow(400, 300, 160, 120);
  ASSERT_NE(nullptr, window);
  {
    WinVideoDirect3D9 renderer(window, false);
    ASSERT_EQ(0, renderer.Add("w", 0, 1));
    // The first allocation of the render thread fails: its first upload's.
    FailNthAllocation(1, true);
    ASSERT_EQ(0, renderer.Start(kShaderPath));
    const I420Frame red = test::SolidFrame(32, 32, test::kRed);
    EXPECT_TRUE(test::WaitFor(
        [&] {
          PushFrame("w", &red);
          return events.Has(KRO_EVENT_VIDEO_ERROR, kDrawFailed);
        },
        test::kDrawDeadline));
    EXPECT_FALSE(Disarm());
    EXPECT_TRUE(test::WaitFor(
        [&] {
          PushFrame("w", &red);
          test::Picture picture;
          return test::ReadWindow(window, &picture) &&
                 test::Near(picture.AtFraction(0.5f, 0.5f), test::kRed);
        },
        test::kDrawDeadline));
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace kro
