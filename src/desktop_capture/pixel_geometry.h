// Points, sizes and half-open rectangles in whole pixels of a captured surface: x grows to the
// right, y downward, and coordinates may be negative (monitors left of or above the primary one).
#pragma once

#include <algorithm>
#include <cstdint>

namespace kro {

struct PixelPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The left column and top row belong to the rectangle, the right column and bottom row do not.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static constexpr PixelRect FromSize(PixelSize size) { return {0, 0, size.width, size.height}; }
  static constexpr PixelRect FromOriginSize(PixelPoint origin, PixelSize size) {
    return {origin.x, origin.y, origin.x + size.width, origin.y + size.height};
  }

  constexpr int32_t Width() const { return right - left; }
  constexpr int32_t Height() const { return bottom - top; }
  constexpr PixelSize Size() const { return {Width(), Height()}; }
  constexpr PixelPoint TopLeft() const { return {left, top}; }
  constexpr bool IsEmpty() const { return left >= right || top >= bottom; }
  bool operator==(const PixelRect&) const = default;

  constexpr void Translate(int32_t dx, int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  // An intersection that is empty becomes all zero rather than a rectangle with crossed edges.
  constexpr void IntersectWith(const PixelRect& other) {
    left = std::max(left, other.left);
    top = std::max(top, other.top);
    right = std::min(right, other.right);
    bottom = std::min(bottom, other.bottom);
    if (IsEmpty()) *this = {};
  }
  // Negative amounts shrink.
  constexpr void Grow(int32_t dl, int32_t dt, int32_t dr, int32_t db) {
    left -= dl;
    top -= dt;
    right += dr;
    bottom += db;
  }
  // Keeps the top-left corner and multiplies the size, truncating toward zero.
  constexpr void ScaleSize(double horizontal, double vertical) {
    right = static_cast<int32_t>(right + Width() * (horizontal - 1));
    bottom = static_cast<int32_t>(bottom + Height() * (vertical - 1));
  }
};

}  // namespace kro
