// Endpoint notifications of the Core Audio device against the machine's real endpoints: state
// changes become event 8 for an output started by id, default changes reset a default output.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/notification_client.h"
#include "core/core_locks.h"
#include "core/events.h"
#include "support/event_recorder.h"
#include "support/wait.h"

namespace {

using kro::test::EventRecorder;

std::wstring Wide(const char* text) {
  wchar_t wide[512] = {};
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 512);
  return wide;
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    kro::CreateCoreLocks();
    kro::gAudioListener = &EventRecorder::Listener;
    ASSERT_EQ(mDevice.Init(), 0);
    ASSERT_EQ(mDevice.GetPlayoutDeviceName(0, mName, mRenderId), 0);
    ASSERT_EQ(mDevice.GetRecordingDeviceName(0, mName, mCaptureId), 0);
  }
  void TearDown() override {
    mClient->Release();
    kro::gAudioListener = nullptr;
  }

  // Starts the default output, with the notification client following the default.
  bool StartFollowingTheDefault() {
    if (mDevice.SelectPlayoutDefaultDevice(kro::kDefaultDevice) != 0 ||
        mDevice.InitializePlayout() != 0 || mDevice.PlayoutStart() != 0) {
      return false;
    }
    mClient->playoutFollow = kro::FollowMode::kDefault;
    return true;
  }

  kro::ComInitScope mCom;
  kro::AudioDeviceWindowsCore mDevice{0};
  kro::CMMNotificationClient* mClient = new kro::CMMNotificationClient(&mDevice);
  EventRecorder mEvents;
  char mName[512] = {}, mRenderId[512] = {}, mCaptureId[512] = {};
};

TEST_F(Notifications, StateOfAnOutputStartedByIdBecomesEventEight) {
  mClient->playoutFollow = kro::FollowMode::kByIndex;
  EXPECT_EQ(mClient->OnDeviceStateChanged(Wide(mRenderId).c_str(), DEVICE_STATE_ACTIVE), S_OK);
  mDevice.Terminate();  // which delivers what was reported
  const auto events = mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json, std::string("{\"AudioOutput\":\"") + mRenderId + "\",\"State\":1}");
}

TEST_F(Notifications, OtherChangesRaiseNothing) {
  struct Case {
    kro::FollowMode playout, recording;
    bool capture;
    DWORD state;
  };
  // A default-following output, a capture endpoint, nobody listening, and an endpoint that is
  // not in the state the notification names.
  for (const Case c :
       {Case{kro::FollowMode::kDefault, kro::FollowMode::kNone, false, 1},
        Case{kro::FollowMode::kByIndex, kro::FollowMode::kByIndex, true, 1},
        Case{kro::FollowMode::kNone, kro::FollowMode::kNone, false, 1},
        Case{kro::FollowMode::kByIndex, kro::FollowMode::kNone, false, DEVICE_STATE_UNPLUGGED}}) {
    mClient->playoutFollow = c.playout;
    mClient->recordingFollow = c.recording;
    mClient->OnDeviceStateChanged(Wide(c.capture ? mCaptureId : mRenderId).c_str(), c.state);
  }
  mDevice.Terminate();
  EXPECT_TRUE(mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED).empty());
}

// Counts the stream set-ups of a device: each tells the bridge its playout rate.
class SetUpCounter final : public kro::AudioDeviceBuffer {
 public:
  std::atomic<int> setUps{0};
  int failingSetUp = 0;  // the set-up that fails as a refused allocation would; 0: none
  int SetRecordingRate(int) override { return 0; }
  int SetPlayoutRate(int rate) override {
    if (rate != 0 && ++setUps == failingSetUp) throw std::bad_alloc();
    return 0;
  }
  int SetRecordingChannelCount(uint8_t) override { return 0; }
  int SetPlayoutChannelCount(uint8_t) override { return 0; }
  int SetMicLevel(uint32_t) override { return 0; }
  int StoreRecordedBlock(kro::AudioBlock&, const int16_t*, uint32_t) override { return 0; }
  int SetDelayInfo(int, int, int) override { return 0; }
  int DeliverRecordedBlock(kro::AudioBlock&, const kro::StreamTicket&) override { return 0; }
  uint32_t GetRequestedMicLevel() override { return 0; }
  uint32_t RequestPlayoutBlock(kro::AudioBlock&, uint32_t frames,
                               const kro::StreamTicket&) override {
    return frames;
  }
  int FetchPlayoutBlock(const kro::AudioBlock&, int16_t*) override { return 0; }
};

