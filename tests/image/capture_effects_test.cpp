// The effects as the host meets them: frames through Kro_OnVideoCapture and Kro_OnVideoRender,
// switched with the effect exports, with events 33 and 34 at the listener.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/jpeg_reader.h"
#include "image/skin_reference.h"
#include "image/temp_path.h"
#include "image/test_card.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/watchdog.h"

namespace {

using kro::test::EventRecorder;
using kro::test::I420Image;

// The last frame a callback saw, with its size.
struct Seen {
  std::mutex mutex;
  std::vector<uint8_t> data;
  int width = 0;
  int height = 0;
  int frames = 0;

  // Copies the frame, since the buffer belongs to the caller and may be gone after the callback.
  // An I420 frame takes w * h * 3 / 2 bytes: 64 x 48 gives 3072 of luma and 1536 of chroma, 4608
  // in all.
  void Take(const uint8_t* frame, int w, int h) {
    std::lock_guard lock(mutex);
    data.assign(frame, frame + static_cast<size_t>(w) * h * 3 / 2);
    width = w;
    height = h;
    ++frames;
  }
};

int KRO_CALL SeeCapture(void* user, const char*, int, int, int, int* width, int* height,
                        uint8_t* data, KroEncodedFrameInfo*) {
  static_cast<Seen*>(user)->Take(data, *width, *height);
  return 0;
}

int KRO_CALL SeeRender(void* user, const char*, int, int, int, int* width, int* height,
                       uint8_t* data, int) {
  // Frames may be pushed with null pointers, as the render panorama test does at its end, so
  // nothing is read before this check.
  if (!data || !width || !height) return 0;
  static_cast<Seen*>(user)->Take(data, *width, *height);
  return 1;
}

class CaptureEffects : public testing::Test {
 protected:
  // The address of each Seen is both the user pointer handed to the callback and the key by which
  // TearDown removes it.
  void SetUp() override {
    Kro_VideoSetListener(&EventRecorder::Listener);
    Kro_VideoCaptureAddCallback(&mCaptured, &SeeCapture);
    Kro_VideoRenderAddCallback(&mRendered, &SeeRender);
  }
  // Effects, callbacks and listener outlive a single test. The callbacks point into this fixture,
  // so they have to be gone before it is destroyed, and a flag left on would change the next
  // test's frames.
  void TearDown() override {
    Kro_VideoCaptureEffect(0, "");
    Kro_VideoCaptureRemoveCallback(&mCaptured);
    Kro_VideoRenderRemoveCallback(&mRendered);
    Kro_VideoSetListener(nullptr);
  }

  // Pushes a copy of frame as a capture and answers what the capture callback saw.
  std::vector<uint8_t> Capture(const char* id, int face, std::vector<uint8_t> frame, int width,
                               int height) {
    int w = width, h = height;
    // The callbacks have to run before this call returns, because the result is read right after
    // it. If none ran, the answer would be the frame of an earlier call.
    Kro_OnVideoCapture(id, face, 0, 0, &w, &h, frame.data(), nullptr);
    std::lock_guard lock(mCaptured.mutex);
    return mCaptured.data;
  }

