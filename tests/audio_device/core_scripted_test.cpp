// The Core Audio device over the scripted enumerator: endpoints that accept other rates, no
// format at all, and a failure of each platform call in turn.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/first_thread.h"
#include "audio_device/process_counts.h"
#include "audio_device/scripted_enumerator.h"
#include "base/trace.h"
#include "base/unique_handle.h"
#include "support/import_hook.h"
#include "support/trace_lines.h"
#include "support/wait.h"

namespace {

using kro::AudioDeviceWindowsCore;
using kro::test::Script;
using kro::test::ThreadCount;
using kro::test::TraceLines;
using kro::test::WaitFor;

class CountingBridge final : public kro::AudioDeviceBuffer {
 public:
  std::atomic<int> requests{0}, deliveries{0}, requestedFrames{0}, storedFrames{0}, fetches{0};
  // Answers every playout request as a bridge that cannot serve it at all.
  std::atomic<bool> refusePlayout{false};
  // Run on the stream threads inside the bridge calls, as a host callback would.
  std::function<void()> onRequest, onDelivery;
  int SetRecordingRate(int) override { return 0; }
  int SetPlayoutRate(int) override { return 0; }
  int SetRecordingChannelCount(uint8_t) override { return 0; }
  int SetPlayoutChannelCount(uint8_t channels) override { return mChannels = channels, 0; }
  int SetMicLevel(uint32_t) override { return 0; }
  int StoreRecordedBlock(kro::AudioBlock&, const int16_t*, uint32_t frames) override {
    return storedFrames = static_cast<int>(frames), 0;
  }
  int SetDelayInfo(int, int, int) override { return 0; }
  int DeliverRecordedBlock(kro::AudioBlock&, const kro::StreamTicket&) override {
    if (onDelivery) onDelivery();
    return ++deliveries, 0;
  }
  uint32_t GetRequestedMicLevel() override { return 0; }
  uint32_t RequestPlayoutBlock(kro::AudioBlock&, uint32_t frames,
                               const kro::StreamTicket&) override {
    if (onRequest) onRequest();
    ++requests;
    requestedFrames = static_cast<int>(frames);
    mFrames = frames;
    return refusePlayout ? static_cast<uint32_t>(-1) : frames;
  }
  int FetchPlayoutBlock(const kro::AudioBlock&, int16_t* destination) override {
    ++fetches;
    std::memset(destination, 0, mFrames * mChannels * 2);
    return static_cast<int>(mFrames);
  }

 private:
  uint32_t mFrames = 0;
  int mChannels = 2;
};

class CoreScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mEnumerator.Registered());
    Script().onlyRate = 0;
    Script().failCall = 0;
  }
  void TearDown() override {
    Script().onlyRate = 0;
    Script().failCall = 0;
  }

  kro::ComInitScope mCom;
  kro::test::ScriptedEnumerator mEnumerator;
};

TEST_F(CoreScripted, OtherEndpointRatesGiveExactTenMillisecondBlocks) {
  for (uint32_t rate : {44100u, 96000u}) {
    Script().onlyRate = rate;
    CountingBridge bridge;
    AudioDeviceWindowsCore device(0);
    ASSERT_EQ(device.Init(), 0);
    device.SetAudioBuffer(&bridge);
    ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(device.InitializePlayout(), 0) << rate;
    ASSERT_EQ(device.InitializeRecording(), 0) << rate;
    ASSERT_EQ(device.PlayoutStart(), 0);
    ASSERT_EQ(device.RecordingStart(), 0);
    EXPECT_TRUE(WaitFor([&] { return bridge.requests > 5 && bridge.deliveries > 5; }))
        << rate << ": " << bridge.requests << " requests, " << bridge.deliveries << " deliveries";
    EXPECT_EQ(bridge.requestedFrames, static_cast<int>(rate / 100));
    EXPECT_EQ(bridge.storedFrames, static_cast<int>(rate / 100));
    EXPECT_EQ(Script().RegisteredClients(), 1);
    EXPECT_EQ(device.RecordingStop(), 0);
    EXPECT_EQ(device.PlayoutStop(), 0);
    EXPECT_EQ(device.Terminate(), 0);
    EXPECT_EQ(Script().RegisteredClients(), 0);
  }
}

TEST_F(CoreScripted, MicrophoneControlsAreEndpointWideOnAZeroTo255Scale) {
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  bool enabled = true;
  uint32_t volume = 0;
  EXPECT_EQ(device.GetMicrophoneMute(enabled), -1) << "no endpoint selected";
  EXPECT_EQ(device.SetMicrophoneVolume(10), -1);
  ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(device.InitMicrophone(), 0);
  EXPECT_EQ(device.SetMicrophoneVolume(256), -1);
  EXPECT_EQ(device.SetMicrophoneVolume(255), 0);
  EXPECT_FLOAT_EQ(Script().microphoneLevel, 1.0f);
  Script().microphoneLevel = 0.5f;
  ASSERT_EQ(device.GetMicrophoneVolume(volume), 0);
  EXPECT_EQ(volume, 127u);
  ASSERT_EQ(device.SetMicrophoneMute(true), 0);
  EXPECT_TRUE(Script().microphoneMute);
  ASSERT_EQ(device.GetMicrophoneMute(enabled), 0);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(device.SetMicrophoneMute(false), 0);
  bool available = true;
  EXPECT_EQ(device.MicrophoneBoostSupported(available), 0);
  EXPECT_FALSE(available);
  EXPECT_EQ(device.SetMicrophoneBoost(true), -1);
  Script().failCall = Script().calls + 1;
  EXPECT_EQ(device.SetMicrophoneVolume(100), -1) << "the platform's refusal is a failure";
}

