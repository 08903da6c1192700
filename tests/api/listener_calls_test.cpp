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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// Listeners of the render events that make render calls, in window mode (the draw events come
// from the render threads) and surface mode (from the host's draws). Each listener has a helper
// thread make the calls that take the library's locks and waits for it, which counts as making
// them itself: a listener raised under the registry's, a renderer's, the shared device's or a
// callback list's lock would wait for its helper, and the helper for that lock. It stops and
// starts renderers itself: from a render thread such a call must not wait for a render thread.
namespace render_calls {

constexpr int kActedEvents = 3;  // of each code; later ones are only counted
// Renderers that are stopped and started over make their devices again, which an emulated 32-bit
// process on a loaded machine needs many seconds for.
constexpr std::chrono::seconds kDrawDeadline{150};

struct Scene {
  bool surfaceMode = false;
  void* keys[2] = {};
  void* spare = nullptr;  // a surface renderer that only the helpers draw, one at a time
};
Scene gScene;
std::mutex gSpareMutex;
std::array<std::atomic<int>, kCodes> gActed{};
std::array<std::atomic<int>, kCodes> gFailedCalls{};

void* KeyOf(const char* json) {
  const char* window = std::strstr(json, "\"Window\":");
  return window ? reinterpret_cast<void*>(std::strtoll(window + 9, nullptr, 10)) : nullptr;
}

int AddTo(void* key, const char* id) {
  return gScene.surfaceMode ? Kro_D3DSurfaceAdd(key, id, 7, 0) : Kro_VideoRenderAdd(key, id, 7, 0);
}

// Adds, moves and removes a channel of each renderer and draws the spare surface; true when
// every call answered success.
bool CallsThatTakeTheLocks(void* same, void* other) {
  static std::atomic<int> serial{0};
  bool fine = true;
  for (void* key : {same, other}) {
    const std::string id = kNestedPrefix + std::string("extra-") + std::to_string(++serial);
    fine &= AddTo(key, id.c_str()) == 0;
    fine &= Kro_VideoRenderMove(key, id.c_str(), 0.0f, 0.0f, 0.5f, 0.5f) == 0;
    fine &= Kro_VideoRenderRemove(key, id.c_str()) == 0;
  }
  std::lock_guard<std::mutex> guard(gSpareMutex);
  std::vector<uint8_t> frame(32 * 32 * 3 / 2, 200);
  int width = 32, height = 32;
  fine &= Kro_OnVideoRender("nested-spare", 2, 0, 0, &width, &height, frame.data(), 0) == 1;
  unsigned surfaceWidth = 0;
  int surfaceHeight = 0;
  fine &= Kro_D3DGetSurface(gScene.spare, &surfaceWidth, &surfaceHeight) != nullptr;
  fine &= Kro_D3DRenderSurface(gScene.spare) == S_OK;
  return fine;
}

int KRO_CALL Listener(int code, const char* json, int) {
  const bool renderEvent =
      code == KRO_EVENT_VIDEO_RENDER_RECEIVED || code == KRO_EVENT_VIDEO_RENDER_STARTED ||
      code == KRO_EVENT_VIDEO_RENDER_RESIZED || code == KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE;
  if (!renderEvent || !json || std::strstr(json, kNestedPrefix)) return 0;
  if (gActed[code].fetch_add(1) >= kActedEvents) return 0;
  void* same = KeyOf(json);
  void* other = same == gScene.keys[0] ? gScene.keys[1] : gScene.keys[0];
  bool fine = false;
  std::thread helper([&] { fine = CallsThatTakeTheLocks(same, other); });
  helper.join();
  // The end of a stream leaves the renderers stopped; every other event starts them again.
  const bool restart = code != KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE;
  for (void* key : {same, other}) {
    fine &= Kro_VideoRenderStop(key) == 0;
    if (restart) fine &= Kro_VideoRenderStart(key, 1) == 0;
  }
  if (!fine) ++gFailedCalls[code];
  return 0;
}

class RenderListenerCalls : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (int code = 0; code < kCodes; ++code) gActed[code] = gFailedCalls[code] = 0;
    Kro_VideoInitialize(nullptr);
    Kro_VideoSetListener(&Listener);
  }
  void TearDown() override {
    Kro_VideoSetListener(nullptr);
    Kro_VideoTerminate();
    for (HWND window : windows) DestroyWindow(window);
  }
  std::vector<HWND> windows;
  kro::test::Watchdog watchdog{std::chrono::seconds(280)};
};

