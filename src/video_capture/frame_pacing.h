// Decisions of the camera frame path on plain values: pacing to the requested rate, the centred
// crop, and the test for the black frames some cameras deliver while they start.
#pragma once

#include <cstdint>

namespace kro {

// Milliseconds between accepted frames at fps (at least 1 frame per second).
uint32_t FrameIntervalMs(int fps);

// Accepts a frame that comes a whole interval or more after *slot, and advances *slot by whole
// intervals to the last one not after now, so that the accepted rate never drifts above fps.
// Times are timeGetTime readings; the unsigned differences stay right across the wrap.
bool PaceFrame(uint32_t now, uint32_t intervalMs, uint32_t* slot);

constexpr int RoundDownTo(int value, int multiple) {
  return value - value % multiple;
}

// The crop of a source dimension to the output one, centred and aligned as the converter needs.
constexpr int CentredCropOffset(int source, int output) {
  return RoundDownTo((source - output) >> 1, 4);
}

// The least cut the converter makes: it rounds widths down to multiples of 8, heights of 4.
inline constexpr int kLeastCropWidth = 8;
inline constexpr int kLeastCropHeight = 4;

// The output size kept for a source of width x height: a side left below the least cut (a
// callback's 0 or less among them) is computed anew (the source's, rounded down to a multiple of
// 8), an enlarged one is limited to that.
struct CropSize {
  int width = 0;
  int height = 0;
};
CropSize FitCropSize(CropSize kept, int width, int height);

// True when five sampled luma bytes of the converted frame are all 0: the corners, the last row's
// start and the middle, at offsets of a width x height picture.
bool LooksBlack(const uint8_t* i420, int width, int height);

}  // namespace kro
