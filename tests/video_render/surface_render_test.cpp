// Off-screen renderers on the shared device: what they draw, read back from their render
// targets, in both shader modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "core/modules.h"
#include "core/shader_compiler.h"
#include "video_render/render_fixture.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using test::I420Frame;
using test::kBlack;
using test::kBlue;
using test::kGreen;
using test::kPlainPath;
using test::kRed;
using test::kShaderPath;
using test::Picture;
using test::PushFrame;
using test::Rgb;

// Top half red, bottom half blue: shows where the frame's top went.
I420Frame TopRedBottomBlue(int width, int height) {
  // With a height of 64, rows 0 to 31 are red and 32 to 63 blue, so probes at 0.25 and 0.75 lie
  // far from the blurred edge.
  return test::MakeFrame(width, height,
                         [height](int, int y) { return y < height / 2 ? kRed : kBlue; });
}
// Left half red, right half blue (or green): shows where the frame's left went.
I420Frame LeftRight(int width, int height, Rgb left, Rgb right) {
  return test::MakeFrame(width, height, [=](int x, int) { return x < width / 2 ? left : right; });
}

// Runs each test once per drawing path, with GetParam() as the shader mode. Make hands out raw
// pointers to renderers that mRenderers owns, so they are good until the vector is cleared or the
// entry erased.
class SurfaceRenderTest : public ::testing::TestWithParam<int> {
 protected:
  // A fatal failure here keeps the test body from running, so no test draws when the shader
  // compiler could not be loaded.
  void SetUp() override { ASSERT_TRUE(test::AttachLikeTheLibrary()); }
  // The shared device stays for the next test: every device made and dropped costs a 32-bit
  // process under Wine some address space for good.
  void TearDown() override { mRenderers.clear(); }

  WinVideoDirect3D9* Make(const char* id, int fitMode = 1, int layer = 0) {
    // The key is the vector's size plus one, which makes it non-null and different for renderers
    // added one after another. After a clear the count begins at 1 again.
    mRenderers.push_back(
        std::make_unique<WinVideoDirect3D9>(reinterpret_cast<void*>(mRenderers.size() + 1), true));
    WinVideoDirect3D9* renderer = mRenderers.back().get();
    if (id) {
      // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
      // void.
      EXPECT_EQ(0, renderer->Add(id, layer, fitMode));
    }
    EXPECT_EQ(0, renderer->Start(GetParam()));
    return renderer;
  }

  // Draws into a surface of width x height and reads it back.
  Picture Draw(WinVideoDirect3D9* renderer, unsigned width, int height,
               const std::string& png = "") {
    Picture picture;
    // The query comes first because it makes the target that DrawScene draws into. It may write to
    // its arguments, which are this function's own copies.
    IDirect3DSurface9* surface = renderer->QuerySurface(&width, &height);
    EXPECT_NE(nullptr, surface);
    // DrawScene answers S_OK only when there is something new to show, so a caller needs a new
    // frame, a new size or another change since the last draw.
    EXPECT_EQ(S_OK, renderer->DrawScene());
    EXPECT_TRUE(test::ReadSurface(surface, &picture));
    // The suffix keeps the runs of the two paths from overwriting each other's file.
    if (!png.empty())
      picture.SavePng(png + (GetParam() == kShaderPath ? "_shader.png" : "_plain.png"));
    return picture;
  }

  std::vector<std::unique_ptr<WinVideoDirect3D9>> mRenderers;
};

// The lower layer fills the target and the upper one covers its top right quarter. Move takes
// left, top, right and bottom as fractions, so in 320 x 240 the blue part spans x 160 to 320 and y
// 0 to 120. One probe lies in the middle of each quarter.
TEST_P(SurfaceRenderTest, DrawsLayersInOrderWhereTheyWereMoved) {
  WinVideoDirect3D9* renderer = Make("low");
  ASSERT_EQ(0, renderer->Add("high", 1, 1));
  ASSERT_EQ(0, renderer->Move("high", 0.5f, 0.0f, 1.0f, 0.5f));
  const I420Frame red = test::SolidFrame(64, 48, kRed);
  const I420Frame blue = test::SolidFrame(64, 48, kBlue);
  EXPECT_EQ(1, PushFrame("low", &red));
  EXPECT_EQ(1, PushFrame("high", &blue));
  // An id that no channel has is taken by nobody, which also shows that the counts above come from
  // matching ids.
  EXPECT_EQ(0, PushFrame("nobody", &blue));
  const Picture picture = Draw(renderer, 320, 240, "layers");
  EXPECT_COLOUR(picture, 0.75f, 0.25f, kBlue);
  EXPECT_COLOUR(picture, 0.25f, 0.25f, kRed);
  EXPECT_COLOUR(picture, 0.75f, 0.75f, kRed);
  EXPECT_COLOUR(picture, 0.25f, 0.75f, kRed);
}

