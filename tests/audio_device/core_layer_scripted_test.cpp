// The audio exports over the Core Audio device with the scripted enumerator: an unplugged output
// raises event 8, gain control reaches the endpoint volume, and a failed probe falls back to
// the waveform device with the loopback still offered.
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "audio_device/scripted_enumerator.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using kro::test::EventRecorder;
using kro::test::LogCapture;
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
  const auto events = mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json, std::string("{\"AudioOutput\":\"") + id + "\",\"State\":4}");
  EXPECT_EQ(events[1].json, std::string("{\"AudioOutput\":\"") + id + "\",\"State\":1}");

  EXPECT_EQ(Kro_AudioOutputStop(id), 0);
  EXPECT_EQ(Script().RegisteredClients(), 0) << "the last stop unregisters";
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
