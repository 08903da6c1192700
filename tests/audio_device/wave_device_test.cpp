// The waveform device driven directly against the machine's waveform devices and mixer, with a
// bridge of the test's own in place of the core.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio_device/wave/audio_device_wave.h"
#include "audio_device/process_counts.h"
#include "support/import_hook.h"
#include "support/trace_lines.h"
#include "support/wait.h"
#include "support/watchdog.h"

namespace {

using kro::AudioDeviceWindowsWave;
using kro::test::ScopedImport;
using kro::test::ThreadCount;
using kro::test::TraceLines;
using kro::test::WaitFor;

class TestBridge final : public kro::AudioDeviceBuffer {
 public:
  std::atomic<int> recordingRate{0}, recordingChannels{0}, playoutRate{0}, playoutChannels{0};
  std::atomic<int> delivered{0}, requested{0}, storedFrames{0};
  std::atomic<uint32_t> micLevel{0}, levelToRequest{0};
  // When set, each host call lasts this long, and the flags show which one is running.
  std::atomic<int> hostCallMs{0};
  std::atomic<bool> inDelivery{false}, inRequest{false};
  // When set, the next delivery or level report throws, as a host callback running out of
  // memory would.
  std::atomic<bool> throwOnDelivery{false}, throwOnMicLevel{false};

  int SetRecordingRate(int rate) override { return recordingRate = rate, 0; }
  int SetPlayoutRate(int rate) override { return playoutRate = rate, 0; }
  int SetRecordingChannelCount(uint8_t channels) override {
    return recordingChannels = channels, 0;
  }
  int SetPlayoutChannelCount(uint8_t channels) override { return playoutChannels = channels, 0; }
  int SetMicLevel(uint32_t level) override {
    if (throwOnMicLevel.exchange(false)) throw std::bad_alloc();
    return micLevel = level, 0;
  }
  // Where each stored block lay: the slot of the ring header it came from.
  std::vector<const int16_t*> Stored() const {
    std::lock_guard<std::mutex> lock(mStoredMutex);
    return mStored;
  }
  // Called on the module thread with the number of each delivery, before it is counted.
  std::function<void(int)> onDelivery;

  int StoreRecordedBlock(kro::AudioBlock&, const int16_t* pcm, uint32_t frames) override {
    storedFrames = static_cast<int>(frames);
    std::lock_guard<std::mutex> lock(mStoredMutex);
    mStored.push_back(pcm);
    return 0;
  }
  int SetDelayInfo(int, int, int) override { return 0; }
  int DeliverRecordedBlock(kro::AudioBlock&, const kro::StreamTicket&) override {
    if (throwOnDelivery.exchange(false)) throw std::bad_alloc();
    if (onDelivery) onDelivery(delivered + 1);
    HostCall(inDelivery);
    ++delivered;
    return 0;
  }
  uint32_t GetRequestedMicLevel() override { return levelToRequest; }
  // Called on the module thread with the number of each playout request, before it is counted.
  std::function<void(int)> onRequest;

  uint32_t RequestPlayoutBlock(kro::AudioBlock&, uint32_t frames,
                               const kro::StreamTicket&) override {
    if (onRequest) onRequest(requested + 1);
    HostCall(inRequest);
    ++requested;
    return frames;
  }
  // Each block carries the number of its request in every sample.
  int FetchPlayoutBlock(const kro::AudioBlock&, int16_t* destination) override {
    std::fill_n(destination, 480 * playoutChannels, static_cast<int16_t>(requested));
    return 480;
  }

 private:
  mutable std::mutex mStoredMutex;
  std::vector<const int16_t*> mStored;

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
  void OpenBoth() {
    ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(mDevice->InitializeRecording(), 0);
    ASSERT_EQ(mDevice->InitializePlayout(), 0);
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

// An input stopped and started again from its own callback: the engine drops what it was doing
// for the old ring, so the new one is read from its first header on and loses no block.
TEST_F(WaveDevice, ARestartFromTheInputsOwnCallbackReadsTheNewRingFromItsFirstHeader) {
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  std::atomic<int> restarted{1};
  mBridge.onDelivery = [&](int delivery) {
    if (delivery != 10) return;
    restarted = mDevice->RecordingStop() == 0 && mDevice->InitializeRecording() == 0
                    ? mDevice->RecordingStart()
                    : -1;
  };
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return mBridge.delivered > 12; }));
  EXPECT_EQ(restarted, 0);
  const std::vector<const int16_t*> stored = mBridge.Stored();
  ASSERT_GT(stored.size(), 11u);
  EXPECT_EQ(stored[10], stored[0]) << "the new ring's first block comes from its first header";
  EXPECT_EQ(stored[11], stored[1]);
  EXPECT_EQ(mDevice->RecordingStop(), 0);
  mBridge.onDelivery = nullptr;
}

