// The audio exports over the Core Audio device with the scripted enumerator: an unplugged output
// raises event 8 (where a listener may stop it), a "default" output moves to the new default
// endpoint, gain control reaches the endpoint volume, and a failed probe falls back to the
// waveform device with the loopback still offered.
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "audio_device/default_output.h"
#include "audio_device/scripted_enumerator.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/wait.h"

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

}  // namespace