// A square frame in a target twice as wide as high either leaves bars or fills it. With bars, the
// picture covers x 80 to 240 of 320, so the probes at 32 and 288 are black. Mode 9 is drawn like
// mode 1.
TEST_P(SurfaceRenderTest, FitsWithBarsOrCropsByFitMode) {
  struct Case {
    int fitMode;
    bool bars;
  } const cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {9, false}};
  const I420Frame green = test::SolidFrame(160, 160, kGreen);
  for (const Case& c : cases) {
    WinVideoDirect3D9* renderer = Make("square", c.fitMode);
    PushFrame("square", &green);
    const Picture picture = Draw(renderer, 320, 160);
    EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen) << "fit mode " << c.fitMode;
    EXPECT_COLOUR(picture, 0.1f, 0.5f, c.bars ? kBlack : kGreen) << "fit mode " << c.fitMode;
    EXPECT_COLOUR(picture, 0.9f, 0.5f, c.bars ? kBlack : kGreen) << "fit mode " << c.fitMode;
    // The next case uses the same id, and a renderer left over from this one would take its frames
    // too.
    mRenderers.clear();
  }
}

// Frame and target are both square, so a quarter turn changes neither the fit nor the size, and
// the probes depend on the angle alone.
TEST_P(SurfaceRenderTest, TurnsFramesByTheirAngle) {
  struct Case {
    int angle;
    float redX, redY, blueX, blueY;
  } const cases[] = {
      {0, 0.5f, 0.25f, 0.5f, 0.75f},
      {90, 0.75f, 0.5f, 0.25f, 0.5f},  // clockwise: the top goes right
      {180, 0.5f, 0.75f, 0.5f, 0.25f},
      {270, 0.25f, 0.5f, 0.75f, 0.5f},
  };
  const I420Frame frame = TopRedBottomBlue(64, 64);
  for (const Case& c : cases) {
    WinVideoDirect3D9* renderer = Make("turned");
    PushFrame("turned", &frame, c.angle);
    const Picture picture = Draw(renderer, 200, 200, "angle" + std::to_string(c.angle));
    EXPECT_COLOUR(picture, c.redX, c.redY, kRed) << "angle " << c.angle;
    EXPECT_COLOUR(picture, c.blueX, c.blueY, kBlue) << "angle " << c.angle;
    mRenderers.clear();
  }
}

// Left is red unless the picture is flipped. Mode 1 mirrors even a stream of source type 2 without
// the flag, and mode 0 leaves even a flagged captured stream alone; between them, mode 7 needs
// both source type 1 and the flag.
TEST_P(SurfaceRenderTest, MirrorsByModeAndCapturedStreamsFlag) {
  struct Case {
    int mode;
    int sourceType;
    int mirrorFlag;
    bool mirrored;
  } const cases[] = {
      {7, 1, 1, true},                     // the default follows a captured stream's flag
      {7, 1, 0, false}, {7, 2, 1, false},  // and mirrors nothing else
      {1, 2, 0, true},  {0, 1, 1, false},
  };
  const I420Frame frame = LeftRight(64, 64, kRed, kBlue);
  for (const Case& c : cases) {
    WinVideoDirect3D9* renderer = Make("mirror");
    ASSERT_EQ(0, renderer->Mirror("mirror", c.mode));
    PushFrame("mirror", &frame, 0, c.mirrorFlag, c.sourceType);
    const Picture picture = Draw(renderer, 128, 128);
    EXPECT_COLOUR(picture, 0.25f, 0.5f, c.mirrored ? kBlue : kRed) << "mode " << c.mode;
    mRenderers.clear();
  }
  // An id without a channel is refused, even though the renderer itself is started.
  EXPECT_EQ(-1, Make("x")->Mirror("unknown", 1));
}

