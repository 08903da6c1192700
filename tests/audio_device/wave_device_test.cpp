// The waveform device driven directly against the machine's waveform devices and mixer, with a
// bridge of the test's own in place of the core.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/process_counts.h"
#include "support/import_hook.h"
#include "support/wait.h"

namespace {

using kro::AudioDeviceWindowsWave;
using kro::test::ThreadCount;
using kro::test::WaitFor;

class TestBridge final : public kro::AudioDeviceBuffer {
 public:
  std::atomic<int> recordingRate{0}, recordingChannels{0}, playoutRate{0}, playoutChannels{0};
  std::atomic<int> delivered{0}, requested{0}, storedFrames{0};
  std::atomic<uint32_t> micLevel{0}, levelToRequest{0};
  // When set, each host call lasts this long, and the flags show which one is running.
  std::atomic<int> hostCallMs{0};
  std::atomic<bool> inDelivery{false}, inRequest{false};

  int SetRecordingRate(int rate) override { return recordingRate = rate, 0; }
  int SetPlayoutRate(int rate) override { return playoutRate = rate, 0; }
  int SetRecordingChannelCount(uint8_t channels) override {
    return recordingChannels = channels, 0;
  }
  int SetPlayoutChannelCount(uint8_t channels) override { return playoutChannels = channels, 0; }
  int SetMicLevel(uint32_t level) override { return micLevel = level, 0; }
  int StoreRecordedBlock(const int16_t*, uint32_t frames) override {
    storedFrames = static_cast<int>(frames);
    return 0;
  }
  int SetDelayInfo(int, int, int) override { return 0; }
  int DeliverRecordedBlock() override {
    HostCall(inDelivery);
    ++delivered;
    return 0;
  }
  uint32_t GetRequestedMicLevel() override { return levelToRequest; }
  uint32_t RequestPlayoutBlock(uint32_t frames) override {
    HostCall(inRequest);
    ++requested;
    return frames;
  }
  int FetchPlayoutBlock(int16_t* destination) override {
    std::memset(destination, 0, 480 * 2 * playoutChannels);
    return 480;
  }

 private:
  void HostCall(std::atomic<bool>& inCall) {
    if (hostCallMs == 0) return;
    inCall = true;
    Sleep(hostCallMs);
    inCall = false;
  }
};

class WaveDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    mDevice = std::make_unique<AudioDeviceWindowsWave>(0);
    ASSERT_EQ(mDevice->Init(), 0);
    mDevice->SetAudioBuffer(&mBridge);
  }
  void TearDown() override {
    if (!mDevice) return;
    mDevice->PlayoutStop();
    mDevice->RecordingStop();
    EXPECT_EQ(mDevice->Terminate(), 0);
  }

  TestBridge mBridge;
  std::unique_ptr<AudioDeviceWindowsWave> mDevice;
};

TEST(WaveDeviceLifecycle, InitOnceTerminateAnytimeAndNoThreadOutlivesTheDevice) {
  {
    // The first use of the waveform and mixer devices starts the system's own threads.
    AudioDeviceWindowsWave warmUp(0);
    warmUp.Init();
  }
  const int threads = ThreadCount();
  {
    AudioDeviceWindowsWave device(0);
    kro::AudioLayer layer{};
    EXPECT_EQ(device.GetAudioLayer(layer), 0);
    EXPECT_EQ(layer, kro::AudioLayer::kWindowsWave);
    EXPECT_EQ(device.Terminate(), 0) << "before Init";
    ASSERT_EQ(device.Init(), 0);
    const int running = ThreadCount();
    EXPECT_GE(running, threads + 3) << "module, volume getter and setter threads";
    EXPECT_EQ(device.Init(), 0);
    EXPECT_EQ(ThreadCount(), running) << "a second Init starts nothing";
    EXPECT_TRUE(device.IsInitialized());
    EXPECT_EQ(device.Terminate(), 0);
    EXPECT_FALSE(device.IsInitialized());
    ASSERT_EQ(device.Init(), 0) << "Init may run again";
  }
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }))
      << ThreadCount() << " > " << threads;
}

// A driver whose lines declare an absurd number of controls: the mixer code reads lines through
// this program's own imports of the mixer API, so replacing them shows every request.
void* gRealLineInfo = nullptr;
void* gRealLineControls = nullptr;
std::atomic<DWORD> gLargestControlRequest{0};
std::atomic<int> gInflatedLines{0};

MMRESULT WINAPI InflatedLineInfo(HMIXEROBJ mixer, MIXERLINEW* line, DWORD flags) {
  const MMRESULT result =
      reinterpret_cast<decltype(&mixerGetLineInfoW)>(gRealLineInfo)(mixer, line, flags);
  if (result == MMSYSERR_NOERROR) {
    line->cControls = 0x10000000;
    ++gInflatedLines;
  }
  return result;
}