// A running "default" output is set up again only for a console change of the render default
// that names a device; the stop waits for a reset under way, so the count is final after it.
TEST_F(Notifications, OnlyAConsoleRenderDefaultChangeResetsADefaultOutput) {
  struct Case {
    EDataFlow flow;
    int role;
    bool named;
    bool resets;
  };
  for (const Case c :
       {Case{eRender, 7, true, false}, Case{eRender, eConsole, false, false},
        Case{eRender, eCommunications, true, false}, Case{eCapture, eConsole, true, false},
        Case{eRender, eConsole, true, true}}) {
    SCOPED_TRACE(testing::Message() << "flow " << c.flow << ", role " << c.role);
    SetUpCounter bridge;
    mDevice.SetAudioBuffer(&bridge);
    ASSERT_TRUE(StartFollowingTheDefault());
    const std::wstring id = Wide(mRenderId);
    EXPECT_EQ(mClient->OnDefaultDeviceChanged(c.flow, static_cast<ERole>(c.role),
                                              c.named ? id.c_str() : nullptr),
              S_OK);
    if (c.resets) {
      EXPECT_TRUE(kro::test::WaitFor([&] { return bridge.setUps >= 2; }));
    }
    EXPECT_EQ(mDevice.PlayoutStop(), 0);
    EXPECT_EQ(bridge.setUps, c.resets ? 2 : 1);
    mDevice.SetAudioBuffer(nullptr);
  }
  void* object = nullptr;
  EXPECT_EQ(mClient->QueryInterface(__uuidof(IMMDeviceEnumerator), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(mClient->QueryInterface(__uuidof(IMMNotificationClient), &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
}

// A reset whose restart fails part-way ends on its own thread, logged, and leaves the process
// and the device usable: the output stops, starts again, and the next default change resets it.
TEST_F(Notifications, AResetThatFailsPartWayEndsOnlyItself) {
  SetUpCounter bridge;
  bridge.failingSetUp = 2;  // the reset's
  mDevice.SetAudioBuffer(&bridge);
  ASSERT_TRUE(StartFollowingTheDefault());
  const std::wstring id = Wide(mRenderId);
  EXPECT_EQ(mClient->OnDefaultDeviceChanged(eRender, eConsole, id.c_str()), S_OK);
  EXPECT_TRUE(kro::test::WaitFor([&] { return bridge.setUps >= 2; }));
  mDevice.PlayoutStop();  // waits for the reset
  EXPECT_FALSE(mDevice.IsPlaying());

  ASSERT_TRUE(StartFollowingTheDefault());
  EXPECT_EQ(mClient->OnDefaultDeviceChanged(eRender, eConsole, id.c_str()), S_OK);
  EXPECT_TRUE(kro::test::WaitFor([&] { return bridge.setUps >= 4; }));
  EXPECT_EQ(mDevice.PlayoutStop(), 0);
  EXPECT_EQ(bridge.setUps, 4);
  mDevice.SetAudioBuffer(nullptr);
}

// A default change whose notification saw the output following the default before a full stop
// reaches the device only after that stop: the output stays stopped, since no export would stop
// an output that the layer no longer records as started.
TEST_F(Notifications, AResetArrivingAfterAStopLeavesTheOutputStopped) {
  SetUpCounter bridge;
  mDevice.SetAudioBuffer(&bridge);
  ASSERT_TRUE(StartFollowingTheDefault());
  EXPECT_EQ(mDevice.PlayoutStop(), 0);
  EXPECT_EQ(mDevice.StartPlayoutReset(static_cast<int32_t>(kro::kDefaultDevice)), 0);
  // A reset that went ahead sets the stream up again within well under a second.
  EXPECT_FALSE(kro::test::WaitFor([&] { return bridge.setUps >= 2; }, std::chrono::seconds(2)));
  EXPECT_FALSE(mDevice.IsPlaying());
  mDevice.PlayoutStop();
  mDevice.SetAudioBuffer(nullptr);
}

}  // namespace