// A bridge that cannot give a block ends the stream as failed instead of playing whatever the
// engine's buffer held.
TEST_F(CoreScripted, ARefusedPlayoutRequestEndsTheRenderStreamWithAnError) {
  CountingBridge bridge;
  bridge.refusePlayout = true;
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  device.SetAudioBuffer(&bridge);
  ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(device.InitializePlayout(), 0);
  ASSERT_EQ(device.PlayoutStart(), 0);
  EXPECT_TRUE(WaitFor([&] { return device.HasPlayoutError(); }));
  EXPECT_GE(bridge.requests, 1);
  EXPECT_EQ(bridge.fetches, 0);
  EXPECT_EQ(device.PlayoutStop(), 0);
  EXPECT_EQ(device.Terminate(), 0);
}

// A stream thread whose first platform calls fail ends before its time, with the error flag of
// its direction raised, and the start fails.
TEST_F(CoreScripted, AStreamThatCannotStartRaisesItsErrorFlag) {
  for (const bool render : {true, false}) {
    for (const int call : {1, 2}) {
      SCOPED_TRACE(testing::Message() << (render ? "render" : "capture") << ", call " << call);
      CountingBridge bridge;
      AudioDeviceWindowsCore device(0);
      ASSERT_EQ(device.Init(), 0);
      device.SetAudioBuffer(&bridge);
      if (render) {
        ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
        ASSERT_EQ(device.InitializePlayout(), 0);
      } else {
        ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
        ASSERT_EQ(device.InitializeRecording(), 0);
      }
      // The thread's own calls are the next ones through the stand-in.
      Script().failCall = Script().calls + call;
      EXPECT_EQ(render ? device.PlayoutStart() : device.RecordingStart(), -1);
      Script().failCall = 0;
      EXPECT_TRUE(render ? device.HasPlayoutError() : device.HasRecordingError());
      EXPECT_FALSE(render ? device.HasRecordingError() : device.HasPlayoutError());
      EXPECT_EQ(render ? device.PlayoutStop() : device.RecordingStop(), 0);
      EXPECT_EQ(device.Terminate(), 0);
    }
  }
}

// One direction of a device over a counting bridge, started on the default endpoint.
struct ScriptedStream {
  explicit ScriptedStream(bool renders) : render(renders) {}
  bool Init() {
    if (device.Init() != 0) return false;
    device.SetAudioBuffer(&bridge);
    return true;
  }
  bool Start() { return Open() && Begin() == 0; }
  bool Open() {
    if (render) {
      return device.SelectPlayoutDefaultDevice(kro::kDefaultDevice) == 0 &&
             device.InitializePlayout() == 0;
    }
    return device.SelectRecordingDefaultDevice(kro::kDefaultDevice) == 0 &&
           device.InitializeRecording() == 0;
  }
  int Begin() { return render ? device.PlayoutStart() : device.RecordingStart(); }
  int Stop() { return render ? device.PlayoutStop() : device.RecordingStop(); }
  bool Running() const { return render ? device.IsPlaying() : device.IsRecording(); }
  int Calls() const { return render ? bridge.requests : bridge.deliveries; }

  const bool render;
  CountingBridge bridge;
  AudioDeviceWindowsCore device{0};  // after the bridge, which its threads use
};

// The process's thread count once a first stream of each direction has come and gone: the
// audio system keeps threads of its own from its first stream on, which are none of a device's.
int ThreadCountAfterFirstStreams() {
  for (const bool render : {true, false}) {
    ScriptedStream stream(render);
    if (stream.Init() && stream.Start()) stream.Stop();
    stream.device.Terminate();
  }
  return ThreadCount();
}

