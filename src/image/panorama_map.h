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
  // (or, when their table cannot be allocated or the source is wider or taller than 65534
  // pixels, every time).
  void Remap(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& geometry);
  void Clear();
  // Bytes held for the kept rays: 12 per output pixel.
  size_t KeptBytes() const { return mRays.Size(); }

  // Where one output pixel's ray meets the source: the top-left neighbour of its luma (or RGB)
  // sample and the fractions towards the next ones, in units of 2^-32. The chroma sample of an
  // even pixel follows from the same numbers. Samples whose byte the rounded fractions cannot
  // settle are worked out from the ray again, so the output stays that of the exact ray.
  struct Ray {
    uint16_t x0;  // kMissedRay: the ray leaves the source
    uint16_t y0;
    uint32_t fx;
    uint32_t fy;
  };
  static constexpr uint16_t kMissedRay = 0xFFFF;

 private:
  bool Build(const PanoramaGeometry& geometry);

  PanoramaGeometry mGeometry;
  bool mBuilt = false;
  PixelBuffer mRays;  // one Ray per output pixel, row by row
};

}  // namespace kro
