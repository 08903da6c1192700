// Window renderers draw on their own thread into a real window; the screen shows the result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/event_hold.h"
#include "core/events.h"
#include "support/wait.h"
#include "video_render/render_fixture.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {
namespace {

using test::I420Frame;
using test::kBlue;
using test::kGreen;
using test::kPlainPath;
using test::kRed;
using test::kShaderPath;
using test::Picture;
using test::PushFrame;
using test::Rgb;

class WindowRenderTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::AttachLikeTheLibrary());
    window = test::CreateTestWindow(100, 100, 320, 240);
    ASSERT_NE(nullptr, window);
    renderer = std::make_unique<WinVideoDirect3D9>(window, false);
  }
  void TearDown() override {
    renderer.reset();
    if (window) DestroyWindow(window);
  }

  // Pushes frame until the screen shows colour at (fx, fy) of the window; frames are dropped
  // while the previous one is undrawn, so one push is not enough.
  bool PushUntilShown(const char* id, const I420Frame& frame, float fx, float fy, Rgb colour) {
    return test::WaitFor(
        [&] {
          PushFrame(id, &frame);
          Picture picture;
          return test::ReadWindow(window, &picture) &&
                 test::Near(picture.AtFraction(fx, fy), colour);
        },
        test::kDrawDeadline);
  }
  void Save(const std::string& name) {
    Picture picture;
    if (test::ReadWindow(window, &picture)) {
      picture.SavePng(name + (GetParam() == kShaderPath ? "_shader.png" : "_plain.png"));
    }
  }

  // What the surface start answers: the renderer as the registry holds it.
  void* Handle() const { return static_cast<VideoRender*>(renderer.get()); }

  HWND window = nullptr;
  std::unique_ptr<WinVideoDirect3D9> renderer;
};

TEST_P(WindowRenderTest, DrawsIntoTheWindowAndFollowsItsSize) {
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Add("cam", 0, 1));
  ASSERT_EQ(0, renderer->Add("inset", 1, 1));
  ASSERT_EQ(0, renderer->Move("inset", 0.0f, 0.5f, 0.5f, 1.0f));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  const I420Frame red = test::SolidFrame(160, 120, kRed);
  const I420Frame blue = test::SolidFrame(160, 120, kBlue);
  PushFrame("inset", &blue);
  ASSERT_TRUE(PushUntilShown("cam", red, 0.75f, 0.25f, kRed));
  ASSERT_TRUE(PushUntilShown("inset", blue, 0.25f, 0.75f, kBlue));
  Save("window");
  EXPECT_TRUE(test::WaitFor([&] { return events.Count(KRO_EVENT_VIDEO_RENDER_STARTED) == 2; },
                            test::kDrawDeadline));

  // A surface start of a window's key hands its window renderer out; the surface exports leave
  // it to its thread, which keeps drawing.
  unsigned surfaceWidth = 0;
  int surfaceHeight = 0;
  EXPECT_EQ(nullptr, Kro_D3DGetSurface(Handle(), &surfaceWidth, &surfaceHeight));
  EXPECT_EQ(static_cast<int>(E_FAIL), Kro_D3DRenderSurface(Handle()));
  EXPECT_EQ(0u, surfaceWidth);
  EXPECT_TRUE(PushUntilShown("cam", blue, 0.75f, 0.25f, kBlue));

  // A larger window is filled again once the renderer has noticed and reset.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 480, 360, SWP_NOMOVE | SWP_NOZORDER));
  const I420Frame green = test::SolidFrame(160, 120, kGreen);
  EXPECT_TRUE(PushUntilShown("cam", green, 0.9f, 0.1f, kGreen));
  EXPECT_TRUE(PushUntilShown("inset", green, 0.1f, 0.9f, kGreen));
  Save("window_resized");
}

// The render events of one channel, in the order the host saw them.
std::vector<int> RenderCodesOf(const test::RenderEvents& events, const std::string& id) {
  std::vector<int> codes;
  for (const test::RecordedEvent& event : events.Events()) {
    if (event.json.find("\"" + id + "\"") != std::string::npos) codes.push_back(event.code);
  }
  return codes;
}