TEST_P(RenderListenerCalls, OnEveryRenderEvent) {
  gScene = {};
  gScene.surfaceMode = GetParam();
  // Surface keys are only keys; small ones survive the events' printing as a long.
  void* const surfaceKeys[3] = {reinterpret_cast<void*>(0x5101), reinterpret_cast<void*>(0x5102),
                                reinterpret_cast<void*>(0x5103)};
  const char* const streams[2] = {"first-stream", "second-stream"};
  void* handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (gScene.surfaceMode) {
      gScene.keys[i] = surfaceKeys[i];
      ASSERT_EQ(Kro_D3DSurfaceAdd(gScene.keys[i], streams[i], 0, 0), 0);
      handles[i] = Kro_D3DSurfaceStart(gScene.keys[i], 1);
      ASSERT_NE(handles[i], nullptr);
    } else {
      windows.push_back(kro::test::CreateTestWindow(L"render listener calls", 240, 180));
      ASSERT_NE(windows.back(), nullptr);
      gScene.keys[i] = windows.back();
      ASSERT_EQ(Kro_VideoRenderAdd(gScene.keys[i], streams[i], 0, 0), 0);
      ASSERT_EQ(Kro_VideoRenderStart(gScene.keys[i], 1), 0);
    }
  }
  ASSERT_EQ(Kro_D3DSurfaceAdd(surfaceKeys[2], "nested-spare", 0, 0), 0);
  gScene.spare = Kro_D3DSurfaceStart(surfaceKeys[2], 1);
  ASSERT_NE(gScene.spare, nullptr);

  watchdog.Note("frames, draws and resizes");
  const std::vector<uint8_t> small = Flat(64, 48, 100);
  const std::vector<uint8_t> large = Flat(96, 64, 160);
  int round = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        const bool wide = ++round % 2 == 0;
        for (int i = 0; i < 2; ++i) {
          std::vector<uint8_t> frame = wide ? large : small;
          int width = wide ? 96 : 64, height = wide ? 64 : 48;
          Kro_OnVideoRender(streams[i], 2, 0, 0, &width, &height, frame.data(), round);
          if (!gScene.surfaceMode) continue;
          unsigned surfaceWidth = 0;
          int surfaceHeight = 0;
          Kro_D3DGetSurface(handles[i], &surfaceWidth, &surfaceHeight);
          Kro_D3DRenderSurface(handles[i]);
        }
        return gActed[KRO_EVENT_VIDEO_RENDER_RECEIVED] >= 2 &&
               gActed[KRO_EVENT_VIDEO_RENDER_STARTED] >= 2 &&
               gActed[KRO_EVENT_VIDEO_RENDER_RESIZED] >= kActedEvents;
      },
      kDrawDeadline));
  watchdog.Note("end of the streams");
  for (const char* stream : streams) {
    Kro_OnVideoRender(stream, 2, 0, 0, nullptr, nullptr, nullptr, 0);
  }
  EXPECT_GE(gActed[KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE].load(), 2);
  for (const int code : {KRO_EVENT_VIDEO_RENDER_RECEIVED, KRO_EVENT_VIDEO_RENDER_STARTED,
                         KRO_EVENT_VIDEO_RENDER_RESIZED, KRO_EVENT_VIDEO_RENDER_REQUEST_REMOVE}) {
    EXPECT_EQ(gFailedCalls[code].load(), 0) << "event " << code;
  }
  watchdog.Note("terminate");
}

INSTANTIATE_TEST_SUITE_P(BothModes, RenderListenerCalls, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Surface" : "Window");
                         });

