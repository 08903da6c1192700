// Listeners that call back into the library. For every event the desktop raises, the listener
// adds a callback to the list that the event concerns, pushes media of a fresh id through that
// list's entry point, sees its callback get it, and removes the callback again; request events
// also start or stop the source they ask for, and render events add and remove the channel.
// Everything runs under a watchdog: a listener raised while the library holds a lock that these
// calls take would wait for itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/test_window.h"
#include "support/wait.h"
#include "support/watchdog.h"

namespace {

using kro::test::WaitFor;

// The ids of the listener's own round trips; their events only count.
constexpr const char* kNestedPrefix = "nested-";

enum class List { kCapture, kRender, kAudioInput, kAudioOutput };

List ListOf(int code) {
  switch (code) {
    case KRO_EVENT_AUDIO_INPUT_REQUEST_START:
    case KRO_EVENT_AUDIO_INPUT_REQUEST_STOP:
    case KRO_EVENT_AUDIO_INPUT_STARTED:
      return List::kAudioInput;
    case KRO_EVENT_AUDIO_OUTPUT_REQUEST_START:
    case KRO_EVENT_AUDIO_OUTPUT_REQUEST_STOP:
    case KRO_EVENT_AUDIO_OUTPUT_STARTED:
    case KRO_EVENT_AUDIO_OUTPUT_CHANGED:
      return List::kAudioOutput;
    case KRO_EVENT_VIDEO_RENDER_REQUEST_ADD:
    case KRO_EVENT_VIDEO_RENDER_RECEIVED:
    case KRO_EVENT_VIDEO_RENDER_STARTED:
    case KRO_EVENT_VIDEO_RENDER_RESIZED:
    case KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE:
    case KRO_EVENT_VIDEO_RENDER_MATCHED:
    case KRO_EVENT_VIDEO_SNAPSHOT_DONE:
      return List::kRender;
    default:
      return List::kCapture;
  }
}

struct Probe {
  std::string id;
  std::atomic<int> seen{0};
  void See(const char* pushed) {
    if (pushed && id == pushed) ++seen;
  }
};

int KRO_CALL SeeCapture(void* user, const char* id, int, int, int, int*, int*, uint8_t*,
                        KroEncodedFrameInfo*) {
  static_cast<Probe*>(user)->See(id);
  return 0;
}
int KRO_CALL SeeRender(void* user, const char* id, int, int, int, int*, int*, uint8_t* data, int) {
  if (data) static_cast<Probe*>(user)->See(id);
  return static_cast<Probe*>(user)->id == id ? 1 : 0;
}
int KRO_CALL SeeInput(void* user, const char* id, int, int, int16_t* pcm, int, int*, int, int,
                      int) {
  if (pcm) static_cast<Probe*>(user)->See(id);
  return 0;
}
int KRO_CALL SeeOutput(void* user, const char* id, int, int, int16_t*, int) {
  static_cast<Probe*>(user)->See(id);
  return 0;
}

// Adds a callback to the list, pushes one piece of media of a fresh id through it, ends that
// stream and removes the callback; true when the callback saw the media.
bool RoundTrip(List list) {
  static std::atomic<int> serial{0};
  Probe probe;
  probe.id = kNestedPrefix + std::to_string(++serial);
  const char* id = probe.id.c_str();
  std::vector<uint8_t> frame(16 * 16 * 3 / 2, 128);
  std::vector<int16_t> pcm(480, 1000);
  int width = 16, height = 16;
  switch (list) {
    case List::kCapture:
      Kro_VideoCaptureAddCallback(&probe, &SeeCapture);
      Kro_OnVideoCapture(id, 0, 0, 0, &width, &height, frame.data(), nullptr);
      Kro_OnVideoCaptureDidStop(id);
      Kro_VideoCaptureRemoveCallback(&probe);
      break;
    case List::kRender:
      Kro_VideoRenderAddCallback(&probe, &SeeRender);
      Kro_OnVideoRender(id, 2, 0, 0, &width, &height, frame.data(), 0);
      Kro_OnVideoRender(id, 2, 0, 0, nullptr, nullptr, nullptr, 0);
      Kro_VideoRenderRemoveCallback(&probe);
      break;
    case List::kAudioInput:
      Kro_AudioInputAddCallback(&probe, &SeeInput);
      Kro_OnAudioInput(id, 48000, 1, pcm.data(), 960, nullptr, 0, 0, 0);
      Kro_OnAudioInputDidStop(id);
      Kro_AudioInputRemoveCallback(&probe);
      break;
    case List::kAudioOutput:
      Kro_AudioOutputAddCallback(&probe, &SeeOutput);
      Kro_OnAudioOutput(id, 48000, 1, pcm.data(), 960);
      Kro_OnAudioOutputDidStop(id);
      Kro_AudioOutputRemoveCallback(&probe);
      break;
  }
  return probe.seen.load() > 0;
}

// The first id of an event text: what follows the first key.
std::string IdOf(const char* json) {
  const char* start = std::strstr(json, "\":\"");
  if (!start) return {};
  start += 3;
  const char* end = std::strchr(start, '"');
  return end ? std::string(start, end) : std::string();
}

constexpr int kCodes = 40;
struct Tally {
  std::array<std::atomic<int>, kCodes> raised{};
  std::array<std::atomic<int>, kCodes> roundTrips{};
  std::array<std::atomic<int>, kCodes> failedTrips{};
};
Tally gTally;
std::atomic<HWND> gRenderWindow{nullptr};
thread_local bool tInListener = false;

// What the host does about a request or a render event, beside the round trip.
void ActOn(int code, const std::string& id) {
  switch (code) {
    case KRO_EVENT_AUDIO_INPUT_REQUEST_START:
      Kro_AudioInputStart(id.c_str(), 48000, 1, 0, 0);
      break;
    case KRO_EVENT_AUDIO_INPUT_REQUEST_STOP:
      Kro_AudioInputStop(id.c_str());
      break;
    case KRO_EVENT_AUDIO_OUTPUT_REQUEST_START:
      Kro_AudioOutputStart(id.c_str(), 48000, 2);
      break;
    case KRO_EVENT_AUDIO_OUTPUT_REQUEST_STOP:
      Kro_AudioOutputStop(id.c_str());
      break;
    case KRO_EVENT_VIDEO_CAPTURE_REQUEST_START:
      Kro_VideoCaptureStart(id.c_str(), 0, 0, 10);
      break;
    case KRO_EVENT_VIDEO_CAPTURE_REQUEST_STOP:
      Kro_VideoCaptureStop(id.c_str());
      break;
    case KRO_EVENT_VIDEO_RENDER_REQUEST_ADD:
      if (HWND window = gRenderWindow.load()) Kro_VideoRenderAdd(window, id.c_str(), 0, 0);
      break;
    case KRO_EVENT_VIDEO_RENDER_RECEIVED:
      // Another channel comes and goes in the same window.
      if (HWND window = gRenderWindow.load()) {
        const std::string extra = kNestedPrefix + id;
        Kro_VideoRenderAdd(window, extra.c_str(), 1, 0);
        Kro_VideoRenderRemove(window, extra.c_str());
      }
      break;
    case KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE:
      if (HWND window = gRenderWindow.load()) Kro_VideoRenderRemove(window, id.c_str());
      break;
    default:
      break;
  }
}

int KRO_CALL Listener(int code, const char* json, int) {
  if (code < 0 || code >= kCodes || !json || std::strstr(json, kNestedPrefix)) return 1;
  // The listener's own pushes raise events of their own; those only count.
  if (tInListener) return 1;
  tInListener = true;
  ++gTally.raised[code];
  ++(RoundTrip(ListOf(code)) ? gTally.roundTrips[code] : gTally.failedTrips[code]);
  ActOn(code, IdOf(json));
  tInListener = false;
  return 1;
}

class ListenerCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int code = 0; code < kCodes; ++code) {
      gTally.raised[code] = gTally.roundTrips[code] = gTally.failedTrips[code] = 0;
    }
    Kro_AudioInitialize(reinterpret_cast<void*>(&Listener));
    Kro_VideoInitialize(reinterpret_cast<void*>(&Listener));
  }
  void TearDown() override {
    Kro_VideoCaptureEffect(0, nullptr);
    Kro_VideoTerminate();
    Kro_AudioTerminate();
  }

  static bool Raised(int code) { return gTally.raised[code].load() > 0; }
  // Every listener call of these events made its round trip.
  static void ExpectRoundTrips(std::initializer_list<int> codes) {
    for (const int code : codes) {
      EXPECT_GT(gTally.roundTrips[code].load(), 0) << "event " << code;
      EXPECT_EQ(gTally.failedTrips[code].load(), 0) << "event " << code;
    }
  }

  kro::test::Watchdog watchdog{std::chrono::seconds(180)};
};