// A channel's first frame arrives while its pusher is inside a walk (as behind a slow render
// callback), so its event 26 is held; the renderer meanwhile draws another channel's frames, and
// the first channel's 27 and 28 still come after its 26.
TEST_P(WindowRenderTest, ReceivedComesBeforeStartedAndResizedWhileThePusherIsInItsWalk) {
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Add("order", 0, 1));
  ASSERT_EQ(0, renderer->Add("pacer", 1, 1));
  ASSERT_EQ(0, renderer->Move("pacer", 0.0f, 0.0f, 0.25f, 0.25f));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  const I420Frame red = test::SolidFrame(64, 64, kRed);
  const I420Frame blue = test::SolidFrame(32, 32, kBlue);
  const I420Frame small = test::SolidFrame(32, 32, kGreen);
  const I420Frame large = test::SolidFrame(48, 48, kGreen);
  ASSERT_TRUE(test::WaitFor(
      [&] {
        PushFrame("pacer", &small);
        return events.Has(KRO_EVENT_VIDEO_RENDER_STARTED, "\"pacer\"");
      },
      test::kDrawDeadline));
  {
    const EventHold walk;
    ASSERT_EQ(1, PushFrame("order", &red));
    // Each pacer frame is drawn by a pass that ends with the pacer's 28. Had the first frame of
    // "order" been ready, the second of these passes at the latest would have drawn it, and its
    // 27 would have come before that pass's 28.
    for (const I420Frame* frame : {&large, &small}) {
      const size_t resized = events.Events(KRO_EVENT_VIDEO_RENDER_RESIZED).size();
      ASSERT_TRUE(test::WaitFor(
          [&] {
            PushFrame("pacer", frame);
            return events.Events(KRO_EVENT_VIDEO_RENDER_RESIZED).size() > resized;
          },
          test::kDrawDeadline));
    }
    EXPECT_FALSE(events.Has(KRO_EVENT_VIDEO_RENDER_STARTED, "\"order\"")) << "27 before 26";
  }
  ASSERT_TRUE(PushUntilShown("order", red, 0.75f, 0.75f, kRed));
  ASSERT_TRUE(PushUntilShown("order", blue, 0.75f, 0.75f, kBlue));
  EXPECT_TRUE(test::WaitFor([&] { return events.Has(KRO_EVENT_VIDEO_RENDER_RESIZED, "\"order\""); },
                            test::kDrawDeadline));
  EXPECT_EQ(RenderCodesOf(events, "order"),
            (std::vector<int>{KRO_EVENT_VIDEO_RENDER_RECEIVED, KRO_EVENT_VIDEO_RENDER_STARTED,
                              KRO_EVENT_VIDEO_RENDER_RESIZED}));
}

