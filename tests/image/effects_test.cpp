// The capture effects on their own: tone corrections, brightness samples, skin smoothing and
// background replacement.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/background.h"
#include "image/exposure.h"
#include "image/internal_log.h"
#include "image/jpeg_loader.h"
#include "image/skin_reference.h"
#include "image/skin_smoothing.h"
#include "image/snapshot.h"
#include "image/temp_path.h"
#include "image/test_card.h"
#include "support/guarded_buffer.h"

namespace {

using kro::test::GuardedBuffer;
using kro::test::I420Image;

// Builds an I420 frame of one colour. The whole buffer is filled with chroma first, then the
// leading width * height bytes are overwritten with luma, so U and V hold the same value.
std::vector<uint8_t> Flat(int width, int height, uint8_t luma, uint8_t chroma = 128) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, chroma);
  std::fill_n(frame.begin(), width * height, luma);
  return frame;
}

TEST(AutoExposure, MidToneFramesPassUnchanged) {
  kro::AutoExposure exposure;
  const std::vector<uint8_t> frame = Flat(640, 480, 120, 140);
  std::vector<uint8_t> out = frame;
  // The same object and buffer are used three times, so a small change would add up. Chroma 140 is
  // off the neutral 128, so a contrast change would show as well.
  for (int i = 0; i < 3; ++i) exposure.Apply(out.data(), 640, 480);
  EXPECT_EQ(out, frame);
}

TEST(AutoExposure, DarkFrameIsLiftedAndGetsFullChromaContrast) {
  kro::AutoExposure exposure;
  std::vector<uint8_t> frame = Flat(640, 480, 40, 138);
  exposure.Apply(frame.data(), 640, 480);
  // The square root of 255 * 40 is about 100.99, and the result is truncated to 100.
  EXPECT_EQ(frame[0], 100) << "gain 2: 255^0.5 x 40^0.5";
  EXPECT_EQ(frame[640 * 480], 148) << "amount 100 doubles the distance from 128";
  EXPECT_EQ(frame.back(), 148);
}

TEST(AutoExposure, BlackFramesOnAReusedTableKeepTheirChroma) {
  kro::AutoExposure exposure;
  // 32 frames rebuild the table while the hold counter runs down; the 33rd reuses it, where
  // the ratio of means is 0 / 0.
  for (int i = 0; i < 33; ++i) {
    // Apply works in place, so each round needs a new frame; the state that matters between rounds
    // lives in exposure. Chroma 150 is off the middle, so an amount spoiled by the division would
    // move it.
    std::vector<uint8_t> frame = Flat(320, 240, 0, 150);
    exposure.Apply(frame.data(), 320, 240);
    ASSERT_EQ(frame[320 * 240], 150) << "frame " << i;
    ASSERT_EQ(frame[0], 0);
  }
}

// A steady dark picture: the first frame builds the table, the next 31 rebuild it while the
// hold counter runs from 60 down to 30, the 30 after reuse it, and then the cycle starts again.
// A rebuilt frame gets the full chroma amount (chroma 138 becomes 148), a reused one the amount
// of its ratio of means 100 / 40 (75: 146).
TEST(AutoExposure, TheTableIsRebuiltFor31FramesThenReusedFor30) {
  kro::AutoExposure exposure;
  std::string seen;
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> frame = Flat(640, 480, 40, 138);
    exposure.Apply(frame.data(), 640, 480);
    ASSERT_EQ(frame[0], 100) << "frame " << i;
    // Luma is 100 either way, so chroma tells the two kinds apart. Amount 100 turns the distance
    // 10 into 20, giving 148; amount 75 turns it into 17.5, giving 146. Any other value becomes a
    // question mark and fails the comparison.
    seen += frame[640 * 480] == 148 ? 'B' : frame[640 * 480] == 146 ? 'r' : '?';
  }
  // 32 rebuilt frames, 30 reused and 2 of the next cycle make up the 64. Changing the hold
  // counter's limits moves these borders.
  EXPECT_EQ(seen, std::string(32, 'B') + std::string(30, 'r') + "BB");
}

