// The audio exports over the Core Audio device with the scripted enumerator: an unplugged output
// raises event 8 (where a listener may stop it), a "default" output moves to the new default
// endpoint, gain control reaches the endpoint volume, and a failed probe falls back to the
// waveform device with the loopback still offered.
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_device/default_output.h"
#include "audio_device/scripted_enumerator.h"
#include "audio_device/tone.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/watchdog.h"

namespace {

using kro::test::EventRecorder;
using kro::test::LogCapture;
using kro::test::MoveDefaultOutput;
using kro::test::Script;
using kro::test::WaitFor;

std::wstring Wide(const char* text) {
  wchar_t wide[512] = {};
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 512);
  return wide;
}

std::atomic<int> gLevelToAsk{0};

int KRO_CALL AskForLevel(void*, const char*, int, int, int16_t* pcm, int, int* micLevel, int, int,
                         int) {
  if (pcm && micLevel && gLevelToAsk != 0) *micLevel = gLevelToAsk;
  return 0;
}

class CoreLayerScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The waveform functions are built on the same enumerator here; they take the system's
    // before the stand-in is registered.
    waveOutGetNumDevs();
    waveInGetNumDevs();
    mEnumerator = std::make_unique<kro::test::ScriptedEnumerator>();
    ASSERT_TRUE(mEnumerator->Registered());
    Script().failCall = 0;
    Script().SetUnplugged(L"");
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", "true");
  }
  void TearDown() override {
    Kro_AudioTerminate();
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
    Script().failCall = 0;
    mEnumerator.reset();
  }
  void Initialize() {
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    Kro_AudioSetListener(&EventRecorder::Listener);
  }

  LogCapture mLog;
  EventRecorder mEvents;
  std::unique_ptr<kro::test::ScriptedEnumerator> mEnumerator;
};

// A count that the platform refuses is a failure, not an empty list; beside the loopback the
// input list still offers its two fixed entries.
TEST_F(CoreLayerScripted, ARefusedCountAnswersMinusOne) {
  Initialize();
  ASSERT_GT(Kro_AudioOutputGetCount(), 1);
  Script().failCall = Script().calls + 1;
  EXPECT_EQ(Kro_AudioOutputGetCount(), -1);
  Script().failCall = Script().calls + 1;
  EXPECT_EQ(Kro_AudioInputGetCount(), 2) << "default and loopback";
}

TEST_F(CoreLayerScripted, UnpluggedOutputStartedByIdRaisesEventEight) {
  Initialize();
  ASSERT_TRUE(mLog.Contains("Audio Device: Windows Core"));
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioOutputGetName(1, id, name), 0);
  ASSERT_EQ(Kro_AudioOutputStart(id, 48000, 2), 0);
  EXPECT_EQ(Script().RegisteredClients(), 1);

  Script().SetUnplugged(Wide(id));
  Script().NotifyStateChanged(Wide(id), DEVICE_STATE_UNPLUGGED);
  Script().SetUnplugged(L"");
  Script().NotifyStateChanged(Wide(id), DEVICE_STATE_ACTIVE);
  ASSERT_TRUE(WaitFor([&] { return mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED).size() >= 2; }));
  const auto events = mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json, std::string("{\"AudioOutput\":\"") + id + "\",\"State\":4}");
  EXPECT_EQ(events[1].json, std::string("{\"AudioOutput\":\"") + id + "\",\"State\":1}");

  EXPECT_EQ(Kro_AudioOutputStop(id), 0);
  EXPECT_EQ(Script().RegisteredClients(), 0) << "the last stop unregisters";
}

struct StopOnStateEvent {
  char id[512] = {};
  std::atomic<DWORD> thread{0};
  std::atomic<int> result{1};
} gStopper;

int KRO_CALL StopTheOutput(int code, const char*, int) {
  if (code != KRO_EVENT_AUDIO_OUTPUT_CHANGED) return 0;
  gStopper.thread = GetCurrentThreadId();
  gStopper.result = Kro_AudioOutputStop(gStopper.id);
  return 0;
}