// A host callback may stop the very stream that calls it: the stop neither waits for its own
// thread nor fails, and the thread ends once the callback has returned.
TEST_F(CoreScripted, AStreamStoppedFromItsOwnCallbackEndsAtOnce) {
  const int threads = ThreadCountAfterFirstStreams();
  for (const bool render : {true, false}) {
    CountingBridge bridge;
    AudioDeviceWindowsCore device(0);
    ASSERT_EQ(device.Init(), 0);
    device.SetAudioBuffer(&bridge);
    std::atomic<bool> stopped{false};
    std::atomic<int> result{1};
    std::atomic<int64_t> tookMs{0};
    std::function<void()> stop = [&] {
      if (stopped.exchange(true)) return;
      const auto start = std::chrono::steady_clock::now();
      result = render ? device.PlayoutStop() : device.RecordingStop();
      tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    };
    (render ? bridge.onRequest : bridge.onDelivery) = stop;
    // The stop from the first callback may overtake the start, which then answers -1.
    if (render) {
      ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
      ASSERT_EQ(device.InitializePlayout(), 0);
      ASSERT_TRUE(device.PlayoutStart() == 0 || stopped);
    } else {
      ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
      ASSERT_EQ(device.InitializeRecording(), 0);
      ASSERT_TRUE(device.RecordingStart() == 0 || stopped);
    }
    ASSERT_TRUE(WaitFor([&] { return result != 1; })) << (render ? "render" : "capture");
    EXPECT_EQ(result, 0);
    EXPECT_LT(tookMs, 1000) << "the stop waited for its own thread";
    EXPECT_FALSE(render ? device.IsPlaying() : device.IsRecording());
    EXPECT_EQ(device.Terminate(), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
      << ThreadCount() << " > " << threads;
}

// A stream thread that a stop gave up on (its host call did not return in time, or it made the
// stop itself) never serves the stream started after it: the new stream starts without waiting
// for it, and once its host call returns it makes no further one.
TEST_F(CoreScripted, AThreadGivenUpOnNeverServesTheNextStream) {
  for (const bool render : {true, false}) {
    for (const bool fromCallback : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (render ? "render" : "capture")
                   << (fromCallback ? ", restarted from its callback" : ", stop timed out"));
      ScriptedStream stream(render);
      ASSERT_TRUE(stream.Init());
      CountingBridge& bridge = stream.bridge;
      AudioDeviceWindowsCore& device = stream.device;
      auto start = [&] { return stream.Start(); };
      auto stop = [&] { return stream.Stop(); };
      const kro::UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      kro::test::FirstThread calls;
      std::atomic<int> stopResult{1}, restarted{-1};
      std::function<void()> hook = [&] {
        if (!calls.Claim()) return;
        if (!fromCallback) {
          WaitForSingleObject(release.Get(), INFINITE);  // a host call that does not return
          return;
        }
        stopResult = stop();
        restarted = start() ? 1 : 0;
      };
      (render ? bridge.onRequest : bridge.onDelivery) = hook;
      // A stop and restart from the first callback may overtake this start, which then answers
      // -1 while the restarted stream runs.
      ASSERT_TRUE(start() || (fromCallback && calls.Claimed()));
      if (!fromCallback) {
        ASSERT_TRUE(WaitFor([&] { return calls.Claimed(); }));
        EXPECT_EQ(stop(), -1) << "the stop waits 2 s at most";
        EXPECT_TRUE(start()) << "the new stream waits for no earlier thread";
        SetEvent(release.Get());
      }
      ASSERT_TRUE(WaitFor([&] { return calls.fresh > 20; })) << "the new stream runs";
      if (fromCallback) {
        EXPECT_EQ(stopResult, 0);
        EXPECT_EQ(restarted, 1);
      }
      EXPECT_EQ(calls.stale, 0);
      EXPECT_FALSE(render ? device.HasPlayoutError() : device.HasRecordingError());
      EXPECT_TRUE(render ? device.IsPlaying() : device.IsRecording());
      EXPECT_EQ(stop(), 0);
      SetEvent(release.Get());
    }
  }
}

// Watches the handle calls of the library's code in this program while it lives: a handle
// closed while another thread waits on it, a close that fails, and a wait that fails (on a
// handle that is no longer open).
class HandleWatch {
 public:
  HandleWatch() {
    // Each replacement learns its target before the import points at it: the device threads
    // of earlier tests may still be on their way out.
    kro::test::PatchImport(mSelf, "kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&Close),
                           &sClose);
    kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForSingleObject",
                           reinterpret_cast<void*>(&Wait), &sWait);
    kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForMultipleObjects",
                           reinterpret_cast<void*>(&WaitAny), &sWaitAny);
    sWatch = this;
  }
  ~HandleWatch() {
    sWatch = nullptr;
    if (sClose.load()) kro::test::PatchImport(mSelf, "kernel32.dll", "CloseHandle", sClose);
    if (sWait.load()) kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForSingleObject", sWait);
    if (sWaitAny.load()) {
      kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForMultipleObjects", sWaitAny);
    }
  }
  HandleWatch(const HandleWatch&) = delete;
  HandleWatch& operator=(const HandleWatch&) = delete;

  bool Armed() const { return sClose.load() && sWait.load() && sWaitAny.load(); }

  std::atomic<int> closedWhileWaited{0}, failedCloses{0}, failedWaits{0};

 private:
  using Waiter = std::pair<DWORD, HANDLE>;

  static BOOL WINAPI Close(HANDLE handle) {
    HandleWatch* watch = sWatch;
    if (watch) {
      const Locked lock(watch->mLock);
      for (const auto& [waiter, waited] : watch->mWaits) {
        if (waited == handle && waiter != GetCurrentThreadId()) ++watch->closedWhileWaited;
      }
    }
    const BOOL closed = reinterpret_cast<decltype(&CloseHandle)>(sClose.load())(handle);
    if (!closed && watch) ++watch->failedCloses;
    return closed;
  }
  // Records the waits of the calling thread around the real wait.
  template <typename RealWait>
  static DWORD Watched(const HANDLE* handles, DWORD count, RealWait&& wait) {
    HandleWatch* watch = sWatch;
    if (watch) {
      const Locked lock(watch->mLock);
      for (DWORD i = 0; i < count; ++i) {
        watch->mWaits.emplace_back(GetCurrentThreadId(), handles[i]);
      }
    }
    const DWORD result = wait();
    if (watch) {
      const Locked lock(watch->mLock);
      for (DWORD i = 0; i < count; ++i) {
        const auto at = std::find(watch->mWaits.begin(), watch->mWaits.end(),
                                  Waiter(GetCurrentThreadId(), handles[i]));
        if (at != watch->mWaits.end()) watch->mWaits.erase(at);
      }
      if (result == WAIT_FAILED) ++watch->failedWaits;
    }
    return result;
  }
  static DWORD WINAPI Wait(HANDLE handle, DWORD ms) {
    return Watched(&handle, 1, [&] {
      return reinterpret_cast<decltype(&WaitForSingleObject)>(sWait.load())(handle, ms);
    });
  }
  static DWORD WINAPI WaitAny(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
    return Watched(handles, count, [&] {
      return reinterpret_cast<decltype(&WaitForMultipleObjects)>(sWaitAny.load())(count, handles,
                                                                                  all, ms);
    });
  }

  // A slim lock, which itself never calls the functions watched (the runtime's mutex may).
  struct Locked {
    explicit Locked(SRWLOCK& lock) : mLock(lock) { AcquireSRWLockExclusive(&mLock); }
    ~Locked() { ReleaseSRWLockExclusive(&mLock); }
    SRWLOCK& mLock;
  };

  static inline std::atomic<HandleWatch*> sWatch{nullptr};
  static inline std::atomic<void*> sClose{nullptr}, sWait{nullptr}, sWaitAny{nullptr};
  const HMODULE mSelf = GetModuleHandleW(nullptr);
  SRWLOCK mLock = SRWLOCK_INIT;
  std::vector<Waiter> mWaits;  // guarded by mLock
};