// An id added again counts as new: its next frame raises 26 and then 27, even when a frame of
// before the add still waits and is drawn first.
TEST_P(WindowRenderTest, AnIdAddedAgainStartsWithItsNextFramesReceivedEvent) {
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Add("again", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  const I420Frame red = test::SolidFrame(64, 64, kRed);
  const I420Frame blue = test::SolidFrame(64, 64, kBlue);
  ASSERT_TRUE(PushUntilShown("again", red, 0.5f, 0.5f, kRed));
  ASSERT_EQ(0, renderer->Stop());
  ASSERT_EQ(1, PushFrame("again", &red));
  ASSERT_EQ(0, renderer->Add("again", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  EXPECT_TRUE(PushUntilShown("again", blue, 0.5f, 0.5f, kBlue));
  EXPECT_TRUE(test::WaitFor([&] { return events.Count(KRO_EVENT_VIDEO_RENDER_STARTED) == 2; },
                            test::kDrawDeadline));
  EXPECT_EQ(RenderCodesOf(events, "again"),
            (std::vector<int>{KRO_EVENT_VIDEO_RENDER_RECEIVED, KRO_EVENT_VIDEO_RENDER_STARTED,
                              KRO_EVENT_VIDEO_RENDER_RECEIVED, KRO_EVENT_VIDEO_RENDER_STARTED}));
}

// One push that reaches an id on two windows announces two channels in one walk. Each channel's
// first frame waits for its own event 26, so the second window's 27 cannot come while the second
// 26's listener runs. Before, the first 26's hand-over made every channel that the pushing thread
// had announced ready.
struct TwoAnnounced {
  std::mutex lock;
  std::vector<std::pair<int, std::string>> events;  // guarded by lock
  std::atomic<int> received{0};
  std::atomic<bool> startedDuringItsReceived{false};

  // The "Window" field of an event's text.
  static std::string WindowOf(const std::string& json) {
    const size_t at = json.find("\"Window\":");
    return at == std::string::npos ? std::string() : json.substr(at, json.find(',', at) - at);
  }
  bool Started(const std::string& window) {
    std::lock_guard guard(lock);
    for (const auto& [code, json] : events) {
      if (code == KRO_EVENT_VIDEO_RENDER_STARTED && WindowOf(json) == window) return true;
    }
    return false;
  }
};
TwoAnnounced* gTwo = nullptr;

int KRO_CALL WaitInTheSecondReceived(int code, const char* json, int) {
  {
    std::lock_guard guard(gTwo->lock);
    gTwo->events.emplace_back(code, json);
  }
  if (code != KRO_EVENT_VIDEO_RENDER_RECEIVED || ++gTwo->received != 2) return 0;
  const std::string window = TwoAnnounced::WindowOf(json);
  gTwo->startedDuringItsReceived =
      test::WaitFor([&] { return gTwo->Started(window); }, std::chrono::milliseconds(1500));
  return 0;
}

TEST_P(WindowRenderTest, EachChannelAnnouncedInOneWalkWaitsForItsOwnReceivedEvent) {
  const HWND secondWindow = test::CreateTestWindow(440, 100, 320, 240);
  ASSERT_NE(nullptr, secondWindow);
  {
    WinVideoDirect3D9 second(secondWindow, false);
    ASSERT_EQ(0, renderer->Start(GetParam()));
    ASSERT_EQ(0, second.Start(GetParam()));
    const I420Frame blue = test::SolidFrame(64, 64, kBlue);
    {
      // Both devices drawing first, so that the renderers draw the announced frames at once.
      test::RenderEvents warm;
      ASSERT_EQ(0, renderer->Add("warm-first", 1, 1));
      ASSERT_EQ(0, second.Add("warm-second", 1, 1));
      ASSERT_TRUE(test::WaitFor(
          [&] {
            PushFrame("warm-first", &blue);
            PushFrame("warm-second", &blue);
            return warm.Count(KRO_EVENT_VIDEO_RENDER_STARTED) == 2;
          },
          test::kDrawDeadline));
    }
    ASSERT_EQ(0, renderer->Add("dual", 0, 1));
    ASSERT_EQ(0, second.Add("dual", 0, 1));
    TwoAnnounced two;
    gTwo = &two;
    gVideoListener = &WaitInTheSecondReceived;
    PushFrame("dual", &blue);
    EXPECT_TRUE(test::WaitFor(
        [&] {
          std::lock_guard guard(two.lock);
          int started = 0;
          for (const auto& event : two.events)
            started += event.first == KRO_EVENT_VIDEO_RENDER_STARTED;
          return started == 2;
        },
        test::kDrawDeadline));
    gVideoListener = nullptr;
    EXPECT_EQ(two.received, 2);
    EXPECT_FALSE(two.startedDuringItsReceived) << "a 27 came while its channel's 26 was raised";
    EXPECT_EQ(0, second.Stop());
  }
  DestroyWindow(secondWindow);
}

// A listener of event 26 that gives the channel another id: the first frame, which waited for the
// event, is drawn all the same, and so are the frames of the new id.
WinVideoDirect3D9* gRenamed = nullptr;
int KRO_CALL RenameOnReceived(int code, const char*, int) {
  if (code == KRO_EVENT_VIDEO_RENDER_RECEIVED) gRenamed->Replace("named", "renamed");
  return 0;
}

TEST_P(WindowRenderTest, AChannelRenamedByTheReceivedEventsListenerIsDrawn) {
  ASSERT_EQ(0, renderer->Add("named", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  gRenamed = renderer.get();
  gVideoListener = &RenameOnReceived;
  const I420Frame blue = test::SolidFrame(64, 64, kBlue);
  EXPECT_EQ(1, PushFrame("named", &blue));
  gVideoListener = nullptr;
  EXPECT_TRUE(PushUntilShown("renamed", blue, 0.5f, 0.5f, kBlue));
}

TEST_P(WindowRenderTest, HiddenWindowIsDrawnOnceShown) {
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Add("late", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  ShowWindow(window, SW_HIDE);
  const I420Frame green = test::SolidFrame(64, 64, kGreen);
  EXPECT_EQ(1, PushFrame("late", &green));
  EXPECT_TRUE(test::WaitFor([&] { return events.Count(KRO_EVENT_VIDEO_RENDER_RECEIVED) == 1; }));
  // The render thread looks at least once a second; nothing is drawn meanwhile.
  EXPECT_FALSE(test::WaitFor([&] { return events.Count(KRO_EVENT_VIDEO_RENDER_STARTED) > 0; },
                             std::chrono::milliseconds(2500)));
  ShowWindow(window, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(test::WaitFor([&] { return events.Count(KRO_EVENT_VIDEO_RENDER_STARTED) == 1; },
                            test::kDrawDeadline));
  EXPECT_TRUE(PushUntilShown("late", green, 0.5f, 0.5f, kGreen));
}

// A handle that is no window, and a window destroyed while drawn, are reported once (event 31)
// instead of being taken for hidden windows.
TEST_P(WindowRenderTest, AHandleThatIsNoWindowIsReportedOnce) {
  const I420Frame green = test::SolidFrame(64, 64, kGreen);
  // The report comes at a draw, and a frame pushed while the drawer still holds the one before is
  // dropped: frames go on arriving until it comes.
  const auto reported = [&](const test::RenderEvents& events, const char* id) {
    return test::WaitFor(
        [&] {
          PushFrame(id, &green);
          return events.Count(KRO_EVENT_VIDEO_ERROR) > 0;
        },
        test::kDrawDeadline);
  };
  {
    SCOPED_TRACE("a handle that is no window");
    test::RenderEvents events;
    WinVideoDirect3D9 noWindow(reinterpret_cast<HWND>(0x12345), false);
    ASSERT_EQ(0, noWindow.Add("nowhere", 0, 1));
    ASSERT_EQ(0, noWindow.Start(GetParam()));
    EXPECT_EQ(1, PushFrame("nowhere", &green));
    EXPECT_TRUE(reported(events, "nowhere"));
    PushFrame("nowhere", &green);
    EXPECT_EQ(0, noWindow.Stop());
    EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_ERROR));
    EXPECT_TRUE(events.Has(KRO_EVENT_VIDEO_ERROR, "video: D3D Window Invalid"));
  }
  SCOPED_TRACE("a window destroyed while drawn");
  test::RenderEvents events;
  ASSERT_EQ(0, renderer->Add("gone", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  ASSERT_TRUE(PushUntilShown("gone", green, 0.5f, 0.5f, kGreen));
  DestroyWindow(std::exchange(window, nullptr));
  EXPECT_TRUE(reported(events, "gone"));
  EXPECT_EQ(0, renderer->Stop());
  EXPECT_EQ(1, events.Count(KRO_EVENT_VIDEO_ERROR));
}

TEST_P(WindowRenderTest, FramesPushedBeforeStartAreDrawnAtStart) {
  ASSERT_EQ(0, renderer->Add("early", 0, 1));
  const I420Frame blue = test::SolidFrame(64, 64, kBlue);
  EXPECT_EQ(1, PushFrame("early", &blue));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  // No further frame: the waiting one must reach the screen by itself.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        Picture picture;
        return test::ReadWindow(window, &picture) &&
               test::Near(picture.AtFraction(0.5f, 0.5f), kBlue);
      },
      test::kDrawDeadline));
}

TEST_P(WindowRenderTest, WindowThreadStopsRemovesAndDeletesWhileFramesArrive) {
  ASSERT_EQ(0, renderer->Add("busy", 0, 1));
  ASSERT_EQ(0, renderer->Start(GetParam()));
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    const I420Frame red = test::SolidFrame(320, 240, kRed);
    while (pushing) PushFrame("busy", &red);
  });
  ASSERT_TRUE(PushUntilShown("busy", test::SolidFrame(320, 240, kRed), 0.5f, 0.5f, kRed));
  for (int round = 0; round < 3; ++round) {
    // Stopped at once, the render thread may still be making its device on this window.
    EXPECT_EQ(0, renderer->Stop());
    EXPECT_EQ(0, renderer->Start(GetParam()));
    EXPECT_EQ(0, renderer->Stop());
    EXPECT_EQ(0, renderer->Remove("busy"));
    EXPECT_EQ(0, renderer->Add("busy", 0, 1));
    EXPECT_EQ(0, renderer->Start(GetParam()));
  }
  renderer.reset();
  pushing = false;
  pusher.join();
}

INSTANTIATE_TEST_SUITE_P(BothPaths, WindowRenderTest, ::testing::Values(kPlainPath, kShaderPath),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return test::PathName(info.param);
                         });

}  // namespace
}  // namespace kro
