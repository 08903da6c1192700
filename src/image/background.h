// Background replacement: learns a still reference scene, then replaces whatever lies outside
// the span of persistently changed 2 x 2 blocks of each row pair by a still image.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"

namespace kro {

inline int Median3(int a, int b, int c) {
  if (a > b) {
    const int t = a;
    a = b;
    b = t;
  }
  // now a <= b
  if (c <= a) return a;
  if (c >= b) return b;
  return c;
}

class BackgroundReplacer {
 public:
  static constexpr int64_t kMaxPixels = 921600;  // 1280 x 720
  static constexpr int kMaxRows = 1280;          // rows of the span tables
  static constexpr int kStillFrames = 51;        // still frames before the scene is taken

  // What a frame asks of the caller: when the scene was taken, the brightness to report.
  struct Outcome {
    bool sceneTaken = false;
    int reportedBrightness = 0;
  };

  // One frame, in place. Frames larger than kMaxPixels, taller than kMaxRows, of odd size or
  // narrower than 4 pass through unchanged, as do all frames when the state cannot be allocated.
  Outcome Process(uint8_t* frame, int width, int height);

  // Loads the replacement picture named by an option text {"image":path,"width":w,"height":h};
  // errors are logged and keep the old picture.
  void LoadPicture(const char* optionText);

  // Back to learning: the next still frames take the scene again.
  void Relearn() { mCaptured = false; }
  bool HasScene() const { return mCaptured; }

 private:
  bool Allocate();
  void Learn(uint8_t* frame, int width, int height, Outcome* outcome);
  void Replace(uint8_t* frame, int width, int height);
  void FindSpan(int y, int width, int height, int* left, int* right);

  bool mCaptured = false;
  int mStillCounter = 0;
  int mSceneBrightness = 0;
  PixelBuffer mScene;   // I420 of up to kMaxPixels
  PixelBuffer mImage;   // I420 of up to kMaxPixels; zero bytes until a picture is loaded
  PixelBuffer mMotion;  // one double per 2 x 2 block, at the index of its top-left pixel
  int mLeft[kMaxRows] = {};
  int mRight[kMaxRows] = {};
};

}  // namespace kro
