// The bridge through which a device implementation hands captured blocks up and asks for
// playout blocks, without knowing the core. Capture and playout halves share no state: the
// capture thread and volume reader use the first, the render thread the second.
#pragma once

#include <cstdint>

namespace kro {

class AudioDeviceBuffer {
 public:
  virtual int SetRecordingRate(int samplesPerSec) = 0;
  virtual int SetPlayoutRate(int samplesPerSec) = 0;
  virtual int SetRecordingChannelCount(uint8_t channels) = 0;
  virtual int SetPlayoutChannelCount(uint8_t channels) = 0;
  virtual int SetMicLevel(uint32_t level) = 0;
  // -1 for a block larger than the capture area; nothing is then kept.
  virtual int StoreRecordedBlock(const int16_t* data, uint32_t frames) = 0;
  virtual int SetDelayInfo(int playoutDelayMs, int recordingDelayMs, int clockDrift) = 0;
  virtual int DeliverRecordedBlock() = 0;
  // The level an input callback asked for at the last delivery; 0 when none asked for a change.
  virtual uint32_t GetRequestedMicLevel() = 0;
  // Answers the frames requested, or 0 for a block larger than the playout area.
  virtual uint32_t RequestPlayoutBlock(uint32_t frames) = 0;
  virtual int FetchPlayoutBlock(int16_t* destination) = 0;

 protected:
  ~AudioDeviceBuffer() = default;
};

}  // namespace kro
