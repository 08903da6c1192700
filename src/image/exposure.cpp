#include "image/exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/frame_layout.h"

namespace kro {
namespace {

// The sampled mean divides by this count whatever the frame's size, so small frames read dark.
constexpr double kSampleCount = 19200.0;

int64_t LumaBytes(int width, int height) {
  return static_cast<int64_t>(width) * height;
}

// Sum of the luma bytes at 0, step, 2 step, ... below n.
double SampledSum(const uint8_t* frame, int64_t n, int64_t step) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < n; i += step) sum += frame[i];
  return static_cast<double>(sum);
}

void MapLuma(uint8_t* frame, int64_t n, const uint8_t* table) {
  for (int64_t i = 0; i < n; ++i) frame[i] = table[frame[i]];
}

double Gain(double mean) {
  if (mean > 30 && mean < 90) return 1 + (90 - mean) / 60 * 1.2;
  if (mean > 160 && mean < 200) return 1 - (mean - 160) / 40 * 0.55;
  if (mean <= 30) return 2.2;
  return 0.45;
}

// Chroma contrast from the ratio of corrected to uncorrected mean; none below 1 or for NaN.
bool ContrastAmount(double ratio, double* amount) {
  if (ratio >= 2) {
    *amount = std::min(100.0, (ratio - 2) * 50 + 50);
    return true;
  }
  if (ratio >= 1 && ratio < 2) {
    *amount = ratio * 50 - 50;
    return true;
  }
  return false;
}

}  // namespace

void AutoExposure::Apply(uint8_t* frame, int width, int height) {
  const int64_t n = LumaBytes(width, height);
  if (!frame || width <= 0 || height <= 0) return;
  const int64_t step =
      std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(n) / kSampleCount));
  const double mean = SampledSum(frame, n, step) / kSampleCount;

  const double previous = mStarted ? mSmoothedMean : mean;
  mStarted = true;
  const double smoothed = previous * 0.3 + mean * 0.7;
  mSmoothedMean = smoothed;
  if (smoothed >= 90 && smoothed <= 160) return;
  const double gain = Gain(smoothed);

  double ratio;
  const bool holding = std::abs(mLastMean - mean) < 5;
  const double old = mHoldCounter;
  if (holding) mHoldCounter = old - 1;
  if (holding && old < 30) {
    // Reuse the table; the ratio compares the whole corrected frame with the sampled mean.
    if (mHoldCounter < 0) mHoldCounter = 60;
    MapLuma(frame, n, mTable);
    mSmoothedMean = mean;
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += frame[i];
    ratio = static_cast<double>(sum) / static_cast<double>(n) / mean;
  } else {
    const double scale = std::pow(255.0, 1 - 1 / gain);
    for (int i = 0; i < 256; ++i) {
      const int value = static_cast<int>(scale * std::pow(static_cast<double>(i), 1 / gain));
      mTable[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
    MapLuma(frame, n, mTable);
    mLastMean = mean;
    ratio = SampledSum(frame, n, step) / kSampleCount;
  }
  double amount;
  if (ContrastAmount(ratio, &amount)) ContrastLut(frame, width, amount, height);
}

void ContrastLut(uint8_t* frame, int width, double amount, int height) {
  if (!frame || width <= 0 || height <= 0) return;
  const double k = amount + 100;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    const int value = static_cast<int>(i * k / 100 + (128.5 - k * 128 / 100));
    table[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
  const FrameLayout layout = FrameLayoutOf(width, height);
  for (int64_t i = layout.uOffset; i < layout.frameBytes; ++i) frame[i] = table[frame[i]];
}

void HistogramStretch(uint8_t* frame, int width, int height) {
  if (!frame || width <= 0 || height <= 0) return;
  const int64_t n = LumaBytes(width, height);
  float histogram[256] = {};
  float sum = 0;
  for (int64_t p = 0; p < n; ++p) {
    histogram[frame[p]] += 1;
    sum += static_cast<float>(frame[p]);
  }
  const float mean = sum / static_cast<float>(n);
  const int meanLevel = static_cast<int>(mean);

  int low = 0;
  for (float count = 0; low < meanLevel;) {
    count += histogram[low];
    if (count > static_cast<double>(n) * 0.001) break;
    if (++low == 50) break;
  }
  int high = 255;
  int levels = 0;
  for (float count = 0; high > meanLevel;) {
    count += histogram[high];
    if (count > static_cast<double>(n) * 0.01) break;
    --high;
    ++levels;
    if (high <= 200) break;
  }

  int table[256];
  int e = 0;
  if (low >= 5) {
    for (int i = 0; i <= low - 5; ++i) table[i] = 0;
    e = low - 4;
  }
  // The stretch rounds by adding 0.5 and truncating, as the levels always have.
  for (; static_cast<float>(e) < mean && e < 255; ++e) {
    const float stretched = (static_cast<float>(e) - mean) * 255 / static_cast<float>(255 - low);
    table[e] = std::max(
        0, static_cast<int>(stretched + mean + 0.5));  // NOLINT(bugprone-incorrect-roundings)
  }
  table[e] = e;
  ++e;
  for (; e < 261 - levels && e <= 255; ++e) {
    const float stretched = (static_cast<float>(e) - mean) * 255 / static_cast<float>(255 - levels);
    table[e] = std::min(
        230, static_cast<int>(stretched + mean + 0.5));  // NOLINT(bugprone-incorrect-roundings)
  }
  for (; e <= 255; ++e) table[e] = 230;
  for (int64_t p = 0; p < n; ++p) frame[p] = static_cast<uint8_t>(table[frame[p]]);
}

int BrightnessStatus(const int* width, const int* height, const uint8_t* frame) {
  if (!width || !height || !frame || *width <= 0 || *height <= 0) return 0;
  const int64_t w = *width;
  const int64_t h = *height;
  // Below five rows the last samples of the grid would lie past the luma plane (past the frame
  // itself for one row); they take the plane's last byte instead.
  const int64_t last = w * h - 1;
  int sum = 0;
  for (int k = 0; k < 5; ++k) {
    for (int q = 0; q < 5; ++q) sum += frame[std::min(k * w * h / 5 + q * w / 5, last)];
  }
  return sum / 25;
}

}  // namespace kro