// A stream that stops itself from its callback while the host stops it too: whichever gets there
// first, the two never share a thread handle (one closing what the other waits on, or waiting
// on what is closed), both answer 0 and the stream ends. Also when the callback starts the
// stream again meanwhile: that start answers (0, or -1 when the host's stop ended its new thread
// first), and a further stop leaves the direction stopped. The first callback may come before
// the host's start has answered; when its stop gets in first, that start answers -1.
TEST_F(CoreScripted, ASelfStopRacingAHostStopSharesNoThreadHandle) {
  HandleWatch watch;
  ASSERT_TRUE(watch.Armed());
  for (const bool render : {true, false}) {
    for (const bool restart : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (render ? "render" : "capture") << (restart ? ", restarted" : ", stopped"));
      ScriptedStream stream(render);
      ASSERT_TRUE(stream.Init());
      std::atomic<bool> armed{false};
      std::atomic<int> selfResult{1}, restarted{1};
      const kro::UniqueKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      std::function<void()> hook = [&] {
        if (!armed.exchange(false)) return;
        SetEvent(go.Get());
        selfResult = stream.Stop();
        if (restart) restarted = stream.Start() ? 0 : -1;
      };
      (render ? stream.bridge.onRequest : stream.bridge.onDelivery) = hook;
      for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        selfResult = 1;
        restarted = 1;
        ResetEvent(go.Get());
        armed = true;
        ASSERT_TRUE(stream.Open());
        const int begun = stream.Begin();
        ASSERT_TRUE(begun == 0 || !armed) << "the start failed before any callback";
        int hostResult = 1;
        std::thread host([&] {
          if (WaitForSingleObject(go.Get(), 20000) == WAIT_OBJECT_0) hostResult = stream.Stop();
        });
        host.join();
        ASSERT_TRUE(WaitFor([&] { return selfResult != 1 && (!restart || restarted != 1); }))
            << "self " << selfResult << ", restart " << restarted << ", host " << hostResult
            << ", running " << stream.Running() << ", error "
            << (render ? stream.device.HasPlayoutError() : stream.device.HasRecordingError())
            << ", calls " << stream.Calls();
        EXPECT_EQ(selfResult, 0);
        EXPECT_EQ(hostResult, 0);
        EXPECT_EQ(stream.Stop(), 0);
        EXPECT_FALSE(stream.Running());
      }
      EXPECT_EQ(stream.device.Terminate(), 0);
    }
  }
  EXPECT_EQ(watch.closedWhileWaited, 0);
  EXPECT_EQ(watch.failedCloses, 0);
  EXPECT_EQ(watch.failedWaits, 0);
}

