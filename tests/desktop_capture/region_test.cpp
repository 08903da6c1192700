// Rectangles, regions, crops: checked against tables and a plain bitmap model.
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <vector>

#include "capture_helpers.h"
#include "support/import_hook.h"
#include "desktop_capture/capture_region.h"
#include "desktop_capture/pixel_region.h"

namespace kro {
namespace {

using test::RectsOf;

PixelRegion RegionOf(std::initializer_list<PixelRect> rects) {
  PixelRegion region;
  for (const PixelRect& rect : rects) region.AddRect(rect);
  return region;
}

// The canonical form's invariants: rows apart and ordered, spans sorted and separated, touching
// rows different.
void ExpectCanonical(const PixelRegion& region) {
  const RegionRow* above = nullptr;
  for (const auto& [key, row] : region.RowMap()) {
    ASSERT_EQ(key, row->bottom);
    ASSERT_LT(row->top, row->bottom);
    ASSERT_FALSE(row->spans.empty());
    for (size_t i = 0; i < row->spans.size(); ++i) {
      ASSERT_LT(row->spans[i].left, row->spans[i].right);
      if (i > 0) {
        ASSERT_LT(row->spans[i - 1].right, row->spans[i].left);
      }
    }
    if (above) {
      ASSERT_LE(above->bottom, row->top);
      if (above->bottom == row->top) {
        ASSERT_NE(above->spans, row->spans);
      }
    }
    above = row.get();
  }
}

TEST(PixelRect, Operations) {
  PixelRect rect{0, 0, 10, 10};
  rect.IntersectWith({20, 20, 30, 30});
  EXPECT_EQ(rect, (PixelRect{0, 0, 0, 0}));  // no crossed edges

  rect = {2, 3, 12, 13};
  rect.Translate(-2, 7);
  EXPECT_EQ(rect, (PixelRect{0, 10, 10, 20}));
  rect.Grow(1, 2, -3, -4);
  EXPECT_EQ(rect, (PixelRect{-1, 8, 7, 16}));

  PixelRect scaled{10, 20, 110, 70};
  scaled.ScaleSize(2.0, 1.5);
  EXPECT_EQ(scaled, (PixelRect{10, 20, 210, 95}));
  EXPECT_TRUE((PixelRect{5, 0, 5, 10}).IsEmpty());
}

struct AddCase {
  const char* name;
  std::vector<PixelRect> added;
  std::vector<PixelRect> iterated;
  size_t rows;
};

TEST(PixelRegion, AddRectExamples) {
  const AddCase cases[] = {
      {"empty rect", {{5, 5, 5, 9}}, {}, 0},
      {"side by side join", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}, 1},
      {"stacked join", {{0, 0, 10, 10}, {0, 10, 10, 20}}, {{0, 0, 10, 20}}, 1},
      {"overlap",
       {{0, 0, 10, 10}, {5, 5, 15, 15}},
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}},
       3},
      {"gap filled", {{0, 0, 5, 5}, {10, 0, 15, 5}, {4, 0, 11, 5}}, {{0, 0, 15, 5}}, 1},
      {"two spans stretch",
       {{0, 0, 5, 10}, {10, 0, 15, 10}, {0, 10, 5, 20}},
       {{0, 0, 5, 20}, {10, 0, 15, 10}},
       2},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    PixelRegion region;
    for (const PixelRect& rect : c.added) region.AddRect(rect);
    EXPECT_EQ(RectsOf(region), c.iterated);
    EXPECT_EQ(region.RowMap().size(), c.rows);
    ExpectCanonical(region);
  }
}

TEST(PixelRegion, AddingCoveredRectsChangesNothing) {
  PixelRegion region = RegionOf({{0, 0, 10, 10}, {5, 5, 15, 15}, {30, 0, 40, 40}});
  const PixelRegion before = region;
  region.AddRect({1, 1, 9, 9});
  region.AddRect({6, 6, 14, 14});
  region.AddRect({30, 10, 35, 20});
  EXPECT_TRUE(region == before);
  ExpectCanonical(region);
}

TEST(PixelRegion, IntersectAndSwap) {
  PixelRegion region = RegionOf({{0, 0, 10, 10}});
  PixelRegion empty;
  region.IntersectWith(empty);
  EXPECT_TRUE(region.IsEmpty());

  region.SetRect({0, 0, 10, 10});
  region.IntersectWith(PixelRect{20, 20, 30, 30});
  EXPECT_TRUE(region.IsEmpty());

  region.SetRect({0, 0, 10, 10});
  region.IntersectWith(PixelRect{-5, -5, 50, 50});
  EXPECT_EQ(RectsOf(region), (std::vector<PixelRect>{{0, 0, 10, 10}}));

  PixelRegion other = RegionOf({{100, 100, 110, 120}});
  region.Swap(other);
  EXPECT_EQ(RectsOf(region), (std::vector<PixelRect>{{100, 100, 110, 120}}));
  EXPECT_EQ(RectsOf(other), (std::vector<PixelRect>{{0, 0, 10, 10}}));
}

// Random rectangles on a small grid, against a bitmap of the same pixels.
class Bitmap {
 public:
  static constexpr int kSize = 48;
  void Add(const PixelRect& r) {
    for (int y = std::max(0, r.top); y < std::min(kSize, r.bottom); ++y)
      for (int x = std::max(0, r.left); x < std::min(kSize, r.right); ++x) mBits[y][x] = true;
  }
  bool Get(int x, int y) const { return mBits[y][x]; }
  Bitmap And(const Bitmap& other) const {
    Bitmap result;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) result.mBits[y][x] = mBits[y][x] && other.mBits[y][x];
    return result;
  }

 private:
  bool mBits[kSize][kSize] = {};
};

