// Frames, the frame queue, change detection, cursor images and option texts: plain values.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture_helpers.h"
#include "desktop_capture/block_differ.h"
#include "desktop_capture/capture_settings.h"
#include "desktop_capture/cursor_composer.h"
#include "desktop_capture/invalid_region_tracker.h"
#include "support/import_hook.h"

namespace kro {
namespace {

using test::PixelAt;
using test::RectsOf;

// Writes through PixelAt, pixel by pixel, so only the visible width of each row is set; bytes that
// a stride may add after it are left as Create made them.
std::unique_ptr<BasicCaptureFrame> FilledFrame(PixelSize size, uint32_t value) {
  auto frame = BasicCaptureFrame::Create(size);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) PixelAt(*frame, x, y) = value;
  return frame;
}

// Counts how often frames of this kind are destroyed.
class CountedFrame : public CaptureFrame {
 public:
  // The base class is built before mPixel, so at that moment it gets the address of storage that
  // is not yet initialised.
  explicit CountedFrame(int* deletions)
      : CaptureFrame({1, 1}, 4, mPixel, nullptr), mDeletions(deletions) {}
  // The counter belongs to the test, so it can still be read once the frame is gone.
  ~CountedFrame() override { ++*mDeletions; }

 private:
  uint8_t mPixel[4] = {};
  int* mDeletions;
};

TEST(CaptureFrames, SharedFrameGoesWithTheLastReference) {
  int deletions = 0;
  auto first = SharedCaptureFrame::Wrap(std::make_unique<CountedFrame>(&deletions));
  // Set before the first Share, so that a share of a share can show that the region travels along.
  first->UpdatedRegion().SetRect({0, 0, 1, 1});
  auto second = first->Share();
  auto third = second->Share();
  EXPECT_EQ(RectsOf(third->UpdatedRegion()), (std::vector<PixelRect>{{0, 0, 1, 1}}));
  EXPECT_EQ(third->Data(), first->Data());
  EXPECT_TRUE(first->IsShared());
  // The original goes before the third reference, which must then keep the pixels alive alone and
  // no longer count as shared.
  second.reset();
  first.reset();
  EXPECT_EQ(deletions, 0);
  EXPECT_FALSE(third->IsShared());
  third.reset();
  EXPECT_EQ(deletions, 1);
}

TEST(CaptureFrames, WrappingThatIsRefusedStillDeletesTheFrame) {
  // The core, the shared frame and the copied region are the wrap's allocations.
  test::FailingAllocations failing(GetModuleHandleW(nullptr));
  // Each turn refuses a different allocation of the wrap. A count of exactly 1 afterwards rules
  // out both a leaked frame and one deleted twice.
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    int deletions = 0;
    auto frame = std::make_unique<CountedFrame>(&deletions);
    // Gives the region a rectangle, so that the wrap has something to copy.
    frame->UpdatedRegion().SetRect({0, 0, 1, 1});
    // Armed only now, so that the allocations of make_unique and SetRect above are not counted as
    // the wrap's.
    failing.FailNth(GetCurrentThreadId(), nth);
    EXPECT_THROW(SharedCaptureFrame::Wrap(std::move(frame)), std::bad_alloc);
    // Disarmed before the next turn builds its frame, even if the wrap made fewer allocations than
    // nth.
    failing.Stop();
    EXPECT_EQ(deletions, 1);
  }
}

TEST(CaptureFrames, QueueFlipsBetweenTwoSlots) {
  FrameQueue queue;
  queue.ReplaceCurrent(BasicCaptureFrame::Create({2, 2}));
  // A borrowed pointer, used only to compare identity; the queue keeps the frame.
  SharedCaptureFrame* firstFrame = queue.Current();
  EXPECT_EQ(queue.Previous(), nullptr);
  queue.Flip();
  EXPECT_EQ(queue.Previous(), firstFrame);
  // A flip moves no frame, it swaps the roles of the slots. The slot that is current now was never
  // filled, hence null until a second flip brings the first frame back.
  EXPECT_EQ(queue.Current(), nullptr);
  queue.Flip();
  EXPECT_EQ(queue.Current(), firstFrame);
  queue.Reset();
  EXPECT_EQ(queue.Current(), nullptr);
}

