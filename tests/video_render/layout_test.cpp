// Channel geometry as plain values: boxes, fit or crop, texture coordinates by angle and mirror,
// and locations mapped back into the picture.
#include <gtest/gtest.h>

#include <cmath>

#include "video_render/channel_layout.h"

namespace kro::render {
namespace {

// The texture is padded to powers of two, so 640 x 480 gets 1024 x 512. Crops and texture
// coordinates are therefore fractions of the texture, not of the frame. The 16:9 box is a default
// that tests replace after the call.
QuadInput FullWindow(int width, int height, int fitMode) {
  QuadInput in;
  in.fitMode = fitMode;
  in.width = width;
  in.height = height;
  in.textureWidth = NextPowerOfTwo(width);
  in.textureHeight = NextPowerOfTwo(height);
  in.targetWidth = 1600;
  in.targetHeight = 900;
  return in;
}

// The expected crop is what each of the two cut sides loses. A 640 x 480 frame filling 16:9 keeps
// 360 rows, so it loses 120 of 480 (0.25), 60 at each side, and 60 / 512 is 0.1171875. A 320 x 90
// frame keeps 160 of its 320 columns, and 80 / 512 is 0.15625. Fitting instead shrinks the quad:
// 4:3 in 16:9 gives a width of 0.75.
TEST(ChannelLayoutTest, CropsOrFitsByFitModeAndCut) {
  struct Case {
    int width, height, fitMode;
    float cropU, cropV, fitScaleX, fitScaleY;
  } const cases[] = {
      // 640 x 480 in 1600 x 900: cropping cuts 0.25, under the limit of mode 0.
      {640, 480, 0, 0.0f, 0.1171875f, 1.0f, 1.0f},
      {640, 480, 2, 0.0f, 0.0f, 0.75f, 1.0f},
      // 320 x 90 would lose half: mode 0 fits, mode 1 crops.
      {320, 90, 0, 0.0f, 0.0f, 1.0f, 0.5f},
      {320, 90, 1, 0.15625f, 0.0f, 1.0f, 1.0f},
      // Mode 2 crops frames far smaller than the box.
      {64, 48, 2, 0.0f, (48.0f - 0.04f * 900.0f) * 0.5f / 64.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    QuadGeometry out;
    ASSERT_TRUE(ComputeQuad(FullWindow(c.width, c.height, c.fitMode), &out));
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << c.fitMode);
    EXPECT_NEAR(c.cropU, out.cropU, 1e-5);
    EXPECT_NEAR(c.cropV, out.cropV, 1e-5);
    EXPECT_NEAR(c.fitScaleX, out.fitScaleX, 1e-5);
    EXPECT_NEAR(c.fitScaleY, out.fitScaleY, 1e-5);
    // Placement goes into the vertices and the translation, so an unturned quad has just its fit
    // scale on the transform's diagonal.
    EXPECT_NEAR(c.fitScaleX, out.transform[0], 1e-5);
    EXPECT_NEAR(c.fitScaleY, out.transform[5], 1e-5);
  }
}

TEST(ChannelLayoutTest, LimitsThemselvesFit) {
  // The decision compares in double precision: a cut of exactly 0.3, or ratios of exactly 0.12,
  // fit; the next value below crops.
  const double belowCut = std::nextafter(0.3, 0.0);
  const double belowRatio = std::nextafter(0.12, 0.0);
  struct Case {
    int fitMode;
    double cut, widthRatio, heightRatio;
    bool crop;
  } const cases[] = {
      {0, 0.3, 1, 1, false},
      {0, belowCut, 1, 1, true},
      {3, 0.3, 1, 1, false},
      {3, belowCut, 1, 1, true},
      {2, 0, 0.12, belowRatio, false},
      {2, 0, belowRatio, 0.12, false},
      {2, 0, belowRatio, belowRatio, true},
  };
  for (const Case& c : cases) {
    // Rounded to float, 0.3 and the double just below it are the same number, so these pairs would
    // no longer differ if the decision lost precision. In mode 2 both ratios must be under 0.12;
    // one at the limit is enough to fit.
    EXPECT_EQ(c.crop, ShouldCrop(c.fitMode, c.cut, c.widthRatio, c.heightRatio))
        << "mode " << c.fitMode << " cut " << c.cut << " ratios " << c.widthRatio << ", "
        << c.heightRatio;
  }
}

// Vertices run top left, top right, bottom left, bottom right. Mirroring acts on the picture as
// already turned: at 90 the top corners read (a, B) and (a, b), and mirror 1 swaps them to (a, b)
// and (a, B). Mirroring first would put (A, B) at the top left. Mirror 3 leaves the coordinates as
// they were.
TEST(ChannelLayoutTest, TextureCoordinatesFollowAngleThenMirror) {
  // a = 0, b = 0, A = 63/64, B = 31/32 for a 64 x 32 frame without crop.
  const float a = 0, b = 0, A = 63.0f / 64, B = 31.0f / 32;
  struct Case {
    int angle, mirror;
    float uv[8];  // vertices 0 to 3
  } const cases[] = {
      {0, 0, {a, b, A, b, a, B, A, B}},   {90, 0, {a, B, a, b, A, B, A, b}},
      {180, 0, {A, B, a, B, A, b, a, b}}, {270, 0, {A, b, A, B, a, b, a, B}},
      {0, 1, {A, b, a, b, A, B, a, B}},   {0, 2, {a, B, A, B, a, b, A, b}},
      {90, 1, {a, b, a, B, A, b, A, B}},  {0, 3, {a, b, A, b, a, B, A, B}},
  };
  for (const Case& c : cases) {
    QuadInput in = FullWindow(64, 32, 1);
    in.frameAngle = c.angle;
    in.mirrorApplied = c.mirror;
    // A box of the frame's shape as shown, so that nothing is cropped.
    const bool quarterTurn = c.angle == 90 || c.angle == 270;
    in.targetWidth = quarterTurn ? 32 : 64;
    in.targetHeight = quarterTurn ? 64 : 32;
    QuadGeometry out;
    ASSERT_TRUE(ComputeQuad(in, &out));
    for (int v = 0; v < 4; ++v) {
      EXPECT_NEAR(c.uv[2 * v], out.vertices[v].u, 1e-5)
          << "angle " << c.angle << " mirror " << c.mirror << " vertex " << v;
      EXPECT_NEAR(c.uv[2 * v + 1], out.vertices[v].v, 1e-5)
          << "angle " << c.angle << " mirror " << c.mirror << " vertex " << v;
    }
  }
}

TEST(ChannelLayoutTest, PlacesAndTurnsTheQuad) {
  // The box is left, top, right, bottom in window fractions with y down; the result runs from -1
  // to 1 with y up. This box is the window's top right quarter: centreX is 0.5 + 1 - 1 and centreY
  // is 1 - (0 + 0.5).
  const Placement corner = PlacementFromBox(0.5f, 0.0f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(0.5f, corner.centreX);
  EXPECT_FLOAT_EQ(0.5f, corner.centreY);
  EXPECT_FLOAT_EQ(0.5f, corner.halfWidth);
  EXPECT_FLOAT_EQ(0.5f, corner.halfHeight);

  QuadInput in = FullWindow(64, 64, 1);
  in.targetWidth = in.targetHeight = 64;
  in.placement = corner;
  in.rotation = WindowRotationTerms(90);
  QuadGeometry out;
  ASSERT_TRUE(ComputeQuad(in, &out));
  // Row vectors: the quad's top right corner (0.5, 0.5) turns clockwise to (0.5, -0.5) about
  // the quad's centre, which then moves to (0.5, 0.5).
  const float x = out.vertices[1].x, y = out.vertices[1].y;
  EXPECT_NEAR(1.0f, x * out.transform[0] + y * out.transform[4] + out.transform[12], 1e-5);
  EXPECT_NEAR(0.0f, x * out.transform[1] + y * out.transform[5] + out.transform[13], 1e-5);

  // The shader's matrix holds the columns, so that mul(position, matrix) places alike.
  float columns[16];
  TransposeForShader(out.transform, columns);
  // Element 12 is row 3, column 0, so it moves to row 0, column 3, which is index 3.
  EXPECT_FLOAT_EQ(out.transform[12], columns[3]);
  EXPECT_FLOAT_EQ(out.transform[1], columns[4]);
}

TEST(ChannelLayoutTest, EmptyBoxOrFrameDrawsNothing) {
  QuadInput in = FullWindow(64, 64, 0);
  in.placement = PlacementFromBox(0.5f, 0.5f, 0.5f, 1.0f);
  QuadGeometry out;
  EXPECT_FALSE(ComputeQuad(in, &out));
  in = FullWindow(64, 64, 0);
  in.targetWidth = 0;
  EXPECT_FALSE(ComputeQuad(in, &out));
  in = FullWindow(0, 0, 0);
  // The texture is still 1 x 1 here, because NextPowerOfTwo(0) is 1, so the refusal has to come
  // from the frame's own size.
  EXPECT_FALSE(ComputeQuad(in, &out));
}

TEST(ChannelLayoutTest, RotationsAndMirrorsNormalise) {
  // A single turn is added to a negative angle, so -450 becomes -90 and stays negative, while -90
  // becomes 270.
  const int rotations[][2] = {{-90, 270}, {450, 90}, {0, 0}, {360, 0}, {-450, -90}};
  for (const auto& r : rotations) EXPECT_EQ(r[1], NormalizeRotation(r[0])) << r[0];
  EXPECT_TRUE(WindowRotationTerms(270).quarterTurn);
  EXPECT_FALSE(WindowRotationTerms(180).quarterTurn);

  struct Case {
    int mode, sourceType, flag, applied;
  } const mirrors[] = {{7, 1, 1, 1}, {7, 1, 0, 0}, {7, 2, 1, 0}, {3, 1, 2, 2},
                       {1, 0, 0, 1}, {2, 1, 1, 2}, {0, 1, 1, 0}, {4, 1, 1, 0}};
  // Modes 1 and 2 impose their own mirror over a differing flag. Modes 3 and 7 hand the frame's
  // flag on, though 7 does so for source type 1 and not for 2. Modes 0 and 4 drop it.
  for (const Case& c : mirrors) {
    EXPECT_EQ(c.applied, AppliedMirror(c.mode, c.sourceType, c.flag)) << c.mode << "/" << c.flag;
  }
}

TEST(ChannelLayoutTest, MapsLocationsBackIntoThePicture) {
  struct Case {
    int angle;
    float in[5];
    float out[4];
  } const cases[] = {
      {0, {0.125f, 0.5f, 0.375f, 0.5f, 1.0f}, {0.0f, 0.5f, 0.5f, 0.5f}},
      {0, {0.875f, 1.5f, 0.75f, 0.5f, 2.0f}, {1.0f, 1.0f, 0.5f, 0.25f}},
      {90, {0.5f, 0.25f, 0.375f, 0.5f, 1.0f}, {0.25f, 0.5f, 0.5f, -0.5f}},
      {180, {0.5f, 0.25f, 0.375f, 0.5f, 1.0f}, {0.5f, 0.75f, -0.5f, -0.5f}},
      {270, {0.5f, 0.25f, 0.375f, 0.5f, 1.0f}, {0.75f, 0.5f, -0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    float location[5];
    std::copy(c.in, c.in + 5, location);
    // The picture fills 0.75 of the width, so it starts at 0.125: x = 0.875 maps to (0.875 -
    // 0.125) / 0.75 = 1, and y = 1.5 is clamped to 1. The third and fourth values are scaled
    // without the offset and divided by the fifth, so 0.75 / 0.75 / 2 gives 0.5. Turning back by
    // 90 takes (x, y) to (y, 1 - x), which is why the extents can come out negative.
    ASSERT_TRUE(MapLocation(c.angle, 0.75f, 1.0f, location));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.out[i], location[i], 1e-5) << c.angle << "/" << i;
    EXPECT_EQ(c.in[4], location[4]);
  }
  float location[5] = {0.5f, 0.5f, 1, 1, 1};
  EXPECT_FALSE(MapLocation(0, 0.0f, 0.0f, location));  // never drawn
  // The fifth value is a divisor, so zero is refused even with a valid fit scale.
  location[4] = 0.0f;
  EXPECT_FALSE(MapLocation(0, 1.0f, 1.0f, location));
}

// The result is never below 1, even for zero or negative sizes, and an exact power stays as it is:
// 1024 gives 1024, 1025 gives 2048.
TEST(ChannelLayoutTest, NextPowerOfTwo) {
  const int cases[][2] = {{-5, 1},    {0, 1},      {1, 1},       {2, 2},      {3, 4},
                          {320, 512}, {640, 1024}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) EXPECT_EQ(c[1], NextPowerOfTwo(c[0])) << c[0];
}

}  // namespace
}  // namespace kro::render
