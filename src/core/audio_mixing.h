// The arithmetic of the audio entry points, on plain values.
#pragma once

#include <cstdint>

namespace kro {

// The block's duration in milliseconds, computed as bytes x 500 / channels / rate in 64 bits so
// that no block size overflows it.
uint32_t BlockDurationMs(int bytes, int channels, int rate);
// The largest absolute sample value, 0 to 32768.
int PeakAmplitude(const int16_t* pcm, int bytes);
// Keeps channel 0 of each frame, in place; answers the new byte count.
int ReduceToFirstChannel(int16_t* pcm, int bytes, int channels);
// Adds the first bytes of source into target sample by sample, saturating.
void MixSaturated(int16_t* target, const int16_t* source, int bytes);
// Fills buffer (already zeroed) from the producers of the output list.
void MixProducers(const char* id, int rate, int channels, int16_t* buffer, int bytes);

}  // namespace kro