TEST_P(SurfaceRenderTest, WindowRotationTurnsMovedChannelsInPlace) {
  // The quad turns about its own centre and then goes to its place, in both shader modes.
  WinVideoDirect3D9* renderer = Make("corner");
  ASSERT_EQ(0, renderer->Move("corner", 0.5f, 0.0f, 1.0f, 0.5f));
  // Angles are brought into one turn: -270 + 360 = 90, which is clockwise and sends the frame's
  // top to the right.
  ASSERT_EQ(0, renderer->Rotate(-270));
  EXPECT_EQ(90, renderer->WindowRotation());
  const I420Frame frame = TopRedBottomBlue(64, 64);
  PushFrame("corner", &frame);
  const Picture picture = Draw(renderer, 200, 200, "rotated_corner");
  // The channel covers x 100 to 200 and y 0 to 100 of the 200 x 200 target. After the turn its
  // right half, probed at x 175, is red and its left half, probed at x 125, is blue. The black
  // probes on the left show that the quad has not swung round the centre of the target.
  EXPECT_COLOUR(picture, 0.875f, 0.25f, kRed);
  EXPECT_COLOUR(picture, 0.625f, 0.25f, kBlue);
  EXPECT_COLOUR(picture, 0.25f, 0.75f, kBlack);
  EXPECT_COLOUR(picture, 0.25f, 0.25f, kBlack);
}

