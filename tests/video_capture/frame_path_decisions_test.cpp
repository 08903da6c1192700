/*
 * Checks the small decisions made on the way from a camera sample to a frame: whether a sample is
 * due, how the picture is cropped, whether it looks black and whether it holds enough bytes, and
 * also which camera names are listed. The functions are called directly with literal numbers.
 * PaceFrame works on a slot that the caller keeps between calls, in milliseconds, with the
 * interval that FrameIntervalMs derives from the rate.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kro/kro.h"
#include "video_capture/camera_enumeration.h"
#include "video_capture/camera_format.h"
#include "video_capture/frame_pacing.h"

namespace kro {
namespace {

TEST(FramePacingTest, ThirtyFramesASecondFromSamplesEveryTenMs) {
  const uint32_t interval = FrameIntervalMs(30);
  ASSERT_EQ(interval, 33u);
  uint32_t slot = 1000;
  std::vector<uint32_t> slots;
  int accepted = 0;
  // Samples come every 10 ms, so the first one due is at 1040, and it moves the slot to 1033
  // rather than to 1040. Moving the slot to the sample's own time would accept one sample every 40
  // ms, or 24 in this second instead of 30.
  for (uint32_t now = 1000; now < 2000; now += 10) {
    if (!PaceFrame(now, interval, &slot)) continue;
    ++accepted;
    slots.push_back(slot);
  }
  EXPECT_NEAR(accepted, 30, 1);
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_EQ((slots[i] - slots[0]) % 33, 0u);
}

TEST(FramePacingTest, SlotAdvancesByWholeIntervalsAcrossTheWrap) {
  struct Case {
    uint32_t slot, now;
    bool accepted;
    uint32_t newSlot;
  };
  // Elapsed time is an unsigned difference, which stays right across the wrap: 0x20 - 0xFFFFFFF0
  // is 48, one whole interval, so the slot ends at 0x11.
  const Case cases[] = {
      {1000, 1032, false, 1000},
      {1000, 1033, true, 1033},
      {1000, 1100, true, 1099},                        // three intervals passed
      {0xFFFFFFF0u, 0x00000020u, true, 0x00000011u},   // 48 ms across the wrap
      {0xFFFFFFF0u, 0x00000001u, false, 0x00000001u},  // wrapped just now: the slot restarts
      {5, 0xFFFFFF00u, true, 5 + (0xFFFFFF00u - 5) / 33 * 33},  // a long gap: no spinning
  };
  for (const Case& c : cases) {
    uint32_t slot = c.slot;
    EXPECT_EQ(PaceFrame(c.now, 33, &slot), c.accepted) << c.slot << " " << c.now;
    EXPECT_EQ(slot, c.newSlot) << c.slot << " " << c.now;
  }
  // A rate of 0 is treated as one frame a second instead of dividing by zero.
  EXPECT_EQ(FrameIntervalMs(0), 1000u);
  EXPECT_EQ(FrameIntervalMs(60), 16u);
}

TEST(FramePacingTest, CropIsCentredOnMultiplesOfFour) {
  EXPECT_EQ(CentredCropOffset(1366, 1360), 0);  // the 6 columns go at the right edge
  EXPECT_EQ(CentredCropOffset(640, 320), 160);
  EXPECT_EQ(CentredCropOffset(480, 240), 120);
  // Half of the 10 spare columns is 5, rounded down to 4.
  EXPECT_EQ(CentredCropOffset(250, 240), 4);
  EXPECT_EQ(CentredCropOffset(640, 640), 0);
}

TEST(FramePacingTest, KeptSizeIsRecomputedWhenUnsetOrTooSmallAndLimitedWhenEnlarged) {
  struct Case {
    CropSize kept;
    int width, height;
    CropSize fitted;
  };
  // Width and height are judged separately: {-1, 240} recomputes the width alone. The rows place
  // the smallest kept size at 8 by 4, as 7 and 3 are replaced.
  const Case cases[] = {
      {{0, 0}, 1366, 768, {1360, 768}},     {{320, 240}, 640, 480, {320, 240}},
      {{-1, 240}, 640, 480, {640, 240}},    {{320, 0}, 640, 482, {320, 480}},
      {{4000, 3000}, 640, 480, {640, 480}}, {{7, 3}, 640, 480, {640, 480}},
      {{5, 240}, 640, 480, {640, 240}},     {{320, 3}, 640, 480, {320, 480}},
      {{8, 4}, 640, 480, {8, 4}},
  };
  for (const Case& c : cases) {
    const CropSize fitted = FitCropSize(c.kept, c.width, c.height);
    EXPECT_EQ(fitted.width, c.fitted.width) << c.kept.width << "x" << c.kept.height;
    EXPECT_EQ(fitted.height, c.fitted.height) << c.kept.width << "x" << c.kept.height;
  }
}

TEST(FramePacingTest, BlackFramesAreFiveZeroSamples) {
  std::vector<uint8_t> frame(16 * 8 * 3 / 2, 0);
  EXPECT_TRUE(LooksBlack(frame.data(), 16, 8));
  // The offsets are the four corners of the 16 by 8 luma plane and the start of its middle row;
  // one nonzero byte at any of them is enough.
  for (int offset : {0, 16 * 8 - 1, 15, 16 * 7, 64}) {
    frame.assign(frame.size(), 0);
    frame[offset] = 1;
    EXPECT_FALSE(LooksBlack(frame.data(), 16, 8)) << offset;
  }
}

// A sample shorter than what the converter reads is dropped; odd sizes read rounded-up chroma.
TEST(FramePacingTest, SamplesMustHoldWhatTheConverterReads) {
  struct Case {
    int videoType, width, height;
    int64_t bytes;
  };
  // RGB24 rows are padded to four bytes, so 5 pixels take 16 bytes, not 15, and a negative height
  // counts by its size. MJPG has no minimum, since its compressed length does not follow from the
  // dimensions.
  const Case cases[] = {
      {KRO_VIDEO_I420, 640, 480, 640 * 480 * 3 / 2},
      {KRO_VIDEO_I420, 3, 3, 9 + 2 * 2 * 2},
      {KRO_VIDEO_YUY2, 3, 2, 2 * 4 * 2},
      {KRO_VIDEO_UYVY, 640, 480, 640 * 480 * 2},
      {KRO_VIDEO_RGB24, 5, -2, 16 * 2},
      {KRO_VIDEO_RGB24, 8, 2, 24 * 2},
      {KRO_VIDEO_MJPG, 640, 480, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinimumSampleBytes(c.videoType, c.width, c.height), c.bytes)
        << c.videoType << " " << c.width << "x" << c.height;
  }
}

// The adapter's name is matched as a prefix, ignoring case: a suffix is still dropped, while a
// missing last letter or a leading word keeps the camera listed.
TEST(CameraEnumerationTest, NameFilterDropsShimsAndTheVirtualAdapter) {
  EXPECT_TRUE(IsListedCameraName(L"Integrated Camera"));
  EXPECT_FALSE(IsListedCameraName(L"Microsoft WDM Image Capture (VFW)"));
  EXPECT_FALSE(IsListedCameraName(L"GOOGLE camera adapter 0"));
  EXPECT_FALSE(IsListedCameraName(L"Google Camera Adapter"));
  EXPECT_TRUE(IsListedCameraName(L"Google Camera Adapte"));
  EXPECT_TRUE(IsListedCameraName(L"My Google Camera Adapter"));
}

}  // namespace
}  // namespace kro
