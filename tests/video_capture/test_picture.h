// The picture the virtual camera shows: four coloured quadrants, so that orientation, mirroring
// and colours can all be read back from a converted frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kro::test {

enum class PixelLayout { kI420, kYuy2, kUyvy, kRgb24BottomUp, kRgb24TopDown, kMjpg, kNv12, kDvsd };
inline constexpr const char* kLayoutNames[] = {"I420",           "YUY2", "UYVY", "RGB24 bottom-up",
                                               "RGB24 top-down", "MJPG", "NV12", "DV"};
inline const char* LayoutName(PixelLayout layout) {
  return kLayoutNames[static_cast<int>(layout)];
}

struct Rgb {
  uint8_t r, g, b;
};
struct Yuv {
  int y, u, v;
};

// Top-left, top-right, bottom-left, bottom-right.
inline constexpr Rgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 40, 210}, {235, 235, 235}};
inline constexpr Rgb kBlack = {0, 0, 0};

inline bool IsRgb24(PixelLayout layout) {
  return layout == PixelLayout::kRgb24BottomUp || layout == PixelLayout::kRgb24TopDown;
}
// Bytes of an RGB24 bitmap row: padded to 4.
inline int RgbRowBytes(int width) {
  return (width * 3 + 3) & ~3;
}

// Studio-range BT.601, as the uncompressed formats carry; JPEG pictures are full range.
Yuv ToYuv(Rgb colour, bool fullRange = false);

// One frame of the pattern in layout; black draws an all-zero frame instead. The DV layout
// carries UYVY bytes, which the stand-in decoder passes on.
std::vector<uint8_t> DrawPattern(PixelLayout layout, int width, int height, bool black = false);

// The quadrant colours, in the order above, that an upright picture rotated clockwise by
// rotation degrees shows.
std::vector<Rgb> RotatedQuadrants(int rotation);

// Reads the centre of each quadrant of an I420 frame and compares it with colours; empty when
// all four match within tolerance, else a description of the first mismatch.
std::string CompareQuadrants(const uint8_t* i420, int width, int height,
                             const std::vector<Rgb>& colours, int tolerance,
                             bool fullRange = false);

// Writes a PNG of an I420 frame, for looking at what a camera delivered.
bool SaveI420AsPng(const char* path, const uint8_t* i420, int width, int height);

}  // namespace kro::test