TEST_P(SurfaceRenderTest, SurfaceFollowsTheLowestStreamUpright) {
  WinVideoDirect3D9* renderer = Make("tall");
  const I420Frame frame = test::SolidFrame(640, 480, kGreen);
  PushFrame("tall", &frame, 90);
  // 0 x 0 asks for the stream's own size, which is written back. A 640 x 480 frame turned by 90
  // degrees stands upright as 480 x 640.
  unsigned width = 0;
  int height = 0;
  IDirect3DSurface9* first = renderer->QuerySurface(&width, &height);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(480u, width);
  EXPECT_EQ(640, height);
  EXPECT_EQ(S_OK, renderer->DrawScene());
  // Nothing new: the picture stays as drawn and the draw says so.
  EXPECT_EQ(E_FAIL, renderer->DrawScene());

  unsigned sameWidth = 480;
  int sameHeight = 640;
  // Naming the size that the target already has returns the same surface and does not rebuild it.
  EXPECT_EQ(first, renderer->QuerySurface(&sameWidth, &sameHeight));
  unsigned otherWidth = 100;
  int otherHeight = 50;
  IDirect3DSurface9* other = renderer->QuerySurface(&otherWidth, &otherHeight);
  ASSERT_NE(nullptr, other);
  D3DSURFACE_DESC desc = {};
  other->GetDesc(&desc);
  EXPECT_EQ(100u, desc.Width);
  EXPECT_EQ(50u, desc.Height);
  // The frame survives the rebuild: the next draw shows it without a new one.
  Picture picture;
  EXPECT_EQ(S_OK, renderer->DrawScene());
  ASSERT_TRUE(test::ReadSurface(other, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen);
}

// A size with a side of 0 or less, other than 0 x 0, asks for a target that cannot be made: the
// query answers null, writes that size back, and the next good size makes a target again.
TEST_P(SurfaceRenderTest, ASideOfZeroOrLessGivesNoTarget) {
  // A good target is made first, so the null answers below come from the size and not from a
  // missing frame or device.
  WinVideoDirect3D9* renderer = Make("sides");
  const I420Frame frame = test::SolidFrame(64, 48, kGreen);
  PushFrame("sides", &frame);
  unsigned goodWidth = 64;
  int goodHeight = 48;
  ASSERT_NE(nullptr, renderer->QuerySurface(&goodWidth, &goodHeight));
  for (const auto& [w, h] :
       {std::pair{32u, -5}, std::pair{0u, 48}, std::pair{32u, 0}, std::pair{0xFFFFFFFFu, 48}}) {
    // The cast shows the width 0xFFFFFFFF as -1 in the trace.
    SCOPED_TRACE(testing::Message() << static_cast<int>(w) << " x " << h);
    unsigned width = w;
    int height = h;
    EXPECT_EQ(nullptr, renderer->QuerySurface(&width, &height));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    // The refused query leaves no target behind, not even the earlier good one, so there is
    // nothing to draw into.
    EXPECT_EQ(E_FAIL, renderer->DrawScene());
  }
  // No new frame is pushed here: the renderer draws the one it kept into the new target.
  EXPECT_COLOUR(Draw(renderer, 64, 48), 0.5f, 0.5f, kGreen);
}

TEST_P(SurfaceRenderTest, OddFramesAreReadAndDrawnWithinTheirBytes) {
  // Chroma planes of odd frames are rounded down; nothing reads past the frame's last byte.
  WinVideoDirect3D9* renderer = Make("odd");
  // A 33 x 17 frame has chroma planes of 16 x 8, and 1 x 1 has none at all. At 31 x 64 only the
  // width is odd.
  for (const auto& [width, height] : {std::pair{33, 17}, std::pair{1, 1}, std::pair{31, 64}}) {
    const I420Frame frame = test::SolidFrame(width, height, kGreen);
    // Made anew for each size and kept until after Draw, so reads during the push and during the
    // draw both run against the guard page.
    const test::GuardedFrame guarded(frame);
    ASSERT_NE(nullptr, guarded.Data());
    EXPECT_EQ(1, test::PushBytes("odd", width, height, guarded.Data()));
    const Picture picture = Draw(renderer, 64, 64);
    // The 1 x 1 frame has no chroma bytes to give it a colour, so for it the test is that reading
    // and drawing succeed.
    if (width > 1) {
      EXPECT_COLOUR(picture, 0.5f, 0.5f, kGreen) << width << " x " << height;
    }
  }
}

// Follows a renderer through its states: started without a target, with one, stopped, and started
// again. A stopped renderer refuses both the query and the draw, and a restart is enough to make
// the query answer again.
TEST_P(SurfaceRenderTest, RefusesToDrawWhenStoppedOrWithoutTarget) {
  WinVideoDirect3D9* renderer = Make("s");
  EXPECT_EQ(E_FAIL, renderer->DrawScene());  // no target before the first query
  unsigned width = 64;
  int height = 64;
  ASSERT_NE(nullptr, renderer->QuerySurface(&width, &height));
  ASSERT_EQ(0, renderer->Stop());
  EXPECT_EQ(E_FAIL, renderer->DrawScene());
  EXPECT_EQ(nullptr, renderer->QuerySurface(&width, &height));
  EXPECT_EQ(0, renderer->Start(GetParam()));
  EXPECT_NE(nullptr, renderer->QuerySurface(&width, &height));
}

// The targets differ in size, so the shared device has to serve both without one renderer's target
// taking the place of the other's.
TEST_P(SurfaceRenderTest, TwoSurfacesShareOneDevice) {
  WinVideoDirect3D9* first = Make("one");
  WinVideoDirect3D9* second = Make("two");
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame green = test::SolidFrame(32, 32, kGreen);
  PushFrame("one", &red);
  PushFrame("two", &green);
  const Picture one = Draw(first, 64, 64);
  const Picture two = Draw(second, 96, 48);
  EXPECT_EQ(first->Device(), second->Device());
  EXPECT_COLOUR(one, 0.5f, 0.5f, kRed);
  EXPECT_COLOUR(two, 0.5f, 0.5f, kGreen);

  // The first one goes; the device lives on for the second.
  mRenderers.erase(mRenderers.begin());
  // From here on the pointer first is dangling; only second may be used. The colour changes to red
  // so that an old green picture cannot pass.
  PushFrame("two", &red);
  EXPECT_COLOUR(Draw(second, 96, 48), 0.5f, 0.5f, kRed);

  test::RenderLog log;
  mRenderers.clear();
  // With both renderers gone one reference is left, which keeps the device alive between tests.
  EXPECT_TRUE(log.Contains("_pSurfaceD3dDevice::Release ref count 1"));
  log.Clear();
  // Dropping that last reference must log no count. The log is cleared first because the line
  // checked above contains the same words.
  ReleaseSharedRenderDevice();
  EXPECT_FALSE(log.Contains("ref count")) << "a reference was left behind";
}

TEST_P(SurfaceRenderTest, ShaderAndPlainRenderersTakeTurnsOnTheSharedDevice) {
  // Each draw leaves its state on the one device; the next renderer must not inherit it.
  WinVideoDirect3D9* mine = Make("mine");
  // This key lies well above the small numbers that Make counts out, so the two renderers cannot
  // share one.
  mRenderers.push_back(std::make_unique<WinVideoDirect3D9>(reinterpret_cast<void*>(0x42), true));
  WinVideoDirect3D9* other = mRenderers.back().get();
  ASSERT_EQ(0, other->Add("other", 0, 1));
  ASSERT_EQ(0, other->Start(GetParam() == kShaderPath ? kPlainPath : kShaderPath));
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame blue = test::SolidFrame(32, 32, kBlue);
  // One round shows only the second renderer drawing after the first. The second round adds the
  // opposite order, where the renderer under test follows the other path.
  for (int round = 0; round < 2; ++round) {
    PushFrame("mine", &red);
    PushFrame("other", &blue);
    EXPECT_COLOUR(Draw(mine, 64, 64), 0.5f, 0.5f, kRed);
    EXPECT_COLOUR(Draw(other, 64, 64), 0.5f, 0.5f, kBlue);
  }
}

// The received event comes with the push, before any draw, while started and resized are checked
// after a draw. Later frames of the same channel raise no second received event, whatever their
// size.
TEST_P(SurfaceRenderTest, RaisesReceivedStartedResizedAndRemoveEvents) {
  test::RenderEvents events;
  WinVideoDirect3D9* renderer = Make("ev");
  const I420Frame small = test::SolidFrame(32, 16, kRed);
  const I420Frame large = test::SolidFrame(64, 16, kRed);
  PushFrame("ev", &small);
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_RECEIVED));
  Draw(renderer, 64, 64);
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_STARTED));
  EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_RENDER_STARTED, "\"Width\":32,\"Height\":16"));
  PushFrame("ev", &large);
  Draw(renderer, 64, 64);
  // The first size counts as the start and not as a change, so only the step from 32 x 16 to 64 x
  // 16 is counted here.
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_RESIZED));
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_RECEIVED));
  // The same number of pixels in another shape is a new size too.
  const I420Frame turned = test::SolidFrame(16, 64, kRed);
  // 64 x 16 and 16 x 64 both have 1024 pixels, so comparing areas would miss this change.
  PushFrame("ev", &turned);
  Draw(renderer, 64, 64);
  EXPECT_EQ(2, events.Count(KRO_EVENT_VIDEO_RENDER_RESIZED));
  EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_RENDER_RESIZED, "\"Width\":16,\"Height\":64"));

  // Adding the id again makes the next frame and draw first ones again.
  EXPECT_EQ(0, renderer->Add("ev", 0, 1));
  PushFrame("ev", &large);
  Draw(renderer, 64, 64);
  EXPECT_EQ(2, events.Count(KRO_EVENT_VIDEO_RENDER_RECEIVED));
  EXPECT_EQ(2, events.Count(KRO_EVENT_VIDEO_RENDER_STARTED));

  // The channel takes the null frame, hence the answer 1, and asks the host to remove it.
  EXPECT_EQ(1, PushFrame("ev", nullptr));
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE));
}