TEST_F(WaveDevice, AvailabilityChecksLeaveTheMixerAsTheyFoundIt) {
  // Closed: the check opens the direction's mixer for itself and closes it again.
  bool available = false;
  EXPECT_EQ(mDevice->SpeakerVolumeSupported(available), 0);
  EXPECT_TRUE(available);
  EXPECT_EQ(mDevice->MicrophoneVolumeSupported(available), 0);
  EXPECT_TRUE(available);
  EXPECT_FALSE(mDevice->SpeakerIsInitialized());
  EXPECT_FALSE(mDevice->MicrophoneIsInitialized());
  uint32_t volume = 0;
  EXPECT_EQ(mDevice->GetSpeakerVolume(volume), -1) << "the mixer is closed again";

  // Open: the check answers from the open line and leaves it open.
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

// Platform calls that fail on demand. The library's code is linked into this program, so its
// calls go through this program's imports; each replacement calls the real function through a
// pointer resolved before the import is replaced, never through the import itself.
void* Winmm(const char* function) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"winmm.dll"), function));
}

struct Injection {
  void* real = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> first{INT_MAX}, last{INT_MAX};

  // Fails the calls numbered from to to (from 1), counting from now.
  void FailCalls(int from, int to) {
    first = INT_MAX;
    calls = 0;
    last = to;
    first = from;
  }
  bool Fails() {
    const int n = ++calls;
    return n >= first && n <= last;
  }
  template <typename Function>
  Function Real() const {
    return reinterpret_cast<Function>(real);
  }
};

Injection gPrepare, gAdd, gStart, gWrite;
AudioDeviceWindowsWave* gDevice = nullptr;
// Whether the playout error was raised when the numbered write was made.
std::atomic<bool> gErrorAtWrite[16];
// Writes handed a header that the device still had queued.
std::atomic<int> gQueuedWrites{0};
// When set, the output's position claims that everything written has been played.
std::atomic<bool> gPositionAtWritten{false};
std::atomic<uint32_t> gWrittenFrames{0};

MMRESULT WINAPI InjectedPrepare(HWAVEIN device, WAVEHDR* header, UINT size) {
  if (gPrepare.Fails()) return MMSYSERR_NOMEM;
  return gPrepare.Real<decltype(&waveInPrepareHeader)>()(device, header, size);
}

MMRESULT WINAPI InjectedAdd(HWAVEIN device, WAVEHDR* header, UINT size) {
  if (gAdd.Fails()) return MMSYSERR_NOMEM;
  return gAdd.Real<decltype(&waveInAddBuffer)>()(device, header, size);
}

MMRESULT WINAPI InjectedStart(HWAVEIN device) {
  if (gStart.Fails()) return MMSYSERR_ERROR;
  return gStart.Real<decltype(&waveInStart)>()(device);
}

// The first sample of every block written, in order.
std::mutex gWrittenMutex;
std::vector<int16_t> gWrittenBlocks;

MMRESULT WINAPI InjectedWrite(HWAVEOUT device, WAVEHDR* header, UINT size) {
  if (header->dwFlags & WHDR_INQUEUE) ++gQueuedWrites;
  {
    std::lock_guard<std::mutex> lock(gWrittenMutex);
    gWrittenBlocks.push_back(*reinterpret_cast<const int16_t*>(header->lpData));
  }
  const int call = gWrite.calls + 1;
  if (call < 16 && gDevice) gErrorAtWrite[call] = gDevice->HasPlayoutError();
  if (gWrite.Fails()) return MMSYSERR_NOMEM;
  const MMRESULT result = gWrite.Real<decltype(&waveOutWrite)>()(device, header, size);
  if (result == MMSYSERR_NOERROR) gWrittenFrames += 480;
  return result;
}