TEST(CaptureFrames, InfoIsCopiedOrTaken) {
  auto source = BasicCaptureFrame::Create({4, 4});
  source->UpdatedRegion().SetRect({0, 0, 2, 2});
  source->SetDpi({96, 120});
  source->SetTopLeft({5, 6});
  source->SetCaptureTimeMs(7);
  auto target = BasicCaptureFrame::Create({4, 4});
  // Differs from the source's region, so that the checks below can tell a swap from a copy: taking
  // leaves the source with this rectangle, while CopyInfoFrom leaves the source as it was.
  target->UpdatedRegion().SetRect({1, 1, 3, 3});

  auto copy = BasicCaptureFrame::Create({4, 4});
  copy->CopyInfoFrom(*source);
  EXPECT_EQ(RectsOf(copy->UpdatedRegion()), RectsOf(source->UpdatedRegion()));
  EXPECT_FALSE(source->UpdatedRegion().IsEmpty());

  target->TakeInfoFrom(*source);
  EXPECT_EQ(target->Dpi(), (PixelPoint{96, 120}));
  EXPECT_EQ(target->TopLeft(), (PixelPoint{5, 6}));
  EXPECT_EQ(target->CaptureTimeMs(), 7);
  EXPECT_EQ(RectsOf(target->UpdatedRegion()), (std::vector<PixelRect>{{0, 0, 2, 2}}));
  EXPECT_EQ(RectsOf(source->UpdatedRegion()), (std::vector<PixelRect>{{1, 1, 3, 3}}));

  // A size without pixels still gives a frame object, not null.
  EXPECT_NE(BasicCaptureFrame::Create({0, 0}), nullptr);
}

struct DiffCase {
  const char* name;
  PixelSize size;
  // Pixels that differ between the two frames; an empty list means identical frames.
  std::vector<PixelPoint> changed;
  // Block-aligned rectangles with exclusive right and bottom edges, in the order the region lists
  // them. Pixel (40, 70) lies in block column 40 / 32 = 1 and row 70 / 32 = 2, which gives {32,
  // 64, 64, 96}.
  std::vector<PixelRect> expected;
};

