// Stops of screen, window and camera sources made inside a walk of a callback list while a host
// thread waits to add to that list, and made by listeners on two sources' own threads. The
// stopped source's thread may itself be queued for the walked list behind that host (a slim
// reader/writer lock queues new shared requests behind a waiting writer), so a stop that waited
// for it would wait for good: such a stop lets the thread go, and the thread ends the stream
// after its last frame. Every test runs under a watchdog.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/waiting_writer.h"
#include "kro/kro.h"
#include "support/slim_mutex.h"
#include "support/test_window.h"
#include "support/wait.h"
#include "support/watchdog.h"
#include "video_capture/camera_ids.h"
#include "video_capture/virtual_camera.h"

namespace kro::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWalkerFps = 10;
// Captures back to back: the stopped source is nearly always under way, and so queued for the
// walked list by the time the stop comes.
constexpr int kBusyFps = 1000;
constexpr std::chrono::milliseconds kDeadline = 60s;

// A window that its own thread serves, so that capturing it never waits for the test's thread.
class ServedWindow {
 public:
  ServedWindow()
      : mThread([this] {
          mThreadId = GetCurrentThreadId();
          mWindow = CreateTestWindow(L"walk stops", 320, 240);
          mMade = true;
          MSG message;
          while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
          if (mWindow) DestroyWindow(mWindow);
        }) {
    WaitFor([this] { return mMade.load(); }, kDeadline);
  }
  ~ServedWindow() {
    WaitFor([this] { return PostThreadMessageW(mThreadId, WM_QUIT, 0, 0) != FALSE; });
    mThread.join();
  }
  ServedWindow(const ServedWindow&) = delete;
  ServedWindow& operator=(const ServedWindow&) = delete;

  HWND Handle() const { return mWindow; }
  std::string SourceId() const {
    return "window_capture_id_" +
           std::to_string(static_cast<long>(reinterpret_cast<intptr_t>(mWindow)));
  }

 private:
  HWND mWindow = nullptr;
  std::atomic<bool> mMade{false};
  std::atomic<DWORD> mThreadId{0};
  std::thread mThread;
};

enum class List { kCapture, kRender };

struct Seen {
  List list;
  std::string id;
  bool end;
};

