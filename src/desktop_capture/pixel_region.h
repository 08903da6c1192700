// A set of pixels kept as bands of rows, each band a sorted list of column spans. The form is
// canonical: one pixel set has exactly one set of rows and spans, so regions compare as values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "desktop_capture/pixel_geometry.h"

namespace kro {

struct PixelSpan {
  int32_t left;
  int32_t right;
  bool operator==(const PixelSpan&) const = default;
};

// The pixel rows from top (inclusive) to bottom (exclusive), in which exactly the spans are set.
// Spans are sorted, non-empty and separated by at least one unset column.
struct RegionRow {
  int32_t top;
  int32_t bottom;
  std::vector<PixelSpan> spans;
};

class PixelRegion {
 public:
  // Rows by their bottom, so that walking the map goes from the top down. Rows live on the heap,
  // which lets a whole region change hands without copying spans.
  using Rows = std::map<int32_t, std::unique_ptr<RegionRow>>;

  PixelRegion() = default;
  PixelRegion(const PixelRegion& other) { *this = other; }
  PixelRegion& operator=(const PixelRegion& other);
  PixelRegion(PixelRegion&&) noexcept = default;
  PixelRegion& operator=(PixelRegion&&) noexcept = default;

  void Clear() { mRows.clear(); }
  bool IsEmpty() const { return mRows.empty(); }
  void SetRect(const PixelRect& rect);
  void AddRect(const PixelRect& rect);
  void AddRegion(const PixelRegion& other);
  // This region becomes the intersection of a and b; a and b must not be this region.
  void Intersect(const PixelRegion& a, const PixelRegion& b);
  void IntersectWith(const PixelRegion& other);
  void IntersectWith(const PixelRect& rect);
  void Swap(PixelRegion& other) noexcept { mRows.swap(other.mRows); }
  bool operator==(const PixelRegion& other) const;

  // The rows themselves, for checking the canonical form.
  const Rows& RowMap() const { return mRows; }

  // Yields rectangles from the top down and left to right within a row; each is one span
  // stretched over the run of touching rows that hold the identical span. The rectangles do not
  // overlap and their union is the region. The region must not change meanwhile.
  class Iterator {
   public:
    explicit Iterator(const PixelRegion& region);
    bool Done() const { return mRow == mRegion.mRows.end(); }
    const PixelRect& Rect() const { return mRect; }
    void Next();

   private:
    void ComputeRect();

    const PixelRegion& mRegion;
    Rows::const_iterator mRow;
    Rows::const_iterator mPreviousRow;
    size_t mSpan = 0;
    PixelRect mRect;
  };

 private:
  void AddRectRows(const PixelRect& rect);
  static void InsertSpan(RegionRow& row, int32_t left, int32_t right);
  static void IntersectSpans(const std::vector<PixelSpan>& a, const std::vector<PixelSpan>& b,
                             std::vector<PixelSpan>* out);
  // Merges the row with the one above when they touch and hold equal spans; answers the row that
  // remains.
  Rows::iterator JoinRowAbove(Rows::iterator row);

  Rows mRows;
};

}  // namespace kro