  EventRecorder mEvents;
  Seen mCaptured;
  Seen mRendered;
};

std::vector<uint8_t> Flat(int width, int height, uint8_t luma) {
  // 128 is neutral chroma, so the picture is a plain grey whose brightness is luma alone.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::fill_n(frame.begin(), width * height, luma);
  return frame;
}

TEST_F(CaptureEffects, EachEffectShowsItsResultToTheCallbacks) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> noisy = kro::test::NoisyPicture(w, h);
  auto lumaOf = [&](const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin(), frame.begin() + w * h);
  };
  // Each case pushes one frame under its flags; check gets the untouched input and what the
  // capture callback saw.
  struct Case {
    const char* name;
    unsigned flags;
    int face;
    std::vector<uint8_t> frame;
    std::function<void(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out)> check;
  };
  const std::vector<uint8_t> ramp = [&] {
    std::vector<uint8_t> frame = Flat(w, h, 0);
    // Luma runs from 16 to 235 and starts over every 220 pixels, so the frame has known ends for
    // the stretch to move: the top has to come down to 230 or less, and the first pixel, 16, has
    // to fall below 16.
    for (int i = 0; i < w * h; ++i) frame[i] = static_cast<uint8_t>(16 + i % 220);
    return frame;
  }();
  const Case cases[] = {
      {"no effects", 0, 1, noisy, [](const auto& in, const auto& out) { EXPECT_EQ(out, in); }},
      {"skin smoothing, user-facing", KRO_EFFECT_SKIN_SMOOTHING, 1, noisy,
       [&](const auto& in, const auto& out) {
         EXPECT_NE(lumaOf(out), lumaOf(in));
         // Smoothing may touch luma only: the chroma planes, which start at w * h, must come out
         // byte for byte the same.
         EXPECT_TRUE(std::equal(out.begin() + w * h, out.end(), in.begin() + w * h));
       }},
      {"skin smoothing, other cameras", KRO_EFFECT_SKIN_SMOOTHING, 0, noisy,
       [](const auto& in, const auto& out) { EXPECT_EQ(out, in); }},
      {"histogram stretch", KRO_EFFECT_HISTOGRAM_STRETCH, 0, ramp,
       [&](const auto&, const auto& out) {
         EXPECT_LE(*std::max_element(out.begin(), out.begin() + w * h), 230);
         EXPECT_LT(out[0], 16);
       }},
      {"auto exposure", KRO_EFFECT_AUTO_EXPOSURE, 0, Flat(w, h, 40),
       [](const auto&, const auto& out) { EXPECT_GT(out[0], 60); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kro_VideoCaptureEffect(c.flags, nullptr);
    const std::vector<uint8_t> out = Capture("effects-cam", c.face, c.frame, w, h);
    c.check(c.frame, out);
    // One capture push feeds both kinds of callback, so the render side must hold the same bytes,
    // effect included.
    std::lock_guard lock(mRendered.mutex);
    EXPECT_EQ(mRendered.data, out) << "the renderers get the changed frame";
  }
}

TEST_F(CaptureEffects, BrightnessIsReportedWhenItMovesByMoreThanFive) {
  Kro_VideoCaptureEffect(KRO_EFFECT_BRIGHTNESS, nullptr);
  Capture("bright-cam", 0, Flat(64, 48, 100), 64, 48);
  // Drops whatever the first frame raised; that frame only sets the level of 100 that the next
  // ones are measured against.
  mEvents.Clear();
  Capture("bright-cam", 0, Flat(64, 48, 105), 64, 48);
  EXPECT_TRUE(mEvents.Events(KRO_EVENT_VIDEO_CAPTURE_STATUS).empty());
  // 106 is one above the last frame but six above the level of 100. An event here shows that a
  // frame which raised no report, 105, does not become the new level.
  Capture("bright-cam", 0, Flat(64, 48, 106), 64, 48);
  const auto events = mEvents.Events(KRO_EVENT_VIDEO_CAPTURE_STATUS);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json,
            R"({"Capture":"bright-cam","Exposure":-1,"Brightness":106,"Backlot":0})");
}

// Forward slashes let a path go into JSON text as it is; a backslash there would start an escape.
std::string TempPath(const std::wstring& name, bool forwardSlashes) {
  return kro::test::Utf8Path(kro::test::TempFolder() + name, forwardSlashes);
}