// What reaches the capture and render lists, in one order; runs the armed action once inside a
// walk of the cue list for a frame of the cue id.
class Recorder {
 public:
  Recorder() {
    Kro_VideoCaptureAddCallback(this, &Recorder::OnCapture);
    Kro_VideoRenderAddCallback(this, &Recorder::OnRender);
  }
  ~Recorder() {
    Kro_VideoCaptureRemoveCallback(this);
    Kro_VideoRenderRemoveCallback(this);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Arm(List list, const std::string& id, std::function<void()> action) {
    mCueList = list;
    mCue = id;
    mAction = std::move(action);
    mArmed = true;
  }
  int Frames(const std::string& id) {
    std::lock_guard guard(mLock);
    int frames = 0;
    for (const Seen& item : mSeen) frames += item.id == id && !item.end;
    return frames;
  }
  bool Ended(const std::string& id) {
    std::lock_guard guard(mLock);
    for (const Seen& item : mSeen) {
      if (item.id == id && item.end) return true;
    }
    return false;
  }
  // Nothing of id reached either list after its last end.
  bool EndIsLast(const std::string& id) {
    std::lock_guard guard(mLock);
    for (auto it = mSeen.rbegin(); it != mSeen.rend(); ++it) {
      if (it->id == id) return it->end;
    }
    return false;
  }

 private:
  void See(List list, const char* id, bool end) {
    {
      std::lock_guard guard(mLock);
      mSeen.push_back({list, id, end});
    }
    if (!end && list == mCueList && mCue == id && mArmed.exchange(false)) mAction();
  }
  static int KRO_CALL OnCapture(void* user, const char* id, int, int, int, int*, int*, uint8_t*,
                                KroEncodedFrameInfo*) {
    static_cast<Recorder*>(user)->See(List::kCapture, id, false);
    return 0;
  }
  static int KRO_CALL OnRender(void* user, const char* id, int, int, int, int*, int*, uint8_t* data,
                               int) {
    static_cast<Recorder*>(user)->See(List::kRender, id, data == nullptr);
    return 0;
  }

  SlimMutex mLock;
  std::vector<Seen> mSeen;  // guarded by mLock
  List mCueList = List::kCapture;
  std::string mCue;
  std::function<void()> mAction;
  std::atomic<bool> mArmed{false};
};

int KRO_CALL IgnoreCapture(void*, const char*, int, int, int, int*, int*, uint8_t*,
                           KroEncodedFrameInfo*) {
  return 0;
}
int KRO_CALL IgnoreRender(void*, const char*, int, int, int, int*, int*, uint8_t*, int) {
  return 0;
}

// The source that is stopped; the walking source is another one.
enum class Stopped { kWindow, kScreen, kScreenUnderASecondId, kCamera };
// What the host thread does to the walked list meanwhile.
enum class HostCall { kAddAndRemoveCallback, kAddAndRemoveRenderer };

struct StopCase {
  const char* name;
  List walked;
  HostCall host;
  Stopped stopped;
  bool all;  // Kro_VideoCaptureStopAll instead of a stop of the one source
};

void PrintTo(const StopCase& stopCase, std::ostream* out) {
  *out << stopCase.name;
}

const StopCase kStopCases[] = {
    {"RenderWalkStopsWindow", List::kRender, HostCall::kAddAndRemoveCallback, Stopped::kWindow,
     false},
    {"RenderWalkStopsScreen", List::kRender, HostCall::kAddAndRemoveCallback, Stopped::kScreen,
     false},
    {"RenderWalkStopsScreenUnderASecondId", List::kRender, HostCall::kAddAndRemoveCallback,
     Stopped::kScreenUnderASecondId, false},
    {"RenderWalkStopsWindowWhileARendererIsAdded", List::kRender, HostCall::kAddAndRemoveRenderer,
     Stopped::kWindow, false},
    {"RenderWalkStopsAll", List::kRender, HostCall::kAddAndRemoveCallback, Stopped::kWindow, true},
    {"CaptureWalkStopsWindow", List::kCapture, HostCall::kAddAndRemoveCallback, Stopped::kWindow,
     false},
    {"CaptureWalkStopsScreen", List::kCapture, HostCall::kAddAndRemoveCallback, Stopped::kScreen,
     false},
    {"CaptureWalkStopsScreenUnderASecondId", List::kCapture, HostCall::kAddAndRemoveCallback,
     Stopped::kScreenUnderASecondId, false},
    {"CaptureWalkStopsAll", List::kCapture, HostCall::kAddAndRemoveCallback,
     Stopped::kScreenUnderASecondId, true},
    {"CaptureWalkStopsCamera", List::kCapture, HostCall::kAddAndRemoveCallback, Stopped::kCamera,
     false},
    {"RenderWalkStopsCamera", List::kRender, HostCall::kAddAndRemoveCallback, Stopped::kCamera,
     false},
    {"CaptureWalkStopsAllWithACamera", List::kCapture, HostCall::kAddAndRemoveCallback,
     Stopped::kCamera, true},
};

std::string ScreenId() {
  char id[512] = {}, name[512] = {};
  return Kro_DesktopGetName(0, id, name) == 0 ? id : "";
}

class Sources : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(Kro_VideoInitialize(nullptr), 0);
    ASSERT_NE(mWindow.Handle(), nullptr);
    mScreen = ScreenId();
    ASSERT_FALSE(mScreen.empty());
    mRecorder = std::make_unique<Recorder>();
  }
  void TearDown() override {
    // Joins every thread that a stop let go.
    Kro_VideoTerminate();
    mRecorder.reset();
    if (mCamera) {
      EXPECT_EQ(mCamera->Counters().liveThreads.load(), 0) << "a camera runs on";
    }
    mCamera.reset();
    CoUninitialize();
  }

  std::string AddCamera() {
    CameraSpec spec;
    spec.name = L"Walk Camera";
    mCamera = std::make_unique<VirtualCamera>(spec, TestClassId(0));
    EXPECT_TRUE(mCamera->Registered());
    return CameraId(spec.name);
  }
  int Start(const std::string& id, int fps) {
    return Kro_VideoCaptureStart(id.c_str(), 320, 240, fps);
  }
  bool Delivers(const std::string& id) {
    const int before = mRecorder->Frames(id);
    return WaitFor([&] { return mRecorder->Frames(id) > before; }, kDeadline);
  }

  ServedWindow mWindow;
  std::string mScreen;
  std::unique_ptr<VirtualCamera> mCamera;
  std::unique_ptr<Recorder> mRecorder;
  Watchdog mWatchdog{std::chrono::seconds(300)};
};