TEST_P(SurfaceRenderTest, ChannelOperationsKeepPicturesAndLayers) {
  WinVideoDirect3D9* renderer = Make("a");
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  const I420Frame blue = test::SolidFrame(32, 32, kBlue);
  PushFrame("a", &red);
  EXPECT_COLOUR(Draw(renderer, 64, 64), 0.5f, 0.5f, kRed);

  // Replace keeps the picture; frames of the new id reach the same channel.
  EXPECT_EQ(-1, renderer->Replace("missing", "b"));
  EXPECT_EQ(0, renderer->Replace("a", "b"));
  EXPECT_FALSE(renderer->Has("a"));
  EXPECT_TRUE(renderer->Has("b"));
  // After the replacement the old id finds no taker, and the same channel answers to the new one.
  EXPECT_EQ(0, PushFrame("a", &blue));
  EXPECT_EQ(1, PushFrame("b", &blue));
  EXPECT_COLOUR(Draw(renderer, 64, 64), 0.5f, 0.5f, kBlue);

  // A second channel on the same layer displaces the first, which still takes frames; removing
  // the displaced one leaves the new one drawn.
  test::RenderLog log;
  ASSERT_EQ(0, renderer->Add("c", 0, 1));
  EXPECT_TRUE(log.Contains("b override by c"));
  // The new id must be free: c already has a channel, so renaming b to it is refused.
  EXPECT_EQ(-1, renderer->Replace("b", "c"));
  // Both channels accept their frames, but the red one of c is what appears, since b no longer
  // holds the layer.
  EXPECT_EQ(1, PushFrame("b", &blue));
  EXPECT_EQ(1, PushFrame("c", &red));
  EXPECT_COLOUR(Draw(renderer, 64, 64), 0.5f, 0.5f, kRed);
  EXPECT_EQ(0, renderer->Remove("b"));
  EXPECT_EQ(-1, renderer->Remove("b"));
  EXPECT_EQ(0, PushFrame("b", &blue));
  // Removing b must not clear the layer that c has taken over, so a new frame of c still has to
  // show.
  EXPECT_EQ(1, PushFrame("c", &blue));
  EXPECT_COLOUR(Draw(renderer, 64, 64), 0.5f, 0.5f, kBlue);

  EXPECT_EQ(0, renderer->RemoveAll());
  EXPECT_EQ(0, PushFrame("c", &red));
  // Either a channel or the started state keeps a renderer in use; with the channels gone, Stop
  // ends the second reason.
  EXPECT_TRUE(renderer->InUse());  // still started
  EXPECT_EQ(0, renderer->Stop());
  EXPECT_FALSE(renderer->InUse());
}

