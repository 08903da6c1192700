// The surface exports through the library itself: a host's whole round from adding a stream to
// terminating the video side.
#include <gtest/gtest.h>

#include <string>

#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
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

  EXPECT_EQ(0, Kro_VideoRenderRemove(kKey, "host"));
  EXPECT_EQ(0, Kro_VideoRenderStop(kKey));
  log.Clear();
  Kro_VideoTerminate();
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find("ref count")) << line;
  }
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
  unsigned width = 32;
  int height = 32;
  auto* surface = static_cast<IDirect3DSurface9*>(Kro_D3DGetSurface(handle, &width, &height));
  ASSERT_NE(nullptr, surface);
  EXPECT_EQ(S_OK, Kro_D3DRenderSurface(handle));
  Picture picture;
  ASSERT_TRUE(kro::test::ReadSurface(surface, &picture));
  EXPECT_TRUE(kro::test::Near(picture.AtFraction(0.5f, 0.5f), kro::test::kBlue));
}

}  // namespace
