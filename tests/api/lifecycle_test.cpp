// Loading, the framework object's lifecycle and the sides that are not initialised.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kro/kro.h"
#include "support/log_capture.h"
#include "support/process_resources.h"

namespace {

using kro::test::LogCapture;

TEST(Lifecycle, VersionAndApiLevelAnswerBeforeInitialisation) {
  EXPECT_EQ(Kro_GetApiLevel(), 2);
  EXPECT_STREQ(Kro_GetVersion(), "811ddb1(191209)");
}

TEST(Lifecycle, LogCallbackGetsTextWithoutNewlineAndStopsAfterRemoval) {
  LogCapture log;
  Kro_AudioTerminate();
  EXPECT_TRUE(log.Contains("1:AudioTerminating"));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos);
  Kro_LogSetCallback(nullptr);
  log.Clear();
  Kro_AudioTerminate();
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Lifecycle, ErrorTextWithoutListenerGoesToTheLogCutTo511Characters) {
  LogCapture log;
  Kro_VideoSetListener(nullptr);
  EXPECT_EQ(Kro_OnVideoErrorOccurred("%s %d%%", std::string(3000, 'y').c_str(), 5), 0);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "3:" + std::string(511, 'y'));
}

TEST(Lifecycle, VideoSideAnswersNotInitialisedAfterTerminate) {
  LogCapture log;
  Kro_VideoInitialize(nullptr);
  Kro_VideoTerminate();
  log.Clear();
  EXPECT_EQ(Kro_CameraGetCount(), 0);
  EXPECT_TRUE(log.Contains("3:video not initialized"));
  EXPECT_EQ(Kro_DesktopGetCount(), 0);
  EXPECT_TRUE(log.Contains("3:screen capture not initialized"));
  EXPECT_EQ(Kro_VideoCaptureStart("cam", 640, 480, 30), -1);
  EXPECT_EQ(Kro_VideoRenderStop(reinterpret_cast<void*>(0x1234)), 0);
  EXPECT_EQ(Kro_VideoRenderMove(reinterpret_cast<void*>(0x1234), "a", 0, 0, 1, 1), -1);
}

// Ids that no source can have are refused before a module keeps anything for them.
TEST(Lifecycle, IdsOf512BytesOrMoreAreRefused) {
  LogCapture log;
  Kro_VideoInitialize(nullptr);
  const std::string tooLong(512, 'c');
  const std::string longest(511, 'c');
  EXPECT_EQ(Kro_VideoCaptureFace(longest.c_str(), 1), 0);
  log.Clear();
  EXPECT_EQ(Kro_VideoCaptureFace(tooLong.c_str(), 1), -1);
  EXPECT_EQ(Kro_VideoCaptureRotate(tooLong.c_str(), 90), -1);
  EXPECT_EQ(Kro_VideoCaptureFace(nullptr, 1), -1);
  EXPECT_EQ(
      Kro_VideoRenderEffect(reinterpret_cast<void*>(0x1234), tooLong.c_str(), 9, R"({"status":1})"),
      -1);
  EXPECT_EQ(Kro_VideoRenderMatch(reinterpret_cast<void*>(0x1234), tooLong.c_str(), 0, "{}"), -1);
  EXPECT_EQ(Kro_VideoCaptureRequestChange(tooLong.c_str(), 640, 480, 30), 0);
  EXPECT_EQ(Kro_AudioInputRequestStop(nullptr), 0);
  EXPECT_EQ(log.Count("3:invalid id"), 7);
  Kro_VideoTerminate();
}

TEST(Lifecycle, NameExportsClearBuffersAndFailWithoutModule) {
  char id[512];
  char name[512];
  std::memset(id, 'x', sizeof id);
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(Kro_AudioOutputGetName(0, id, name), -1);
  EXPECT_EQ(id[0], '\0');
  EXPECT_EQ(name[511], '\0');
  EXPECT_EQ(Kro_WindowGetName(0, nullptr, nullptr), -1);
}

TEST(Lifecycle, RotationPolicyChecksTheFixedAngle) {
  EXPECT_EQ(Kro_VideoCaptureListenRotation(0, 45), -1);
  EXPECT_EQ(Kro_VideoCaptureListenRotation(0, 90), 0);
  EXPECT_EQ(Kro_VideoRenderListenRotation(0x0f, -90), 0);
  // Right angles at the ends of the range.
  EXPECT_EQ(Kro_VideoRenderListenRotation(0, 2147483610), 0);
  EXPECT_EQ(Kro_VideoCaptureListenRotation(0, -2147483610), 0);
  EXPECT_EQ(Kro_VideoScreenOrientation(), 0);
}

TEST(Lifecycle, CodecRegistryKeepsFirstClassAndListsInNameOrder) {
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(Kro_CodecRegister("vp8", &a), 0);
  EXPECT_EQ(Kro_CodecRegister("vp8", &b), -1);
  EXPECT_EQ(Kro_CodecGetClass("vp8"), &a);
  EXPECT_EQ(Kro_CodecRegister("h264", &b), 0);
  EXPECT_EQ(Kro_CodecRegister("av1", &c), 0);
  EXPECT_EQ(Kro_CodecRegister("", &c), -1);
  const char* names[3] = {};
  unsigned count = 2;
  EXPECT_EQ(Kro_CodecGetList(names, &count), 2);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(names[0], "av1");
  EXPECT_STREQ(names[1], "h264");
  count = 0;
  EXPECT_EQ(Kro_CodecGetList(nullptr, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Kro_CodecRegister("vp8", nullptr), 0);
  EXPECT_EQ(Kro_CodecGetClass("vp8"), nullptr);
  EXPECT_EQ(Kro_CodecRegister("vp8", &b), 0);
  EXPECT_EQ(Kro_CodecGetClass(nullptr), nullptr);
  for (const char* name : {"vp8", "h264", "av1"}) Kro_CodecRegister(name, nullptr);
}

}  // namespace

namespace {

TEST(Lifecycle, RepeatedInitialiseAndTerminateReturnEveryResource) {
  Kro_AudioInitialize(nullptr);
  Kro_VideoInitialize(nullptr);
  Kro_VideoTerminate();
  Kro_AudioTerminate();
  const auto baseline = kro::test::ProcessResources::Now();
  for (int round = 0; round < 5; ++round) {
    Kro_AudioInitialize(nullptr);
    Kro_VideoInitialize(nullptr);
    Kro_VideoTerminate();
    Kro_AudioTerminate();
  }
  EXPECT_TRUE(kro::test::ResourcesReturnTo(baseline))
      << "before " << baseline.Describe() << ", after "
      << kro::test::ProcessResources::Now().Describe();
}

}  // namespace
