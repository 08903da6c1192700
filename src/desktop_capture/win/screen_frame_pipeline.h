// What both screen capturers do around drawing an image: the two-slot frame queue, the power
// request, change detection against the previous frame, and handing a shared frame on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "desktop_capture/block_differ.h"
#include "desktop_capture/capture_frame.h"
#include "desktop_capture/capturer.h"
#include "desktop_capture/invalid_region_tracker.h"

namespace kro {

class ScreenFramePipeline {
 public:
  // The capturer's power warning is traced as coming from file and line, led by label.
  ScreenFramePipeline(const char* file, int line, const char* label)
      : mFile(file), mLine(line), mLabel(label) {}

  // Notes the start time, flips the queue and asks the system to keep the computer and the
  // display awake for this capture.
  void BeginCapture();
  FrameQueue& Queue() { return mQueue; }
  // After the drawing resources are rebuilt: the next frame counts as changed everywhere.
  void ResetFrames();
  // Hands a share of the current frame, with its changed region, the DPI of dc and the time the
  // capture took, to callback.
  void Deliver(CaptureCallback* callback, HDC dc);

 private:
  const char* mFile;
  int mLine;
  const char* mLabel;
  bool mPowerWarningGiven = false;
  int64_t mStartMs = 0;
  FrameQueue mQueue;
  InvalidRegionTracker mTracker;
  std::unique_ptr<BlockDiffer> mDiffer;
};

}  // namespace kro
