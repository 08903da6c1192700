#include "desktop_capture/block_differ.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/system.h"

namespace kro {

bool BlockDiffersPlain(const uint8_t* a, const uint8_t* b, int bytesPerRow) {
  for (int row = 0; row < kDiffBlockSize; ++row) {
    for (int column = 0; column < kDiffBlockSize; ++column) {
      uint32_t wordA;
      uint32_t wordB;
      std::memcpy(&wordA, a + static_cast<ptrdiff_t>(column) * 4, 4);
      std::memcpy(&wordB, b + static_cast<ptrdiff_t>(column) * 4, 4);
      if (wordA != wordB) return true;
    }
    a += bytesPerRow;
    b += bytesPerRow;
  }
  return false;
}

__attribute__((target("sse2"))) bool BlockDiffersSse2(const uint8_t* a, const uint8_t* b,
                                                      int bytesPerRow) {
  for (int row = 0; row < kDiffBlockSize; ++row) {
    __m128i sum = _mm_setzero_si128();
    for (int piece = 0; piece < kDiffBlockSize * 4; piece += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + piece));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + piece));
      sum = _mm_adds_epu16(sum, _mm_sad_epu8(va, vb));
    }
    // The two halves of the sums sit in the low 16 bits of each 64-bit lane.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(sum, _mm_setzero_si128())) != 0xFFFF) return true;
    a += bytesPerRow;
    b += bytesPerRow;
  }
  return false;
}

bool BlockDiffers(const uint8_t* a, const uint8_t* b, int bytesPerRow) {
  // Racing threads all store the same choice.
  static std::atomic<BlockComparison> chosen{nullptr};
  BlockComparison comparison = chosen.load(std::memory_order_relaxed);
  if (!comparison) {
    comparison =
        CpuHasFeature(static_cast<int>(CpuFeature::kSse2)) ? BlockDiffersSse2 : BlockDiffersPlain;
    chosen.store(comparison, std::memory_order_relaxed);
  }
  return comparison(a, b, bytesPerRow);
}

BlockDiffer::BlockDiffer(int width, int height, int bytesPerPixel, int bytesPerRow)
    : mWidth(width),
      mHeight(height),
      mBytesPerPixel(bytesPerPixel),
      mBytesPerRow(bytesPerRow),
      mFlagColumns((width + kDiffBlockSize - 1) / kDiffBlockSize + 1),
      mFlagRows((height + kDiffBlockSize - 1) / kDiffBlockSize + 1),
      mFlags(static_cast<size_t>(mFlagColumns) * mFlagRows) {}

void BlockDiffer::DiffFrames(const uint8_t* previous, const uint8_t* current, PixelRegion* out) {
  MarkChangedBlocks(previous, current);
  CollectBlocks(out);
}

bool BlockDiffer::PartialBlockEqual(const uint8_t* a, const uint8_t* b, int width,
                                    int height) const {
  const size_t rowBytes = static_cast<size_t>(width) * mBytesPerPixel;
  for (int row = 0; row < height; ++row) {
    if (std::memcmp(a, b, rowBytes) != 0) return false;
    a += mBytesPerRow;
    b += mBytesPerRow;
  }
  return true;
}

void BlockDiffer::MarkChangedBlocks(const uint8_t* previous, const uint8_t* current) {
  std::fill(mFlags.begin(), mFlags.end(), 0);
  const int fullColumns = mWidth / kDiffBlockSize;
  const int partialWidth = mWidth - kDiffBlockSize * fullColumns;
  const int fullRows = mHeight / kDiffBlockSize;
  const int partialHeight = mHeight - kDiffBlockSize * fullRows;
  const ptrdiff_t blockColumnBytes = static_cast<ptrdiff_t>(mBytesPerPixel) * kDiffBlockSize;
  const ptrdiff_t blockRowBytes = static_cast<ptrdiff_t>(mBytesPerRow) * kDiffBlockSize;

  const auto markRow = [&](int flagRow, int blockHeight) {
    const uint8_t* a = previous + flagRow * blockRowBytes;
    const uint8_t* b = current + flagRow * blockRowBytes;
    for (int column = 0; column < fullColumns; ++column) {
      const ptrdiff_t offset = column * blockColumnBytes;
      Flag(column, flagRow) =
          blockHeight == kDiffBlockSize
              ? BlockDiffers(a + offset, b + offset, mBytesPerRow)
              : !PartialBlockEqual(a + offset, b + offset, kDiffBlockSize, blockHeight);
    }
    if (partialWidth != 0) {
      const ptrdiff_t offset = fullColumns * blockColumnBytes;
      Flag(fullColumns, flagRow) =
          !PartialBlockEqual(a + offset, b + offset, partialWidth, blockHeight);
    }
  };
  for (int row = 0; row < fullRows; ++row) markRow(row, kDiffBlockSize);
  if (partialHeight != 0) markRow(fullRows, partialHeight);
}

void BlockDiffer::CollectBlocks(PixelRegion* out) {
  out->Clear();
  for (int y = 0; y < mFlagRows; ++y) {
    for (int x = 0; x < mFlagColumns; ++x) {
      if (!Flag(x, y)) continue;
      int runWidth = 0;
      while (Flag(x + runWidth, y)) Flag(x + runWidth++, y) = 0;
      int runHeight = 1;
      while (true) {
        const auto below =
            mFlags.begin() + static_cast<ptrdiff_t>(y + runHeight) * mFlagColumns + x;
        if (!std::all_of(below, below + runWidth, [](uint8_t flag) { return flag != 0; })) break;
        std::fill(below, below + runWidth, 0);
        ++runHeight;
      }
      const int left = x * kDiffBlockSize;
      const int top = y * kDiffBlockSize;
      out->AddRect({left, top, left + std::min(runWidth * kDiffBlockSize, mWidth - left),
                    top + std::min(runHeight * kDiffBlockSize, mHeight - top)});
    }
  }
}

}  // namespace kro
