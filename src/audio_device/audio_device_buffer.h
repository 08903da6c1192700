// The bridge through which a device implementation hands captured blocks up and asks for
// playout blocks, without knowing the core. Capture and playout halves share no state: the
// capture thread and volume reader use the first, the render thread the second.
#pragma once

#include <cstdint>

#include "audio_device/stream_ticket.h"

namespace kro {

// The largest block a device produces: 10 ms of 96 kHz stereo 16-bit PCM.
inline constexpr int kBlockAreaBytes = 3840;

// A block area of one device thread, which stores and delivers (or requests and fetches) in it:
// a stream restarted from a callback runs on a new thread while the old thread's callbacks still
// hold the block they were handed, or its producers still mix into it. The thread that owns the
// area is the only one that ever passes it to the bridge.
struct AudioBlock {
  alignas(16) int16_t samples[kBlockAreaBytes / 2];
  int bytes = 0;
};

class AudioDeviceBuffer {
 public:
  virtual int SetRecordingRate(int samplesPerSec) = 0;
  virtual int SetPlayoutRate(int samplesPerSec) = 0;
  virtual int SetRecordingChannelCount(uint8_t channels) = 0;
  virtual int SetPlayoutChannelCount(uint8_t channels) = 0;
  virtual int SetMicLevel(uint32_t level) = 0;
  // Copies the block into the calling thread's area; -1 for a block larger than the area, which
  // then holds nothing.
  virtual int StoreRecordedBlock(AudioBlock& area, const int16_t* data, uint32_t frames) = 0;
  virtual int SetDelayInfo(int playoutDelayMs, int recordingDelayMs, int clockDrift) = 0;
  // Hands the stored block up unless its stream was stopped meanwhile (see StreamTicket).
  virtual int DeliverRecordedBlock(AudioBlock& area, const StreamTicket& stream) = 0;
  // The level an input callback asked for at the last delivery; 0 when none asked for a change.
  virtual uint32_t GetRequestedMicLevel() = 0;
  // Mixes a block into the calling thread's area; answers the frames requested, or 0 for a
  // block larger than the area, or for a stream stopped meanwhile (see StreamTicket), whose
  // producers are then not called.
  virtual uint32_t RequestPlayoutBlock(AudioBlock& area, uint32_t frames,
                                       const StreamTicket& stream) = 0;
  virtual int FetchPlayoutBlock(const AudioBlock& area, int16_t* destination) = 0;

 protected:
  ~AudioDeviceBuffer() = default;
};

}  // namespace kro
