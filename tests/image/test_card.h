// A small I420 picture whose quadrants are red, green, blue and white, so that colours,
// orientation and cuts can be read back at four points.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace kro::test {

struct Yuv {
  int y, u, v;
};
inline std::ostream& operator<<(std::ostream& out, Yuv c) {
  return out << "(" << c.y << "," << c.u << "," << c.v << ")";
}

// BT.601 studio-range values of the quadrant colours.
inline constexpr Yuv kRed{82, 90, 240};
inline constexpr Yuv kGreen{145, 54, 34};
inline constexpr Yuv kBlue{41, 240, 110};
inline constexpr Yuv kWhite{235, 128, 128};

struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  I420Image(int w, int h) : width(w), height(h), data(static_cast<size_t>(w) * h * 3 / 2) {}
  uint8_t* Y() { return data.data(); }
  uint8_t* U() { return data.data() + width * height; }
  uint8_t* V() { return data.data() + width * height + width * height / 4; }
  const uint8_t* Y() const { return data.data(); }
  const uint8_t* U() const { return data.data() + width * height; }
  const uint8_t* V() const { return data.data() + width * height + width * height / 4; }

  Yuv At(int x, int y) const {
    const int c = (y / 2) * (width / 2) + x / 2;
    return {Y()[y * width + x], U()[c], V()[c]};
  }
  void Set(int x, int y, Yuv colour) {
    Y()[y * width + x] = static_cast<uint8_t>(colour.y);
    const int c = (y / 2) * (width / 2) + x / 2;
    U()[c] = static_cast<uint8_t>(colour.u);
    V()[c] = static_cast<uint8_t>(colour.v);
  }
};

// Top left red, top right green, bottom left blue, bottom right white.
inline I420Image TestCard(int width, int height) {
  I420Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      image.Set(x, y, bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
    }
  }
  return image;
}

inline bool Near(Yuv a, Yuv b, int tolerance) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.u - b.u) <= tolerance &&
         std::abs(a.v - b.v) <= tolerance;
}

// The colours at the centres of the four quadrants: top left, top right, bottom left, bottom
// right.
struct Quadrants {
  Yuv topLeft, topRight, bottomLeft, bottomRight;
};
inline Quadrants ReadQuadrants(const I420Image& image) {
  const int x0 = image.width / 4, x1 = image.width * 3 / 4;
  const int y0 = image.height / 4, y1 = image.height * 3 / 4;
  return {image.At(x0, y0), image.At(x1, y0), image.At(x0, y1), image.At(x1, y1)};
}

}  // namespace kro::test
