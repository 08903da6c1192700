#include "desktop_capture/win/desktop_frame_win.h"

#include "base/stream_log.h"

namespace kro {

std::unique_ptr<DibCaptureFrame> DibCaptureFrame::Create(PixelSize size,
                                                         std::unique_ptr<SharedMemoryBlock> block,
                                                         HDC dc) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size.width;
  info.bmiHeader.biHeight = -size.height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(size.width) * kBytesPerPixel * size.height;

  void* pixels = nullptr;
  HANDLE section = block ? block->Section() : nullptr;
  // Owned at once: the frame's own allocation may still be refused.
  UniqueGdiObject bitmap(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, section, 0));
  if (!bitmap || !pixels) {
    KRO_TRACE_LOG(LogSeverity::kWarning)
        << "Failed to allocate new window frame " << GetLastError();
    return nullptr;
  }
  return std::unique_ptr<DibCaptureFrame>(new DibCaptureFrame(size, static_cast<uint8_t*>(pixels),
                                                              std::move(block), std::move(bitmap)));
}

DibCaptureFrame::DibCaptureFrame(PixelSize size, uint8_t* data,
                                 std::unique_ptr<SharedMemoryBlock> block, UniqueGdiObject bitmap)
    : CaptureFrame(size, size.width * kBytesPerPixel, data, block.get()),
      mBlock(std::move(block)),
      mBitmap(std::move(bitmap)) {}

}  // namespace kro