// Holds the first wait for its stream thread that a start makes on the given thread, once that
// wait has returned, until the test releases it; it can then make the wait answer a time-out.
// Stops and starts from other threads run meanwhile, as they may while a start is under way.
class HeldStart {
 public:
  explicit HeldStart(bool timesOut) : mTimesOut(timesOut) {
    sHeld = this;
    kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForMultipleObjects",
                           reinterpret_cast<void*>(&Wait), &sWait);
  }
  ~HeldStart() {
    if (sWait.load())
      kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForMultipleObjects", sWait);
    sHeld = nullptr;
  }
  HeldStart(const HeldStart&) = delete;
  HeldStart& operator=(const HeldStart&) = delete;

  bool Armed() const { return sWait.load() != nullptr; }
  // Called on the thread that is about to start.
  void HoldThisThread() { mStarter = GetCurrentThreadId(); }
  bool Holding() const { return WaitForSingleObject(mHolding.Get(), 20000) == WAIT_OBJECT_0; }
  void Release() { SetEvent(mRelease.Get()); }

 private:
  static DWORD WINAPI Wait(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
    const DWORD result =
        reinterpret_cast<decltype(&WaitForMultipleObjects)>(sWait.load())(count, handles, all, ms);
    HeldStart* held = sHeld;
    if (!held || held->mStarter != GetCurrentThreadId() || held->mHeld.exchange(true)) {
      return result;
    }
    SetEvent(held->mHolding.Get());
    WaitForSingleObject(held->mRelease.Get(), 20000);
    return held->mTimesOut ? WAIT_TIMEOUT : result;
  }

  static inline std::atomic<HeldStart*> sHeld{nullptr};
  static inline std::atomic<void*> sWait{nullptr};
  const HMODULE mSelf = GetModuleHandleW(nullptr);
  const bool mTimesOut;
  std::atomic<DWORD> mStarter{0};
  std::atomic<bool> mHeld{false};
  const kro::UniqueKernelHandle mHolding{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  const kro::UniqueKernelHandle mRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// A stop that overtakes a start under way wins: the start answers -1 and leaves the direction
// stopped, whether its thread had come up or not, and a start that fails after such a stop ends
// nothing of a stream started after that stop.
TEST_F(CoreScripted, AStartThatAStopOvertookNeitherRunsNorEndsALaterStream) {
  for (const bool render : {true, false}) {
    for (const bool timesOut : {false, true}) {
      SCOPED_TRACE(testing::Message() << (render ? "render" : "capture")
                                      << (timesOut ? ", start times out" : ", start comes up"));
      ScriptedStream stream(render);
      ASSERT_TRUE(stream.Init());
      ASSERT_TRUE(stream.Open());
      HeldStart held(timesOut);
      ASSERT_TRUE(held.Armed());
      std::atomic<int> started{1};
      std::thread starter([&] {
        held.HoldThisThread();
        started = stream.Begin();
      });
      ASSERT_TRUE(held.Holding());
      EXPECT_EQ(stream.Stop(), 0);
      // With a time-out the held start fails once released, beside a stream started after the
      // stop; without one it only reports back.
      const bool later = timesOut && stream.Start();
      EXPECT_EQ(later, timesOut);
      held.Release();
      starter.join();
      EXPECT_EQ(started, -1);
      EXPECT_EQ(stream.Running(), later);
      if (later) {
        const int calls = stream.Calls();
        EXPECT_TRUE(WaitFor([&] { return stream.Calls() > calls + 5; }))
            << "the later stream is no longer served";
      }
      EXPECT_EQ(stream.Stop(), 0);
      EXPECT_FALSE(stream.Running());
      EXPECT_EQ(stream.device.Terminate(), 0);
    }
  }
}

// Holds the first CoInitializeEx that another thread than the test's makes (a new stream
// thread's first call, made before it signals that it runs) until the test lets it go.
class HeldThreadStart {
 public:
  HeldThreadStart() {
    sHold = this;
    kro::test::PatchImport(GetModuleHandleW(nullptr), "ole32.dll", "CoInitializeEx",
                           reinterpret_cast<void*>(&Init), &sInit);
  }
  ~HeldThreadStart() {
    Release();
    if (sInit.load()) {
      kro::test::PatchImport(GetModuleHandleW(nullptr), "ole32.dll", "CoInitializeEx", sInit);
    }
    sHold = nullptr;
  }
  HeldThreadStart(const HeldThreadStart&) = delete;
  HeldThreadStart& operator=(const HeldThreadStart&) = delete;

  bool Armed() const { return sInit.load() != nullptr; }
  bool Held() const { return mHeld; }
  void Release() { SetEvent(mRelease.Get()); }

 private:
  static HRESULT WINAPI Init(void* reserved, DWORD model) {
    HeldThreadStart* hold = sHold;
    if (hold && GetCurrentThreadId() != hold->mTestThread && !hold->mTaken.exchange(true)) {
      hold->mHeld = true;
      WaitForSingleObject(hold->mRelease.Get(), 20000);
    }
    using InitFn = HRESULT(WINAPI*)(void*, DWORD);
    return reinterpret_cast<InitFn>(sInit.load())(reserved, model);
  }

  static inline std::atomic<HeldThreadStart*> sHold{nullptr};
  static inline std::atomic<void*> sInit{nullptr};
  const DWORD mTestThread = GetCurrentThreadId();
  std::atomic<bool> mTaken{false}, mHeld{false};
  const kro::UniqueKernelHandle mRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// An output stopped while an input's start, registered for notifications already, waits for its
// thread: the client stays registered for the input, which still follows the default device.
TEST_F(CoreScripted, AnOutputStopDuringAnInputStartKeepsTheInputsNotifications) {
  CountingBridge bridge;
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  device.SetAudioBuffer(&bridge);
  ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(device.InitializePlayout(), 0);
  ASSERT_EQ(device.PlayoutStart(), 0);
  ASSERT_EQ(device.InitializeRecording(), 0);
  std::atomic<int> started{1};
  {
    HeldThreadStart hold;
    ASSERT_TRUE(hold.Armed());
    std::thread starter([&] { started = device.RecordingStart(); });
    EXPECT_TRUE(WaitFor([&] { return hold.Held(); }));
    EXPECT_EQ(device.PlayoutStop(), 0);
    hold.Release();
    starter.join();
  }
  ASSERT_EQ(started, 0) << "the input's start waits up to 1 s for its thread";
  EXPECT_EQ(Script().RegisteredClients(), 1) << "the starting input lost its notifications";
  EXPECT_EQ(device.RecordingStop(), 0);
  EXPECT_EQ(Script().RegisteredClients(), 0);
  EXPECT_EQ(device.Terminate(), 0);
}

// A start that timed out leaves its thread to signal later; the next start must still wait for
// its own thread and not take that old signal for it.
TEST_F(CoreScripted, AStartThatTimedOutLendsNoSignalToTheNext) {
  TraceLines trace;
  CountingBridge bridge;
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  device.SetAudioBuffer(&bridge);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(device.InitializeRecording(), 0);
    // The capture thread's first platform call, made before it signals that it runs (not a last
    // one of the thread that the round before gave up).
    Script().holdNewThread = true;
    std::thread releaser([&] {
      WaitFor([&] { return trace.Count("capturing did not start up properly") >= round; });
      Script().Release();
    });
    EXPECT_EQ(device.RecordingStart(), -1);
    releaser.join();
    EXPECT_FALSE(device.IsRecording());
    EXPECT_EQ(device.RecordingStop(), 0);
  }
}

// The new stream thread's first engine call hangs. The start still answers -1 within its 1 s
// wait and gives the thread up: it neither waits for that call (once blocked on the state lock
// the thread held across it, and up to 2 s more for the thread) nor stops the stream that the
// next start makes. The thread, released, leaves without touching it.
TEST_F(CoreScripted, AStartWhoseThreadHangsInTheEngineGivesItUpWithoutWaiting) {
  for (const bool render : {false, true}) {
    SCOPED_TRACE(render ? "render" : "capture");
    ScriptedStream stream(render);
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open());
    Script().holdNewThread = true;  // the new stream thread's first engine call
    std::atomic<int> answer{1};
    std::atomic<int64_t> tookMs{0};
    std::thread start([&] {
      const auto begin = std::chrono::steady_clock::now();
      answer = stream.Begin();
      tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - begin)
                   .count();
    });
    EXPECT_TRUE(WaitFor([&] { return answer != 1; }, std::chrono::seconds(10)));
    Script().Release();
    start.join();
    EXPECT_EQ(answer, -1);
    // Its own 1 s, and not the 2 s more that a wait for the thread would add.
    EXPECT_LT(tookMs, 2500);
    EXPECT_FALSE(stream.Running());
    ASSERT_TRUE(stream.Start());
    const int calls = stream.Calls();
    EXPECT_TRUE(WaitFor([&] { return stream.Calls() > calls + 20; }));
    EXPECT_TRUE(stream.Running());
    EXPECT_EQ(stream.Stop(), 0);
    EXPECT_EQ(stream.device.Terminate(), 0);
  }
}

