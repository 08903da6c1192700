#include "desktop_capture/pixel_region.h"

#include <algorithm>
#include <iterator>

namespace kro {
namespace {

// The span of list whose left edge is left, when it also has the right edge right.
bool ContainsSpan(const std::vector<PixelSpan>& spans, const PixelSpan& span) {
  const auto found = std::lower_bound(
      spans.begin(), spans.end(), span.left,
      [](const PixelSpan& candidate, int32_t left) { return candidate.left < left; });
  return found != spans.end() && *found == span;
}

// The walk both intersections make: over two lists of half-open intervals, each sorted and
// without overlaps, emit(start, end, first, second) for every overlap, from the first on.
template <typename Iterator, typename Start, typename End, typename Emit>
void SweepOverlaps(Iterator a, Iterator aEnd, Iterator b, Iterator bEnd, Start start, End end,
                   Emit emit) {
  while (a != aEnd && b != bEnd) {
    // first is the interval that starts further up or left.
    const bool aFirst = start(*a) <= start(*b);
    Iterator& first = aFirst ? a : b;
    Iterator& second = aFirst ? b : a;
    if (end(*first) <= start(*second)) {
      ++first;
      continue;
    }
    const int32_t stop = std::min(end(*first), end(*second));
    emit(start(*second), stop, *first, *second);
    const bool firstEnds = end(*first) == stop;
    const bool secondEnds = end(*second) == stop;
    if (firstEnds) ++first;
    if (secondEnds) ++second;
  }
}

}  // namespace

PixelRegion& PixelRegion::operator=(const PixelRegion& other) {
  if (this == &other) return *this;
  Clear();
  for (const auto& [key, row] : other.mRows) {
    mRows.emplace_hint(mRows.end(), key, std::make_unique<RegionRow>(*row));
  }
  return *this;
}

bool PixelRegion::operator==(const PixelRegion& other) const {
  return std::equal(mRows.begin(), mRows.end(), other.mRows.begin(), other.mRows.end(),
                    [](const auto& a, const auto& b) {
                      return a.second->top == b.second->top &&
                             a.second->bottom == b.second->bottom &&
                             a.second->spans == b.second->spans;
                    });
}

void PixelRegion::SetRect(const PixelRect& rect) {
  Clear();
  AddRect(rect);
}

void PixelRegion::AddRect(const PixelRect& rect) {
  if (rect.IsEmpty()) return;
  try {
    AddRectRows(rect);
  } catch (...) {
    // A refused allocation can leave a new row without its span; such a row would be read as
    // holding one. Dropping it keeps the region usable (rows split on the way stay split).
    std::erase_if(mRows, [](const auto& row) { return row.second->spans.empty(); });
    throw;
  }
}

void PixelRegion::AddRectRows(const PixelRect& rect) {
  int32_t top = rect.top;
  auto row = mRows.upper_bound(top);
  while (top < rect.bottom) {
    if (row == mRows.end() || top < row->second->top) {
      // A band with no row yet: a new one, down to the next row or the rectangle's bottom.
      int32_t bottom = rect.bottom;
      if (row != mRows.end() && row->second->top < rect.bottom) bottom = row->second->top;
      row =
          mRows.emplace_hint(row, bottom, std::make_unique<RegionRow>(RegionRow{top, bottom, {}}));
    } else if (top > row->second->top) {
      // The rectangle begins inside the row: its upper part stays as it is.
      auto upper = std::make_unique<RegionRow>(*row->second);
      upper->bottom = top;
      mRows.emplace_hint(row, top, std::move(upper));
      row->second->top = top;
    }
    if (rect.bottom < row->second->bottom) {
      // The rectangle ends inside the row: go on with its upper part.
      auto upper = std::make_unique<RegionRow>(*row->second);
      upper->top = top;
      upper->bottom = rect.bottom;
      row->second->top = rect.bottom;
      row = mRows.emplace_hint(row, rect.bottom, std::move(upper));
    }
    InsertSpan(*row->second, rect.left, rect.right);
    top = row->second->bottom;
    row = JoinRowAbove(row);
    ++row;
  }
  if (row != mRows.end()) JoinRowAbove(row);
}

void PixelRegion::AddRegion(const PixelRegion& other) {
  if (this == &other) return;
  for (Iterator it(other); !it.Done(); it.Next()) AddRect(it.Rect());
}

void PixelRegion::InsertSpan(RegionRow& row, int32_t left, int32_t right) {
  auto& spans = row.spans;
  if (spans.empty() || left > spans.back().right) {
    spans.push_back({left, right});
    return;
  }
  // Spans that merely touch the new one are joined with it.
  const auto start = std::partition_point(spans.begin(), spans.end(),
                                          [&](const PixelSpan& s) { return s.right < left; });
  const auto end =
      std::partition_point(start, spans.end(), [&](const PixelSpan& s) { return s.left <= right; });
  if (end == start) {
    spans.insert(start, {left, right});
    return;
  }
  const auto last = std::prev(end);
  start->left = std::min(left, start->left);
  start->right = std::max(right, last->right);
  spans.erase(std::next(start), end);
}

PixelRegion::Rows::iterator PixelRegion::JoinRowAbove(Rows::iterator row) {
  if (row == mRows.begin()) return row;
  const auto above = std::prev(row);
  if (above->second->bottom != row->second->top || above->second->spans != row->second->spans) {
    return row;
  }
  row->second->top = above->second->top;
  mRows.erase(above);
  return row;
}

void PixelRegion::IntersectSpans(const std::vector<PixelSpan>& a, const std::vector<PixelSpan>& b,
                                 std::vector<PixelSpan>* out) {
  SweepOverlaps(
      a.begin(), a.end(), b.begin(), b.end(), [](const PixelSpan& s) { return s.left; },
      [](const PixelSpan& s) { return s.right; },
      [&](int32_t left, int32_t right, const PixelSpan&, const PixelSpan&) {
        out->push_back({left, right});
      });
}

void PixelRegion::Intersect(const PixelRegion& a, const PixelRegion& b) {
  Clear();
  const auto top = [](const Rows::value_type& row) { return row.second->top; };
  const auto bottom = [](const Rows::value_type& row) { return row.second->bottom; };
  SweepOverlaps(a.mRows.begin(), a.mRows.end(), b.mRows.begin(), b.mRows.end(), top, bottom,
                [&](int32_t rowTop, int32_t rowBottom, const Rows::value_type& first,
                    const Rows::value_type& second) {
                  auto row = std::make_unique<RegionRow>(RegionRow{rowTop, rowBottom, {}});
                  IntersectSpans(first.second->spans, second.second->spans, &row->spans);
                  if (row->spans.empty()) return;
                  JoinRowAbove(mRows.emplace_hint(mRows.end(), rowBottom, std::move(row)));
                });
}

void PixelRegion::IntersectWith(const PixelRegion& other) {
  PixelRegion mine;
  Swap(mine);
  Intersect(mine, other);
}

void PixelRegion::IntersectWith(const PixelRect& rect) {
  PixelRegion other;
  other.SetRect(rect);
  IntersectWith(other);
}

PixelRegion::Iterator::Iterator(const PixelRegion& region)
    : mRegion(region), mRow(region.mRows.begin()), mPreviousRow(region.mRows.end()) {
  if (!Done()) ComputeRect();
}

void PixelRegion::Iterator::ComputeRect() {
  const RegionRow& row = *mRow->second;
  const PixelSpan& span = row.spans[mSpan];
  int32_t bottom = row.bottom;
  for (auto next = std::next(mRow); next != mRegion.mRows.end(); ++next) {
    if (next->second->top != bottom || !ContainsSpan(next->second->spans, span)) break;
    bottom = next->second->bottom;
  }
  mRect = {span.left, row.top, span.right, bottom};
}

void PixelRegion::Iterator::Next() {
  while (true) {
    if (++mSpan >= mRow->second->spans.size()) {
      mPreviousRow = mRow;
      ++mRow;
      mSpan = 0;
      if (Done()) return;
    }
    // A span that the row above also holds was already part of a taller rectangle.
    const RegionRow& row = *mRow->second;
    const bool continuesAbove = mPreviousRow != mRegion.mRows.end() &&
                                mPreviousRow->second->bottom == row.top &&
                                ContainsSpan(mPreviousRow->second->spans, row.spans[mSpan]);
    if (continuesAbove) continue;
    ComputeRect();
    return;
  }
}

}  // namespace kro
