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

constexpr int kNoEffect = -1;
constexpr int kMagnifier = 4;

// Each round fails one allocation later than the last, in the first query and draw of a new
// renderer, which joins the shared device and makes and loads its effects. Whatever the failure
// left must still draw at once.
void FailEachAllocationInTurn(int effectType) {
  const I420Frame frame = test::SolidFrame(32, 32, test::kGreen);
  bool unfailed = false;
  for (int n = 1; n <= 300 && !unfailed; ++n) {
    SCOPED_TRACE(n);
    WinVideoDirect3D9 renderer(reinterpret_cast<void*>(0x1000 + n), true);
    ASSERT_EQ(0, renderer.Add("s", 0, 1));
    ASSERT_EQ(0, renderer.Start(kShaderPath));
    if (effectType != kNoEffect) {
      ASSERT_EQ(0, renderer.Effect("s", effectType, nullptr));
    }
    void* handle = static_cast<VideoRender*>(&renderer);
    PushFrame("s", &frame);
    unsigned width = 32;
    int height = 32;
    FailNthAllocation(n, false);
    EXPECT_NO_THROW(Kro_D3DGetSurface(handle, &width, &height));
    EXPECT_NO_THROW(Kro_D3DRenderSurface(handle));
    unfailed = Disarm();

    PushFrame("s", &frame);
    width = 32;
    auto* surface = static_cast<IDirect3DSurface9*>(Kro_D3DGetSurface(handle, &width, &height));
    ASSERT_NE(nullptr, surface);
    Kro_D3DRenderSurface(handle);  // E_FAIL when the round's draw showed the frame already
    test::Picture picture;
    ASSERT_TRUE(test::ReadSurface(surface, &picture));
    EXPECT_COLOUR(picture, 0.5f, 0.5f, test::kGreen);
  }
  EXPECT_TRUE(unfailed) << "every round met a failure";
}

TEST(NoThrowTest, SurfaceExportsAnswerWhateverAllocationFails) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  test::RenderEvents events;
  // The plain conversion, set up by the first upload; the magnifier, set before it, whose
  // program has constants of its own.
  FailEachAllocationInTurn(kNoEffect);
  FailEachAllocationInTurn(kMagnifier);
  EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_ERROR, kDrawFailed));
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
    // The second allocation of the render thread fails, its first upload's: the first keeps
    // the started event until the pass ends.
    FailNthAllocation(2, true);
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
