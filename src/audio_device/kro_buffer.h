// The one audio buffer bridge of the process: device blocks become Kro_OnAudioInput and
// Kro_OnAudioOutput calls for the ids of the started input and output, which it also holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio_device/audio_device_buffer.h"
#include "audio_device/input_fan_out.h"

namespace kro {

// The largest block a device produces: 10 ms of 96 kHz stereo 16-bit PCM.
inline constexpr int kBlockAreaBytes = 3840;

// The blocks live with the device thread that stores or requests them (each direction stores
// and delivers, or requests and fetches, on one thread): a stream restarted from a callback runs
// on a new thread while the old thread's callbacks still hold the block they were handed, or its
// producers still mix into it.
// Final and never deleted through the interface, whose destructor is protected.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class KroBuffer final : public AudioDeviceBuffer {
 public:
  int SetRecordingRate(int samplesPerSec) override;
  int SetPlayoutRate(int samplesPerSec) override;
  int SetRecordingChannelCount(uint8_t channels) override;
  int SetPlayoutChannelCount(uint8_t channels) override;
  int SetMicLevel(uint32_t level) override;
  int StoreRecordedBlock(const int16_t* data, uint32_t frames) override;
  int SetDelayInfo(int playoutDelayMs, int recordingDelayMs, int clockDrift) override;
  int DeliverRecordedBlock() override;
  uint32_t GetRequestedMicLevel() override;
  uint32_t RequestPlayoutBlock(uint32_t frames) override;
  int FetchPlayoutBlock(int16_t* destination) override;

  // Ends the device input's stream id: its end-of-stream block follows a delivery in progress.
  void EndInput(const char* id) { mInputFanOut.EndStream(id); }

  // Written by the layer under its id lock, before the direction's stream starts and after it
  // has stopped (or from a callback of that stream); read by the device threads, which hand the
  // callbacks a copy taken before the fan-out. Empty when nothing is started.
  char CurrentOutputId[kAudioIdCapacity] = {};
  char CurrentInputId[kAudioIdCapacity] = {};

 private:
  InputFanOut mInputFanOut;
  int mCaptureRate = 0;
  int mCaptureChannels = 0;
  int mPlayoutRate = 0;
  int mPlayoutChannels = 0;
  // Written by the device's volume reader while the capture thread delivers.
  std::atomic<uint32_t> mCurrentMicLevel{0};
  uint32_t mRequestedMicLevel = 0;
  int mPlayoutDelayMs = 0;
  int mRecordingDelayMs = 0;
  int mClockDrift = 0;
};

// The process-wide instance every device implementation is attached to.
KroBuffer& TheKroBuffer();

}  // namespace kro