// The stop unregisters the very notification client that reported the change; the listener
// runs apart from the system's notification call, so that call is not held by the host.
TEST_F(CoreLayerScripted, AListenerMayStopTheOutputWhereItsStateEventArrives) {
  Initialize();
  Kro_AudioSetListener(&StopTheOutput);
  char name[512];
  ASSERT_EQ(Kro_AudioOutputGetName(1, gStopper.id, name), 0);
  ASSERT_EQ(Kro_AudioOutputStart(gStopper.id, 48000, 2), 0);
  Script().SetUnplugged(Wide(gStopper.id));
  Script().NotifyStateChanged(Wide(gStopper.id), DEVICE_STATE_UNPLUGGED);
  Script().SetUnplugged(L"");
  ASSERT_TRUE(WaitFor([] { return gStopper.result != 1; }));
  EXPECT_EQ(gStopper.result, 0);
  EXPECT_NE(gStopper.thread, GetCurrentThreadId()) << "the listener ran inside the notification";
  EXPECT_EQ(Script().RegisteredClients(), 0);
  EXPECT_EQ(Kro_AudioOutputStart(gStopper.id, 48000, 2), 0) << "and the output starts again";
  EXPECT_EQ(Kro_AudioOutputStop(gStopper.id), 0);
}

// After a default change the stream is fed on the new endpoint, and the old one no longer.
TEST_F(CoreLayerScripted, ARunningDefaultOutputMovesToTheNewDefaultEndpoint) {
  Initialize();
  char first[512], second[512], name[512];
  ASSERT_GE(Kro_AudioOutputGetCount(), 3);
  ASSERT_EQ(Kro_AudioOutputGetName(1, first, name), 0);
  ASSERT_EQ(Kro_AudioOutputGetName(2, second, name), 0);
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_TRUE(WaitFor(
      [&] { return Script().FedFrames(Wide(first)) + Script().FedFrames(Wide(second)) > 0; }));
  const bool firstFed = Script().FedFrames(Wide(first)) > 0;
  const char* from = firstFed ? first : second;
  const char* to = firstFed ? second : first;
  for (int move = 0; move < 2; ++move, std::swap(from, to)) {
    SCOPED_TRACE(testing::Message() << "to " << to);
    const int64_t before = Script().FedFrames(Wide(to));
    ASSERT_TRUE(MoveDefaultOutput(to));
    ASSERT_TRUE(WaitFor([&] { return Script().FedFrames(Wide(to)) > before; }))
        << "the stream did not move";
    const int64_t left = Script().FedFrames(Wide(from));
    const int64_t arrived = Script().FedFrames(Wide(to));
    EXPECT_TRUE(WaitFor([&] { return Script().FedFrames(Wide(to)) > arrived + 20 * 480; }))
        << "the new endpoint is fed";
    EXPECT_EQ(Script().FedFrames(Wide(from)), left) << "the old endpoint is still fed";
  }
  EXPECT_EQ(Kro_AudioOutputStop("default"), 0);
}

TEST_F(CoreLayerScripted, GainControlReachesTheEndpointVolume) {
  Initialize();
  Kro_AudioInputAddCallback(this, &AskForLevel);
  ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 1), 0);
  EXPECT_EQ(Kro_AudioInputSetVolume(50), 0);
  EXPECT_NEAR(Script().microphoneLevel, 127 / 255.0f, 1e-4);
  gLevelToAsk = 204;
  EXPECT_TRUE(WaitFor([] { return std::abs(Script().microphoneLevel - 204 / 255.0f) < 1e-4; }))
      << Script().microphoneLevel;
  gLevelToAsk = 0;
  EXPECT_EQ(Kro_AudioInputStop("default"), 0);
  Kro_AudioInputRemoveCallback(this);
}

TEST_F(CoreLayerScripted, FailedProbeFallsBackToTheWaveformDeviceWithTheLoopback) {
  Script().calls = 0;
  Script().failCall = 1;  // the probe's enumerator
  Initialize();
  EXPECT_TRUE(mLog.Contains("Audio Device: Windows Wave"));
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioInputGetName(1, id, name), 0);
  EXPECT_STREQ(id, "loopback");
  EXPECT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  EXPECT_EQ(Kro_AudioOutputStop("default"), 0);
}

// What reached the input callbacks for "loopback", in order: each block's rate, or 0 for an end.
struct LoopbackSeen {
  std::mutex lock;
  std::vector<int> rates;  // guarded by lock

