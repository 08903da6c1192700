// The audio device layer: outputs and inputs named by ids ("default" first in each list, then
// "loopback" among the inputs when offered, then the devices), volumes in percent, one started
// output and one started device input at a time, over the one device implementation it owns.
// Its operations come from host threads and from callbacks at once: the started ids are written
// under the buffer bridge's id lock, never held across a device call; the implementation guards
// its own state.
#pragma once

#include <memory>

#include "audio_device/audio_device_generic.h"
#include "audio_device/kro_buffer.h"
#include "audio_device/loopback_input.h"
#include "base/lock.h"
#include "core/audio_device.h"

namespace kro {

// What the layer runs on: the device implementation, and the loopback capturer when the
// environment offers one (it may be null).
struct AudioDeviceChoice {
  std::unique_ptr<AudioDeviceGeneric> device;
  std::unique_ptr<LoopbackInput> loopback;
};

// Chooses by KRO_ENABLE_WINDOWS_CORE_AUDIO; runs on the layer's time-critical set-up thread.
AudioDeviceChoice ChooseAudioDevice();
// Whether the environment variable is exactly "true".
bool CoreAudioRequested();

class WinAudioDevice final : public AudioDevice, public IPlaybackCaptureEvent {
 public:
  // Makes the device with choose on a time-critical thread and sets it up there.
  explicit WinAudioDevice(AudioDeviceChoice (*choose)() = ChooseAudioDevice,
                          KroBuffer& buffer = TheKroBuffer());
  ~WinAudioDevice() override;

  int OutputGetCount() override;
  int OutputSetVolume(int percent) override;
  int OutputGetName(int index, char* id, char* name) override;
  int OutputStart(const char* id, int rate, int channels) override;
  int OutputStop(const char* id) override;
  int OutputStopAll() override;
  int InputGetCount() override;
  int InputSetVolume(int percent) override;
  int InputGetName(int index, char* id, char* name) override;
  int InputStart(const char* id, int rate, int channels, int echoCancel, int autoGain) override;
  int InputStop(const char* id) override;
  int InputStopAll() override;

  void OnCaptureStarted(int timerPeriodMs) override;
  void OnCaptureStopped(int status) override;
  void OnCaptureFormat(const WAVEFORMATEX* format) override;
  void OnCaptureData(const CaptureStream& stream, int16_t* pcm, int bytes) override;

  AudioDeviceGeneric* Device() const { return mDevice.get(); }

 private:
  // Runs fn on a new thread at time-critical priority and waits for it.
  static void RunTimeCritical(void (*fn)(void*), void* arg);
  static void SetUp(void* self);
  static void TearDown(void* self);
  bool LoopbackReady() const { return mLoopback && mLoopback->IsInitialized(); }
  int StopLoopback();
  enum class Direction : int { kOutput = 0, kInput = 1 };
  // The index of the device whose id is id, or -1.
  int FindDevice(Direction direction, const char* id);
  int SetVolume(Direction direction, int percent);
  // The started id of a direction, in the buffer bridge, and the number of starts recorded.
  char* StartedId(Direction direction);
  uint32_t& Starts(Direction direction);
  // Whether the direction has a started id recorded (checked before the device is set up).
  bool HasStarted(Direction direction);
  // Records id as the direction's started one; false when one is recorded already.
  bool RecordStart(Direction direction, const char* id);
  // Stops the direction whose started id is id, then forgets that id and ends its stream,
  // unless a start made meanwhile (from a callback of the stream stopped) has recorded its own
  // and its stream is still set up: that stream runs on under its id until its own stop.
  int StopStarted(Direction direction, const char* id);
  // A start up to its stream's start: the device selected and set up for id (an input with
  // autoGain), and id recorded.
  bool SetUp(Direction direction, const char* id, bool autoGain);
  // Stops whatever id the direction has recorded, also one recorded meanwhile.
  int StopAllOf(Direction direction);

  AudioDeviceChoice (*mChoose)();
  KroBuffer& mBuffer;
  std::unique_ptr<AudioDeviceGeneric> mDevice;  // null only while set-up or tear-down runs
  std::unique_ptr<LoopbackInput> mLoopback;
  uint32_t mOutputStarts = 0;  // guarded by the buffer bridge's id lock
  uint32_t mInputStarts = 0;   // guarded by the buffer bridge's id lock
  // Held by a start of either direction from its first check until its id is recorded, so that
  // two starts at once cannot set the device up with the other's selection. No thread is waited
  // for under it.
  std::unique_ptr<CriticalSection> mSetUpLock = CreateCriticalSection();
};

}  // namespace kro
