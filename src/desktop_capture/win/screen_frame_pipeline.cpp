/*
 * Brackets one screen capture. BeginCapture stamps the start time and flips the queue, the
 * capturer then draws into the queue's current frame, and Deliver compares that frame with the
 * previous one and passes a share of it to the callback. Deliver dereferences the current frame
 * without a check, so one must be in place by then.
 */
#include "desktop_capture/win/screen_frame_pipeline.h"

#include "base/clock.h"
#include "base/stream_log.h"

namespace kro {

void ScreenFramePipeline::BeginCapture() {
  mStartMs = CurrentTickMs();
  mQueue.Flip();
  // Without the continuous flag this only resets the idle timers, once per capture.
  if (!SetThreadExecutionState(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) && !mPowerWarningGiven) {
    // Stays set for the life of the pipeline, so a failure repeated on each capture is traced
    // once.
    mPowerWarningGiven = true;
    const DWORD error = GetLastError();
    if (TraceLogMessage::Loggable(LogSeverity::kWarning)) {
      TraceLogMessage(mFile, mLine, LogSeverity::kWarning).Stream()
          << mLabel << ": Failed to make system & display power assertion: " << error;
    }
  }
}

void ScreenFramePipeline::ResetFrames() {
  mQueue.Reset();
  mTracker.ClearInvalid();
}

void ScreenFramePipeline::Deliver(CaptureCallback* callback, HDC dc) {
  const SharedCaptureFrame& current = *mQueue.Current();
  const SharedCaptureFrame* previous = mQueue.Previous();
  const PixelSize size = current.Size();
  if (previous && previous->Size() == size) {
    // The differ is kept between captures and rebuilt only when width, height or stride changes.
    if (!mDiffer || !mDiffer->Matches(size.width, size.height, current.Stride())) {
      mDiffer = std::make_unique<BlockDiffer>(size.width, size.height, CaptureFrame::kBytesPerPixel,
                                              current.Stride());
    }
    PixelRegion changed;
    mDiffer->DiffFrames(previous->Data(), current.Data(), &changed);
    mTracker.Invalidate(changed);
  } else {
    mTracker.InvalidateAll(size);
  }
  mTracker.SetLastFrameSize(size);

  auto frame = current.Share();
  frame->SetDpi({GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY)});
  mTracker.TakeInvalid(&frame->UpdatedRegion());
  frame->SetCaptureTimeMs(CurrentTickMs() - mStartMs);
  callback->OnCaptureCompleted(std::move(frame));
}

}  // namespace kro