std::vector<uint8_t> Flat(int width, int height, uint8_t luma) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::memset(frame.data(), luma, static_cast<size_t>(width) * height);
  return frame;
}

void Capture(const char* id, const std::vector<uint8_t>& picture, int width, int height) {
  std::vector<uint8_t> frame = picture;
  Kro_OnVideoCapture(id, 0, 0, 0, &width, &height, frame.data(), nullptr);
}

TEST_F(ListenerCalls, CaptureEffectsAndHostReports) {
  watchdog.Note("brightness reports");
  Kro_VideoCaptureEffect(KRO_EFFECT_BRIGHTNESS, nullptr);
  for (const uint8_t luma : {40, 200, 40}) Capture("lit-cam", Flat(64, 48, luma), 64, 48);
  EXPECT_GE(gTally.raised[KRO_EVENT_VIDEO_CAPTURE_STATUS].load(), 3);

  watchdog.Note("background scene");
  gTally.raised[KRO_EVENT_VIDEO_CAPTURE_STATUS] = 0;
  const std::vector<uint8_t> room = Flat(64, 48, 90);
  Kro_VideoCaptureEffect(0, nullptr);
  Capture("still-cam", room, 64, 48);
  Kro_VideoCaptureEffect(KRO_EFFECT_BACKGROUND, nullptr);
  for (int frames = 0; !Raised(KRO_EVENT_VIDEO_CAPTURE_STATUS) && frames < 100; ++frames) {
    Capture("still-cam", room, 64, 48);
  }
  EXPECT_TRUE(Raised(KRO_EVENT_VIDEO_CAPTURE_STATUS));

  watchdog.Note("host reports");
  Kro_OnVideoErrorOccurred("listener test %d", 1);
  Kro_VideoCaptureRequestChange("lit-cam", 64, 48, 15);
  ExpectRoundTrips({KRO_EVENT_VIDEO_CAPTURE_STARTED, KRO_EVENT_VIDEO_CAPTURE_STATUS,
                    KRO_EVENT_VIDEO_ERROR, KRO_EVENT_VIDEO_CAPTURE_REQUEST_CHANGE});
}