// Blocks are 32 x 32 and are cut at the frame's edge, so pixel (99, 99) of a 100 x 100 frame gives
// {96, 96, 100, 100}. Neighbours in a row join, and rows with the same extent join downwards; the
// L shape has rows of unequal extent and stays two rectangles.
TEST(BlockDiffer, ChangedBlocksBecomeRectangles) {
  const DiffCase cases[] = {
      {"identical", {100, 100}, {}, {}},
      {"one pixel", {100, 100}, {{40, 70}}, {{32, 64, 64, 96}}},
      {"partial corner block", {100, 100}, {{99, 99}}, {{96, 96, 100, 100}}},
      {"two by two", {128, 128}, {{0, 0}, {33, 0}, {0, 33}, {40, 40}}, {{0, 0, 64, 64}}},
      {"L shape", {128, 128}, {{0, 0}, {33, 0}, {0, 33}}, {{0, 0, 64, 32}, {0, 32, 32, 64}}},
      {"one block frame", {32, 32}, {{31, 31}}, {{0, 0, 32, 32}}},
      {"partial bottom row", {64, 40}, {{10, 39}}, {{0, 32, 32, 40}}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto previous = FilledFrame(c.size, 0xff102030);
    auto current = FilledFrame(c.size, 0xff102030);
    // Flips the lowest bit of the pixel, the smallest difference there can be.
    for (const PixelPoint& point : c.changed) PixelAt(*current, point.x, point.y) ^= 1;
    BlockDiffer differ(c.size.width, c.size.height, 4, current->Stride());
    PixelRegion region;
    region.AddRect({500, 500, 600, 600});  // replaced, not added to
    differ.DiffFrames(previous->Data(), current->Data(), &region);
    EXPECT_EQ(RectsOf(region), c.expected);
  }
}

TEST(BlockDiffer, BothComparisonsAgree) {
  // A fixed seed repeats the same trials on every run, so a reported row and column can be
  // reproduced.
  std::mt19937 random(7);
  constexpr int kStride = 32 * 4 + 16;  // rows farther apart than one block, as in a frame
  std::vector<uint8_t> a(kStride * 32), b;
  for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
  EXPECT_FALSE(BlockDiffersPlain(a.data(), a.data(), kStride));
  EXPECT_FALSE(BlockDiffersSse2(a.data(), a.data(), kStride));
  for (int trial = 0; trial < 2000; ++trial) {
    b = a;
    const int row = random() % 32;
    // The stride is 144 bytes, so about one trial in nine changes a byte of the 16 between rows,
    // where both comparisons must still report equality.
    const int column = random() % (kStride);  // bytes beyond the block's 128 must not count
    // The operand is 1 to 255, never 0, so the byte is sure to change.
    b[row * kStride + column] ^= static_cast<uint8_t>(1 + random() % 255);
    const bool inside = column < 32 * 4;
    ASSERT_EQ(BlockDiffersPlain(a.data(), b.data(), kStride), inside) << row << "," << column;
    ASSERT_EQ(BlockDiffersSse2(a.data(), b.data(), kStride), inside) << row << "," << column;
  }
}

TEST(InvalidRegionTracker, TakeEmptiesIt) {
  InvalidRegionTracker tracker;
  tracker.InvalidateAll({10, 10});
  PixelRegion changed;
  // Leaves a gap from x = 10 to 20, so the two areas cannot merge into one rectangle.
  changed.SetRect({20, 0, 30, 10});
  tracker.Invalidate(changed);
  PixelRegion taken;
  tracker.TakeInvalid(&taken);
  EXPECT_EQ(RectsOf(taken), (std::vector<PixelRect>{{0, 0, 10, 10}, {20, 0, 30, 10}}));
  // The second take goes into the region that still holds the first result, and must replace it
  // with nothing.
  tracker.TakeInvalid(&taken);
  EXPECT_TRUE(taken.IsEmpty());
}

TEST(CursorImage, MaskMakesInvertingPixelsBlackWithAWhiteOutline) {
  constexpr uint32_t kSet = 0x00ffffff;  // AND bit set
  constexpr uint32_t kClear = 0;
  // 4 x 3: one inverting pixel at (1, 1), an opaque white pixel at (3, 0).
  const uint32_t mask[] = {kSet, kSet, kSet, kClear,  //
                           kSet, kSet, kSet, kSet,    //
                           kSet, kSet, kSet, kSet};
  uint32_t pixels[] = {0, 0,          0, 0x00ffffff,  //
                       0, 0x00ffffff, 0, 0,           //
                       0, 0,          0, 0};
  // With the AND bit set, colour 0 is transparent and white inverts; with it clear, the colour
  // becomes opaque. The inverting pixel at index 5 turns black, its neighbours at 1, 4, 6 and 9
  // turn white, and the diagonal ones at 0, 2, 8 and 10 stay transparent.
  ApplyCursorMask(pixels, mask, 4, 3);
  const uint32_t expected[] = {0x00000000, 0xffffffff, 0x00000000, 0xffffffff,  //
                               0xffffffff, 0xff000000, 0xffffffff, 0x00000000,  //
                               0x00000000, 0xffffffff, 0x00000000, 0x00000000};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pixels[i], expected[i]) << i;

  // Without inverting pixels there is no outline.
  uint32_t plain[] = {0, 0x00ffffff, 0, 0};
  const uint32_t plainMask[] = {kSet, kClear, kSet, kSet};
  ApplyCursorMask(plain, plainMask, 2, 2);
  EXPECT_EQ(plain[0], 0u);
  EXPECT_EQ(plain[1], 0xffffffffu);
  EXPECT_EQ(plain[2], 0u);
}