TEST(ContrastLut, MovesChromaAwayFromTheMiddle) {
  struct Case {
    uint8_t in, out;
  };
  // At amount 100 the distance from 128 doubles and the result is clamped: 118 gives 108, 200
  // would give 272 and stops at 255, and 20 would give -88 and stops at 0.
  for (const Case c :
       {Case{128, 128}, Case{138, 148}, Case{200, 255}, Case{118, 108}, Case{20, 0}}) {
    std::vector<uint8_t> frame = Flat(4, 4, 77, c.in);
    // The amount stands between the two sides of the frame. In 4 x 4 the luma is bytes 0 to 15 and
    // the chroma 16 to 23, so the checks below cover its first and last byte.
    kro::ContrastLut(frame.data(), 4, 100, 4);
    EXPECT_EQ(frame[0], 77) << "luma stays";
    EXPECT_EQ(frame[16], c.out) << int{c.in};
    EXPECT_EQ(frame[23], c.out) << int{c.in};
  }
}

TEST(HistogramStretch, StretchesDownAndCapsTheBrightEnd) {
  // Levels 16 .. 235 in equal numbers, and a last row of one pixel each of levels 0 .. 11 (too
  // few to move the low cut, 0.1 % of the pixels) and levels near the mean.
  const int w = 220, h = 101;
  std::vector<uint8_t> frame = Flat(w, h, 125);
  for (int y = 0; y < h - 1; ++y) {
    for (int x = 0; x < w; ++x) frame[y * w + x] = static_cast<uint8_t>(16 + x);
  }
  uint8_t* last = frame.data() + (h - 1) * w;
  // Twelve pixels stay under the cut of 0.1 % of 22220, about 22. By the stretch alone level 11
  // would land near 3, but levels below the cut must become 0.
  for (int level = 0; level < 12; ++level) last[level] = static_cast<uint8_t>(level);
  kro::HistogramStretch(frame.data(), w, h);
  for (int level = 0; level < 12; ++level) EXPECT_EQ(last[level], 0) << level;
  // The low cut 16 stretches the dark side by 255 / 239 about the mean 125.4: 16 becomes 9.
  EXPECT_EQ(frame[0], 9);
  EXPECT_LE(*std::max_element(frame.begin(), frame.begin() + w * h), 230);
  EXPECT_LT(frame[w / 2 - 20], 16 + w / 2 - 20) << "below the mean is stretched down";
  // The first row was a rising ramp, so it stays sorted only if the level mapping never decreases.
  EXPECT_TRUE(std::is_sorted(frame.begin(), frame.begin() + w)) << "the order of levels stays";
}

TEST(BrightnessStatus, SamplesAFiveByFiveGrid) {
  std::vector<uint8_t> frame = Flat(640, 480, 0);
  // The grid starts at 0 and steps by a fifth of each side: 480 / 5 = 96 rows and 640 / 5 = 128
  // columns.
  for (int row : {0, 96, 192, 288, 384}) {
    for (int column : {0, 128, 256, 384, 512}) frame[row * 640 + column] = 250;
  }
  const int w = 640, h = 480;
  EXPECT_EQ(kro::BrightnessStatus(&w, &h, frame.data()), 250);
  // Byte 1 lies between the sampled columns 0 and 128, so its value must not matter.
  frame[1] = 255;
  EXPECT_EQ(kro::BrightnessStatus(&w, &h, frame.data()), 250) << "other bytes are not read";
}

// googletest builds a new fixture for each test, so every test starts with its own smoother,
// already switched on. If that fails, the assertion in SetUp keeps the test body from running.
class SkinSmoothing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mSkin.Switch(true)); }
  kro::SkinSmoother mSkin;
};

