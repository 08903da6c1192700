// The projection behind the panorama view: one ray per output pixel into the equirectangular
// source, sampled bilinearly. PanoramaMap keeps the rays, so that a view whose angles and sizes
// stay the same costs a table walk per frame instead of the trigonometry.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"

namespace kro {

enum class PanoramaLayout : int { kI420 = 2, kRGB24 = 3 };

// Bytes between the rows of an RGB24 picture of width pixels: bitmap rows, padded to 4 bytes.
inline int PanoramaRgbStride(int width) {
  return (width * 3 + 3) & ~3;
}

struct PanoramaGeometry {
  int srcWidth = 0;
  int srcHeight = 0;
  PanoramaLayout layout = PanoramaLayout::kI420;
  int dstWidth = 0;
  int dstHeight = 0;
  double yaw = 0;  // radians
  double pitch = 0;
  double roll = 0;
  double fov = 0;

  bool operator==(const PanoramaGeometry&) const = default;
  // Sizes that can be sampled and written whole.
  bool IsValid() const;
};

// The bilinear sample of one channel at (x, y) of a plane of W x H pixels with bytesPerPixel;
// rows are W bytes apart for single-byte planes and W x bytesPerPixel rounded up to 4 for RGB24.
uint8_t SampleBilinear(const uint8_t* plane, int W, int H, int bytesPerPixel, int channel, double x,
                       double y);

// Works out every ray of geometry and writes the projection of source into destination; pixels
// whose ray leaves the source keep destination's old content.
void RemapPanorama(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& geometry);

class PanoramaMap {
 public:
  // The same bytes as RemapPanorama; the rays are worked out again only when geometry changes
  // (or, when their table cannot be allocated, every time).
  void Remap(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& geometry);
  void Clear();

  // Where one output byte is read: the four neighbours and the fractions between them.
  struct Tap {
    int32_t offset;  // of the top-left neighbour; -1 when the ray leaves the source
    int32_t dx;      // to the right-hand neighbour
    int32_t dy;      // to the neighbour below
    double fx;
    double fy;
  };

 private:
  bool Build(const PanoramaGeometry& geometry);

  PanoramaGeometry mGeometry;
  bool mBuilt = false;
  PixelBuffer mLuma;    // one Tap per output pixel (RGB24: per pixel, channel 0)
  PixelBuffer mChroma;  // I420: one Tap per chroma sample
};

}  // namespace kro
