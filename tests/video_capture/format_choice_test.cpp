/*
 * Pins down how one of a camera's capabilities is picked and fitted to a requested size and rate,
 * using literal numbers and no camera. CapabilityScore turns a capability into a cost, and
 * ChooseCapability returns the index of the cheapest one that can connect. FitFrameInterval brings
 * the frame rate within the camera's limits, and PreferVideoInfo2 decides between the two format
 * headers. The last test covers how subtype and compression are mapped to the formats that the
 * scores weigh.
 */
#include "video_capture/format_choice.h"

#include <gtest/gtest.h>

#include <dshow.h>

#include <climits>

#include "video_capture/camera_format.h"

namespace kro {
namespace {

// DirectShow counts frame durations in units of 100 ns, so 30 frames a second is 10000000 / 30 =
// 333333, rounded down.
constexpr int64_t kInterval30 = 333333;
constexpr int64_t kInterval10 = 1000000;

// The last field is false just for kUnknown, which marks a capability the sink could not connect
// with.
Capability Cap(int width, int height, int64_t interval, CameraFormat format) {
  return {width, height, interval, format, format != CameraFormat::kUnknown};
}

TEST(FormatChoiceTest, ScoresWeighRateFormatAndAreaByTheRequestedArea) {
  struct Case {
    const char* what;
    FormatRequest request;
    Capability capability;
    int64_t score;
  };
  // Scores are built on the requested area, 640 * 480 = 307200 in most rows. I420 at the exact
  // size and rate costs one area; 100 columns too many add 100 * 480 = 48000, and 100 too few add
  // twice that. Twice the requested rate adds 15 / 30 = 0.5 of an area, giving 460800.
  const Case cases[] = {
      {"exact YUY2", {640, 480, 30}, Cap(640, 480, kInterval30, CameraFormat::kYuy2), 3 * 307200},
      {"small MJPG", {640, 480, 30}, Cap(640, 480, kInterval30, CameraFormat::kMjpg), 8 * 307200},
      {"large MJPG", {1280, 720, 30}, Cap(1280, 720, kInterval30, CameraFormat::kMjpg), 2 * 921600},
      {"slow YUY2", {1280, 720, 30}, Cap(1280, 720, kInterval10, CameraFormat::kYuy2), 4 * 921600},
      {"faster I420",
       {640, 480, 15},
       Cap(640, 480, kInterval30, CameraFormat::kI420),
       static_cast<int64_t>((15 / 30.0 + 1) * 307200)},
      {"100 wider",
       {640, 480, 30},
       Cap(740, 480, kInterval30, CameraFormat::kI420),
       307200 + 100 * 480},
      {"100 narrower",
       {640, 480, 30},
       Cap(540, 480, kInterval30, CameraFormat::kI420),
       307200 + 200 * 480},
      {"unknown", {640, 480, 30}, Cap(640, 480, kInterval30, CameraFormat::kUnknown), 10 * 307200},
      {"RGB24", {640, 480, 30}, Cap(640, 480, kInterval30, CameraFormat::kRgb24), 5 * 307200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CapabilityScore(c.request, c.capability), c.score) << c.what;
  }
}

// With both sides at INT_MAX / 2 the requested area is about 1.15e18, and the factor of 10 that an
// unknown format has above would push it past int64_t. A wrapped, negative score would win as the
// lowest, so the sign is what is checked.
TEST(FormatChoiceTest, ExtremeNumbersDoNotOverflowTheScore) {
  const FormatRequest request{INT_MAX / 2, INT_MAX / 2, 60};
  const Capability huge = Cap(INT_MAX, 1, 1, CameraFormat::kUnknown);
  EXPECT_GT(CapabilityScore(request, huge), 0);
  EXPECT_GT(CapabilityScore({640, 480, 30}, Cap(1, 1, 1, CameraFormat::kYuy2)), 0);
}

TEST(FormatChoiceTest, ChoosesTheLowestScoreTheSinkAcceptsAndTheEarlierOfTies) {
  const FormatRequest vga{640, 480, 30};
  // MJPG costs 8 areas and YUY2 only 3, so the later entry wins.
  EXPECT_EQ(ChooseCapability(vga, {Cap(640, 480, kInterval30, CameraFormat::kMjpg),
                                   Cap(640, 480, kInterval30, CameraFormat::kYuy2)}),
            1);
  EXPECT_EQ(ChooseCapability({1280, 720, 30}, {Cap(1280, 720, kInterval10, CameraFormat::kYuy2),
                                               Cap(1280, 720, kInterval30, CameraFormat::kMjpg)}),
            1);
  EXPECT_EQ(ChooseCapability(vga, {Cap(640, 480, kInterval30, CameraFormat::kYuy2),
                                   Cap(640, 480, kInterval30, CameraFormat::kUyvy)}),
            0);
  // An exact NV12 scores better than a far-off YUY2 but could never connect.
  EXPECT_EQ(ChooseCapability(vga, {Cap(640, 480, kInterval30, CameraFormat::kUnknown),
                                   Cap(1920, 1080, kInterval10, CameraFormat::kYuy2)}),
            1);
  // An empty list gives -1, which callers must test before using the result as an index.
  EXPECT_EQ(ChooseCapability(vga, {}), -1);
}

TEST(FormatChoiceTest, FrameIntervalStaysWithinTheCameraLimits) {
  struct Case {
    int fps;
    int64_t minInterval, maxInterval;
    int64_t interval;
    int told;
  };
  // A limit of 0 means the camera states none. The interval is 10000000 / fps, moved into the
  // limits, and the told rate is worked back from it: 30 gives 333333, the minimum raises that to
  // 400000, and 10000000 / 400000 = 25.
  const Case cases[] = {
      {30, 0, 0, 333333, 30},
      {30, 400000, 0, 400000, 25},   // the camera is no faster than 25
      {5, 0, 1000000, 1000000, 10},  // nor slower than 10
      {15, 333333, 2000000, 666666, 15},
      {1, 0, 20000000, 10000000, 1},
      {1, 0, 5000000, 5000000, 2},
      {60, 0, 0, 166666, 60},
  };
  for (const Case& c : cases) {
    const FrameInterval fitted = FitFrameInterval(c.fps, 333333, c.minInterval, c.maxInterval);
    EXPECT_EQ(fitted.avgTimePerFrame, c.interval) << c.fps;
    EXPECT_EQ(fitted.fps, c.told) << c.fps;
  }
  // A camera slower than one frame a second still tells the sink a rate it can divide by.
  EXPECT_EQ(FitFrameInterval(30, 0, 30000000, 0).fps, 1);
}

// The arguments say whether VideoInfo is offered, whether VideoInfo2 is offered, and whether the
// picture is interlaced.
TEST(FormatChoiceTest, VideoInfo2IsUsedAloneOrForInterlacedPictures) {
  EXPECT_FALSE(PreferVideoInfo2(true, false, false));
  EXPECT_TRUE(PreferVideoInfo2(false, true, false));
  EXPECT_FALSE(PreferVideoInfo2(true, true, false));
  EXPECT_TRUE(PreferVideoInfo2(true, true, true));
}

TEST(CameraFormatTest, SubtypeAndCompressionMustBothMatch) {
  struct Case {
    GUID subtype;
    uint32_t compression;
    CameraFormat scored;
    CameraFormat sink;
  };
  const GUID hdyc = FourccSubtype(kFourccHdyc);
  // RGB32 shares its compression with RGB24, so the subtype has to tell them apart. HDYC with
  // compression 0 is where the two classifiers differ: unknown when scored, yet UYVY to the sink.
  const Case cases[] = {
      {MEDIASUBTYPE_YUY2, kFourccYuy2, CameraFormat::kYuy2, CameraFormat::kYuy2},
      {MEDIASUBTYPE_YUY2, kFourccUyvy, CameraFormat::kUnknown, CameraFormat::kUnknown},
      {MEDIASUBTYPE_RGB24, kCompressionRgb, CameraFormat::kRgb24, CameraFormat::kRgb24},
      {MEDIASUBTYPE_RGB32, kCompressionRgb, CameraFormat::kUnknown, CameraFormat::kUnknown},
      {MEDIASUBTYPE_NV12, MakeFourcc('N', 'V', '1', '2'), CameraFormat::kUnknown,
       CameraFormat::kUnknown},
      {FourccSubtype(kFourccI420), kFourccI420, CameraFormat::kI420, CameraFormat::kI420},
      {MEDIASUBTYPE_MJPG, kFourccMjpg, CameraFormat::kMjpg, CameraFormat::kMjpg},
      {hdyc, 0, CameraFormat::kUnknown, CameraFormat::kUyvy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyCameraFormat(c.subtype, c.compression), c.scored) << c.compression;
    EXPECT_EQ(ClassifySinkFormat(c.subtype, c.compression), c.sink) << c.compression;
  }
  EXPECT_TRUE(IsEqualGUID(FourccSubtype(kFourccYuy2), MEDIASUBTYPE_YUY2));
}

}  // namespace
}  // namespace kro