TEST_F(CaptureEffects, BackgroundIsReplacedAfterTheRoomHoldsStill) {
  const int w = 64, h = 48;
  const I420Image card = kro::test::TestCard(w, h);
  std::vector<uint8_t> jpeg(card.data.size());
  const int size = Kro_ConvertFromI420(jpeg.data(), KRO_VIDEO_MJPG, card.data.data(), w, h);
  // Stops the test here on failure, because size is the number of bytes written to the file below.
  ASSERT_GT(size, 0);
  const std::string picture = TempPath(L"b\u00e4ckground.jpg", true);
  {
    wchar_t wide[1024];
    // The path is UTF-8 with a letter outside ASCII, so it is widened for _wfopen; the length of
    // -1 makes the conversion include the terminating null.
    MultiByteToWideChar(CP_UTF8, 0, picture.c_str(), -1, wide, 1024);
    FILE* out = _wfopen(wide, L"wb");
    ASSERT_TRUE(out);
    fwrite(jpeg.data(), 1, static_cast<size_t>(size), out);
    fclose(out);
  }
  const std::string options = R"({"image":")" + picture + R"(","width":64,"height":48})";
  Kro_VideoCaptureEffect(KRO_EFFECT_BACKGROUND, options.c_str());
  const std::vector<uint8_t> room = Flat(w, h, 90);
  int frames = 0;
  // Frames must pass unchanged until the status event says that the still room has been taken. The
  // push that raises it is counted and is itself unchanged, so frames ends at 52; the limit of 100
  // keeps a missing event from looping forever.
  while (mEvents.Events(KRO_EVENT_VIDEO_CAPTURE_STATUS).empty() && frames < 100) {
    EXPECT_EQ(Capture("room-cam", 0, room, w, h), room);
    ++frames;
  }
  EXPECT_EQ(frames, 52);
  I420Image out(w, h);
  out.data = Capture("room-cam", 0, room, w, h);
  kro::test::SavePng(out, "background_replaced.png");
  // The first frame after the event shows the card: red at its top left, white at its bottom
  // right. The margin of 8 allows for JPEG loss.
  EXPECT_NEAR(out.At(10, 10).v, kro::test::kRed.v, 8);
  EXPECT_NEAR(out.At(50, 40).y, kro::test::kWhite.y, 8);

  // Off and on again: the still room is learnt anew at once, reporting the scene's brightness.
  mEvents.Clear();
  Kro_VideoCaptureEffect(0, nullptr);
  EXPECT_EQ(Capture("room-cam", 0, room, w, h), room);
  Kro_VideoCaptureEffect(KRO_EFFECT_BACKGROUND, nullptr);
  // A single push must be enough this time, and the reported brightness is the flat luma of the
  // room, 90.
  Capture("room-cam", 0, room, w, h);
  const auto events = mEvents.Events(KRO_EVENT_VIDEO_CAPTURE_STATUS);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].json.find(R"("Brightness":90)"), std::string::npos) << events[0].json;
}

// Pushes a frame of another source from a second thread and waits for it: what a listener does
// that hands its work on and waits for the hand-over.
std::atomic<int> gReportsPushedOn{0};
// The join holds the listener until the other source's push is through. If the call into the
// listener were made under a lock which that push needs, neither thread could go on. The counter
// rises only after the join, so a count of 1 means the inner push came back.
int KRO_CALL PushFromAnotherThread(int code, const char*, int) {
  if (code != KRO_EVENT_VIDEO_CAPTURE_STATUS) return 0;
  std::thread([] {
    std::vector<uint8_t> frame = Flat(64, 48, 90);
    int w = 64, h = 48;
    Kro_OnVideoCapture("other-cam", 0, 0, 0, &w, &h, frame.data(), nullptr);
  }).join();
  ++gReportsPushedOn;
  return 0;
}

TEST_F(CaptureEffects, ListenerOfATakenSceneMayWaitForAnotherSourcesFrame) {
  // A deadlock would leave the join waiting without end, so the test runs under a time limit.
  kro::test::Watchdog watchdog(std::chrono::seconds(60));
  Kro_VideoSetListener(&PushFromAnotherThread);
  Kro_VideoCaptureEffect(0, nullptr);
  const std::vector<uint8_t> room = Flat(64, 48, 90);
  Capture("still-cam", 0, room, 64, 48);
  Kro_VideoCaptureEffect(KRO_EFFECT_BACKGROUND, nullptr);
  // Stops at the first report that was passed on, or after 100 frames if none comes, in which case
  // the count of 0 fails the check below.
  for (int frames = 0; gReportsPushedOn.load() == 0 && frames < 100; ++frames) {
    Capture("still-cam", 0, room, 64, 48);
  }
  EXPECT_EQ(gReportsPushedOn.load(), 1);
}