TEST(CursorImage, Premultiplies) {
  uint32_t pixels[] = {0x80ff8040, 0xffffffff, 0x00ffffff};
  PremultiplyCursor(pixels, 3);
  // With alpha 0x80 = 128: 255 * 128 / 255 = 0x80, 128 * 128 / 255 = 0x40 and 64 * 128 / 255 =
  // 0x20. Alpha 0 clears the colour altogether, as the third pixel shows.
  EXPECT_EQ(pixels[0], 0x80804020u);
  EXPECT_EQ(pixels[1], 0xffffffffu);
  EXPECT_EQ(pixels[2], 0x00000000u);
}

// A 4 x 4 cursor: opaque red, half-transparent green, transparent, hot spot (1, 1).
CursorImage MakeCursor() {
  CursorImage cursor;
  cursor.image = BasicCaptureFrame::Create({4, 4});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      PixelAt(*cursor.image, x, y) = y == 0 ? 0xffff0000 : y == 1 ? 0x80008000 : 0x00000000;
  // The image is placed with this pixel on the pointer, so its top-left corner lands at position
  // minus (1, 1).
  cursor.hotSpot = {1, 1};
  return cursor;
}

TEST(FrameWithCursor, DrawsWhereItOverlapsAndRestoresWhenItGoes) {
  const CursorImage cursor = MakeCursor();
  struct Case {
    PixelPoint position;
    // Only the cursor's upper two rows have visible pixels, 8 in all. At (0, 0) the image starts
    // at (-1, -1): the red row is cut off and three green pixels remain. At (9, 9) it starts at
    // (8, 8), leaving 2 x 2.
    int drawnPixels;
  };
  // Inside, partly outside at the top-left and at the bottom-right, entirely outside.
  const Case cases[] = {{{4, 4}, 8}, {{0, 0}, 3}, {{9, 9}, 4}, {{20, 20}, 0}, {{-3, 0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position.x << "," << c.position.y);
    // As a capturer hands them out: a share of a frame that the capturer keeps.
    auto kept = SharedCaptureFrame::Wrap(FilledFrame({10, 10}, 0xff404040));
    std::vector<uint8_t> before(kept->Data(), kept->Data() + 400);
    // The share draws into the same memory, so changes show through this pointer, also after the
    // share is gone.
    uint8_t* pixels = kept->Data();
    {
      // Draws on construction; the end of this scope destroys it, which must put back each byte
      // before the comparison below.
      FrameWithCursor drawn(kept->Share(), cursor, c.position);
      int changed = 0;
      for (int i = 0; i < 100; ++i) changed += std::memcmp(pixels + i * 4, &before[i * 4], 4) != 0;
      EXPECT_EQ(changed, c.drawnPixels);
      if (c.position == PixelPoint{4, 4}) {
        EXPECT_EQ(PixelAt(drawn, 3, 3), 0xffff0000u);
        // 0x40 * 127 / 255 + 0x80 for green; alpha of the frame stays.
        EXPECT_EQ(PixelAt(drawn, 3, 4), 0xff1f9f1fu);
        EXPECT_EQ(PixelAt(drawn, 3, 5), 0xff404040u);
      }
    }
    EXPECT_EQ(std::memcmp(pixels, before.data(), 400), 0);
  }
}

class Sink : public CaptureCallback {
 public:
  void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) override {
    ++frames;
    // A null frame is counted but leaves firstPixel at the value of the last real one.
    if (frame) firstPixel = PixelAt(*frame, 0, 0);
  }
  int frames = 0;
  uint32_t firstPixel = 0;
};

// Hands out one frame of a fixed colour per capture, or nothing.
class FixedCapturer : public Capturer {
 public:
  void Start(CaptureCallback* callback) override { mCallback = callback; }
  void Capture(const PixelRegion&) override {
    // Calls back before returning, so a test can check its sink right after Capture. Each frame is
    // new, so a cursor drawn into an earlier one cannot carry over.
    mCallback->OnCaptureCompleted(fail ? nullptr : FilledFrame({8, 8}, 0xff000000));
  }
  bool fail = false;

 private:
  CaptureCallback* mCallback = nullptr;
};