TEST_F(ListenerCalls, RenderEventsOfAWindow) {
  const HWND window = kro::test::CreateTestWindow(L"listener calls", 320, 240);
  ASSERT_NE(window, nullptr);
  gRenderWindow = window;
  // The first frame finds no renderer; the listener adds the channel, and later frames reach it.
  watchdog.Note("request for a renderer");
  const std::vector<uint8_t> small = Flat(64, 48, 100);
  const std::vector<uint8_t> large = Flat(128, 96, 100);
  auto push = [](const std::vector<uint8_t>& picture, int width, int height, int timestamp) {
    std::vector<uint8_t> frame = picture;
    Kro_OnVideoRender("shown", 2, 0, 0, &width, &height, frame.data(), timestamp);
  };
  push(small, 64, 48, 0);
  ASSERT_TRUE(Raised(KRO_EVENT_VIDEO_RENDER_REQUEST_ADD));
  ASSERT_EQ(Kro_VideoRenderStart(window, 1), 0);
  // A match action that completes on the timestamp 1000 raises its event on the render thread.
  Kro_VideoRenderEffect(window, "shown", 4, R"({"x":0.25,"y":0.5,"radius":0.2,"zoom":2})");
  Kro_VideoRenderMatch(window, "shown", 3, R"({"action":"ResetEffect","timestamp":1000})");

  watchdog.Note("first frames and draws");
  EXPECT_TRUE(WaitFor([&] {
    push(small, 64, 48, 0);
    return Raised(KRO_EVENT_VIDEO_RENDER_STARTED);
  }));
  watchdog.Note("resize and match");
  EXPECT_TRUE(WaitFor([&] {
    push(large, 128, 96, 1000);
    return Raised(KRO_EVENT_VIDEO_RENDER_RESIZED) && Raised(KRO_EVENT_VIDEO_RENDER_MATCHED);
  }));

  watchdog.Note("snapshot");
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kro_listener_calls.jpg";
  ASSERT_EQ(Kro_VideoSnapshot("shown", 64, 48, path.c_str()), 0);
  push(large, 128, 96, 0);
  DeleteFileA(path.c_str());

  // The end of the stream asks for the channel's removal, and the listener removes it.
  watchdog.Note("end of stream");
  Kro_OnVideoRender("shown", 2, 0, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Kro_VideoRenderStop(window), 0);
  ExpectRoundTrips({KRO_EVENT_VIDEO_RENDER_REQUEST_ADD, KRO_EVENT_VIDEO_RENDER_RECEIVED,
                    KRO_EVENT_VIDEO_RENDER_STARTED, KRO_EVENT_VIDEO_RENDER_RESIZED,
                    KRO_EVENT_VIDEO_RENDER_MATCHED, KRO_EVENT_VIDEO_SNAPSHOT_DONE,
                    KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE});
  // The listener removed the channel: the renderer went with its last channel, and the next
  // frame of the id asks for a renderer again.
  gTally.raised[KRO_EVENT_VIDEO_RENDER_REQUEST_ADD] = 0;
  gRenderWindow = nullptr;
  push(small, 64, 48, 0);
  EXPECT_TRUE(Raised(KRO_EVENT_VIDEO_RENDER_REQUEST_ADD));
  Kro_OnVideoRender("shown", 2, 0, 0, nullptr, nullptr, nullptr, 0);
  DestroyWindow(window);
}

