// The core's panorama views as their users meet them: the camera's capture-side projection and
// the render side's frames that stay valid while the view moves on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/capture_effects.h"
#include "image/skin_reference.h"

namespace {

using kro::CapturePanorama;

std::vector<uint8_t> RgbPanorama(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>((width * 3 + 3) & ~3) * height);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 1000);
  return frame;
}

TEST(CapturePanoramaView, ProjectsOnlyRgbPanoramasWhileOn) {
  ASSERT_EQ(kro::SetCapturePanorama(R"({"status":1,"yaw":30})"), 0);
  const std::vector<uint8_t> panorama = RgbPanorama(960, 480);
  kro::PixelBuffer out;
  struct Case {
    int type, width, height, deviceWidth, deviceHeight;
    CapturePanorama result;
    int viewWidth, viewHeight;
  };
  const Case cases[] = {
      {3, 960, 480, 0, 0, CapturePanorama::kProjected, 320, 320},      // a third of the width
      {3, 960, 480, 640, 360, CapturePanorama::kProjected, 640, 360},  // the device's size
      {3, 960, 481, 0, 0, CapturePanorama::kNotApplied, 960, 481},     // no panorama shape
      {5, 960, 480, 0, 0, CapturePanorama::kNotApplied, 960, 480},     // not RGB24
      {3, 2, 1, 0, 0, CapturePanorama::kNotApplied, 2, 1},             // too small to sample
      {3, 12, 6, 0, 0, CapturePanorama::kProjected, 8, 8},             // at least 8 x 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " device " << c.deviceWidth);
    int width = c.width, height = c.height;
    EXPECT_EQ(kro::ProjectCapturePanorama(c.type, panorama.data(), &width, &height, c.deviceWidth,
                                          c.deviceHeight, &out),
              c.result);
    EXPECT_EQ(width, c.viewWidth);
    EXPECT_EQ(height, c.viewHeight);
    if (c.result == CapturePanorama::kProjected) {
      EXPECT_EQ(out.Size(), static_cast<size_t>((c.viewWidth * 3 + 3) & ~3) * c.viewHeight);
    }
  }
  ASSERT_EQ(kro::SetCapturePanorama(R"({"status":0})"), 0);
  int width = 960, height = 480;
  EXPECT_EQ(kro::ProjectCapturePanorama(3, panorama.data(), &width, &height, 0, 0, &out),
            CapturePanorama::kNotApplied);
  EXPECT_EQ(width, 960);
}

TEST(RenderPanoramaView, AFrameOnItsWayKeepsItsViewWhileTheViewMovesOn) {
  ASSERT_EQ(kro::SetRenderPanorama("held", R"({"status":1})"), 0);
  std::vector<uint8_t> first = kro::test::NoisyPicture(1280, 640);
  int width = 1280, height = 640;
  const kro::RenderFrame held = kro::ProjectRenderPanorama("held", first.data(), &width, &height);
  ASSERT_NE(held.Data(), nullptr);
  ASSERT_NE(held.Data(), first.data());
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 160);
  const std::vector<uint8_t> copy(held.Data(), held.Data() + 320 * 160 * 3 / 2);

  // Another frame of the same size, one of another size, the end of the stream and a new
  // binding all come while the first frame's view is still being read.
  std::vector<uint8_t> same(1280 * 640 * 3 / 2, 90);
  width = 1280;
  height = 640;
  const kro::RenderFrame sameSize =
      kro::ProjectRenderPanorama("held", same.data(), &width, &height);
  EXPECT_EQ(sameSize.Data()[0], 90);
  std::vector<uint8_t> second(1920 * 960 * 3 / 2, 200);
  width = 1920;
  height = 960;
  const kro::RenderFrame next = kro::ProjectRenderPanorama("held", second.data(), &width, &height);
  EXPECT_EQ(width, 480);
  kro::EndRenderPanorama("held");
  kro::SetRenderPanorama("other", R"({"status":1})");
  EXPECT_EQ(std::memcmp(held.Data(), copy.data(), copy.size()), 0);
  EXPECT_NE(next.Data(), held.Data());

  width = 1280;
  height = 640;
  EXPECT_EQ(kro::ProjectRenderPanorama("held", first.data(), &width, &height).Data(), first.data())
      << "the view has moved to another id";
  EXPECT_EQ(width, 1280);
  kro::SetRenderPanorama("other", R"({"status":0})");
  kro::FreePanoramaBuffers();
}

}  // namespace