// The iterated rectangles must not overlap and must cover exactly the model's pixels.
void ExpectMatches(const PixelRegion& region, const Bitmap& model, bool canonical = true) {
  if (canonical) ExpectCanonical(region);
  int covered[Bitmap::kSize][Bitmap::kSize] = {};
  for (const PixelRect& r : RectsOf(region)) {
    ASSERT_FALSE(r.IsEmpty());
    ASSERT_GE(r.left, 0);
    ASSERT_GE(r.top, 0);
    ASSERT_LE(r.right, Bitmap::kSize);
    ASSERT_LE(r.bottom, Bitmap::kSize);
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) ++covered[y][x];
  }
  for (int y = 0; y < Bitmap::kSize; ++y)
    for (int x = 0; x < Bitmap::kSize; ++x)
      ASSERT_EQ(covered[y][x], model.Get(x, y) ? 1 : 0) << "at " << x << "," << y;
}

PixelRect RandomRect(std::mt19937& random) {
  std::uniform_int_distribution<int> coordinate(0, Bitmap::kSize);
  const int x1 = coordinate(random), x2 = coordinate(random);
  const int y1 = coordinate(random), y2 = coordinate(random);
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

TEST(PixelRegion, AgreesWithBitmapModel) {
  std::mt19937 random(20261229);
  for (int round = 0; round < 300; ++round) {
    PixelRegion a, b;
    Bitmap modelA, modelB;
    const int count = 1 + round % 7;
    for (int i = 0; i < count; ++i) {
      const PixelRect ra = RandomRect(random), rb = RandomRect(random);
      a.AddRect(ra);
      modelA.Add(ra);
      b.AddRect(rb);
      modelB.Add(rb);
    }
    ExpectMatches(a, modelA);

    PixelRegion intersection;
    intersection.Intersect(a, b);
    ExpectMatches(intersection, modelA.And(modelB));

    // A region rebuilt from its own rectangles is the same region: the form is canonical.
    PixelRegion rebuilt;
    rebuilt.AddRegion(a);
    EXPECT_TRUE(rebuilt == a);
    if (HasFailure()) return;
  }
}

TEST(PixelRegion, ARefusedAllocationLeavesAUsableRegion) {
  // Adding the rectangle splits rows, makes new ones and widens spans: fail each of its
  // allocations in turn.
  const PixelRegion before = RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 20, 15, 30}});
  const PixelRect added{5, 5, 25, 25};
  Bitmap model;
  for (const PixelRect& r : RectsOf(before)) model.Add(r);
  model.Add(added);
  test::FailingAllocations failing(GetModuleHandleW(nullptr));
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    PixelRegion region = before;
    bool refused = false;
    failing.FailNth(GetCurrentThreadId(), nth);
    try {
      region.AddRect(added);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    failing.Stop();
    if (!refused) {
      // Past its last allocation the add goes through whole; one before it was refused.
      EXPECT_GT(nth, 1) << "no allocation of the add was refused";
      ExpectMatches(region, model, false);
      break;
    }
    // No row is left without spans, and adding again gives the whole set.
    for (const auto& [key, row] : region.RowMap()) ASSERT_FALSE(row->spans.empty()) << key;
    region.AddRect(added);
    ExpectMatches(region, model, false);
    if (HasFailure()) return;
  }
}

TEST(CaptureCrop, RegionsRoundOutwardsAndRefuseTooSmall) {
  struct Case {
    int top, bottom, left, right;
    bool accepted;
    int width, height;
  };
  const Case cases[] = {
      {0, 8, 0, 16, true, 16, 8},
      {0, 7, 0, 16, false, 0, 0},
      {0, 8, 0, 15, false, 0, 0},
      {-1, 8, 0, 16, false, 0, 0},
      {10, 15, 3, 20, false, 0, 0},
      {10, 19, 3, 20, true, 32, 16},
      {0, 1080, 1900, 2000, true, 112, 1080},
      {0, INT32_MAX, 0, 16, false, 0, 0},  // rounding up would pass the int range
      {INT32_MAX - 4, INT32_MAX, 0, 16, false, 0, 0},
      {INT32_MAX - 4, INT32_MIN, 0, 16, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " " << c.bottom << " " << c.left << " " << c.right);
    const auto crop = MakeCaptureCrop(c.top, c.bottom, c.left, c.right);
    ASSERT_EQ(crop.has_value(), c.accepted);
    if (!crop) continue;
    EXPECT_EQ(crop->width, c.width);
    EXPECT_EQ(crop->height, c.height);
    EXPECT_EQ(crop->top, c.top);
    EXPECT_EQ(crop->left, c.left);
  }
}

TEST(CaptureCrop, OutputExtents) {
  struct Case {
    int frame, start, extent, step, expected;
  };
  const Case cases[] = {
      {1920, 0, kWholeExtent, 16, 1920},
      {1366, 0, kWholeExtent, 16, 1360},
      {1080, 0, kWholeExtent, 8, 1080},
      {1920, 1900, 112, 16, 16},
      {1920, 3, 32, 16, 32},
      {1080, 10, 8, 8, 8},
      {1915, 1900, 112, 16, -1},  // fewer than 16 pixels past the start
      {1907, 1900, 112, 8, -1},
      {0, 0, kWholeExtent, 16, -1},
      {1920, INT32_MAX - 3, 16, 16, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputExtent(c.frame, c.start, c.extent, c.step), c.expected)
        << c.frame << " " << c.start << " " << c.extent;
  }
}

}  // namespace
}  // namespace kro