// Pushed media raises the started events on the test's thread; requests make the listener start
// the real devices, whose threads then raise the started events of their own streams.
TEST_F(ListenerCalls, AudioStreamsAndTheirRequests) {
  watchdog.Note("pushed audio");
  std::vector<int16_t> pcm(960, 100);
  Kro_OnAudioInput("pushed-mic", 48000, 2, pcm.data(), 1920, nullptr, 0, 0, 0);
  Kro_OnAudioOutput("pushed-speaker", 48000, 2, pcm.data(), 1920);
  ExpectRoundTrips({KRO_EVENT_AUDIO_INPUT_STARTED, KRO_EVENT_AUDIO_OUTPUT_STARTED});
  Kro_OnAudioInputDidStop("pushed-mic");
  Kro_OnAudioOutputDidStop("pushed-speaker");

  watchdog.Note("device starts");
  for (int code = 0; code < kCodes; ++code) gTally.raised[code] = 0;
  Kro_AudioInputRequestStart("default", 48000, 1, 0, 0);
  Kro_AudioOutputRequestStart("default", 48000, 2);
  EXPECT_TRUE(WaitFor([] {
    return Raised(KRO_EVENT_AUDIO_INPUT_STARTED) && Raised(KRO_EVENT_AUDIO_OUTPUT_STARTED);
  }));
  watchdog.Note("device stops");
  Kro_AudioInputRequestStop("default");
  Kro_AudioOutputRequestStop("default");
  ExpectRoundTrips({KRO_EVENT_AUDIO_INPUT_REQUEST_START, KRO_EVENT_AUDIO_OUTPUT_REQUEST_START,
                    KRO_EVENT_AUDIO_INPUT_STARTED, KRO_EVENT_AUDIO_OUTPUT_STARTED,
                    KRO_EVENT_AUDIO_INPUT_REQUEST_STOP, KRO_EVENT_AUDIO_OUTPUT_REQUEST_STOP});
}