TEST(CursorComposer, DrawsOnlyWhileInside) {
  auto capturer = std::make_unique<FixedCapturer>();
  // The composer takes ownership below; this pointer stays usable only while the composer lives.
  FixedCapturer* fixed = capturer.get();
  CursorComposer composer(std::move(capturer), nullptr);
  Sink sink;
  composer.Start(&sink);
  composer.Capture(PixelRegion());
  EXPECT_EQ(sink.firstPixel, 0xff000000u);  // no shape yet

  CursorImage cursor = MakeCursor();
  composer.OnCursorShape(std::make_unique<CursorImage>(std::move(cursor)));
  // Minus the hot spot (1, 1), this puts the red corner of the cursor at (0, 0), the pixel that
  // the sink reads.
  composer.OnCursorPosition(CursorState::kInside, {1, 1});
  composer.Capture(PixelRegion());
  EXPECT_EQ(sink.firstPixel, 0xffff0000u);

  // Same position as before, so only the state can make the cursor vanish.
  composer.OnCursorPosition(CursorState::kOutside, {1, 1});
  composer.Capture(PixelRegion());
  EXPECT_EQ(sink.firstPixel, 0xff000000u);

  fixed->fail = true;
  composer.Capture(PixelRegion());
  EXPECT_EQ(sink.frames, 4);  // a failed capture is passed on as no frame
}

// The log callback carries no user pointer, so its destination has to be a global; null drops the
// lines.
std::vector<std::string>* gLogLines = nullptr;
void CollectLog(int, const char* text) {
  if (gLogLines) gLogLines->push_back(text);
}

TEST(CaptureSettings, OptionTexts) {
  struct Case {
    int flags;
    const char* text;
    int result;
    // Expected even when the result is -1: keys apply in order, so a "mouse":false ahead of an
    // invalid key stays in force.
    bool drawCursor, allowMagnification, disableCaptureBlt;
    // Null means that nothing may be logged; otherwise exactly one line must contain this text.
    const char* log;
  };
  // Start of every case: cursor on, magnification off, CAPTUREBLT left out.
  const Case cases[] = {
      {0x100, "{\"enable\":0}", 0, false, false, true, nullptr},
      {0x100, "{\"enable\": 0}", -1, true, false, true, nullptr},
      {0x100, nullptr, -1, true, false, true, nullptr},
      {0x200, "{\"allowMagnification\":true}", 0, true, true, true, nullptr},
      {0x400, "{\"allowMagnification\":1,\"mouse\":false}", 0, false, false, true, nullptr},
      {0x200, "{\"allowMagnification\":\"true\"}", -1, true, false, true,
       "allowMagnification invalid"},
      {0x200, "{\"mouse\":false,\"disableCAPTUREBLT\":{}}", -1, false, false, true,
       "disableCAPTUREBLT invalid"},
      {0x200, "{\"other\":\"mouse\",\"disableCAPTUREBLT\":false}", -1, true, false, true,
       "mouse invalid"},  // an unknown key's value is read as a key
      {0x200, "{\"disableEffects\"", -1, true, false, true, "json invalid"},
      {0x200, "[1,2]", -1, true, false, true, "json invalid"},
      {0x200, "{\"mouse\"}", -1, true, false, true, "mouse invalid"},  // key without a value
      {0x200, "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10}",
       -1, true, false, true, "json invalid"},
      {0x200, nullptr, -1, true, false, true, nullptr},
      {0x800, "not json", 0, true, false, true, nullptr},
  };
  std::vector<std::string> lines;
  gLogLines = &lines;
  SetLogCallback(&CollectLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    lines.clear();
    CaptureSettings settings;
    settings.options.disableCaptureBlt = true;
    EXPECT_EQ(ApplyCaptureEffect(c.flags, c.text, &settings), c.result);
    EXPECT_EQ(settings.drawCursor, c.drawCursor);
    EXPECT_EQ(settings.options.allowMagnification, c.allowMagnification);
    EXPECT_EQ(settings.options.disableCaptureBlt, c.disableCaptureBlt);
    if (c.log) {
      // Stops the test here if there is no line, since the next check reads lines[0].
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.log), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  SetLogCallback(nullptr);
  gLogLines = nullptr;
}

}  // namespace
}  // namespace kro
