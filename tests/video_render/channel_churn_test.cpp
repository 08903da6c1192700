// Frames pushed from several threads while channels come and go and both kinds of renderer
// draw: nothing crashes, and every COM reference is returned.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/modules.h"
#include "video_render/render_fixture.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using test::I420Frame;
using test::PushFrame;

TEST(ChannelChurnTest, PushersAddersAndDrawersLeaveNoReference) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  test::RenderLog log;
  HWND window = test::CreateTestWindow(50, 400, 160, 120);
  ASSERT_NE(nullptr, window);
  const char* ids[] = {"a", "b", "c", "d"};
  {
    WinVideoDirect3D9 surface(reinterpret_cast<void*>(0x99), true);
    WinVideoDirect3D9 onWindow(window, false);
    ASSERT_EQ(0, surface.Start(1));
    ASSERT_EQ(0, onWindow.Start(0));

    std::atomic<bool> running{true};
    std::vector<std::thread> pushers;
    for (int p = 0; p < 3; ++p) {
      pushers.emplace_back([&, p] {
        // Sizes change under the drawers' feet, odd ones among them.
        const I420Frame frames[] = {test::SolidFrame(64 + p, 48, test::kRed),
                                    test::SolidFrame(33, 17, test::kGreen),
                                    test::SolidFrame(320, 240, test::kBlue)};
        for (int n = 0; running; ++n) {
          PushFrame(ids[n % 4], &frames[n % 3], (n % 4) * 90, n % 2);
          if (n % 7 == 0) PushFrame(ids[n % 4], nullptr);
        }
      });
    }
    for (int round = 0; round < 40; ++round) {
      WinVideoDirect3D9* renderer = round % 2 ? &surface : &onWindow;
      const char* id = ids[round % 4];
      renderer->Add(id, round % 3, round % 4);
      renderer->Add(ids[(round + 1) % 4], round % 3, 1);  // displaces, or moves a layer
      renderer->Replace(id, ids[(round + 2) % 4]);
      renderer->Move(ids[(round + 1) % 4], 0.1f, 0.1f, 0.6f, 0.9f);
      renderer->Effect(ids[(round + 1) % 4], round % 5, R"({"x":0.5,"zoom":2})");
      unsigned width = round % 3 ? 0 : 64 + round;
      int height = round % 3 ? 0 : 48;
      surface.QuerySurface(&width, &height);
      surface.DrawScene();
      if (round % 5 == 4) renderer->RemoveAll();
      renderer->Remove(ids[(round + 3) % 4]);
      if (round % 8 == 7) {
        onWindow.Stop();
        onWindow.Start(round % 16 == 15 ? 1 : 0);
      }
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    running = false;
    for (std::thread& pusher : pushers) pusher.join();
  }
  ReleaseSharedRenderDevice();
  DestroyWindow(window);
  EXPECT_FALSE(log.Contains("pTexture::Release ref count"));
  EXPECT_FALSE(log.Contains("mpVB::Release ref count"));
  EXPECT_FALSE(log.Contains("WinVideoDirect3D9::_pSurfaceD3dDevice ref count"));
  // The window renderer's device is its own and goes on its render thread: each release of it
  // must leave nothing, or a texture, buffer or shader still holds it.
  int windowDeviceReleases = 0;
  const std::string release = "_pSurfaceD3dDevice::Release ref count ";
  for (const std::string& line : log.LinesOfOtherThreads()) {
    const size_t at = line.find(release);
    if (at == std::string::npos) continue;
    ++windowDeviceReleases;
    EXPECT_EQ("0", line.substr(at + release.size())) << line;
  }
  EXPECT_LT(0, windowDeviceReleases);
}

}  // namespace
}  // namespace kro
