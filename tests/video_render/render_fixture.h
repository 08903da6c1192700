// Helpers of the renderer tests: frames of known colours, reading back what was drawn (from a
// surface or from the screen), recording render events, and pictures for a human to look at.
#pragma once

#include <d3d9.h>

#include "kro/kro.h"
#include "support/event_recorder.h"

#include <cstdint>
#include <functional>
#include <mutex>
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

// Hands a frame to every render callback, as the render entry point's fan-out does; answers how
// many took it. Null frame: the end of the stream.
int PushFrame(const char* id, const I420Frame* frame, int angle = 0, int mirror = 0,
              int sourceType = 1, int timestamp = 0);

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

// The video events that the renderers raise, recorded through the video listener word.
class RenderEvents : public EventRecorder {
 public:
  RenderEvents();
  ~RenderEvents();
  int Count(int code) const { return static_cast<int>(Events(code).size()); }
  bool Has(int code, const std::string& fragment) const;
};

// The library's log lines, taken from the log itself (these tests link the renderer folder, not
// the library with its log export).
class RenderLog {
 public:
  RenderLog();
  ~RenderLog();
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  static void Receive(int level, const char* text);
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

// Does what the library does for the renderers when it attaches: loads the shader compiler and
// hands it to them (false when the system has none), and registers the window class of the
// surface mode's hidden window.
bool AttachLikeTheLibrary();
// True when the image library converts I420 to ARGB (the fixed-function path needs it).
bool CanConvertToArgb();

}  // namespace kro::test