void* gRealPosition = nullptr;
MMRESULT WINAPI InjectedPosition(HWAVEOUT device, MMTIME* time, UINT size) {
  const MMRESULT result =
      reinterpret_cast<decltype(&waveOutGetPosition)>(gRealPosition)(device, time, size);
  if (!gPositionAtWritten) return result;
  time->wType = TIME_SAMPLES;
  time->u.sample = gWrittenFrames;
  return MMSYSERR_NOERROR;
}

// A clock that moves on by a millisecond at every reading, so that no two readings agree.
void* gRealTime = nullptr;
std::atomic<DWORD> gSkew{0};
DWORD WINAPI SkewedTime() {
  return reinterpret_cast<decltype(&timeGetTime)>(gRealTime)() + ++gSkew;
}

class InjectedWave : public WaveDevice {
 protected:
  void SetUp() override {
    gPrepare.real = Winmm("waveInPrepareHeader");
    gAdd.real = Winmm("waveInAddBuffer");
    gStart.real = Winmm("waveInStart");
    gWrite.real = Winmm("waveOutWrite");
    gRealPosition = Winmm("waveOutGetPosition");
    for (Injection* injection : {&gPrepare, &gAdd, &gStart, &gWrite}) {
      injection->FailCalls(INT_MAX, INT_MAX);
    }
    gPositionAtWritten = false;
    gQueuedWrites = 0;
    {
      std::lock_guard<std::mutex> lock(gWrittenMutex);
      gWrittenBlocks.clear();
    }
    WaveDevice::SetUp();
    gDevice = mDevice.get();
  }
  void TearDown() override {
    WaveDevice::TearDown();
    gDevice = nullptr;
  }

  const HMODULE mSelf = GetModuleHandleW(nullptr);
  ScopedImport mPrepare{mSelf, "winmm.dll", "waveInPrepareHeader",
                        reinterpret_cast<void*>(&InjectedPrepare)};
  ScopedImport mAdd{mSelf, "winmm.dll", "waveInAddBuffer", reinterpret_cast<void*>(&InjectedAdd)};
  ScopedImport mStart{mSelf, "winmm.dll", "waveInStart", reinterpret_cast<void*>(&InjectedStart)};
  ScopedImport mWrite{mSelf, "winmm.dll", "waveOutWrite", reinterpret_cast<void*>(&InjectedWrite)};
  ScopedImport mPosition{mSelf, "winmm.dll", "waveOutGetPosition",
                         reinterpret_cast<void*>(&InjectedPosition)};
};