TEST_F(SkinSmoothing, WeightsAreTheSpatialTableTimesTheRangeFactor) {
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      // The window is 7 x 7 with its centre at 3, 3, and the spatial part depends on the squared
      // distance from there: the corner 0, 0 has 9 + 9 = 18.
      const float spatial = kro::test::SpatialWeight((r - 3) * (r - 3) + (c - 3) * (c - 3));
      for (int d = 0; d <= 50; ++d) {
        ASSERT_FLOAT_EQ(kro::SkinSmoother::Weight(r, c, d), kro::test::RangeWeight(d) * spatial)
            << r << "," << c << " d " << d;
      }
    }
  }
}

TEST_F(SkinSmoothing, UniformFramesOfEveryLevelStayExactly) {
  for (int level = 0; level < 256; ++level) {
    std::vector<uint8_t> frame = Flat(16, 16, static_cast<uint8_t>(level));
    const std::vector<uint8_t> before = frame;
    // Averaging equal pixels must give back the same level. Trying all 256 catches a weight sum or
    // a rounding that loses one step at some level.
    mSkin.Smooth(frame.data(), 16, 16);
    ASSERT_EQ(frame, before) << "level " << level;
  }
}

TEST_F(SkinSmoothing, EdgesOfMoreThanFiftyStaySharp) {
  std::vector<uint8_t> frame = Flat(32, 16, 50);
  // The halves are 50 and 120, a difference of 70. Neighbours more than 50 apart get no weight, so
  // pixels beside the edge are averaged with their own side only.
  for (int y = 0; y < 16; ++y) std::fill_n(frame.begin() + y * 32 + 16, 16, 120);
  const std::vector<uint8_t> before = frame;
  mSkin.Smooth(frame.data(), 32, 16);
  EXPECT_EQ(frame, before);
}

TEST_F(SkinSmoothing, SmallFramesChangeOnlyInsideTheBorder) {
  std::vector<uint8_t> seven(7 * 7 * 3 / 2 + 1, 0);
  // The levels run from 100 to 139, so no two differ by more than 50 and each neighbour counts.
  // Only index 24, row 3 and column 3, has three pixels on every side.
  for (int i = 0; i < 49; ++i) seven[i] = static_cast<uint8_t>(100 + (i * 37) % 40);
  const std::vector<uint8_t> before = seven;
  mSkin.Smooth(seven.data(), 7, 7);
  for (int i = 0; i < 49; ++i) {
    if (i != 24) {
      EXPECT_EQ(seven[i], before[i]) << i;
    }
  }
  EXPECT_NE(seven[24], before[24]) << "the centre is averaged";
  // In a 6 x 6 frame no pixel has a full window, so even the bright spot at row 2, column 2 must
  // stay.
  GuardedBuffer six(6 * 6 * 3 / 2, 90);
  six.Data()[14] = 120;
  mSkin.Smooth(six.Data(), 6, 6);
  EXPECT_EQ(six.Data()[14], 120);
}

