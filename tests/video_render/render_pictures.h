// Pictures of the renderer tests: frames of known colours, and what was drawn read back from a
// surface or from the screen, saved as PNG files for a human to look at.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kro::test {

struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};

// A tightly packed I420 frame whose pixels come from paint(x, y).
struct I420Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
};
I420Frame MakeFrame(int width, int height, const std::function<Rgb(int x, int y)>& paint);
I420Frame SolidFrame(int width, int height, Rgb colour);

// A frame's bytes placed right before a page that may not be touched: reading past the end of
// the frame faults at once.
class GuardedFrame {
 public:
  explicit GuardedFrame(const I420Frame& frame);
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;
  ~GuardedFrame();
  uint8_t* Data() const { return mData; }

 private:
  void* mBase = nullptr;
  uint8_t* mData = nullptr;
};

// A picture read back: 32-bit pixels, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB
  Rgb At(int x, int y) const;
  // The pixel at fractions of the picture, (0.5, 0.5) being the centre.
  Rgb AtFraction(float fx, float fy) const;
  // Writes a PNG for looking at; the folder is the test's working folder.
  bool SavePng(const std::string& name) const;
};

bool Near(Rgb actual, Rgb expected, int tolerance = 48);
std::string Describe(Rgb colour);

// The whole render target, copied through system memory.
bool ReadSurface(IDirect3DSurface9* surface, Picture* out);
// What the screen shows in the client area of window.
bool ReadWindow(HWND window, Picture* out);

// A visible top-level window of the calling thread, at a fixed place on the screen.
HWND CreateTestWindow(int x, int y, int width, int height);

}  // namespace kro::test

// Expects colour at fractions (fx, fy) of picture, naming what was there instead.
#define EXPECT_COLOUR(picture, fx, fy, colour)                                          \
  EXPECT_TRUE(::kro::test::Near((picture).AtFraction(fx, fy), colour))                  \
      << "at (" << (fx) << ", " << (fy)                                                 \
      << "): " << ::kro::test::Describe((picture).AtFraction(fx, fy)) << " instead of " \
      << ::kro::test::Describe(colour)
