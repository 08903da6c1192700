#include "audio_device/kro_buffer.h"

#include <cstring>

#include "kro/kro.h"

namespace kro {
namespace {

// The calling device thread's own blocks.
struct ThreadBlocks {
  alignas(16) int16_t playout[kBlockAreaBytes / 2];
  alignas(16) int16_t capture[kBlockAreaBytes / 2];
  int playoutBytes;
  int captureBytes;
};
thread_local ThreadBlocks tBlocks;

}  // namespace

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

int KroBuffer::StoreRecordedBlock(const int16_t* data, uint32_t frames) {
  const uint64_t bytes = uint64_t{frames} * mCaptureChannels * 2;
  ThreadBlocks& blocks = tBlocks;
  if (bytes > kBlockAreaBytes) {
    blocks.captureBytes = 0;
    return -1;
  }
  blocks.captureBytes = static_cast<int>(bytes);
  std::memcpy(blocks.capture, data, bytes);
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
int KroBuffer::DeliverRecordedBlock() {
  const int current = static_cast<int>(mCurrentMicLevel.load());
  int level = current;
  ThreadBlocks& blocks = tBlocks;
  mInputFanOut.Deliver(CurrentInputId, mCaptureRate, mCaptureChannels, blocks.capture,
                       blocks.captureBytes, &level, mPlayoutDelayMs, mRecordingDelayMs,
                       mClockDrift);
  mRequestedMicLevel = level == current ? 0 : static_cast<uint32_t>(level);
  return 0;
}

uint32_t KroBuffer::GetRequestedMicLevel() {
  return mRequestedMicLevel;
}

uint32_t KroBuffer::RequestPlayoutBlock(uint32_t frames) {
  const uint64_t bytes = uint64_t{frames} * mPlayoutChannels * 2;
  ThreadBlocks& blocks = tBlocks;
  if (bytes > kBlockAreaBytes) {
    blocks.playoutBytes = 0;
    return 0;
  }
  blocks.playoutBytes = static_cast<int>(bytes);
  // The producers and the filter all see the id the request began with, also when one of them
  // stops or restarts the output.
  char id[kAudioIdCapacity];
  CopyAudioId(id, CurrentOutputId);
  Kro_OnAudioOutput(id, mPlayoutRate, mPlayoutChannels, blocks.playout, blocks.playoutBytes);
  return frames;
}

int KroBuffer::FetchPlayoutBlock(int16_t* destination) {
  const ThreadBlocks& blocks = tBlocks;
  if (mPlayoutChannels <= 0) return 0;
  std::memcpy(destination, blocks.playout, blocks.playoutBytes);
  return blocks.playoutBytes / mPlayoutChannels / 2;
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
