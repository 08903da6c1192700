// Finds which 32 x 32 blocks differ between two equally sized, tightly packed 32-bit frames and
// turns them into a region.
#pragma once

#include <cstdint>
#include <vector>

#include "desktop_capture/pixel_region.h"

namespace kro {

inline constexpr int kDiffBlockSize = 32;

// True when two 32 x 32 blocks of 4-byte pixels differ anywhere.
using BlockComparison = bool (*)(const uint8_t* a, const uint8_t* b, int bytesPerRow);
bool BlockDiffersPlain(const uint8_t* a, const uint8_t* b, int bytesPerRow);
bool BlockDiffersSse2(const uint8_t* a, const uint8_t* b, int bytesPerRow);
// The SSE2 comparison when the processor has it, chosen once.
bool BlockDiffers(const uint8_t* a, const uint8_t* b, int bytesPerRow);

class BlockDiffer {
 public:
  BlockDiffer(int width, int height, int bytesPerPixel, int bytesPerRow);

  bool Matches(int width, int height, int bytesPerRow) const {
    return width == mWidth && height == mHeight && bytesPerRow == mBytesPerRow;
  }
  // Both buffers have the differ's geometry.
  void DiffFrames(const uint8_t* previous, const uint8_t* current, PixelRegion* out);

 private:
  void MarkChangedBlocks(const uint8_t* previous, const uint8_t* current);
  void CollectBlocks(PixelRegion* out);
  bool PartialBlockEqual(const uint8_t* a, const uint8_t* b, int width, int height) const;
  uint8_t& Flag(int column, int row) { return mFlags[row * mFlagColumns + column]; }

  int mWidth;
  int mHeight;
  int mBytesPerPixel;
  int mBytesPerRow;
  // One flag a block, partial blocks included, plus a guard column on the right and a guard row
  // at the bottom that are never set, so that runs end without bounds tests.
  int mFlagColumns;
  int mFlagRows;
  std::vector<uint8_t> mFlags;
};

}  // namespace kro