TEST_F(SkinSmoothing, StaysWithinOneLevelOfThePlainLoop) {
  const int w = 320, h = 240;
  const std::vector<uint8_t> original = kro::test::NoisyPicture(w, h);
  std::vector<uint8_t> fast = original;
  std::vector<uint8_t> plain = original;
  mSkin.Smooth(fast.data(), w, h);
  kro::test::SkinReference().Smooth(plain.data(), w, h);
  int worst = 0;
  int changed = 0;
  for (int i = 0; i < w * h; ++i) {
    // Counting changed pixels guards against a hollow pass, since two smoothers that did nothing
    // would agree perfectly.
    worst = std::max(worst, std::abs(fast[i] - plain[i]));
    changed += fast[i] != original[i] ? 1 : 0;
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(changed, 100) << "the noise is smoothed";
  EXPECT_TRUE(std::equal(fast.begin() + w * h, fast.end(), plain.begin() + w * h))
      << "chroma stays";
}

TEST_F(SkinSmoothing, SwitchingOffFreesTheTablesAndOnBuildsThem) {
  EXPECT_TRUE(mSkin.HasTables());
  EXPECT_TRUE(mSkin.Switch(false));
  EXPECT_FALSE(mSkin.HasTables());
  std::vector<uint8_t> frame = kro::test::NoisyPicture(32, 32);
  const std::vector<uint8_t> before = frame;
  mSkin.Smooth(frame.data(), 32, 32);
  EXPECT_EQ(frame, before) << "off: nothing happens";
  EXPECT_TRUE(mSkin.Switch(true));
  EXPECT_TRUE(mSkin.HasTables());
  mSkin.Smooth(frame.data(), 32, 32);
  EXPECT_NE(frame, before);
}

// Background replacement on 64 x 48 frames.
constexpr int kW = 64;
constexpr int kH = 48;

// A JPEG of the test card, and the option text naming it.
std::string PictureOptions(int width, int height, const wchar_t* name) {
  const std::string path = kro::test::Utf8Path(kro::test::TempFolder() + name, true);
  const I420Image card = kro::test::TestCard(width, height);
  EXPECT_TRUE(kro::WriteJpgFile(path.c_str(), 0, 0, width, height, card.data.data(), 0).written);
  // The path goes between the quotes as it is, without escaping, so a backslash or a quote in it
  // would break the option text.
  return R"({"image":")" + path + R"(","width":)" + std::to_string(width) + R"(,"height":)" +
         std::to_string(height) + "}";
}

// Tests first teach the replacer a still scene with LearnScene, then load a picture, then feed
// frames. Process overwrites the frame it gets, so the tests pass copies.
class BackgroundReplacement : public testing::Test {
 protected:
  // Feeds still frames until the scene is taken; answers how many it took.
  int LearnScene(const std::vector<uint8_t>& scene) {
    // The limit of 100 keeps the test from hanging if the scene is never taken; the answer is then
    // -1, which fails the callers' checks.
    for (int frames = 1; frames <= 100; ++frames) {
      std::vector<uint8_t> frame = scene;
      const auto outcome = mReplacer->Process(frame.data(), kW, kH);
      EXPECT_EQ(frame, scene) << "learning changes nothing";
      if (outcome.sceneTaken) {
        mFirstReport = outcome.reportedBrightness;
        return frames;
      }
    }
    return -1;
  }

  std::unique_ptr<kro::BackgroundReplacer> mReplacer = std::make_unique<kro::BackgroundReplacer>();
  int mFirstReport = -1;
};

TEST_F(BackgroundReplacement, StillPictureIsTakenAndThenReplacedBelowRowOne) {
  const std::vector<uint8_t> room = Flat(kW, kH, 90, 120);
  // The first frame differs from the empty scene; then 51 still frames.
  EXPECT_EQ(LearnScene(room), 52);
  EXPECT_EQ(mFirstReport, 0) << "the first report carries the brightness stored so far";
  // The space and the accented letter in the name check that the UTF-8 path survives the option
  // text and the opening of the file.
  mReplacer->LoadPicture(PictureOptions(kW, kH, L"background \u00e9.jpg").c_str());
  std::vector<uint8_t> frame = room;
  // The frame equals the learned scene, so nothing in it counts as a person and the picture fills
  // everything below row 1.
  mReplacer->Process(frame.data(), kW, kH);
  I420Image out(kW, kH);
  out.data = frame;
  for (int x = 0; x < kW; ++x) {
    EXPECT_EQ(out.Y()[x], 90) << "row 0 stays";
    EXPECT_EQ(out.Y()[kW + x], 90) << "row 1 stays";
  }
  const auto q = kro::test::ReadQuadrants(out);
  EXPECT_TRUE(kro::test::Near(q.topLeft, kro::test::kRed, 8)) << q.topLeft;
  EXPECT_TRUE(kro::test::Near(q.bottomRight, kro::test::kWhite, 8)) << q.bottomRight;
}

TEST_F(BackgroundReplacement, APersonEnteringIsKeptAndTheRestReplaced) {
  const std::vector<uint8_t> room = Flat(kW, kH, 90, 120);
  ASSERT_GT(LearnScene(room), 0);
  mReplacer->LoadPicture(PictureOptions(kW, kH, L"person.jpg").c_str());
  std::vector<uint8_t> person = room;
  // The person is 200 against a wall of 90, a difference of 110, well above the threshold of 40.
  for (int y = 0; y < kH; ++y) std::fill_n(person.begin() + y * kW + 16, 34, 200);  // 16 .. 49
  std::vector<uint8_t> frame;
  // The person stands still for three frames and only the last result is judged. The frame is
  // refilled each time because Process has already replaced parts of it.
  for (int i = 0; i < 3; ++i) {
    frame = person;
    mReplacer->Process(frame.data(), kW, kH);
  }
  EXPECT_EQ(frame[20 * kW + 30], 200) << "inside the span the person stays";
  EXPECT_NEAR(frame[20 * kW + 4], kro::test::kRed.y, 8) << "left of the margin: the picture";
  EXPECT_NEAR(frame[40 * kW + 60], kro::test::kWhite.y, 8) << "right of it too";
}

TEST_F(BackgroundReplacement, ABrighterRoomRaisesTheThreshold) {
  const std::vector<uint8_t> room = Flat(kW, kH, 90, 120);
  ASSERT_GT(LearnScene(room), 0);
  // Luma rises by 40 everywhere, which looks like a change over the whole frame unless the
  // threshold follows the brightness of the room.
  std::vector<uint8_t> brighter = Flat(kW, kH, 130, 120);
  std::vector<uint8_t> frame;
  for (int i = 0; i < 3; ++i) {
    frame = brighter;
    mReplacer->Process(frame.data(), kW, kH);
  }
  // Threshold 40 + 20: no block counts as changed, so everything below row 1 is the (empty)
  // picture's.
  EXPECT_EQ(frame[20 * kW + 30], 0);
  EXPECT_EQ(frame[kW + 30], 130);
}

TEST_F(BackgroundReplacement, OptionErrorsAndFailedLoadsKeepTheOldPicture) {
  const std::vector<uint8_t> room = Flat(kW, kH, 90, 120);
  ASSERT_GT(LearnScene(room), 0);
  mReplacer->LoadPicture(PictureOptions(kW, kH, L"kept.jpg").c_str());
  struct Case {
    std::string text;
    // Null means that no particular message is required; the check that the old picture survives
    // still runs for that case.
    const char* error;
  };
  const Case cases[] = {
      {R"({"image":"","width":64,"height":48})", "jpg name invalid"},
      {R"({"image"})", "jpg name invalid"},
      {R"({"image":7})", "jpg name invalid"},
      {R"({"width"})", "jpgWidth invalid"},
      {R"({"height":"x"})", "jpgHeight invalid"},
      {R"([1])", "json invalid"},
      {"not json", "json invalid"},
      {R"({"image":"Z:/nowhere/none.jpg","width":64,"height":48})", nullptr},
      {R"({"image":"C:/windows/win.ini","width":64,"height":48})", nullptr},
      {PictureOptions(kW, kH, L"kept.jpg").substr(0, 40), nullptr},
      {R"({"image":"x.jpg","width":2000,"height":2000})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kro::test::InternalLog log;
    mReplacer->LoadPicture(c.text.c_str());
    if (c.error) {
      EXPECT_TRUE(log.Contains(c.error));
    }
    // Feeding the learned room again shows the current picture: the point 10, 10 lies in the red
    // quadrant of kept.jpg, so any other luma means the failed load disturbed it.
    std::vector<uint8_t> frame = room;
    mReplacer->Process(frame.data(), kW, kH);
    EXPECT_NEAR(frame[10 * kW + 10], kro::test::kRed.y, 8) << "the old picture stays";
  }
}

// Cut and scrambled files through the picture loader: each load either decodes or fails, and a
// failed one leaves the picture as it was.
TEST(JpegLoader, CutAndScrambledFilesFailWithoutTouchingThePicture) {
  const std::wstring widePath = kro::test::TempFolder() + L"mangled.jpg";
  const std::string path = kro::test::Utf8Path(widePath, true);
  const I420Image card = kro::test::TestCard(kW, kH);
  ASSERT_TRUE(kro::WriteJpgFile(path.c_str(), 0, 0, kW, kH, card.data.data(), 0).written);
  kro::PixelBuffer file;
  ASSERT_TRUE(kro::ReadWholeFile(path.c_str(), &file));
  // The intact bytes are kept in memory because load writes its damaged versions over the same
  // file.
  const std::vector<uint8_t> whole(file.Data(), file.Data() + file.Size());

  // Writes the bytes to the file, loads it into a picture filled with 0x55 and returns the result.
  // If the load fails, each byte must still be 0x55, so decoding straight into the caller's
  // picture and failing halfway would be caught.
  auto load = [&](const std::vector<uint8_t>& bytes) {
    FILE* file = _wfopen(widePath.c_str(), L"wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    std::vector<uint8_t> picture(card.data.size(), 0x55);
    const int result = kro::LoadJpegI420(path.c_str(), kW, kH, kW * kH, picture.data());
    if (result != 0) {
      EXPECT_EQ(picture, std::vector<uint8_t>(card.data.size(), 0x55)) << bytes.size();
    }
    return result;
  };
  EXPECT_EQ(load(whole), 0);
  // Below 64 bytes a load must fail. From 64 on either outcome is accepted, and load itself checks
  // that a failure leaves the picture untouched.
  for (size_t length = 0; length < 64; length += 5) {
    EXPECT_NE(load(std::vector<uint8_t>(whole.begin(), whole.begin() + length)), 0) << length;
  }
  for (size_t length = 64; length < whole.size(); length += 97) {
    load(std::vector<uint8_t>(whole.begin(), whole.begin() + length));
  }
  uint32_t seed = 2026;
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> scrambled = whole;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      scrambled[(seed >> 8) % scrambled.size()] = static_cast<uint8_t>(seed >> 24);
    }
    load(scrambled);
  }
  DeleteFileW(widePath.c_str());
}

TEST_F(BackgroundReplacement, FramesItCannotHandlePassUnchanged) {
  struct Case {
    int width, height;
  };
  for (const Case c :
       {Case{1920, 1080}, Case{480, 1920}, Case{65, 48}, Case{64, 47}, Case{2, 2}, Case{3, 4}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    GuardedBuffer frame(static_cast<size_t>(c.width) * c.height * 3 / 2, 77);
    // 60 frames are more than the 52 still frames after which a 64 x 48 scene is taken, so a size
    // that was wrongly accepted would report its scene within the loop.
    for (int i = 0; i < 60; ++i) {
      EXPECT_FALSE(mReplacer->Process(frame.Data(), c.width, c.height).sceneTaken);
    }
    for (size_t i = 0; i < frame.Size(); ++i) ASSERT_EQ(frame.Data()[i], 77);
  }
}

// The middle value is tried in each of the three positions, and the last check has a duplicate,
// where the repeated value is the median.
TEST(Median3, PicksTheMiddle) {
  EXPECT_EQ(kro::Median3(1, 2, 3), 2);
  EXPECT_EQ(kro::Median3(3, 1, 2), 2);
  EXPECT_EQ(kro::Median3(2, 3, 1), 2);
  EXPECT_EQ(kro::Median3(5, 5, 1), 5);
}

}  // namespace