MMRESULT WINAPI RecordedLineControls(HMIXEROBJ mixer, MIXERLINECONTROLSW* controls, DWORD flags) {
  if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ALL) {
    gLargestControlRequest = std::max(gLargestControlRequest.load(), controls->cControls);
  }
  return reinterpret_cast<decltype(&mixerGetLineControlsW)>(gRealLineControls)(mixer, controls,
                                                                               flags);
}

TEST(WaveDeviceMixer, LinesDeclaringAbsurdControlCountsAreNeverAskedForThem) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const kro::test::ScopedImport lineInfo(self, "winmm.dll", "mixerGetLineInfoW",
                                         reinterpret_cast<void*>(&InflatedLineInfo));
  const kro::test::ScopedImport lineControls(self, "winmm.dll", "mixerGetLineControlsW",
                                             reinterpret_cast<void*>(&RecordedLineControls));
  gRealLineInfo = lineInfo.Original();
  gRealLineControls = lineControls.Original();
  ASSERT_NE(gRealLineInfo, nullptr);
  ASSERT_NE(gRealLineControls, nullptr);
  // Initialisation writes the mixer dump and searches the lines of the default devices.
  AudioDeviceWindowsWave device(0);
  EXPECT_EQ(device.Init(), 0);
  EXPECT_EQ(device.Terminate(), 0);
  EXPECT_GT(gInflatedLines.load(), 0) << "the mixer's lines were read";
  EXPECT_LE(gLargestControlRequest.load(), 1024u);
}

TEST_F(WaveDevice, OpeningNeedsASelectionWhichIsRefusedWhileOpened) {
  EXPECT_EQ(mDevice->InitializePlayout(), -1) << "nothing selected";
  EXPECT_EQ(mDevice->InitializeRecording(), -1);
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializePlayout(), 0);
  EXPECT_TRUE(mDevice->IsPlayoutInitialized());
  EXPECT_EQ(mDevice->InitializePlayout(), 0) << "already open";
  EXPECT_EQ(mDevice->SelectPlayoutDevice(0), -1);
  EXPECT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultCommunicationDevice), -1);
  EXPECT_EQ(mDevice->PlayoutStop(), 0);
  EXPECT_FALSE(mDevice->IsPlayoutInitialized());

  EXPECT_EQ(mDevice->SelectPlayoutDefaultDevice(-7), 0) << "any selector is kept";
  EXPECT_EQ(mDevice->InitializePlayout(), -1) << "but it names no device";
  EXPECT_EQ(mDevice->SelectPlayoutDevice(static_cast<uint16_t>(waveOutGetNumDevs())), -1);
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultCommunicationDevice), 0);
  EXPECT_EQ(mDevice->InitializePlayout(), 0);
  EXPECT_EQ(mDevice->PlayoutStop(), 0);

  EXPECT_EQ(mDevice->Terminate(), 0);
  ASSERT_EQ(mDevice->Init(), 0);
  EXPECT_EQ(mDevice->InitializePlayout(), -1) << "Terminate forgets the selection";
}

TEST_F(WaveDevice, NamesCarryTheDriversIdsAndIndexFFFFIsDeviceZero) {
  ASSERT_GT(mDevice->GetPlayoutDeviceCount(), 0);
  char name[512], id[512], name0[512], id0[512];
  ASSERT_EQ(mDevice->GetPlayoutDeviceName(0, name0, id0), 0);
  ASSERT_EQ(mDevice->GetPlayoutDeviceName(0xFFFF, name, id), 0);
  EXPECT_STREQ(name, name0);
  EXPECT_STREQ(id, id0);
  EXPECT_STRNE(id0, name0) << "the driver has function instance ids";
  EXPECT_EQ(mDevice->GetPlayoutDeviceName(static_cast<uint16_t>(mDevice->GetPlayoutDeviceCount()),
                                          name, id),
            -1);
  ASSERT_EQ(mDevice->GetRecordingDeviceName(0, name, nullptr), 0) << "the id buffer may be null";
  EXPECT_STRNE(name, "");
}

TEST_F(WaveDevice, OpenedDirectionsTellTheBridgeTheirFormat) {
  EXPECT_EQ(mBridge.recordingChannels, 1) << "as attached";
  EXPECT_EQ(mBridge.playoutChannels, 2);
  for (bool stereo : {true, false}) {
    mDevice->EnableStereoRecording(stereo);
    mDevice->EnableStereoPlayout(stereo);
    bool enabled = !stereo;
    mDevice->StereoRecordingEnabled(enabled);
    EXPECT_EQ(enabled, stereo);
    ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(mDevice->InitializeRecording(), 0);
    ASSERT_EQ(mDevice->InitializePlayout(), 0);
    EXPECT_EQ(mBridge.recordingChannels, stereo ? 2 : 1);
    EXPECT_EQ(mBridge.playoutChannels, stereo ? 2 : 1);
    EXPECT_EQ(mBridge.recordingRate, 48000);
    ASSERT_EQ(mDevice->RecordingStart(), 0);
    ASSERT_TRUE(WaitFor([&] { return mBridge.delivered > 3; }));
    EXPECT_EQ(mBridge.storedFrames, 480);
    EXPECT_EQ(mDevice->RecordingStop(), 0);
    EXPECT_EQ(mDevice->PlayoutStop(), 0);
  }
}

