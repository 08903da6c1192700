// A test tone and its detection in captured PCM.
#pragma once

#include <cmath>
#include <cstdint>

namespace kro::test {

// Writes frames of a sine at frequency Hz into interleaved PCM, continuing from *phase.
inline void FillTone(int16_t* pcm, int frames, int channels, int rate, double frequency,
                     double* phase, int16_t amplitude = 8000) {
  const double step = 2.0 * 3.14159265358979 * frequency / rate;
  for (int f = 0; f < frames; ++f) {
    const auto sample = static_cast<int16_t>(amplitude * std::sin(*phase));
    for (int c = 0; c < channels; ++c) pcm[f * channels + c] = sample;
    *phase += step;
  }
}

// The power of channel 0 at frequency Hz (Goertzel), normalised by the frame count.
inline double TonePower(const int16_t* pcm, int frames, int channels, int rate, double frequency) {
  const double coefficient = 2.0 * std::cos(2.0 * 3.14159265358979 * frequency / rate);
  double previous = 0, beforePrevious = 0;
  for (int f = 0; f < frames; ++f) {
    const double current = pcm[f * channels] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious -
                       coefficient * previous * beforePrevious;
  return power / frames / frames;
}

// True when the block carries the tone well above a neighbouring frequency and silence.
inline bool HasTone(const int16_t* pcm, int frames, int channels, int rate, double frequency) {
  const double at = TonePower(pcm, frames, channels, rate, frequency);
  const double beside = TonePower(pcm, frames, channels, rate, frequency * 1.7);
  return at > 1000.0 && at > 20.0 * beside;
}

}  // namespace kro::test