// A screen started from the listener delivers its first frame on its own capture thread.
TEST_F(ListenerCalls, ScreenStartedAndStoppedOnRequest) {
  char id[512] = {}, name[512] = {};
  ASSERT_EQ(Kro_DesktopGetName(0, id, name), 0);
  watchdog.Note("screen start");
  Kro_VideoCaptureRequestStart(id, 0, 0, 10);
  EXPECT_TRUE(WaitFor([] { return Raised(KRO_EVENT_VIDEO_CAPTURE_STARTED); }));
  watchdog.Note("screen snapshot");
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kro_listener_screen.jpg";
  Kro_VideoSnapshot(id, 64, 48, path.c_str());
  DeleteFileA(path.c_str());
  watchdog.Note("screen stop");
  Kro_VideoCaptureRequestStop(id);
  ExpectRoundTrips({KRO_EVENT_VIDEO_CAPTURE_REQUEST_START, KRO_EVENT_VIDEO_CAPTURE_STARTED,
                    KRO_EVENT_VIDEO_SNAPSHOT_DONE, KRO_EVENT_VIDEO_CAPTURE_REQUEST_STOP});
}

// Events that come up inside a callback, as when a capture callback pushes a frame on to the
// render side, wait until the callback's list is let go of; a request that answers the
// listener's result reaches the listener at once, inside the callback.
std::atomic<bool> gInCaptureCallback{false};
std::atomic<int> gHeldEventsSeenInside{0};
std::atomic<int> gRequestAnswer{0};
std::atomic<int> gOuterTrips{0};

int KRO_CALL OuterListener(int code, const char* json, int) {
  if (code == KRO_EVENT_VIDEO_CAPTURE_REQUEST_STOP) return 42;
  if (code != KRO_EVENT_VIDEO_RENDER_REQUEST_ADD || !std::strstr(json, "inner-render")) return 0;
  if (gInCaptureCallback.load()) ++gHeldEventsSeenInside;
  if (RoundTrip(List::kCapture)) ++gOuterTrips;
  return 0;
}

int KRO_CALL PushOnToRender(void*, const char* id, int, int, int, int*, int*, uint8_t*,
                            KroEncodedFrameInfo*) {
  if (std::strcmp(id, "outer-cam") != 0) return 0;
  gInCaptureCallback = true;
  std::vector<uint8_t> frame(16 * 16 * 3 / 2, 60);
  int width = 16, height = 16;
  Kro_OnVideoRender("inner-render", 2, 0, 0, &width, &height, frame.data(), 0);
  Kro_OnVideoRender("inner-render", 2, 0, 0, nullptr, nullptr, nullptr, 0);
  gRequestAnswer = Kro_VideoCaptureRequestStop("outer-cam");
  gInCaptureCallback = false;
  return 0;
}

TEST(HeldEvents, EventsFromInsideACallbackWaitForItsListAndAnsweredRequestsDoNot) {
  kro::test::Watchdog watchdog{std::chrono::seconds(120)};
  Kro_VideoSetListener(&OuterListener);
  int pusher = 0;
  Kro_VideoCaptureAddCallback(&pusher, &PushOnToRender);
  std::vector<uint8_t> frame(32 * 32 * 3 / 2, 60);
  int width = 32, height = 32;
  Kro_OnVideoCapture("outer-cam", 0, 0, 0, &width, &height, frame.data(), nullptr);
  Kro_VideoCaptureRemoveCallback(&pusher);
  Kro_OnVideoCaptureDidStop("outer-cam");
  Kro_VideoSetListener(nullptr);
  EXPECT_EQ(gOuterTrips.load(), 1) << "the render request came once, and its listener's capture "
                                      "callback saw its frame";
  EXPECT_EQ(gHeldEventsSeenInside.load(), 0);
  EXPECT_EQ(gRequestAnswer.load(), 42);
}

}  // namespace
