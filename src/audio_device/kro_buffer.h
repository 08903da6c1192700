// The one audio buffer bridge of the process: device blocks become Kro_OnAudioInput and
// Kro_OnAudioOutput calls for the ids of the started input and output, which it also holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_device/audio_device_buffer.h"
#include "audio_device/input_fan_out.h"
#include "base/lock.h"

namespace kro {

// Final and never deleted through the interface, whose destructor is protected.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class KroBuffer final : public AudioDeviceBuffer {
 public:
  int SetRecordingRate(int samplesPerSec) override;
  int SetPlayoutRate(int samplesPerSec) override;
  int SetRecordingChannelCount(uint8_t channels) override;
  int SetPlayoutChannelCount(uint8_t channels) override;
  int SetMicLevel(uint32_t level) override;
  int StoreRecordedBlock(AudioBlock& area, const int16_t* data, uint32_t frames) override;
  int SetDelayInfo(int playoutDelayMs, int recordingDelayMs, int clockDrift) override;
  int DeliverRecordedBlock(AudioBlock& area, const StreamTicket& stream) override;
  uint32_t GetRequestedMicLevel() override;
  uint32_t RequestPlayoutBlock(AudioBlock& area, uint32_t frames,
                               const StreamTicket& stream) override;
  int FetchPlayoutBlock(const AudioBlock& area, int16_t* destination) override;

  // Ends the device input's stream id: its end-of-stream block follows a delivery in progress.
  void EndInput(const char* id) { mInputFanOut.EndStream(id); }
  // The two halves of EndInput (see InputFanOut::CloseForEnd), for the layer's stop, which
  // closes the input under the id lock before a start on another thread may record a new id.
  bool CloseInput(const char* id) { return mInputFanOut.CloseForEnd(id); }
  void SendInputEnd(const char* id) { mInputFanOut.SendEndNow(id); }
  // The loopback's fan-out lives as long as the process, since an end that a walk holds may
  // reach it after the audio side has been terminated.
  InputFanOut& LoopbackFanOut() { return mLoopbackFanOut; }

  // Guards the two started ids below, and what the layer records with them.
  CriticalSection& IdLock() const { return *mIdLock; }
  // Written by the layer under IdLock, before the direction's stream starts and after it has
  // stopped (or from a callback of that stream); the device threads hand the callbacks a copy
  // taken under it. Empty when nothing is started.
  char CurrentOutputId[kAudioIdCapacity] = {};
  char CurrentInputId[kAudioIdCapacity] = {};

 private:
  // A copy of a started id, taken under the id lock.
  void CopyStartedId(char* out, const char* started) const;

  std::unique_ptr<CriticalSection> mIdLock = CreateCriticalSection();
  InputFanOut mInputFanOut;
  InputFanOut mLoopbackFanOut;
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
