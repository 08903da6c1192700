// Cursor shapes as premultiplied 32-bit images with their hot spot.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "desktop_capture/capture_frame.h"

namespace kro {

struct CursorImage {
  std::unique_ptr<BasicCaptureFrame> image;  // premultiplied blue, green, red, alpha
  PixelPoint hotSpot;                        // the image pixel that sits on the pointer
};

// Turns the pixels of a cursor without alpha of its own into drawable ones, in place: andMask
// holds width x height pixels, a value of 0x00ffffff a set AND bit. Screen-inverting pixels
// (set AND bit over a non-zero colour) become opaque black with a one-pixel white outline.
void ApplyCursorMask(uint32_t* pixels, const uint32_t* andMask, int width, int height);
// Multiplies blue, green and red by alpha / 255.
void PremultiplyCursor(uint32_t* pixels, int count);

// The image of a cursor handle, or null after an error line.
std::unique_ptr<CursorImage> CreateMouseCursorFromHCursor(HDC dc, HCURSOR cursor);

}  // namespace kro