// No frame is pushed after the restart, so the red picture has to come from the kept frame, loaded
// into textures that suit the other path.
TEST_P(SurfaceRenderTest, StartingInTheOtherModeRemakesTextures) {
  WinVideoDirect3D9* renderer = Make("m");
  const I420Frame red = test::SolidFrame(32, 32, kRed);
  PushFrame("m", &red);
  EXPECT_COLOUR(Draw(renderer, 64, 64), 0.5f, 0.5f, kRed);
  ASSERT_EQ(0, renderer->Stop());
  const int other = GetParam() == kShaderPath ? kPlainPath : kShaderPath;
  ASSERT_EQ(0, renderer->Start(other));
  EXPECT_EQ(other, renderer->ShaderMode());
  Picture picture;
  unsigned width = 64;
  int height = 64;
  IDirect3DSurface9* surface = renderer->QuerySurface(&width, &height);
  EXPECT_EQ(S_OK, renderer->DrawScene());
  ASSERT_TRUE(test::ReadSurface(surface, &picture));
  EXPECT_COLOUR(picture, 0.5f, 0.5f, kRed);
}

// Effects, matches and locations exist only on the shader path.
class ShaderEffectTest : public ::testing::Test {
 protected:
  // Uses one renderer with one channel on the shader path, without the parameter of the fixture
  // above.
  void SetUp() override {
    ASSERT_TRUE(test::AttachLikeTheLibrary());
    renderer = std::make_unique<WinVideoDirect3D9>(reinterpret_cast<void*>(0x77), true);
    ASSERT_EQ(0, renderer->Add("fx", 0, 1));
    ASSERT_EQ(0, renderer->Start(kShaderPath));
    // Start also returns 0 when it falls back to the plain path, so the mode itself has to be
    // checked.
    ASSERT_EQ(kShaderPath, renderer->ShaderMode());
  }
  void TearDown() override { renderer.reset(); }
  Picture Draw(const std::string& png = "") {
    // The same size as redGreen, so a fraction of the target is the same fraction of the frame,
    // with no bars or cropping.
    unsigned width = 640;
    int height = 480;
    Picture picture;
    IDirect3DSurface9* surface = renderer->QuerySurface(&width, &height);
    EXPECT_EQ(S_OK, renderer->DrawScene());
    EXPECT_TRUE(test::ReadSurface(surface, &picture));
    if (!png.empty()) picture.SavePng(png + ".png");
    return picture;
  }
  std::unique_ptr<WinVideoDirect3D9> renderer;
  const I420Frame redGreen = LeftRight(640, 480, kRed, kGreen);
};