class WalkStops : public Sources, public testing::WithParamInterface<StopCase> {
 protected:
  // The walking source and the stopped one, started.
  void StartBoth(std::string* walker, std::string* stopped) {
    const StopCase& stopCase = GetParam();
    switch (stopCase.stopped) {
      case Stopped::kWindow:
        *walker = mScreen;
        *stopped = mWindow.SourceId();
        break;
      case Stopped::kScreen:
        *walker = mWindow.SourceId();
        *stopped = mScreen;
        break;
      case Stopped::kScreenUnderASecondId:
        *walker = mScreen;
        *stopped = mScreen + "-second";  // the same screen: the number is read up to the dash
        break;
      case Stopped::kCamera:
        *walker = mScreen;
        *stopped = AddCamera();
        ASSERT_FALSE(stopped->empty());
        break;
    }
    mStoppedFps = stopCase.stopped == Stopped::kCamera ? 30 : kBusyFps;
    ASSERT_EQ(Start(*stopped, mStoppedFps), 0);
    ASSERT_EQ(Start(*walker, kWalkerFps), 0);
    ASSERT_TRUE(Delivers(*stopped));
    ASSERT_TRUE(Delivers(*walker));
  }

  void HostCallOnWalkedList() {
    const StopCase& stopCase = GetParam();
    if (stopCase.host == HostCall::kAddAndRemoveRenderer) {
      Kro_VideoRenderAdd(mWindow.Handle(), "walk-stops-renderer", 0, 0);
      Kro_VideoRenderRemoveAll(mWindow.Handle());
    } else if (stopCase.walked == List::kRender) {
      Kro_VideoRenderAddCallback(&mIgnored, &IgnoreRender);
      Kro_VideoRenderRemoveCallback(&mIgnored);
    } else {
      Kro_VideoCaptureAddCallback(&mIgnored, &IgnoreCapture);
      Kro_VideoCaptureRemoveCallback(&mIgnored);
    }
  }

  int mStoppedFps = 0;
  int mIgnored = 0;
};

// A callback of one source stops another while the host waits to add to the walked list: the
// stop answers at once, the host's call goes through once the walk is over, and the stopped
// source's stream ends after its last frame. Its id starts again only once its old thread has
// left: from the walk (which that thread waits for) the start answers -1, from the host later it
// starts a fresh stream.
TEST_P(WalkStops, AStopInsideAWalkLetsTheSourceEndOnItsOwn) {
  const StopCase& stopCase = GetParam();
  std::string walker, stopped;
  ASSERT_NO_FATAL_FAILURE(StartBoth(&walker, &stopped));

  WaitingWriter writer([this] { HostCallOnWalkedList(); });
  std::atomic<int> stopResult{1};
  std::atomic<int> startResult{1};
  std::atomic<bool> returned{false};
  mRecorder->Arm(stopCase.walked, walker, [&] {
    writer.GoAndLetItQueue();
    stopResult = stopCase.all ? Kro_VideoCaptureStopAll() : Kro_VideoCaptureStop(stopped.c_str());
    if (!stopCase.all) startResult = Start(stopped, mStoppedFps);
    returned = true;
  });

  ASSERT_TRUE(WaitFor([&] { return returned.load(); }, kDeadline)) << "the stop waits for good";
  // Kro_VideoCaptureStopAll cannot stop the walking source, its caller's own, which runs on.
  EXPECT_EQ(stopResult.load(), stopCase.all ? -1 : 0);
  if (!stopCase.all) {
    EXPECT_EQ(startResult.load(), -1);
  }
  EXPECT_TRUE(WaitFor([&] { return writer.Done(); }, kDeadline)) << "the host's call waits";
  EXPECT_TRUE(WaitFor([&] { return mRecorder->Ended(stopped); }, kDeadline)) << "no end";
  EXPECT_TRUE(mRecorder->EndIsLast(stopped)) << "a frame came after the end";
  EXPECT_TRUE(Delivers(walker));

  ASSERT_EQ(Start(stopped, mStoppedFps), 0);
  EXPECT_TRUE(Delivers(stopped));
  EXPECT_EQ(Kro_VideoCaptureStop(stopped.c_str()), 0);
  EXPECT_TRUE(mRecorder->EndIsLast(stopped));
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkStops, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

// Listeners on device threads, outside any walk, that stop a source whose own thread waits for
// theirs: neither stop waits for the other's thread.
class ListenerStops : public Sources {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Sources::SetUp());
    gSelf = this;
    Kro_VideoSetListener(&ListenerStops::OnEvent);
  }
  void TearDown() override {
    // No event may reach the listener once it is gone.
    Kro_VideoTerminate();
    Kro_VideoSetListener(nullptr);
    gSelf = nullptr;
    Sources::TearDown();
  }

  static int KRO_CALL OnEvent(int event, const char* json, int) {
    if (gSelf && gSelf->mOnEvent) gSelf->mOnEvent(event, json);
    return 0;
  }

  std::function<void(int event, const char* json)> mOnEvent;  // set before any source starts
  static inline ListenerStops* gSelf = nullptr;
};

