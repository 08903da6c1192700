// The panorama view: its option texts, where its rays land, and the kept rays giving the same
// bytes as working every ray out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "image/internal_log.h"
#include "image/jpeg_reader.h"
#include "image/panorama.h"
#include "support/guarded_buffer.h"

namespace {

using kro::PanoramaGeometry;
using kro::PanoramaLayout;
using kro::PanoramaView;
using kro::test::GuardedBuffer;

struct Angles {
  int yaw, pitch, roll, fov;
};

TEST(PanoramaText, KeysSetTheViewAndErrorsAreNamed) {
  struct Case {
    const char* text;
    int result;
    Angles after;
    const char* error;
  };
  const Angles start{5, 6, 7, 60};
  const Case cases[] = {
      {"", 0, {0, 0, 0, 90}, nullptr},
      {R"({"yaw":30,"pitch":-10,"roll":5,"fov":120})", 0, {30, -10, 5, 120}, nullptr},
      {R"({"fov":180})", -1, start, "invalid fov value"},
      {R"({"fov":0})", -1, start, "invalid fov value"},
      {R"({"yaw":"10"})", -1, start, "yaw invalid"},
      {R"({"roll":{}})", -1, start, "roll invalid"},
      {R"({"pitch":12,"fov":"x"})", -1, {5, 12, 7, 60}, "fov invalid"},
      {R"({"yaw":30,"reset":1,"pitch":10})", 0, {0, 0, 0, 90}, nullptr},
      {R"({"other":1,"more":"yes"})", 0, start, nullptr},
      {R"({"fov":45,"yaw"})", -1, {5, 6, 7, 45}, "yaw invalid"},
      {R"({"pitch":3,"fov")", -1, start, nullptr},
      {R"([1,2])", -1, start, "json invalid"},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})", -1, start,
       "json invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kro::test::InternalLog log;
    PanoramaView view;
    view.yaw = start.yaw;
    view.pitch = start.pitch;
    view.roll = start.roll;
    view.fov = start.fov;
    view.outWidth = 64;
    EXPECT_EQ(kro::ParsePanoramaView(c.text, &view), c.result);
    EXPECT_EQ(view.yaw, c.after.yaw);
    EXPECT_EQ(view.pitch, c.after.pitch);
    EXPECT_EQ(view.roll, c.after.roll);
    EXPECT_EQ(view.fov, c.after.fov);
    if (c.error) {
      EXPECT_TRUE(log.Contains(c.error));
    }
  }
}

TEST(PanoramaText, ResetKeepsThePixelModeAndCopiesTheId) {
  PanoramaView view;
  view.pixelMode = kro::kPanoramaI420Mode;
  view.yaw = 40;
  view.outWidth = 320;
  kro::ResetPanoramaView(&view, "render-7");
  EXPECT_STREQ(view.id, "render-7");
  EXPECT_EQ(view.yaw, 0);
  EXPECT_EQ(view.fov, 90);
  EXPECT_EQ(view.outWidth, 0);
  EXPECT_EQ(view.pixelMode, kro::kPanoramaI420Mode);
  const std::string longId(600, 'x');
  kro::ResetPanoramaView(&view, longId.c_str());
  EXPECT_EQ(std::strlen(view.id), 511u);
  kro::ResetPanoramaView(&view, nullptr);
  EXPECT_STREQ(view.id, "");
}

// An I420 panorama whose luma is its column (0 at the left edge, 255 at the right) and whose U
// plane is its row (0 at the top, 255 at the bottom).
std::vector<uint8_t> Ramps(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      frame[y * width + x] = static_cast<uint8_t>(x * 255 / (width - 1));
  }
  uint8_t* u = frame.data() + width * height;
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x)
      u[y * (width / 2) + x] = static_cast<uint8_t>(y * 255 / (height / 2 - 1));
  }
  return frame;
}

TEST(PanoramaProjection, RaysLookWhereTheAnglesSay) {
  const int w = 1024, h = 512;
  const std::vector<uint8_t> frame = Ramps(w, h);
  struct Case {
    Angles angles;
    int column;        // of the view
    int expectedLuma;  // the panorama column it shows, as luma
  };
  const Case cases[] = {
      {{0, 0, 0, 90}, 32, 0},      // the centre looks at longitude 0, the left edge
      {{0, 0, 0, 90}, 63, 31},     // the right edge 45 degrees to the right: an eighth
      {{180, 0, 0, 90}, 32, 127},  // turned round: the middle column
      {{90, 0, 0, 90}, 32, 63},    // a quarter turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.angles.yaw << " column " << c.column);
    PanoramaView view;
    view.pixelMode = kro::kPanoramaI420Mode;
    view.yaw = c.angles.yaw;
    view.fov = c.angles.fov;
    view.outWidth = 64;
    view.outHeight = 48;
    std::vector<uint8_t> out(64 * 48 * 3 / 2);
    int width = w, height = h;
    ASSERT_TRUE(kro::ProjectPanoramaView(frame.data(), &width, &height, &view, out.data()));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_NEAR(out[24 * 64 + c.column], c.expectedLuma, 2);
    // The middle row of the view is the panorama's equator.
    EXPECT_NEAR(out[64 * 48 + 12 * 32 + c.column / 2], 127, 3);
  }
}