TEST_F(ShaderEffectTest, MagnifierShowsAShiftedZoomInsideItsCircle) {
  // Centred in the red half, shifted by half the picture: the lens shows green.
  ASSERT_EQ(0, renderer->Effect("fx", 4, R"({"x":0.25,"y":0.5,"radius":0.2,"zoom":2,"dx":-0.5})"));
  PushFrame("fx", &redGreen);
  const Picture picture = Draw("magnifier");
  EXPECT_COLOUR(picture, 0.25f, 0.5f, kGreen);
  EXPECT_COLOUR(picture, 0.05f, 0.5f, kRed);
  EXPECT_COLOUR(picture, 0.25f, 0.9f, kRed);
  EXPECT_COLOUR(picture, 0.75f, 0.5f, kGreen);

  // What the lens would take from beyond the picture is black.
  ASSERT_EQ(0, renderer->Effect("fx", 4, R"({"dx":-1.0})"));
  PushFrame("fx", &redGreen);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kBlack);
}

TEST_F(ShaderEffectTest, RefusedSettingsBlankTheChannelUntilAValidOne) {
  PushFrame("fx", &redGreen);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kRed);
  // The cases run in order on one channel, so each valid one also shows recovery from the refused
  // ones before it. Refused are types 3 and 12, a key of 20 letters, a string where a number
  // belongs, a member without a value and an array in place of an object.
  struct Case {
    int type;
    const char* json;
    bool blank;
  } const cases[] = {
      {3, nullptr, true},
      {0, nullptr, false},
      {12, nullptr, true},
      {2, nullptr, false},  // no effect behind it: the plain conversion takes over
      {0, R"({"abcdefghijklmnopqrst":1})", true},
      {4, R"({"x":"left"})", true},
      {4, R"({"x":0.5,"y"})", true},
      {4, "[1]", true},
      {1, nullptr, false},
  };
  for (const Case& c : cases) {
    // On this path Effect returns 0 for refused settings as well, so the picture is what tells
    // them apart.
    EXPECT_EQ(0, renderer->Effect("fx", c.type, c.json));
    PushFrame("fx", &redGreen);
    EXPECT_COLOUR(Draw(), 0.25f, 0.5f, c.blank ? kBlack : kRed)
        << "type " << c.type << " " << (c.json ? c.json : "");
  }
  // An unknown id gets 0 too, unlike Match, which answers -1 for it.
  EXPECT_EQ(0, renderer->Effect("unknown", 0, nullptr));
}

TEST_F(ShaderEffectTest, MatchResetsTheEffectOnceItsTimestampComes) {
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Effect("fx", 4, R"({"x":0.25,"y":0.5,"radius":0.2,"zoom":2,"dx":-0.5})"));
  // The last argument is the frame's timestamp, the clock that a match waits on.
  PushFrame("fx", &redGreen, 0, 0, 1, 100);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kGreen);

  // Each call differs from the accepted one in a single respect: the id, missing JSON, the type or
  // an unknown key. None may leave a match behind that fires later.
  EXPECT_EQ(-1, renderer->Match("unknown", 3, R"({"action":"ResetEffect"})"));
  EXPECT_EQ(-1, renderer->Match("fx", 3, nullptr));
  EXPECT_EQ(-1, renderer->Match("fx", 1, R"({"action":"ResetEffect"})"));
  EXPECT_EQ(-1, renderer->Match("fx", 3, R"({"action":"ResetEffect","when":1})"));
  ASSERT_EQ(0, renderer->Match("fx", 3, R"({"action":"ResetEffect","timestamp":1000})"));
  // A match fires at its timestamp and not before: 999 leaves the lens in place, and 1000 resets
  // it and raises the event.
  PushFrame("fx", &redGreen, 0, 0, 1, 999);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kGreen);
  EXPECT_EQ(0, events.Count(KRO_EVENT_VIDEO_RENDER_MATCHED));
  PushFrame("fx", &redGreen, 0, 0, 1, 1000);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kRed);
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_MATCHED));
  PushFrame("fx", &redGreen, 0, 0, 1, 2000);
  Draw();
  // The match is used up once it fires, so the later frame at 2000 raises nothing.
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_MATCHED));

  // Without a timestamp the action is due 100 after the last frame; other actions only report.
  ASSERT_EQ(0, renderer->Effect("fx", 4, R"({"dx":-0.5})"));
  ASSERT_EQ(0, renderer->Match("fx", 3, R"({"action":"Other"})"));
  // The last frame was at 2000, which puts the due time at 2100: 2099 comes one too early. At 2100
  // the event is raised and the lens stays green, as this action changes nothing.
  PushFrame("fx", &redGreen, 0, 0, 1, 2099);
  Draw();
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_RENDER_MATCHED));
  PushFrame("fx", &redGreen, 0, 0, 1, 2100);
  EXPECT_COLOUR(Draw(), 0.25f, 0.5f, kGreen);
  EXPECT_EQ(2, events.Count(KRO_EVENT_VIDEO_RENDER_MATCHED));
}

