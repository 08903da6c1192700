// Tone corrections and the brightness measurement of the capture effects, on the luma (and,
// for ContrastLut, the chroma) planes of I420 frames in place.
#pragma once

#include <cstdint>

namespace kro {

// Pulls the mean luma into the band 90 to 160 with a gamma table, then raises chroma contrast.
// The state smooths the mean over frames and keeps the table while the mean holds still.
class AutoExposure {
 public:
  void Apply(uint8_t* frame, int width, int height);

 private:
  bool mStarted = false;
  double mSmoothedMean = 0;
  double mLastMean = -100.0;  // the sampled mean the table was built for
  double mHoldCounter = 60.0;
  uint8_t mTable[256] = {};
};

// Moves both chroma planes away from 128 by the factor (amount + 100) / 100.
void ContrastLut(uint8_t* frame, int width, double amount, int height);

// Stretches the luma histogram around its mean; the bright end stays at or below 230.
void HistogramStretch(uint8_t* frame, int width, int height);

// The mean luma of a 5 x 5 grid of samples.
int BrightnessStatus(const int* width, const int* height, const uint8_t* frame);

}  // namespace kro