// A stop made while the module thread is inside the host's callback returns only once that
// call is over, and no block follows.
TEST_F(WaveDevice, StopsWaitForTheHostCallAndNoBlockFollows) {
  mDevice->EnableStereoRecording(true);
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  ASSERT_EQ(mDevice->InitializePlayout(), 0);
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  ASSERT_EQ(mDevice->PlayoutStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return mBridge.delivered > 2 && mBridge.requested > 2; }));

  mBridge.hostCallMs = 150;
  ASSERT_TRUE(WaitFor([&] { return mBridge.inDelivery.load(); }));
  EXPECT_EQ(mDevice->RecordingStop(), 0);
  EXPECT_FALSE(mBridge.inDelivery);
  ASSERT_TRUE(WaitFor([&] { return mBridge.inRequest.load(); }));
  EXPECT_EQ(mDevice->PlayoutStop(), 0);
  EXPECT_FALSE(mBridge.inRequest);
  const int delivered = mBridge.delivered;
  const int requested = mBridge.requested;
  Sleep(300);
  EXPECT_EQ(mBridge.delivered, delivered);
  EXPECT_EQ(mBridge.requested, requested);
  EXPECT_FALSE(mDevice->IsRecording());
  EXPECT_FALSE(mDevice->IsPlaying());
}

TEST_F(WaveDevice, AvailabilityChecksLeaveTheMixerAsTheyFoundIt) {
  ASSERT_EQ(mDevice->InitSpeaker(), 0);
  ASSERT_EQ(mDevice->InitMicrophone(), 0);
  for (bool running : {false, true}) {
    if (running) {
      ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
      ASSERT_EQ(mDevice->InitializeRecording(), 0);
      ASSERT_EQ(mDevice->RecordingStart(), 0);
    }
    bool available = false;
    EXPECT_EQ(mDevice->SpeakerVolumeSupported(available), 0);
    EXPECT_TRUE(available);
    EXPECT_EQ(mDevice->MicrophoneVolumeSupported(available), 0);
    EXPECT_TRUE(available) << "running " << running;
    EXPECT_TRUE(mDevice->SpeakerIsInitialized());
    EXPECT_TRUE(mDevice->MicrophoneIsInitialized());

    uint32_t max = 0;
    ASSERT_EQ(mDevice->MaxMicrophoneVolume(max), 0);
    ASSERT_GT(max, 0u);
    for (uint32_t volume : {max / 3, max}) {
      ASSERT_EQ(mDevice->SetMicrophoneVolume(volume), 0);
      uint32_t read = 0;
      ASSERT_EQ(mDevice->GetMicrophoneVolume(read), 0);
      EXPECT_NEAR(static_cast<double>(read), volume, max / 100.0 + 1);
    }
    ASSERT_EQ(mDevice->GetMaxSpeakerVolume(max), 0);
    ASSERT_EQ(mDevice->SetSpeakerVolume(max / 2), 0);
    uint32_t read = 0;
    ASSERT_EQ(mDevice->GetSpeakerVolume(read), 0);
    EXPECT_NEAR(static_cast<double>(read), max / 2, max / 100.0 + 1);
  }
}

TEST_F(WaveDevice, GainControlAppliesTheLevelsTheHostRequests) {
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  uint32_t max = 0;
  ASSERT_EQ(mDevice->MaxMicrophoneVolume(max), 0);
  ASSERT_EQ(mDevice->SetMicrophoneVolume(max / 4), 0);
  mDevice->SetAutoGainControl(true);
  EXPECT_TRUE(mDevice->AutoGainControlEnabled());
  ASSERT_EQ(mDevice->RecordingStart(), 0);

  // The getter reports the mixer's level to the bridge about once a second.
  EXPECT_TRUE(WaitFor([&] { return mBridge.micLevel > 0; }));
  const uint32_t wanted = max / 2;
  mBridge.levelToRequest = wanted;
  EXPECT_TRUE(WaitFor([&] {
    uint32_t level = 0;
    return mDevice->GetMicrophoneVolume(level) == 0 && level + max / 100 + 1 >= wanted &&
           level <= wanted + max / 100 + 1;
  }));
}

}  // namespace