// Sees other threads wait for one watched thread to end, as a stop waits for a stream thread,
// and tells how many such waits are under way. It can hold the first such wait, once it has
// returned, until the test releases it.
class ThreadWaitWatch {
 public:
  ThreadWaitWatch() {
    sWatch = this;
    kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForSingleObject",
                           reinterpret_cast<void*>(&Wait), &sWait);
  }
  ~ThreadWaitWatch() {
    if (sWait.load()) kro::test::PatchImport(mSelf, "kernel32.dll", "WaitForSingleObject", sWait);
    sWatch = nullptr;
  }
  ThreadWaitWatch(const ThreadWaitWatch&) = delete;
  ThreadWaitWatch& operator=(const ThreadWaitWatch&) = delete;

  bool Armed() const { return sWait.load() != nullptr; }
  void Watch(DWORD threadId) { mWatched = threadId; }
  int Waiting() const { return mWaiting; }
  void HoldFirstWait() {
    ResetEvent(mRelease.Get());
    mHold = true;
  }
  void Release() { SetEvent(mRelease.Get()); }

 private:
  static DWORD WINAPI Wait(HANDLE handle, DWORD ms) {
    ThreadWaitWatch* watch = sWatch;
    bool watched = false;
    if (watch && watch->mWatched != 0 && watch->mWatched != GetCurrentThreadId()) {
      const DWORD error = GetLastError();  // GetThreadId of an event sets it
      watched = GetThreadId(handle) == watch->mWatched;
      SetLastError(error);
    }
    if (watched) ++watch->mWaiting;
    // The first to wait is held, not the first whose wait returns.
    const bool held = watched && watch->mHold.exchange(false);
    const DWORD result = reinterpret_cast<decltype(&WaitForSingleObject)>(sWait.load())(handle, ms);
    if (held) {
      reinterpret_cast<decltype(&WaitForSingleObject)>(sWait.load())(watch->mRelease.Get(), 20000);
    }
    if (watched) --watch->mWaiting;
    return result;
  }

  static inline std::atomic<ThreadWaitWatch*> sWatch{nullptr};
  static inline std::atomic<void*> sWait{nullptr};
  const HMODULE mSelf = GetModuleHandleW(nullptr);
  std::atomic<DWORD> mWatched{0};
  std::atomic<int> mWaiting{0};
  std::atomic<bool> mHold{false};
  const kro::UniqueKernelHandle mRelease{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// One direction on the default endpoint whose first host call, on the stream thread, runs the
// test's own code with the watch on that thread; later calls are only counted. A default change
// delivered during that call starts a reset, which a stop made meanwhile cancels.
struct ResetDuringFirstCall {
  ResetDuringFirstCall(bool render, ThreadWaitWatch& watch, std::function<void()> inside)
      : watch(watch),
        inside(std::move(inside)),
        cancelled(render ? "a stop cancelled the playout reset"
                         : "a stop cancelled the recording reset"),
        stream(render) {
    (render ? stream.bridge.onRequest : stream.bridge.onDelivery) = [this] { Call(); };
  }
  ~ResetDuringFirstCall() { watch.Watch(0); }

  bool StartAndChangeDefault() {
    if (!stream.Init() || !stream.Start()) return false;
    if (WaitForSingleObject(inCall.Get(), 20000) != WAIT_OBJECT_0) return false;
    Script().NotifyDefaultChanged(stream.render ? eRender : eCapture, eConsole, L"the new default");
    return true;
  }
  bool ResetCancelled() {
    return WaitFor([&] { return trace.Count(cancelled) == 1; });
  }
  void Call() {
    if (!first.exchange(false)) {
      ++laterCalls;
      return;
    }
    watch.Watch(GetCurrentThreadId());
    SetEvent(inCall.Get());
    inside();
  }

  // Before the stream, whose threads use them.
  ThreadWaitWatch& watch;
  const std::function<void()> inside;
  const char* const cancelled;  // the trace line of a cancelled reset
  TraceLines trace;
  const kro::UniqueKernelHandle inCall{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> first{true};
  std::atomic<int> laterCalls{0};
  ScriptedStream stream;
};

// A default change starts a reset, which first stops the stream and so waits for its thread;
// that thread, inside its callback, stops the stream meanwhile. The stop answers 0 with the reset
// still waiting for the callback to return, rather than waiting for the reset (which would wait
// out its 2 s for the callback and start the stream again first). The reset then ends without a
// restart: the direction stays stopped and no further block is asked for or delivered.
TEST_F(CoreScripted, AStopFromTheCallbackCancelsAResetWithoutWaitingForIt) {
  ThreadWaitWatch watch;
  ASSERT_TRUE(watch.Armed());
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "render" : "capture");
    std::atomic<int> stopResult{1}, waitingAtReturn{-1}, laterCallsAtReturn{-1};
    ResetDuringFirstCall run(render, watch, [&] {
      // The reset is stopping this stream once another thread waits for this one to end.
      if (!WaitFor([&] { return watch.Waiting() > 0; })) return;
      stopResult = run.stream.Stop();
      waitingAtReturn = watch.Waiting();
      laterCallsAtReturn = run.laterCalls.load();
    });
    ASSERT_TRUE(run.StartAndChangeDefault());
    ASSERT_TRUE(WaitFor([&] { return stopResult != 1; })) << "no reset waited for the stream";
    EXPECT_EQ(stopResult, 0);
    EXPECT_EQ(waitingAtReturn, 1) << "the stop waited for the reset";
    EXPECT_EQ(laterCallsAtReturn, 0) << "the reset started the stream again before the stop";
    EXPECT_TRUE(run.ResetCancelled()) << "the reset was not cancelled";
    EXPECT_EQ(watch.Waiting(), 0);
    EXPECT_FALSE(run.stream.Running());
    EXPECT_FALSE(render ? run.stream.device.IsPlayoutInitialized()
                        : run.stream.device.IsRecordingInitialized());
    EXPECT_EQ(run.stream.device.Terminate(), 0);
    EXPECT_EQ(run.laterCalls, 0);
  }
}