TEST(PanoramaProjection, PitchTiltsTheViewUp) {
  const int w = 1024, h = 512;
  const std::vector<uint8_t> frame = Ramps(w, h);
  PanoramaView view;
  view.pixelMode = kro::kPanoramaI420Mode;
  view.pitch = 30;
  view.outWidth = 64;
  view.outHeight = 48;
  std::vector<uint8_t> out(64 * 48 * 3 / 2);
  int width = w, height = h;
  ASSERT_TRUE(kro::ProjectPanoramaView(frame.data(), &width, &height, &view, out.data()));
  // The centre now shows latitude 30 degrees off the equator: a sixth of the height away.
  const int row = out[64 * 48 + 12 * 32 + 16];
  EXPECT_NEAR(row, 127 - 255 / 6, 4) << "up is towards the panorama's first row";
}

// The kept rays must give exactly the bytes of working every ray out, also after the angles or
// sizes change between frames.
TEST(PanoramaProjection, KeptRaysGiveTheSameBytes) {
  const std::vector<PanoramaGeometry> steps = {
      {720, 360, PanoramaLayout::kI420, 184, 96, 0.1, 0.2, 0.0, 1.5},
      {720, 360, PanoramaLayout::kI420, 184, 96, 0.1, 0.2, 0.0, 1.5},
      {720, 360, PanoramaLayout::kI420, 184, 96, 1.1, -0.4, 0.3, 1.0},
      {722, 361, PanoramaLayout::kI420, 96, 64, 3.0, 0.0, 0.0, 2.5},
      {640, 320, PanoramaLayout::kRGB24, 213, 213, -2.0, 0.5, 0.1, 1.2},
      {640, 320, PanoramaLayout::kRGB24, 213, 213, -2.0, 0.5, 0.1, 1.2},
      // Straight ahead, the centre ray meets the source at whole and half fractions, where the
      // kept fraction's bounds straddle a byte and the exact ray is worked out again.
      {720, 360, PanoramaLayout::kI420, 184, 96, 0.0, 0.0, 0.0, 1.5},
      {640, 320, PanoramaLayout::kRGB24, 214, 214, 0.0, 0.0, 0.0, 1.2},
      // An odd source width puts the last chroma column beyond the half-width plane.
      {723, 361, PanoramaLayout::kI420, 320, 320, 3.1, 0.3, 0.0, 2.0},
  };
  kro::PanoramaMap map;
  for (const PanoramaGeometry& g : steps) {
    SCOPED_TRACE(testing::Message() << g.srcWidth << "x" << g.srcHeight << " yaw " << g.yaw);
    const bool rgb = g.layout == PanoramaLayout::kRGB24;
    const size_t srcBytes = rgb ? static_cast<size_t>((g.srcWidth * 3 + 3) & ~3) * g.srcHeight
                                : static_cast<size_t>(g.srcWidth) * g.srcHeight * 3 / 2;
    const size_t dstBytes = rgb ? static_cast<size_t>((g.dstWidth * 3 + 3) & ~3) * g.dstHeight
                                : static_cast<size_t>(g.dstWidth) * g.dstHeight * 3 / 2;
    GuardedBuffer source(srcBytes);
    for (size_t i = 0; i < srcBytes; ++i) source.Data()[i] = static_cast<uint8_t>(i * 7 + i / 997);
    GuardedBuffer direct(dstBytes, 0x5A);
    GuardedBuffer kept(dstBytes, 0x5A);
    kro::RemapPanorama(source.Data(), direct.Data(), g);
    map.Remap(source.Data(), kept.Data(), g);
    EXPECT_EQ(std::memcmp(direct.Data(), kept.Data(), dstBytes), 0);
    EXPECT_LE(map.KeptBytes(), static_cast<size_t>(12) * g.dstWidth * g.dstHeight);
  }
}