  int Count(bool ends) {
    std::lock_guard guard(lock);
    int count = 0;
    for (const int rate : rates) count += (rate == 0) == ends;
    return count;
  }
  // The blocks after the last end (a block after its end begins a stream no stop ends).
  int BlocksAfterLastEnd() {
    std::lock_guard guard(lock);
    int blocks = 0;
    for (const int rate : rates) blocks = rate == 0 ? 0 : blocks + 1;
    return blocks;
  }
  std::vector<int> Rates() {
    std::lock_guard guard(lock);
    return rates;
  }
};

int KRO_CALL SeeLoopback(void* user, const char* id, int rate, int, int16_t*, int, int*, int, int,
                         int) {
  auto* seen = static_cast<LoopbackSeen*>(user);
  if (std::string(id) != "loopback") return 0;
  std::lock_guard guard(seen->lock);
  seen->rates.push_back(rate);
  return 0;
}

int KRO_CALL PlayTone(void* user, const char*, int rate, int channels, int16_t* buffer, int bytes) {
  kro::test::FillTone(buffer, bytes / 2 / channels, channels, rate, 1000.0,
                      static_cast<double*>(user));
  return bytes;
}

// The loopback captures what a playing output plays.
class LoopbackScripted : public CoreLayerScripted {
 protected:
  void SetUp() override {
    CoreLayerScripted::SetUp();
    Initialize();
    Kro_AudioInputAddCallback(&mSeen, &SeeLoopback);
    Kro_AudioOutputAddCallback(&mPhase, &PlayTone);
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  }
  void TearDown() override {
    Script().holdCapturePacket = false;
    Script().holdMixFormat = false;
    Script().mixRate = 0;
    if (Script().held) Script().Release();  // a hold the test left on failing
    Kro_AudioInputStopAll();
    Kro_AudioOutputStopAll();
    CoreLayerScripted::TearDown();
    Kro_AudioInputRemoveCallback(&mSeen);
    Kro_AudioOutputRemoveCallback(&mPhase);
  }
  void WaitForBlocks(int more) {
    const int blocks = mSeen.Count(false);
    ASSERT_TRUE(WaitFor([&] { return mSeen.Count(false) >= blocks + more; }));
  }

  LoopbackSeen mSeen;
  double mPhase = 0;
  kro::test::Watchdog mWatchdog{std::chrono::seconds(120)};
};

// A capture given up by its stop while it holds a packet past its stop check (the stop waits its
// bound, then leaves the capture to end on its own) must not hand that packet up after the end:
// it would begin a stream again that no stop ends.
TEST_F(LoopbackScripted, APacketHeldPastItsStopNeverFollowsTheEnd) {
  ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
  WaitForBlocks(3);
  Script().holdCapturePacket = true;
  ASSERT_TRUE(WaitFor([] { return Script().held.load(); }));
  EXPECT_EQ(Kro_AudioInputStop("loopback"), 0);
  ASSERT_EQ(mSeen.Count(true), 1);
  const int returned = Script().returnedPackets;
  Script().Release();
  ASSERT_TRUE(WaitFor([&] { return Script().returnedPackets > returned; }))
      << "the held packet was not given back";
  EXPECT_EQ(mSeen.BlocksAfterLastEnd(), 0) << "the given-up capture handed its packet up";
  // A stream started afresh is ended by its own stop.
  ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
  WaitForBlocks(3);
  EXPECT_EQ(Kro_AudioInputStop("loopback"), 0);
  EXPECT_EQ(mSeen.Count(true), 2);
  EXPECT_EQ(mSeen.BlocksAfterLastEnd(), 0);
}

// A capture whose start gave up on it before it had its format (the start answered -1) sets its
// format up later, while a new capture runs: the new capture's blocks keep their own rate.
TEST_F(LoopbackScripted, ACaptureGivenUpByItsStartLeavesTheNextCapturesFormat) {
  Script().holdMixFormat = true;
  EXPECT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), -1);
  ASSERT_TRUE(Script().held) << "the capture did not wait in its format query";
  ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
  WaitForBlocks(3);
  const int rate = mSeen.Rates().back();
  Script().mixRate = rate == 44100 ? 48000 : 44100;
  const int setUps = Script().initializeCalls;
  Script().Release();
  // The given-up capture has its format once it sets its stream up.
  ASSERT_TRUE(WaitFor([&] { return Script().initializeCalls > setUps; }));
  WaitForBlocks(5);
  for (const int seen : mSeen.Rates()) ASSERT_EQ(seen, rate);
  Script().mixRate = 0;
  EXPECT_EQ(Kro_AudioInputStop("loopback"), 0);
}

}  // namespace
