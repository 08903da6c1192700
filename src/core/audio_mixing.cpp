#include "core/audio_mixing.h"

#include <algorithm>
#include <cstdlib>

#include "core/callback_list.h"

namespace kro {
namespace {

// Room for 10 ms of 48 kHz stereo and then some; larger requests are mixed in pieces.
constexpr int kScratchBytes = 10584;

}  // namespace

uint32_t BlockDurationMs(int bytes, int channels, int rate) {
  if (bytes <= 0 || channels <= 0 || rate <= 0) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(bytes) * 500 / channels / rate);
}

int PeakAmplitude(const int16_t* pcm, int bytes) {
  if (!pcm) return 0;
  int peak = 0;
  for (int i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
  return peak;
}

int ReduceToFirstChannel(int16_t* pcm, int bytes, int channels) {
  const int frames = (bytes / 2) / channels;
  for (int i = 1; i < frames; ++i) pcm[i] = pcm[static_cast<ptrdiff_t>(i) * channels];
  return frames * 2;
}

void MixSaturated(int16_t* target, const int16_t* source, int bytes) {
  // Whole samples only, so that an odd count never reaches past the buffer.
  for (int k = 0; 2 * k + 1 < bytes; ++k) {
    const int sum = static_cast<int>(target[k]) + static_cast<int>(source[k]);
    target[k] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
  }
}

// The first producer that delivers writes straight into the buffer; each later one writes into
// scratch and is added with saturation. A request larger than the scratch is mixed piece by
// piece, each piece asked of every producer in list order.
void MixProducers(const char* id, int rate, int channels, int16_t* buffer, int bytes) {
  int16_t scratch[kScratchBytes / 2];
  // Pieces hold whole frames where a frame fits the scratch; any channel count, however
  // absurd, still gives a piece of at least one sample, so the loop always ends.
  const int64_t frameBytes = 2 * static_cast<int64_t>(channels);
  const int pieceBytes = frameBytes <= kScratchBytes
                             ? static_cast<int>(kScratchBytes / frameBytes * frameBytes)
                             : kScratchBytes;
  // A request of no bytes is still put to every producer, once. The offset counts in 64 bits:
  // past the last piece of a request near the top of the int range it leaves that range.
  for (int64_t offset = 0; offset < bytes || offset == 0; offset += pieceBytes) {
    const int length = static_cast<int>(std::min<int64_t>(pieceBytes, bytes - offset));
    int16_t* target = buffer + offset / 2;
    bool produced = false;
    ForEachCallback(CallbackKind::kAudioOutput, [&](void* user, void* function) {
      auto* producer = reinterpret_cast<KroAudioOutputCallback>(function);
      int16_t* into = produced ? scratch : target;
      const int n = producer(user, id, rate, channels, into, length);
      if (produced && n > 0) MixSaturated(target, scratch, std::min(n, length));
      produced = produced || n > 0;
      return true;
    });
  }
}

}  // namespace kro