// The ring is queued whole or the start fails: a header left out would stall the recording at
// its turn, a few blocks after a start that claimed success.
TEST_F(InjectedWave, ARecordingStartFailsWhenTheRingOrTheDeviceRefuses) {
  ASSERT_NE(mPrepare.Original(), nullptr);
  struct Case {
    const char* what;
    Injection* injection;
    int call;
  };
  for (const Case c :
       {Case{"prepare", &gPrepare, 8}, Case{"add", &gAdd, 8}, Case{"start", &gStart, 1}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
    ASSERT_EQ(mDevice->InitializeRecording(), 0);
    c.injection->FailCalls(c.call, c.call);
    EXPECT_EQ(mDevice->RecordingStart(), -1);
    c.injection->FailCalls(INT_MAX, INT_MAX);
    EXPECT_FALSE(mDevice->IsRecording());
    EXPECT_EQ(mDevice->RecordingStop(), 0);
  }
  // The device is whole again afterwards.
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  EXPECT_TRUE(WaitFor([&] { return mBridge.delivered > 10; }));
}

// Headers the device refuses to take back are retried with a longer put-back delay; the ring
// keeps turning, so recording runs well past one round of its 200 headers (2 s) without a stall.
TEST_F(InjectedWave, RecordingRunsFiveSecondsThroughRefusedPutBacks) {
  TraceLines trace;
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  // Arming prepares and adds the 200 headers; the put-backs come after.
  gAdd.FailCalls(210, 212);
  gPrepare.FailCalls(230, 230);
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  EXPECT_TRUE(WaitFor([&] { return mBridge.delivered >= 520; }, std::chrono::seconds(30)))
      << mBridge.delivered << " blocks";
  EXPECT_EQ(trace.Count("waveInAddBuffer("), 3);
  EXPECT_EQ(trace.Count("_recPutBackDelay increased to 7"), 1);
  EXPECT_EQ(trace.Count("_recPutBackDelay increased to 8"), 1) << "a failed prepare is retried";
  EXPECT_FALSE(mDevice->HasRecordingError());
}

TEST_F(InjectedWave, PutBacksRefusedForGoodRaiseTheRecordingErrorOnceTheDelayIsAtItsCap) {
  TraceLines trace;
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  gAdd.FailCalls(201, INT_MAX);
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  EXPECT_TRUE(WaitFor([&] { return mDevice->HasRecordingError(); }));
  EXPECT_EQ(trace.Count("_recPutBackDelay increased to 50"), 1);
  EXPECT_EQ(trace.Count("_recPutBackDelay increased to 51"), 0);
  EXPECT_GE(trace.Count("kRecordingError message posted: _recPutBackDelay=50"), 1);
}

TEST_F(InjectedWave, TheEleventhFailedWriteInARowRaisesThePlayoutError) {
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializePlayout(), 0);
  gWrite.FailCalls(1, INT_MAX);
  ASSERT_EQ(mDevice->PlayoutStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return gWrite.calls >= 12; }));
  EXPECT_FALSE(gErrorAtWrite[11]) << "ten failures are not yet an error";
  EXPECT_TRUE(gErrorAtWrite[12]);
  EXPECT_TRUE(mDevice->HasPlayoutError());
}

// An output stopped and started again from its own producer: the block that producer call
// returns belongs to the stopped stream and is never written into the new one.
TEST_F(InjectedWave, ARestartFromTheOutputsOwnProducerWritesNothingOfTheOldStream) {
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializePlayout(), 0);
  std::atomic<int> restarted{1};
  mBridge.onRequest = [&](int request) {
    if (request != 10) return;
    restarted = mDevice->PlayoutStop() == 0 && mDevice->InitializePlayout() == 0
                    ? mDevice->PlayoutStart()
                    : -1;
  };
  ASSERT_EQ(mDevice->PlayoutStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return mBridge.requested > 12; }));
  EXPECT_EQ(restarted, 0);
  EXPECT_EQ(mDevice->PlayoutStop(), 0);
  mBridge.onRequest = nullptr;
  std::vector<int16_t> written;
  {
    std::lock_guard<std::mutex> lock(gWrittenMutex);
    written = gWrittenBlocks;
  }
  // Three blocks of silence lead each stream.
  const std::vector<int16_t> expected = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12};
  ASSERT_GE(written.size(), expected.size());
  written.resize(expected.size());
  EXPECT_EQ(written, expected);
}