// Two sources whose first-frame listeners, on their own capture threads, stop each other.
TEST_F(ListenerStops, ListenersOnTwoCaptureThreadsStopEachOther) {
  const std::string window = mWindow.SourceId();
  std::atomic<int> inListener{0};
  std::atomic<int> screenStopsWindow{1};
  std::atomic<int> windowStopsScreen{1};
  mOnEvent = [&](int event, const char* json) {
    if (event != KRO_EVENT_VIDEO_CAPTURE_STARTED) return;
    const bool onScreen = std::string(json).find(mScreen) != std::string::npos;
    ++inListener;
    // Both listeners are under way before either stops.
    WaitFor([&] { return inListener.load() == 2; }, kDeadline);
    (onScreen ? screenStopsWindow : windowStopsScreen) =
        Kro_VideoCaptureStop((onScreen ? window : mScreen).c_str());
  };
  ASSERT_EQ(Start(mScreen, kBusyFps), 0);
  ASSERT_EQ(Start(window, kBusyFps), 0);

  EXPECT_TRUE(WaitFor([&] { return screenStopsWindow != 1 && windowStopsScreen != 1; }, kDeadline))
      << "the listeners wait for each other";
  EXPECT_EQ(screenStopsWindow.load(), 0);
  EXPECT_EQ(windowStopsScreen.load(), 0);
  EXPECT_TRUE(
      WaitFor([&] { return mRecorder->Ended(mScreen) && mRecorder->Ended(window); }, kDeadline));
  EXPECT_TRUE(mRecorder->EndIsLast(mScreen));
  EXPECT_TRUE(mRecorder->EndIsLast(window));
}

// An output's first-request listener, on the audio device's thread inside its host call, and a
// screen's first-frame listener, on its capture thread, stop each other's streams: each stop
// would wait for the other's thread.
TEST_F(ListenerStops, AnAudioThreadsListenerAndACaptureThreadsListenerStopEachOther) {
  static std::atomic<int> inListener{0};
  static std::atomic<int> audioStopsScreen{1};
  static std::string screen;
  inListener = 0;
  audioStopsScreen = 1;
  screen = mScreen;
  std::atomic<int> screenStopsAudio{1};
  mOnEvent = [&](int event, const char*) {
    if (event != KRO_EVENT_VIDEO_CAPTURE_STARTED) return;
    ++inListener;
    WaitFor([&] { return inListener.load() == 2; }, kDeadline);
    screenStopsAudio = Kro_AudioOutputStop("default");
  };
  const auto audioListener = +[](int event, const char*, int) KRO_CALL -> int {
    if (event != KRO_EVENT_AUDIO_OUTPUT_STARTED) return 0;
    ++inListener;
    WaitFor([&] { return inListener.load() == 2; }, kDeadline);
    audioStopsScreen = Kro_VideoCaptureStop(screen.c_str());
    return 0;
  };
  ASSERT_EQ(Kro_AudioInitialize(reinterpret_cast<void*>(audioListener)), 0);
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_EQ(Start(mScreen, kBusyFps), 0);

  EXPECT_TRUE(WaitFor([&] { return screenStopsAudio != 1 && audioStopsScreen != 1; }, kDeadline))
      << "the listeners wait for each other";
  EXPECT_EQ(screenStopsAudio.load(), 0);
  EXPECT_EQ(audioStopsScreen.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return mRecorder->Ended(mScreen); }, kDeadline));
  Kro_AudioTerminate();
}