// A stop from a host thread while a reset is stopping the stream cancels the reset and waits only
// for the stream thread, as the reset does. A start right after that stop is the host's: the
// reset, which finishes its own stop of the old stream only then, neither ends nor moves it.
TEST_F(CoreScripted, AResetCancelledByAHostStopLeavesTheNextStartRunning) {
  ThreadWaitWatch watch;
  ASSERT_TRUE(watch.Armed());
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "render" : "capture");
    const kro::UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetDuringFirstCall run(render, watch, [&] { WaitForSingleObject(release.Get(), 20000); });
    watch.HoldFirstWait();  // the reset's, which comes first
    ASSERT_TRUE(run.StartAndChangeDefault());
    ASSERT_TRUE(WaitFor([&] { return watch.Waiting() == 1; })) << "no reset waits for the stream";
    int hostResult = 1;
    std::thread host([&] { hostResult = run.stream.Stop(); });
    const bool hostWaits = WaitFor([&] { return watch.Waiting() == 2; });
    EXPECT_TRUE(hostWaits) << "the host's stop waits for the reset";
    SetEvent(release.Get());
    if (!hostWaits) watch.Release();
    host.join();
    EXPECT_EQ(hostResult, 0);
    ASSERT_TRUE(run.stream.Start());
    EXPECT_TRUE(WaitFor([&] { return run.laterCalls > 20; })) << "the new stream runs";
    watch.Release();  // the reset's wait for the old stream thread returns now
    EXPECT_TRUE(run.ResetCancelled()) << "the reset was not cancelled";
    const int calls = run.laterCalls;
    EXPECT_TRUE(WaitFor([&] { return run.laterCalls > calls + 20; })) << "the new stream was ended";
    EXPECT_TRUE(run.stream.Running());
    EXPECT_EQ(run.stream.Stop(), 0);
    EXPECT_EQ(run.stream.device.Terminate(), 0);
  }
}

