// The Core Audio device over the scripted enumerator: endpoints that accept other rates, no
// format at all, and a failure of each platform call in turn.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/process_counts.h"
#include "audio_device/scripted_enumerator.h"
#include "base/trace.h"
#include "base/unique_handle.h"
#include "support/wait.h"

namespace {

using kro::AudioDeviceWindowsCore;
using kro::test::Script;
using kro::test::ThreadCount;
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
  int StoreRecordedBlock(const int16_t*, uint32_t frames) override {
    return storedFrames = static_cast<int>(frames), 0;
  }
  int SetDelayInfo(int, int, int) override { return 0; }
  int DeliverRecordedBlock() override {
    if (onDelivery) onDelivery();
    return ++deliveries, 0;
  }
  uint32_t GetRequestedMicLevel() override { return 0; }
  uint32_t RequestPlayoutBlock(uint32_t frames) override {
    if (onRequest) onRequest();
    ++requests;
    requestedFrames = static_cast<int>(frames);
    mFrames = frames;
    return refusePlayout ? static_cast<uint32_t>(-1) : frames;
  }
  int FetchPlayoutBlock(int16_t* destination) override {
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

// A host callback may stop the very stream that calls it: the stop neither waits for its own
// thread nor fails, and the thread ends once the callback has returned.
TEST_F(CoreScripted, AStreamStoppedFromItsOwnCallbackEndsAtOnce) {
  const int threads = ThreadCount();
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
    if (render) {
      ASSERT_EQ(device.SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
      ASSERT_EQ(device.InitializePlayout(), 0);
      ASSERT_EQ(device.PlayoutStart(), 0);
    } else {
      ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
      ASSERT_EQ(device.InitializeRecording(), 0);
      ASSERT_EQ(device.RecordingStart(), 0);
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
      CountingBridge bridge;
      AudioDeviceWindowsCore device(0);
      ASSERT_EQ(device.Init(), 0);
      device.SetAudioBuffer(&bridge);
      auto start = [&] {
        if (render) {
          return device.SelectPlayoutDefaultDevice(kro::kDefaultDevice) == 0 &&
                 device.InitializePlayout() == 0 && device.PlayoutStart() == 0;
        }
        return device.SelectRecordingDefaultDevice(kro::kDefaultDevice) == 0 &&
               device.InitializeRecording() == 0 && device.RecordingStart() == 0;
      };
      auto stop = [&] { return render ? device.PlayoutStop() : device.RecordingStop(); };
      const kro::UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      std::atomic<DWORD> first{0};
      std::atomic<int> staleCalls{0}, freshCalls{0}, stopResult{1}, restarted{-1};
      std::function<void()> hook = [&] {
        const DWORD me = GetCurrentThreadId();
        DWORD expected = 0;
        if (!first.compare_exchange_strong(expected, me)) {
          ++(me == first ? staleCalls : freshCalls);
          return;
        }
        if (!fromCallback) {
          WaitForSingleObject(release.Get(), INFINITE);  // a host call that does not return
          return;
        }
        stopResult = stop();
        restarted = start() ? 1 : 0;
      };
      (render ? bridge.onRequest : bridge.onDelivery) = hook;
      ASSERT_TRUE(start());
      if (!fromCallback) {
        ASSERT_TRUE(WaitFor([&] { return first != 0; }));
        EXPECT_EQ(stop(), -1) << "the stop waits 2 s at most";
        EXPECT_TRUE(start()) << "the new stream waits for no earlier thread";
        SetEvent(release.Get());
      }
      ASSERT_TRUE(WaitFor([&] { return freshCalls > 20; })) << "the new stream runs";
      if (fromCallback) {
        EXPECT_EQ(stopResult, 0);
        EXPECT_EQ(restarted, 1);
      }
      EXPECT_EQ(staleCalls, 0);
      EXPECT_FALSE(render ? device.HasPlayoutError() : device.HasRecordingError());
      EXPECT_TRUE(render ? device.IsPlaying() : device.IsRecording());
      EXPECT_EQ(stop(), 0);
      SetEvent(release.Get());
    }
  }
}

// Collects the trace lines that pass the filter.
class TraceLines final : public kro::TraceCallback {
 public:
  TraceLines() {
    kro::AcquireTraceCore();
    kro::InstallTraceCallback(this);
  }
  ~TraceLines() override {
    kro::InstallTraceCallback(nullptr);
    kro::ReleaseTraceCore();
  }
  void OnTrace(int, const char* line, int) override {
    if (std::strstr(line, mText)) ++mCount;
  }
  void CountLinesWith(const char* text) { mText = text; }
  int Count() const { return mCount; }

 private:
  const char* mText = "\x01";
  std::atomic<int> mCount{0};
};

// A start that timed out leaves its thread to signal later; the next start must still wait for
// its own thread and not take that old signal for it.
TEST_F(CoreScripted, AStartThatTimedOutLendsNoSignalToTheNext) {
  TraceLines trace;
  trace.CountLinesWith("capturing did not start up properly");
  CountingBridge bridge;
  AudioDeviceWindowsCore device(0);
  ASSERT_EQ(device.Init(), 0);
  device.SetAudioBuffer(&bridge);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(device.SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(device.InitializeRecording(), 0);
    // The capture thread's first platform call, made before it signals that it runs.
    Script().holdCall = Script().calls + 1;
    std::thread releaser([&] {
      WaitFor([&] { return trace.Count() >= round; });
      Script().Release();
    });
    EXPECT_EQ(device.RecordingStart(), -1);
    releaser.join();
    EXPECT_FALSE(device.IsRecording());
    EXPECT_EQ(device.RecordingStop(), 0);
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
