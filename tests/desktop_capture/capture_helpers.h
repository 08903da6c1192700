// What the capture tests share: region rectangles, frame pixels, a sink that keeps the last frame
// and the trace lines that the capture code's warnings become.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "desktop_capture/capturer.h"
#include "support/trace_lines.h"

namespace kro::test {

inline std::vector<PixelRect> RectsOf(const PixelRegion& region) {
  std::vector<PixelRect> rects;
  for (PixelRegion::Iterator it(region); !it.Done(); it.Next()) rects.push_back(it.Rect());
  return rects;
}

inline uint32_t& PixelAt(CaptureFrame& frame, int x, int y) {
  return *reinterpret_cast<uint32_t*>(frame.Data() + y * frame.Stride() + x * 4);
}

// The colour without the alpha byte, which carries no meaning in captured pixels.
inline uint32_t Rgb(const CaptureFrame& frame, int x, int y) {
  return *reinterpret_cast<const uint32_t*>(frame.Data() + y * frame.Stride() + x * 4) & 0xffffff;
}

// Keeps the last frame of each capture; counts captures and those that gave none.
class KeepingSink : public CaptureCallback {
 public:
  void OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) override {
    ++calls;
    if (!frame) ++empty;
    last = std::move(frame);
  }
  std::unique_ptr<CaptureFrame> last;
  int calls = 0;
  int empty = 0;
};

}  // namespace kro::test
