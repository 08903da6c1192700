#include "audio_device/kro_buffer.h"

#include <cstring>

#include "core/audio_frames.h"
#include "core/device_table.h"
#include "kro/kro.h"

namespace kro {

void KroBuffer::CopyStartedId(char* out, const char* started) const {
  CritSectionGuard guard(*mIdLock);
  CopyAudioId(out, started);
}

int KroBuffer::SetRecordingRate(int samplesPerSec) {
  mCaptureRate = samplesPerSec;
  return 0;
}

int KroBuffer::SetPlayoutRate(int samplesPerSec) {
  mPlayoutRate = samplesPerSec;
  return 0;
}

int KroBuffer::SetRecordingChannelCount(uint8_t channels) {
  mCaptureChannels = channels;
  return 0;
}

int KroBuffer::SetPlayoutChannelCount(uint8_t channels) {
  mPlayoutChannels = channels;
  return 0;
}

int KroBuffer::SetMicLevel(uint32_t level) {
  mCurrentMicLevel = level;
  return 0;
}

int KroBuffer::StoreRecordedBlock(AudioBlock& area, const int16_t* data, uint32_t frames) {
  const uint64_t bytes = uint64_t{frames} * mCaptureChannels * 2;
  if (bytes > kBlockAreaBytes) {
    area.bytes = 0;
    return -1;
  }
  area.bytes = static_cast<int>(bytes);
  std::memcpy(area.samples, data, bytes);
  return 0;
}

int KroBuffer::SetDelayInfo(int playoutDelayMs, int recordingDelayMs, int clockDrift) {
  mPlayoutDelayMs = playoutDelayMs;
  mRecordingDelayMs = recordingDelayMs;
  mClockDrift = clockDrift;
  return 0;
}

// A callback that leaves the level as it found it asks for nothing: handing the old reading back
// as a request would undo a volume the host set since the reader last looked.
// The id is copied before the fan-out checks the block's stream: a stop moves the stream on
// before it forgets the id, so a copy of an id that a later start recorded belongs to a block
// the fan-out drops.
int KroBuffer::DeliverRecordedBlock(AudioBlock& area, const StreamTicket& stream) {
  const int current = static_cast<int>(mCurrentMicLevel.load());
  int level = current;
  char id[kAudioIdCapacity];
  CopyStartedId(id, CurrentInputId);
  mInputFanOut.Deliver(stream, id, mCaptureRate, mCaptureChannels, area.samples, area.bytes, &level,
                       mPlayoutDelayMs, mRecordingDelayMs, mClockDrift);
  mRequestedMicLevel = level == current ? 0 : static_cast<uint32_t>(level);
  return 0;
}

uint32_t KroBuffer::GetRequestedMicLevel() {
  return mRequestedMicLevel;
}

uint32_t KroBuffer::RequestPlayoutBlock(AudioBlock& area, uint32_t frames,
                                        const StreamTicket& stream) {
  const uint64_t bytes = uint64_t{frames} * mPlayoutChannels * 2;
  area.bytes = 0;
  if (bytes > kBlockAreaBytes) return 0;
  // The producers and the filter all see the id the request began with, also when one of them
  // stops or restarts the output. The stream's start is settled under the lock that the
  // output's stop marks it stopped with: a request of a thread that the stop gave up on either
  // comes first, or finds its stream gone and neither raises the output's start again nor
  // serves a later stream's id.
  char id[kAudioIdCapacity];
  bool first = false;
  {
    CritSectionGuard guard(*mIdLock);
    if (!stream.Current()) return 0;
    CopyAudioId(id, CurrentOutputId);
    first = MarkDeviceStartedNew(DeviceKind::kAudioOutput, id);
  }
  area.bytes = static_cast<int>(bytes);
  RequestOutputBlock(id, mPlayoutRate, mPlayoutChannels, area.samples, area.bytes, first);
  return frames;
}

int KroBuffer::FetchPlayoutBlock(const AudioBlock& area, int16_t* destination) {
  if (mPlayoutChannels <= 0) return 0;
  std::memcpy(destination, area.samples, area.bytes);
  return area.bytes / mPlayoutChannels / 2;
}

namespace {

// Made when the library loads, not on first use: made on first use (behind the runtime's guard
// of a function's static) it left about a kilobyte of the 64-bit heap behind on every load of
// the library, which an unload never gave back.
KroBuffer gBuffer;

}  // namespace

KroBuffer& TheKroBuffer() {
  return gBuffer;
}

}  // namespace kro
