#include "audio_device/win_audio_device.h"

#include <objbase.h>

#include <cstring>

#include "audio_device/entry_ids.h"
#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "base/unique_handle.h"
#include "core/device_table.h"
#include "kro/kro.h"

namespace kro {
namespace {

struct TimeCriticalCall {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI TimeCriticalThread(void* param) {
  const auto* call = static_cast<const TimeCriticalCall*>(param);
  // The devices are made and ended here; they use COM from this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A set-up that fails part way leaves the layer without a device (every operation then
  // fails); a tear-down that fails leaves the device to the layer's own destruction.
  NoThrow(0, [&] {
    call->fn(call->arg);
    return 0;
  });
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void CopyText(char* out, const char* text) {
  if (out) CopyAudioId(out, text);
}

// Fills the two names of a fixed entry, each only when its buffer is given.
int FixedEntry(char* id, char* name, const char* entryId, const char* entryName) {
  CopyText(id, entryId);
  CopyText(name, entryName);
  return 0;
}

bool IdFits(const char* id) {
  return id && strnlen(id, kAudioIdCapacity) < kAudioIdCapacity;
}

}  // namespace

WinAudioDevice::WinAudioDevice(AudioDeviceChoice (*choose)(), KroBuffer& buffer)
    : mChoose(choose), mBuffer(buffer) {
  RunTimeCritical(SetUp, this);
}

WinAudioDevice::~WinAudioDevice() {
  InputStopAll();
  OutputStopAll();
  if (mDevice) RunTimeCritical(TearDown, this);
  mLoopback.reset();
}

void WinAudioDevice::RunTimeCritical(void (*fn)(void*), void* arg) {
  TimeCriticalCall call{fn, arg};
  UniqueKernelHandle thread(
      CreateLibraryThread(nullptr, 0, TimeCriticalThread, &call, CREATE_SUSPENDED, nullptr));
  if (!thread) {
    // Without a thread of its own the work still has to happen; it runs here.
    TimeCriticalThread(&call);
    return;
  }
  SetThreadPriority(thread.Get(), THREAD_PRIORITY_TIME_CRITICAL);
  ResumeThread(thread.Get());
  WaitForSingleObject(thread.Get(), INFINITE);
}

void WinAudioDevice::SetUp(void* self) {
  auto* layer = static_cast<WinAudioDevice*>(self);
  AudioDeviceChoice choice = layer->mChoose();
  layer->mDevice = std::move(choice.device);
  layer->mLoopback = std::move(choice.loopback);
  AudioDeviceGeneric* device = layer->mDevice.get();
  if (!device) return;
  if (device->Init() != 0) LogError("audio Device Init failed");
  device->InitSpeaker();
  device->InitMicrophone();
  device->EnableStereoPlayout(true);
  device->EnableStereoRecording(true);
  device->SetAudioBuffer(&layer->mBuffer);
  if (layer->mLoopback) layer->mLoopback->Init(layer);
}

void WinAudioDevice::TearDown(void* self) {
  auto* layer = static_cast<WinAudioDevice*>(self);
  layer->mDevice->Terminate();
  layer->mDevice.reset();
}

int WinAudioDevice::OutputGetCount() {
  if (!mDevice) return 0;
  const int count = mDevice->GetPlayoutDeviceCount();
  return count > 0 ? count + 1 : count;
}

int WinAudioDevice::OutputGetName(int index, char* id, char* name) {
  if (index == 0) return FixedEntry(id, name, kDefaultEntryId, "Default Speaker");
  uint16_t device = 0;
  if (!mDevice || !DeviceIndexOfEntry(index, 1, &device)) return -1;
  return mDevice->GetPlayoutDeviceName(device, name, id);
}

int WinAudioDevice::FindDevice(Direction direction, const char* id) {
  const bool output = direction == Direction::kOutput;
  const int count = output ? mDevice->GetPlayoutDeviceCount() : mDevice->GetRecordingDeviceCount();
  for (int i = 0; i < count; ++i) {
    char name[kDeviceTextCapacity] = {};
    char deviceId[kDeviceTextCapacity] = {};
    const auto index = static_cast<uint16_t>(i);
    const int found = output ? mDevice->GetPlayoutDeviceName(index, name, deviceId)
                             : mDevice->GetRecordingDeviceName(index, name, deviceId);
    if (found == 0 && std::strcmp(deviceId, id) == 0) return i;
  }
  return -1;
}

// Both directions: the control must exist and report its range before the percent is applied.
int WinAudioDevice::SetVolume(Direction direction, int percent) {
  const bool output = direction == Direction::kOutput;
  bool available = false;
  uint32_t min = 0;
  uint32_t max = 0;
  uint32_t volume = 0;
  if (!mDevice || percent < 0 || percent > 100) return -1;
  const int supported = output ? mDevice->SpeakerVolumeSupported(available)
                               : mDevice->MicrophoneVolumeSupported(available);
  if (supported != 0 || !available) return -1;
  const int range =
      output ? (mDevice->GetMinSpeakerVolume(min) | mDevice->GetMaxSpeakerVolume(max))
             : (mDevice->GetMinMicrophoneVolume(min) | mDevice->MaxMicrophoneVolume(max));
  if (range != 0 || !VolumeFromPercent(percent, max, &volume)) return -1;
  return output ? mDevice->SetSpeakerVolume(volume) : mDevice->SetMicrophoneVolume(volume);
}

int WinAudioDevice::OutputSetVolume(int percent) {
  return SetVolume(Direction::kOutput, percent);
}
int WinAudioDevice::InputSetVolume(int percent) {
  return SetVolume(Direction::kInput, percent);
}

int WinAudioDevice::OutputStart(const char* id, int, int) {
  if (!mDevice || !IdFits(id)) return -1;
  if (!SetUp(Direction::kOutput, id, false)) return -1;
  return mDevice->PlayoutStart();
}

// Both directions, under the set-up lock from the first check until the id is recorded.
bool WinAudioDevice::SetUp(Direction direction, const char* id, bool autoGain) {
  const bool output = direction == Direction::kOutput;
  const char* const already = output ? "already audio output" : "already audio Input";
  CritSectionGuard setUp(*mSetUpLock);
  if (HasStarted(direction)) {
    LogError(already);
    return false;
  }
  if (IsEntryId(id, kDefaultEntryId)) {
    output ? mDevice->SelectPlayoutDefaultDevice(kDefaultDevice)
           : mDevice->SelectRecordingDefaultDevice(kDefaultDevice);
  } else {
    const int index = FindDevice(direction, id);
    if (index < 0) {
      LogError(output ? "invalid outputId" : "invalid inputid");
      return false;
    }
    const auto device = static_cast<uint16_t>(index);
    output ? mDevice->SelectPlayoutDevice(device) : mDevice->SelectRecordingDevice(device);
  }
  if ((output ? mDevice->InitializePlayout() : mDevice->InitializeRecording()) != 0) {
    LogError(output ? "failed to initialize playout" : "failed to initialize recording");
    return false;
  }
  if (!output) mDevice->SetAutoGainControl(autoGain);
  if (!RecordStart(direction, id)) {
    LogError(already);
    return false;
  }
  return true;
}

char* WinAudioDevice::StartedId(Direction direction) {
  return direction == Direction::kOutput ? mBuffer.CurrentOutputId : mBuffer.CurrentInputId;
}

uint32_t& WinAudioDevice::Starts(Direction direction) {
  return direction == Direction::kOutput ? mOutputStarts : mInputStarts;
}

bool WinAudioDevice::HasStarted(Direction direction) {
  CritSectionGuard guard(mBuffer.IdLock());
  return StartedId(direction)[0] != '\0';
}

bool WinAudioDevice::RecordStart(Direction direction, const char* id) {
  CritSectionGuard guard(mBuffer.IdLock());
  char* started = StartedId(direction);
  if (started[0]) return false;
  CopyText(started, id);
  ++Starts(direction);
  return true;
}

int WinAudioDevice::StopStarted(Direction direction, const char* id) {
  const bool output = direction == Direction::kOutput;
  uint32_t starts = 0;
  {
    CritSectionGuard guard(mBuffer.IdLock());
    const char* started = StartedId(direction);
    if (!id || !started[0]) return 0;
    if (!SameStartedId(started, id)) {
      LogError("start/stop audio inconsistent");
      return -1;
    }
    starts = Starts(direction);
  }
  int result = 0;
  bool setUp = false;  // a stream of the direction is still set up after the stop
  if (mDevice) {
    result = output ? mDevice->PlayoutStop() : mDevice->RecordingStop();
    setUp = output ? mDevice->IsPlayoutInitialized() : mDevice->IsRecordingInitialized();
  }
  // The id as it was started is what the frame entry points saw.
  char stopped[kAudioIdCapacity];
  bool sendEnd = false;
  {
    CritSectionGuard guard(mBuffer.IdLock());
    if (Starts(direction) != starts && setUp) return result;
    char* started = StartedId(direction);
    // Another stop made at the same time has ended the stream, and sends its end.
    if (!started[0]) return result;
    CopyText(stopped, started);
    started[0] = '\0';
    // Under the lock with which a playout request settles its stream's start (see KroBuffer).
    if (output) MarkDeviceStopped(DeviceKind::kAudioOutput, stopped);
    // An input is closed before the id is free for another start, whose blocks would otherwise
    // go up before this end.
    sendEnd = !output && mBuffer.CloseInput(stopped);
  }
  if (sendEnd) mBuffer.SendInputEnd(stopped);
  return result;
}

int WinAudioDevice::OutputStop(const char* id) {
  return StopStarted(Direction::kOutput, id);
}

// A callback may start the direction again under another id between the copy and the stop,
// which then answers -1 for the id it was given: each round stops what is recorded by then. One
// still recorded after the last round answers -1.
int WinAudioDevice::StopAllOf(Direction direction) {
  constexpr int kRounds = 3;
  int result = 0;
  for (int round = 0; round <= kRounds; ++round) {
    char started[kAudioIdCapacity];
    {
      CritSectionGuard guard(mBuffer.IdLock());
      CopyText(started, StartedId(direction));
    }
    if (!started[0]) return result;
    if (round == kRounds) return -1;
    result = StopStarted(direction, started);
  }
  return result;
}

int WinAudioDevice::OutputStopAll() {
  return StopAllOf(Direction::kOutput);
}

// "default" is listed when there is a microphone, or beside the loopback, so that "loopback"
// keeps its index 1 also without a microphone.
int WinAudioDevice::InputGetCount() {
  const int count = mDevice ? mDevice->GetRecordingDeviceCount() : 0;
  if (LoopbackReady()) return (count > 0 ? count : 0) + 2;
  return count > 0 ? count + 1 : count;
}

int WinAudioDevice::InputGetName(int index, char* id, char* name) {
  if (index == 0) return FixedEntry(id, name, kDefaultEntryId, "Default Microphone");
  const int fixedEntries = LoopbackReady() ? 2 : 1;
  if (index == 1 && fixedEntries == 2) {
    return FixedEntry(id, name, kLoopbackEntryId, "Default Loopback");
  }
  uint16_t device = 0;
  if (!mDevice || !DeviceIndexOfEntry(index, fixedEntries, &device)) return -1;
  return mDevice->GetRecordingDeviceName(device, name, id);
}

int WinAudioDevice::InputStart(const char* id, int, int, int, int autoGain) {
  if (!IdFits(id)) return -1;
  if (IsEntryId(id, kLoopbackEntryId)) return LoopbackReady() && mLoopback->Start() ? 0 : -1;
  if (!mDevice) return -1;
  if (!SetUp(Direction::kInput, id, autoGain != 0)) return -1;
  return mDevice->RecordingStart();
}

namespace {

// Closes the loopback's fan-out for the end of each capture that a stop gives up, under the
// capturer's lock, before another start may begin a capture whose blocks would go up first.
struct LoopbackEnd {
  InputFanOut* fanOut;
  bool sendNow = false;  // the end goes up from the stopping thread once the stop is over
};

void CloseLoopbackCapture(void* context) {
  auto* end = static_cast<LoopbackEnd*>(context);
  end->sendNow = end->fanOut->CloseForEnd(kLoopbackEntryId) || end->sendNow;
}

}  // namespace

int WinAudioDevice::StopLoopback() {
  if (!LoopbackReady() || !mLoopback->IsRunning()) return 0;
  LoopbackEnd end{&mBuffer.LoopbackFanOut()};
  mLoopback->Stop(&CloseLoopbackCapture, &end);
  if (end.sendNow) end.fanOut->SendEndNow(kLoopbackEntryId);
  return 0;
}

int WinAudioDevice::InputStop(const char* id) {
  if (!id) return 0;
  if (IsEntryId(id, kLoopbackEntryId)) return StopLoopback();
  return StopStarted(Direction::kInput, id);
}

int WinAudioDevice::InputStopAll() {
  StopLoopback();
  return StopAllOf(Direction::kInput);
}

void WinAudioDevice::OnCaptureStarted(int) {}
void WinAudioDevice::OnCaptureStopped(int) {}

void WinAudioDevice::OnCaptureFormat(const WAVEFORMATEX* format) {
  if (!format) return;
  LogInfo("loopback captures %d Hz, %d channels", static_cast<int>(format->nSamplesPerSec),
          format->nChannels);
}

void WinAudioDevice::OnCaptureData(const CaptureStream& stream, int16_t* pcm, int bytes) {
  mBuffer.LoopbackFanOut().Deliver(stream.ticket, kLoopbackEntryId, stream.rate, stream.channels,
                                   pcm, bytes, nullptr, 0, 0, 0);
}

}  // namespace kro