// Looking along a 24th of a turn puts the middle column's rays a rounding error off a 24th of a
// source pixel. Over a ramp whose neighbours differ by 24 each such sample lies a hair off a
// whole byte, and its kept fraction, rounded to 2^-32, may fall on the other side of it: only
// working those rays out again gives the bytes of the exact rays.
TEST(PanoramaProjection, KeptRaysMatchWhereARayFallsAHairOffAByte) {
  constexpr int kTurnParts = 24;
  std::vector<std::pair<int, int>> mismatched;  // source width, 24ths of a turn
  for (const int srcWidth : {721, 722, 723}) {
    const PanoramaGeometry base{srcWidth, 362, PanoramaLayout::kI420, 64, 64, 0.0, 0.0, 0.0, 1.0};
    const size_t luma = static_cast<size_t>(srcWidth) * base.srcHeight;
    GuardedBuffer source(luma + 2 * static_cast<size_t>(srcWidth / 2) * (base.srcHeight / 2));
    for (size_t i = 0; i < luma; ++i)
      source.Data()[i] = static_cast<uint8_t>(24 * (i % srcWidth % 10));
    std::memset(source.Data() + luma, 128, source.Size() - luma);
    const size_t dstBytes = static_cast<size_t>(base.dstWidth) * base.dstHeight * 3 / 2;
    kro::PanoramaMap map;
    for (int part = 0; part < kTurnParts; ++part) {
      PanoramaGeometry g = base;
      g.yaw = 2 * std::numbers::pi * part / kTurnParts;
      GuardedBuffer direct(dstBytes, 0x5A);
      GuardedBuffer kept(dstBytes, 0x5A);
      kro::RemapPanorama(source.Data(), direct.Data(), g);
      map.Remap(source.Data(), kept.Data(), g);
      if (std::memcmp(direct.Data(), kept.Data(), dstBytes) != 0)
        mismatched.emplace_back(srcWidth, part);
    }
  }
  EXPECT_TRUE(mismatched.empty()) << testing::PrintToString(mismatched);
}

TEST(PanoramaProjection, FramesTooSmallToSampleAreLeftAlone) {
  PanoramaView view;
  view.pixelMode = kro::kPanoramaI420Mode;
  view.outWidth = 8;
  view.outHeight = 8;
  std::vector<uint8_t> out(96, 7);
  const uint8_t frame[6] = {};
  int width = 1, height = 1;
  EXPECT_FALSE(kro::ProjectPanoramaView(frame, &width, &height, &view, out.data()));
  EXPECT_EQ(width, 1);
  view.outWidth = 0;
  width = height = 2;
  EXPECT_FALSE(kro::ProjectPanoramaView(frame, &width, &height, &view, out.data()));
  for (uint8_t byte : out) ASSERT_EQ(byte, 7);
}

TEST(PanoramaProjection, LooksRightOnAGrid) {
  // A panorama of lines every 15 degrees of longitude and latitude on grey, with a red patch
  // between longitudes 0 and 15 around the equator.
  const int w = 1440, h = 720;
  kro::test::I420Image panorama(w, h);
  std::memset(panorama.data.data(), 128, panorama.data.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x % 60 < 3 || y % 60 < 3) panorama.Y()[y * w + x] = 235;
      if (x < 60 && y > 330 && y < 390) panorama.Set(x, y, kro::test::kRed);
    }
  }
  // Looking 7 degrees to the right puts the patch about the middle; the meridians at 0 and 15
  // degrees stay upright, at columns 160 + 160 x tan(-7 degrees) = 140 and 160 + 160 x tan(8
  // degrees) = 182, each line some 2 columns wide.
  PanoramaView view;
  view.pixelMode = kro::kPanoramaI420Mode;
  view.yaw = 7;
  view.outWidth = 320;
  view.outHeight = 240;
  kro::test::I420Image out(320, 240);
  int width = w, height = h;
  ASSERT_TRUE(
      kro::ProjectPanoramaView(panorama.data.data(), &width, &height, &view, out.data.data()));
  kro::test::SavePng(out, "panorama_view.png");
  EXPECT_TRUE(kro::test::Near(out.At(160, 120), kro::test::kRed, 4)) << out.At(160, 120);
  EXPECT_TRUE(kro::test::Near(out.At(150, 120), kro::test::kRed, 4)) << out.At(150, 120);
  const auto brightest = [&](int row, int from, int to) {
    int most = 0;
    for (int x = from; x <= to; ++x) most = std::max<int>(most, out.At(x, row).y);
    return most;
  };
  // Rows about 22 degrees above and below the equator lie between the parallels.
  for (int row : {55, 185}) {
    SCOPED_TRACE(row);
    EXPECT_NEAR(out.At(160, row).y, 128, 3);
    EXPECT_GT(brightest(row, 139, 145), 200) << "the meridian at 0 degrees";
    EXPECT_GT(brightest(row, 184, 190), 200) << "the meridian at 15 degrees";
    EXPECT_NEAR(out.At(120, row).y, 128, 3);
  }
}

}  // namespace