TEST_F(ShaderEffectTest, LocationsNeedADrawAndASlot) {
  // GetLocation reads a place in the target from this array and writes the place in the picture
  // back to it. The refused calls must leave the values alone, since the accepted one starts from
  // them.
  float location[5] = {0.125f, 0.5f, 0.25f, 0.25f, 1.0f};
  EXPECT_EQ(-1, renderer->GetLocation("fx", location));  // never drawn
  // Adding the id again changes its fit mode to 2, which keeps the whole square frame and leaves
  // bars at its sides.
  ASSERT_EQ(0, renderer->Add("fx", 0, 2));
  const I420Frame frame = test::SolidFrame(480, 480, kRed);
  PushFrame("fx", &frame);
  Draw();
  EXPECT_EQ(-1, renderer->GetLocation("fx", nullptr));
  EXPECT_EQ(-1, renderer->GetLocation("unknown", location));
  ASSERT_EQ(0, renderer->GetLocation("fx", location));
  // A square frame fitted into 640 x 480 fills 0.75 of the width.
  EXPECT_NEAR(0.0f, location[0], 1e-5);
  EXPECT_NEAR(0.5f, location[1], 1e-5);
  EXPECT_NEAR(1.0f / 3.0f, location[2], 1e-5);
}

TEST(PlainPathTest, RefusesEffectsMatchesAndLocations) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  WinVideoDirect3D9 renderer(reinterpret_cast<void*>(0x78), true);
  ASSERT_EQ(0, renderer.Add("p", 0, 1));
  ASSERT_EQ(0, renderer.Start(kPlainPath));
  float location[5] = {};
  // The same settings are accepted on the shader path; here the answer is -1 and not a blanked
  // channel.
  EXPECT_EQ(-1, renderer.Effect("p", 0, nullptr));
  EXPECT_EQ(-1, renderer.Match("p", 3, R"({"action":"ResetEffect"})"));
  EXPECT_EQ(-1, renderer.GetLocation("p", location));
}

TEST(PlainPathTest, MissingCompilerDrawsWithoutShaders) {
  ASSERT_TRUE(test::AttachLikeTheLibrary());
  // The entry is shared by the whole process, so it has to be put back before the test ends.
  SetShaderCompilerEntry(nullptr);
  {
    WinVideoDirect3D9 renderer(reinterpret_cast<void*>(0x79), true);
    ASSERT_EQ(0, renderer.Add("p", 0, 1));
    ASSERT_EQ(0, renderer.Start(kShaderPath));
    // Asking for shaders without a compiler is no error: Start succeeds and the renderer reports
    // the plain path.
    EXPECT_EQ(kPlainPath, renderer.ShaderMode());
    const I420Frame blue = test::SolidFrame(32, 32, kBlue);
    PushFrame("p", &blue);
    unsigned width = 32;
    int height = 32;
    Picture picture;
    IDirect3DSurface9* surface = renderer.QuerySurface(&width, &height);
    EXPECT_EQ(S_OK, renderer.DrawScene());
    ASSERT_TRUE(test::ReadSurface(surface, &picture));
    EXPECT_COLOUR(picture, 0.5f, 0.5f, kBlue);
  }
  // The inner block has already destroyed the renderer, so nothing still uses the device when it
  // is released.
  ReleaseSharedRenderDevice();
  // Hands the compiler back to the renderers for the tests that follow.
  test::AttachLikeTheLibrary();
}

// Releases the shared device once every test has run.
class SharedDeviceRelease : public ::testing::Environment {
 public:
  // Environments are torn down after the last test, when the fixtures have destroyed their
  // renderers. Some tests release the device themselves, so this may find none.
  void TearDown() override { ReleaseSharedRenderDevice(); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kSharedDeviceRelease =
    ::testing::AddGlobalTestEnvironment(new SharedDeviceRelease);

INSTANTIATE_TEST_SUITE_P(BothPaths, SurfaceRenderTest, ::testing::Values(kPlainPath, kShaderPath),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names the two runs after their path, so a failure shows which one
                           // broke.
                           return test::PathName(info.param);
                         });

}  // namespace
}  // namespace kro
