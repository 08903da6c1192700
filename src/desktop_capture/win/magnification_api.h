// The few functions of the Magnification API that screen capture uses, loaded at run time from
// "Magnification.dll", which older or trimmed systems lack.
#pragma once

#include <windows.h>
#include <magnification.h>

#include "base/unique_handle.h"

namespace kro {

// Called by the API while it renders a magnifier window: the unscaled source image first.
using MagImageScalingCallback = BOOL(CALLBACK*)(HWND window, void* source,
                                                MAGIMAGEHEADER sourceHeader, void* destination,
                                                MAGIMAGEHEADER destinationHeader, RECT unclipped,
                                                RECT clipped, HRGN dirty);

// The pixel format the capturer accepts: 32-bit, 4 bytes a pixel.
inline constexpr GUID kWicPixelFormat32bppRgba = {
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

struct MagnificationApi {
  enum class LoadResult { kLoaded, kNoLibrary, kFunctionsMissing };
  LoadResult Load();

  UniqueModule library;
  BOOL(WINAPI* initialize)() = nullptr;
  BOOL(WINAPI* uninitialize)() = nullptr;
  BOOL(WINAPI* setWindowSource)(HWND, RECT) = nullptr;
  BOOL(WINAPI* setWindowFilterList)(HWND, DWORD, int, HWND*) = nullptr;
  BOOL(WINAPI* setImageScalingCallback)(HWND, MagImageScalingCallback) = nullptr;
};

}  // namespace kro
