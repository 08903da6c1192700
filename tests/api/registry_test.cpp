// The renderer registry: its answers before video is initialised and for null windows, when it
// keeps and deletes a renderer, and its call log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

std::string Line(const char* format, void* window) {
  char line[128];
  std::snprintf(line, sizeof line, format, window);
  return line;
}

// A renderer exists for the key exactly when an operation that never creates one finds it.
bool HasRenderer(void* window) {
  return Kro_VideoRenderRotate(window, 0) == 0;
}

TEST(Registry, KeepsARendererWhileItHasAChannelOrIsStarted) {
  Kro_VideoInitialize(nullptr);
  LogCapture log;
  // Started without channels, then stopped: gone with the stop.
  EXPECT_EQ(Kro_VideoRenderStart(kWindow, 0), 0);
  EXPECT_TRUE(log.Contains(Line("0=VideoRenderStart(%p,0,0)", kWindow)));
  EXPECT_EQ(Kro_VideoRenderStop(kWindow), 0);
  EXPECT_TRUE(log.Contains(Line("0=VideoRenderStop(%p)", kWindow)));
  EXPECT_FALSE(HasRenderer(kWindow));

  // The last channel of a started renderer goes: the renderer stays until the stop.
  EXPECT_EQ(Kro_VideoRenderAdd(kWindow, "a", 0, 1), 0);
  EXPECT_TRUE(log.Contains(Line("0=VideoRenderAdd(%p,a,0,1,0)", kWindow)));
  EXPECT_EQ(Kro_VideoRenderStart(kWindow, 0), 0);
  EXPECT_EQ(Kro_VideoRenderReplace(kWindow, "x", "y"), -1);
  EXPECT_TRUE(log.Contains(Line("-1=VideoRenderReplace(%p,x,y)", kWindow)));
  EXPECT_EQ(Kro_VideoRenderRemove(kWindow, "a"), 0);
  EXPECT_TRUE(log.Contains(Line("0=VideoRenderRemove(%p,a)", kWindow)));
  EXPECT_TRUE(HasRenderer(kWindow));
  // Stopped with a channel: kept; without: deleted by the remove.
  EXPECT_EQ(Kro_VideoRenderAdd(kWindow, "b", 0, 1), 0);
  EXPECT_EQ(Kro_VideoRenderStop(kWindow), 0);
  EXPECT_TRUE(HasRenderer(kWindow));
  EXPECT_EQ(Kro_VideoRenderRemoveAll(kWindow), 0);
  EXPECT_TRUE(log.Contains(Line("0=VideoRenderRemoveAll(%p)", kWindow)));
  EXPECT_FALSE(HasRenderer(kWindow));
  Kro_VideoTerminate();
}

}  // namespace