TEST_F(CaptureEffects, RenderPanoramaGivesTheViewWithoutShrinkingTheSource) {
  EXPECT_EQ(Kro_VideoRenderEffect(nullptr, "pano-cam", 9, R"({"status":1,"yaw":30})"), 0);
  const int w = 1280, h = 640;
  std::vector<uint8_t> frame = kro::test::NoisyPicture(w, h);
  for (int i = 0; i < 3; ++i) {
    int width = w, height = h;
    // The view's size goes to the render callbacks only: they see a quarter of each side, 320 x
    // 160, while the caller's width and height must stay 1280 x 640. They are set anew each round
    // so that a change shows.
    Kro_OnVideoCapture("pano-cam", 0, 0, 0, &width, &height, frame.data(), nullptr);
    EXPECT_EQ(width, w) << "the source's size stays";
    EXPECT_EQ(height, h);
    std::lock_guard lock(mRendered.mutex);
    EXPECT_EQ(mRendered.width, 320);
    EXPECT_EQ(mRendered.height, 160);
  }
  // A tiny frame still gives a view of 8 x 8.
  std::vector<uint8_t> tiny = Flat(4, 2, 50);
  int width = 4, height = 2;
  // A quarter of 4 x 2 would be 1 x 0, so the lower bound of 8 on each side decides here.
  Kro_OnVideoRender("pano-cam", 2, 0, 0, &width, &height, tiny.data(), 0);
  {
    std::lock_guard lock(mRendered.mutex);
    EXPECT_EQ(mRendered.width, 8);
    EXPECT_EQ(mRendered.height, 8);
  }
  // Another id is not projected; switching the view off leaves frames as they are.
  width = w;
  height = h;
  Kro_OnVideoRender("other-render", 2, 0, 0, &width, &height, frame.data(), 0);
  EXPECT_EQ(width, w);
  EXPECT_EQ(Kro_VideoRenderEffect(nullptr, "pano-cam", 9, R"({"status":0})"), 0);
  Kro_OnVideoRender("pano-cam", 2, 0, 0, &width, &height, frame.data(), 0);
  EXPECT_EQ(width, w);
  // The first text is valid JSON but no object, the second is not JSON at all; both must be
  // refused with -1.
  EXPECT_EQ(Kro_VideoRenderEffect(nullptr, "pano-cam", 9, "[1]"), -1);
  EXPECT_EQ(Kro_VideoRenderEffect(nullptr, "pano-cam", 9, R"({"status"})"), -1);
  // Nothing is compared here: the call only has to return when it is given no frame and no size.
  Kro_OnVideoRender("pano-cam", 2, 0, 0, nullptr, nullptr, nullptr, 0);
}

TEST_F(CaptureEffects, CapturePanoramaTextsAreChecked) {
  // A text can be refused for its form, as the array is, or for a value, as the fov of 200 is. No
  // text at all is accepted.
  EXPECT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, R"({"status":1,"yaw":30})"), 0);
  EXPECT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, "[1,2]"), -1);
  EXPECT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, R"({"fov":200})"), -1);
  EXPECT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, R"({"status":0})"), 0);
  EXPECT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, nullptr), 0);
}

// Asks for a snapshot of snap-cam's next frame, pushes the card with timestamp and angle, and
// answers the texts of the events 34 it raised.
std::vector<std::string> SnapshotNextCard(kro::test::EventRecorder& events, const char* path,
                                          int width, int height, int timestamp) {
  std::vector<uint8_t> frame = kro::test::TestCard(640, 480).data;
  int w = 640, h = 480;
  Kro_OnVideoCapture("snap-cam", 0, 0, 90, &w, &h, frame.data(), nullptr);
  EXPECT_EQ(Kro_VideoSnapshot("snap-cam", width, height, path), 0);
  // Cleared after the request and just before the second push, so the texts returned come from
  // that push alone. They are read without waiting, which needs the event to be raised before the
  // push returns.
  events.Clear();
  Kro_OnVideoCapture("snap-cam", 0, timestamp, 90, &w, &h, frame.data(), nullptr);
  std::vector<std::string> texts;
  for (const auto& event : events.Events(KRO_EVENT_VIDEO_SNAPSHOT_DONE))
    texts.push_back(event.json);
  return texts;
}

