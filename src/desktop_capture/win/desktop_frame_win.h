// A frame over a 32-bit top-down DIB section, so that GDI can draw straight into its pixels.
#pragma once

#include <windows.h>

#include <memory>

#include "base/unique_handle.h"
#include "desktop_capture/capture_frame.h"

namespace kro {

class DibCaptureFrame : public CaptureFrame {
 public:
  // block, when given, backs the bitmap with its section and is owned by the frame. Null (after a
  // warning) when the system gives no bitmap.
  static std::unique_ptr<DibCaptureFrame> Create(PixelSize size,
                                                 std::unique_ptr<SharedMemoryBlock> block, HDC dc);
  HBITMAP Bitmap() const { return static_cast<HBITMAP>(mBitmap.Get()); }

 private:
  DibCaptureFrame(PixelSize size, uint8_t* data, std::unique_ptr<SharedMemoryBlock> block,
                  UniqueGdiObject bitmap);

  // Declared before the bitmap so that the bitmap, which may live in the block's section, goes
  // first.
  std::unique_ptr<SharedMemoryBlock> mBlock;
  UniqueGdiObject mBitmap;
};

}  // namespace kro