// A listener on a render thread that deletes renderers: its own (the thread's renderer), and in
// two windows at once each the other's. Neither waits; each renderer is left to its own thread,
// the window takes a new renderer at once, and termination joins the threads.
struct Pair {
  HWND windows[2] = {};
  std::string streams[2];
  std::atomic<bool> crosswise{false};
  std::atomic<int> arrived{0};
  std::atomic<int> done{0};
  std::atomic<int> started[2] = {};
};
Pair gPair;

int KRO_CALL DeletingListener(int code, const char* json, int) {
  if (code != KRO_EVENT_VIDEO_RENDER_STARTED || !json) return 0;
  const int index = std::strstr(json, gPair.streams[0].c_str()) ? 0 : 1;
  if (gPair.started[index].fetch_add(1) > 0) return 0;
  int target = index;
  if (gPair.crosswise.load()) {
    // Both listeners are under way before either deletes the other's renderer.
    ++gPair.arrived;
    WaitFor([] { return gPair.arrived.load() == 2; }, kDrawDeadline);
    target = 1 - index;
  }
  Kro_VideoRenderRemove(gPair.windows[target], gPair.streams[target].c_str());
  Kro_VideoRenderStop(gPair.windows[target]);
  ++gPair.done;
  return 0;
}

TEST(RenderListenerDeletes, ItsOwnRendererAndEachOthers) {
  kro::test::Watchdog watchdog{std::chrono::seconds(500)};
  Kro_VideoInitialize(nullptr);
  Kro_VideoSetListener(&DeletingListener);
  for (HWND& window : gPair.windows) {
    window = kro::test::CreateTestWindow(L"deleting listener", 200, 150);
    ASSERT_NE(window, nullptr);
  }
  const std::vector<uint8_t> picture = Flat(32, 32, 90);
  const auto showUntil = [&](int windows, auto condition) {
    return WaitFor(
        [&] {
          for (int i = 0; i < windows; ++i) {
            std::vector<uint8_t> frame = picture;
            int width = 32, height = 32;
            Kro_OnVideoRender(gPair.streams[i].c_str(), 2, 0, 0, &width, &height, frame.data(), 0);
          }
          return condition();
        },
        kDrawDeadline);
  };
  // Renderers whose first draw the listener has seen already are left alone.
  const auto begin = [&](int windows, const char* prefix, int seen) {
    gPair.arrived = gPair.done = 0;
    for (int i = 0; i < windows; ++i) {
      gPair.started[i] = seen;
      gPair.streams[i] = prefix + std::to_string(i);
      ASSERT_EQ(Kro_VideoRenderAdd(gPair.windows[i], gPair.streams[i].c_str(), 0, 0), 0);
      ASSERT_EQ(Kro_VideoRenderStart(gPair.windows[i], 0), 0);
    }
  };
  for (const bool crosswise : {false, true}) {
    const int windows = crosswise ? 2 : 1;
    watchdog.Note(crosswise ? "each deletes the other's" : "deletes its own");
    gPair.crosswise = crosswise;
    begin(windows, crosswise ? "crosswise-" : "own-", 0);
    EXPECT_TRUE(showUntil(windows, [&] { return gPair.done.load() == windows; }));
    for (int i = 0; i < windows; ++i) {
      EXPECT_EQ(Kro_VideoRenderRotate(gPair.windows[i], 0), -1) << "the renderer is still there";
    }
    // New renderers in the same windows draw at once; the listener leaves them be.
    watchdog.Note("new renderers");
    gPair.crosswise = false;
    begin(windows, crosswise ? "again-crosswise-" : "again-own-", 1);
    EXPECT_TRUE(showUntil(windows, [&] {
      return gPair.started[0].load() > 1 && (windows == 1 || gPair.started[1].load() > 1);
    }));
    for (int i = 0; i < windows; ++i) {
      EXPECT_EQ(Kro_VideoRenderRemove(gPair.windows[i], gPair.streams[i].c_str()), 0);
      EXPECT_EQ(Kro_VideoRenderStop(gPair.windows[i]), 0);
    }
  }
  watchdog.Note("terminate");
  Kro_VideoSetListener(nullptr);
  Kro_VideoTerminate();
  for (HWND window : gPair.windows) DestroyWindow(window);
}

}  // namespace render_calls

}  // namespace