TEST_F(CaptureEffects, SnapshotOfTheNextFrameIsWrittenTheRightWayRound) {
  const std::string path = TempPath(L"sn\u00e4p \u65e5\u672c.jpg", false);
  std::string escaped;
  // The event carries the path inside JSON, where each backslash is doubled: C:\\a.jpg stands for
  // C:\a.jpg.
  for (char c : path) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  // A timestamp of 45 is no rotation: the frame's angle of 90 stands in for it.
  EXPECT_EQ(SnapshotNextCard(mEvents, path.c_str(), -1, -1, 45),
            std::vector<std::string>{R"({"File":")" + escaped + R"(","Width":480,"Height":640})"});
  wchar_t wide[1024];
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, 1024);
  const I420Image image = kro::test::DecodeJpeg(kro::test::ReadBytes(wide));
  ASSERT_EQ(image.width, 480);
  ASSERT_EQ(image.height, 640);
  const auto q = kro::test::ReadQuadrants(image);
  // The card has red at its top left. A quarter turn clockwise moves that corner to the top right
  // and brings the bottom left, blue, to the top left; a turn the other way would fail here.
  EXPECT_TRUE(kro::test::Near(q.topLeft, kro::test::kBlue, 8)) << q.topLeft;
  EXPECT_TRUE(kro::test::Near(q.topRight, kro::test::kRed, 8)) << q.topRight;

  // A snapshot that cannot be written is reported all the same, with the size it was to have
  // (this frame comes unturned: 320 x 240).
  EXPECT_EQ(
      SnapshotNextCard(mEvents, "Z:\\no such folder\\x.jpg", 320, -1, 0),
      std::vector<std::string>{R"({"File":"Z:\\no such folder\\x.jpg","Width":320,"Height":240})"});
}

// Two sources run every effect at once while the host switches flags and texts; nothing may
// crash, hang or read freed tables.
TEST_F(CaptureEffects, TwoSourcesAndSwitchingFlagsRunSafely) {
  const std::string options =
      R"({"image":")" + TempPath(L"none.jpg", true) + R"(","width":64,"height":48})";
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  auto source = [&](const char* id, uint8_t level) {
    std::vector<uint8_t> frame = kro::test::NoisyPicture(64, 48);
    while (!stop) {
      // Effects write into the pushed buffer, so each turn starts from a fresh copy; otherwise the
      // picture would drift from round to round.
      std::vector<uint8_t> copy = frame;
      copy[0] = level;
      int w = 64, h = 48;
      Kro_OnVideoCapture(id, 1, 0, 0, &w, &h, copy.data(), nullptr);
      ++pushed;
    }
  };
  // From here to the joins nothing may leave the test early: destroying a std::thread that is
  // still joinable ends the process.
  std::thread a(source, "race-a", 10);
  std::thread b(source, "race-b", 200);
  const unsigned all = KRO_EFFECT_AUTO_EXPOSURE | KRO_EFFECT_HISTOGRAM_STRETCH |
                       KRO_EFFECT_SKIN_SMOOTHING | KRO_EFFECT_BACKGROUND | KRO_EFFECT_BRIGHTNESS;
  const unsigned flags[] = {all, 0, KRO_EFFECT_SKIN_SMOOTHING, all & ~KRO_EFFECT_SKIN_SMOOTHING,
                            KRO_EFFECT_BACKGROUND};
  // Five flag sets against two texts give ten pairs, so 200 rounds run each pair 20 times. One
  // text has a number where the image path belongs. Results are ignored, since a refused text is
  // part of the mix.
  for (int round = 0; round < 200; ++round) {
    Kro_VideoCaptureEffect(flags[round % 5], round % 2 ? options.c_str() : "{\"image\":1}");
    Kro_VideoRenderEffect(nullptr, round % 3 ? "race-a" : "race-b", 9,
                          round % 4 ? R"({"status":1})" : R"({"status":0})");
    Sleep(1);
  }
  stop = true;
  a.join();
  b.join();
  // Round 199 leaves the view on for race-a (199 % 3 is 1 and 199 % 4 is 3), and TearDown resets
  // only the capture effects, so it is switched off here.
  Kro_VideoRenderEffect(nullptr, "race-a", 9, R"({"status":0})");
  EXPECT_GT(pushed.load(), 2);
}

}  // namespace