// A position that claims everything written was played makes the engine write faster than the
// device plays, until the ring is full: the header next in turn is still queued then, and it
// is refused before its samples are overwritten.
TEST_F(InjectedWave, AHeaderStillQueuedIsNeverWrittenAgain) {
  TraceLines trace;
  gWrittenFrames = 0;
  gPositionAtWritten = true;
  ASSERT_EQ(mDevice->SelectPlayoutDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializePlayout(), 0);
  ASSERT_EQ(mDevice->PlayoutStart(), 0);
  const char* refused = "failed (err=33)";
  EXPECT_TRUE(WaitFor([&] { return gQueuedWrites > 0 || trace.Count(refused) > 0; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(gQueuedWrites, 0);
  EXPECT_GT(trace.Count(refused), 0);
  gPositionAtWritten = false;
}

// The arming step and its differences share one clock reading: with a later reading for the
// arming, the step's difference wraps to about 4e9 ms and the watchdog takes it for 8 s without
// audio. This clock gives every reading a new millisecond, so the fault shows at every start.
TEST_F(WaveDevice, ArmingUsesTheClockReadingOfItsStep) {
  gRealTime = Winmm("timeGetTime");
  ASSERT_NE(gRealTime, nullptr);
  const ScopedImport clock(GetModuleHandleW(nullptr), "winmm.dll", "timeGetTime",
                           reinterpret_cast<void*>(&SkewedTime));
  OpenBoth();
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  ASSERT_EQ(mDevice->PlayoutStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return mBridge.delivered > 10 && mBridge.requested > 10; }));
  EXPECT_FALSE(mDevice->HasRecordingError());
  EXPECT_EQ(mDevice->RecordingStop(), 0);
  EXPECT_EQ(mDevice->PlayoutStop(), 0);
}

// A callback that fails with an exception ends neither the module thread nor a volume thread's
// work badly: the process lives on, the device keeps recording, and stops and tear-down answer.
TEST_F(WaveDevice, AHostCallThatThrowsLeavesTheDeviceWorking) {
  ASSERT_EQ(mDevice->SelectRecordingDefaultDevice(kro::kDefaultDevice), 0);
  ASSERT_EQ(mDevice->InitializeRecording(), 0);
  mDevice->SetAutoGainControl(true);
  ASSERT_EQ(mDevice->RecordingStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return mBridge.delivered > 3; }));
  mBridge.throwOnDelivery = true;
  mBridge.throwOnMicLevel = true;
  ASSERT_TRUE(WaitFor([&] { return !mBridge.throwOnDelivery && !mBridge.throwOnMicLevel; }));
  const int delivered = mBridge.delivered;
  EXPECT_TRUE(WaitFor([&] { return mBridge.delivered > delivered + 20; }));
  EXPECT_EQ(mDevice->RecordingStop(), 0);
  EXPECT_EQ(mDevice->Terminate(), 0);
}

// Start A waits while the module thread is held in the other direction's host call; a stop
// overtakes it and start C opens and asks again. A answers -1 for its own request, not for C's,
// and C's stream runs: before, A answered 0 for C's arming and C, left waiting, timed out and
// closed the stream that A's answer had reported.
TEST_F(WaveDevice, AStartOvertakenByAStopAnswersForItselfAndLeavesTheNextStartRunning) {
  struct Case {
    const char* name;
    bool playout;
  };
  for (const Case& c : {Case{"recording", false}, Case{"playout", true}}) {
    SCOPED_TRACE(c.name);
    kro::test::Watchdog watchdog(std::chrono::seconds(60));
    TraceLines trace;
    AudioDeviceWindowsWave& device = *mDevice;
    auto start = [&] { return c.playout ? device.PlayoutStart() : device.RecordingStart(); };
    auto stop = [&] { return c.playout ? device.PlayoutStop() : device.RecordingStop(); };
    auto open = [&] {
      return c.playout ? device.InitializePlayout() : device.InitializeRecording();
    };
    auto runs = [&] { return c.playout ? device.IsPlaying() : device.IsRecording(); };
    const std::atomic<int>& blocks = c.playout ? mBridge.requested : mBridge.delivered;
    const std::string waits = c.playout ? "playout start waits" : "recording start waits";

    std::atomic<bool> hold{true}, held{false};
    std::function<void(int)>& otherCall = c.playout ? mBridge.onDelivery : mBridge.onRequest;
    otherCall = [&](int) {
      while (hold) {
        held = true;
        Sleep(1);
      }
    };
    OpenBoth();
    ASSERT_EQ(c.playout ? device.RecordingStart() : device.PlayoutStart(), 0);
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));

    std::atomic<int> first{1}, second{1};
    std::jthread a([&] { first = start(); });
    ASSERT_TRUE(WaitFor([&] { return trace.Count(waits) == 1; }));
    EXPECT_EQ(stop(), 0);
    ASSERT_EQ(open(), 0);
    std::jthread b([&] { second = start(); });
    ASSERT_TRUE(WaitFor([&] { return trace.Count(waits) == 2; }));
    hold = false;
    a.join();
    b.join();
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, 0);
    const int counted = blocks;
    EXPECT_TRUE(WaitFor([&] { return blocks > counted + 20; }));
    EXPECT_TRUE(runs());
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(c.playout ? device.RecordingStop() : device.PlayoutStop(), 0);
    otherCall = nullptr;
  }
}

}  // namespace
