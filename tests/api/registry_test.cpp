// The renderer registry's answers before video is initialised and for null windows.
#include <gtest/gtest.h>

#include "kro/kro.h"
#include "support/log_capture.h"

namespace {

using kro::test::LogCapture;

void* const kWindow = reinterpret_cast<void*>(0x4321);

TEST(Registry, BeforeInitialisationEveryCallSaysSo) {
  LogCapture log;
  EXPECT_EQ(Kro_VideoRenderStop(kWindow), 0);
  EXPECT_EQ(Kro_VideoRenderRemove(kWindow, "a"), -1);
  EXPECT_EQ(Kro_VideoRenderAdd(kWindow, "a", 0, 0), -1);
  EXPECT_EQ(Kro_VideoRenderRotate(kWindow, 90), -1);
  EXPECT_EQ(Kro_D3DSurfaceStart(kWindow, 0), nullptr);
  EXPECT_EQ(log.Count("video not initialized"), 6);
}

TEST(Registry, NullWindowsAndUnknownKeys) {
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  EXPECT_EQ(Kro_VideoRenderStop(nullptr), 0);
  EXPECT_EQ(Kro_VideoRenderRemoveAll(nullptr), 0);
  EXPECT_EQ(Kro_VideoRenderMove(nullptr, "a", 0, 0, 1, 1), -1);
  EXPECT_TRUE(log.Contains("wnd is NULL"));
  log.Clear();
  EXPECT_EQ(Kro_VideoRenderRemove(kWindow, "a"), 0);
  EXPECT_EQ(Kro_VideoRenderStop(kWindow), 0);
  EXPECT_TRUE(log.Lines().empty()) << "a key without renderer is quiet for stop and remove";
  EXPECT_EQ(Kro_VideoRenderRotate(kWindow, -90), -1);
  EXPECT_TRUE(log.Contains("no render of wnd"));
  Kro_VideoTerminate();
}

}  // namespace
