// Endpoint state notifications of the Core Audio device become event 8 for an output started by
// id, against the machine's real endpoints.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "audio_device/core_audio/audio_device_core.h"
#include "audio_device/core_audio/notification_client.h"
#include "core/core_locks.h"
#include "core/events.h"
#include "support/event_recorder.h"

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

  kro::ComInitScope mCom;
  kro::AudioDeviceWindowsCore mDevice{0};
  kro::CMMNotificationClient* mClient = new kro::CMMNotificationClient(&mDevice);
  EventRecorder mEvents;
  char mName[512] = {}, mRenderId[512] = {}, mCaptureId[512] = {};
};

TEST_F(Notifications, StateOfAnOutputStartedByIdBecomesEventEight) {
  mClient->playoutFollow = kro::FollowMode::kByIndex;
  EXPECT_EQ(mClient->OnDeviceStateChanged(Wide(mRenderId).c_str(), DEVICE_STATE_ACTIVE), S_OK);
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
  EXPECT_TRUE(mEvents.Events(KRO_EVENT_AUDIO_OUTPUT_CHANGED).empty());
}

TEST_F(Notifications, DefaultChangesOfOtherRolesOrWithoutADeviceResetNothing) {
  mClient->playoutFollow = kro::FollowMode::kDefault;
  EXPECT_EQ(mClient->OnDefaultDeviceChanged(eRender, static_cast<ERole>(7), L"x"), S_OK);
  EXPECT_EQ(mClient->OnDefaultDeviceChanged(eRender, eConsole, nullptr), S_OK);
  EXPECT_FALSE(mDevice.IsPlaying());
  void* object = nullptr;
  EXPECT_EQ(mClient->QueryInterface(__uuidof(IMMDeviceEnumerator), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(mClient->QueryInterface(__uuidof(IMMNotificationClient), &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
}

}  // namespace