// A name too long for the host's buffer in 3-byte characters ends after the last whole one that
// fits, terminated inside the buffer; two Latin letters first make whole characters fill all
// 512 bytes, leaving no room for the terminator.
TEST_F(CoreScripted, ALongNonLatinNameIsCutAfterAWholeCharacter) {
  Script().SetFriendlyName(L"ab" + std::wstring(257, L'\u4e2d'));
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  char name[513], id[512];
  std::memset(name, 'x', sizeof(name));  // the byte after the buffer must stay
  const int result = device.GetPlayoutDeviceName(0, name, id);
  Script().SetFriendlyName(L"");
  ASSERT_EQ(result, 0);
  ASSERT_LT(strnlen(name, 512), 512u) << "no terminator in the buffer";
  std::string expected = "ab";
  for (int i = 0; i < 169; ++i) expected += "\xE4\xB8\xAD";
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(name[512], 'x');
}

TEST_F(CoreScripted, NoAcceptedFormatFailsTheSetUp) {
  Script().onlyRate = 11025;
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  EXPECT_EQ(device.InitializePlayout(), -1);
  EXPECT_FALSE(device.IsPlayoutInitialized());
  EXPECT_EQ(device.PlayoutStart(), -1);
}

// Every platform call of a whole session fails once, in turn: no hang, no thread and no COM
// reference is left behind, whatever fails.
TEST_F(CoreScripted, AFailureOfEachCallInTurnLeavesNothingBehind) {
  const int threads = ThreadCount();
  int failing = 1;
  for (;; ++failing) {
    Script().calls = 0;
    Script().failCall = failing;
    {
      CountingBridge bridge;
      auto device = std::make_unique<AudioDeviceWindowsCore>(0);
      device->Init();
      device->SetAudioBuffer(&bridge);
      device->SelectPlayoutDefaultDevice(kro::kDefaultDevice);
      device->SelectRecordingDefaultDevice(kro::kDefaultDevice);
      device->InitializePlayout();
      device->InitializeRecording();
      device->PlayoutStart();
      device->RecordingStart();
      uint32_t volume = 0;
      device->SetSpeakerVolume(100);
      device->GetMicrophoneVolume(volume);
      device->RecordingStop();
      device->PlayoutStop();
      device->Terminate();
    }
    EXPECT_EQ(Script().liveObjects, 0) << "failing call " << failing;
    if (Script().calls < failing) break;  // the session made fewer calls: all were failed once
  }
  EXPECT_GT(failing, 20) << "the session makes its platform calls through the stand-in";
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
      << ThreadCount() << " > " << threads;
}

}  // namespace