// A render thread's listener stops the screen whose capture callback is stopping that very
// renderer, which waits for the render thread.
TEST_F(ListenerStops, ARenderThreadsListenerStopsASourceThatStopsItsRenderer) {
  std::atomic<bool> listening{false};
  std::atomic<bool> renderStopping{false};
  std::atomic<int> captureStop{1};
  std::atomic<int> renderStop{1};
  mOnEvent = [&](int event, const char*) {
    if (event != KRO_EVENT_VIDEO_RENDER_STARTED || listening.exchange(true)) return;
    WaitFor([&] { return renderStopping.load(); }, kDeadline);
    Sleep(300);  // lets the render stop reach its wait; without it the test only proves less
    captureStop = Kro_VideoCaptureStop(mScreen.c_str());
  };
  ASSERT_EQ(Start(mScreen, kWalkerFps), 0);
  ASSERT_EQ(Kro_VideoRenderAdd(mWindow.Handle(), mScreen.c_str(), 0, 0), 0);
  ASSERT_EQ(Kro_VideoRenderStart(mWindow.Handle(), 0), 0);
  ASSERT_TRUE(WaitFor([&] { return listening.load(); }, kDeadline)) << "nothing was drawn";
  mRecorder->Arm(List::kCapture, mScreen, [&] {
    renderStopping = true;
    renderStop = Kro_VideoRenderStop(mWindow.Handle());
  });

  EXPECT_TRUE(WaitFor([&] { return captureStop != 1 && renderStop != 1; }, kDeadline))
      << "the listener and the callback wait for each other";
  EXPECT_EQ(captureStop.load(), 0);
  EXPECT_EQ(renderStop.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return mRecorder->Ended(mScreen); }, kDeadline));
  EXPECT_TRUE(mRecorder->EndIsLast(mScreen));
}

// A capture callback stops and deletes a renderer while the host waits to add a capture callback,
// and the renderer's thread, in a listener, pushes a frame, which queues for the capture list
// behind the host: neither render call may wait for that thread.
TEST_F(ListenerStops, RenderCallsInsideAWalkDoNotWaitForTheRenderThread) {
  std::atomic<bool> listening{false};
  std::atomic<bool> renderStopping{false};
  std::atomic<bool> pushed{false};
  std::atomic<int> renderStop{1};
  std::atomic<int> renderRemove{1};
  mOnEvent = [&](int event, const char*) {
    if (event != KRO_EVENT_VIDEO_RENDER_STARTED || listening.exchange(true)) return;
    WaitFor([&] { return renderStopping.load(); }, kDeadline);
    std::vector<uint8_t> frame(16 * 16 * 3 / 2, 128);
    int width = 16, height = 16;
    Kro_OnVideoCapture("pushed-by-a-render-listener", 0, 0, 0, &width, &height, frame.data(),
                       nullptr);
    pushed = true;
  };
  ASSERT_EQ(Start(mScreen, kWalkerFps), 0);
  ASSERT_EQ(Kro_VideoRenderAdd(mWindow.Handle(), mScreen.c_str(), 0, 0), 0);
  ASSERT_EQ(Kro_VideoRenderStart(mWindow.Handle(), 0), 0);
  ASSERT_TRUE(WaitFor([&] { return listening.load(); }, kDeadline)) << "nothing was drawn";
  int ignored = 0;
  WaitingWriter writer([&] {
    Kro_VideoCaptureAddCallback(&ignored, &IgnoreCapture);
    Kro_VideoCaptureRemoveCallback(&ignored);
  });
  mRecorder->Arm(List::kCapture, mScreen, [&] {
    writer.GoAndLetItQueue();
    renderStopping = true;
    Sleep(300);  // lets the listener's push reach the lock; without it the test only proves less
    renderStop = Kro_VideoRenderStop(mWindow.Handle());
    // Without channels, the stopped renderer is deleted.
    renderRemove = Kro_VideoRenderRemoveAll(mWindow.Handle());
  });

  EXPECT_TRUE(WaitFor([&] { return renderRemove != 1; }, kDeadline)) << "the render calls wait";
  EXPECT_EQ(renderStop.load(), 0);
  EXPECT_EQ(renderRemove.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return writer.Done() && pushed.load(); }, kDeadline));
}

}  // namespace
}  // namespace kro::test
