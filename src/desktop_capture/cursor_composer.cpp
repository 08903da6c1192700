#include "desktop_capture/cursor_composer.h"

namespace kro {

void BlendCursor(CaptureFrame& frame, const CaptureFrame& image, PixelPoint imageOrigin,
                 const PixelRect& target) {
  for (int32_t y = target.top; y < target.bottom; ++y) {
    uint8_t* out = frame.Data() + static_cast<ptrdiff_t>(y) * frame.Stride() +
                   static_cast<ptrdiff_t>(target.left) * 4;
    const uint8_t* in = image.Data() +
                        static_cast<ptrdiff_t>(y - target.top + imageOrigin.y) * image.Stride() +
                        static_cast<ptrdiff_t>(imageOrigin.x) * 4;
    for (int32_t x = target.left; x < target.right; ++x, out += 4, in += 4) {
      const unsigned alpha = in[3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = in[3];
        continue;
      }
      // The image is premultiplied, so the sums stay within a byte; the frame's alpha stays.
      for (int channel = 0; channel < 3; ++channel) {
        out[channel] = static_cast<uint8_t>(out[channel] * (255 - alpha) / 255 + in[channel]);
      }
    }
  }
}

FrameWithCursor::FrameWithCursor(std::unique_ptr<CaptureFrame> frame, const CursorImage& cursor,
                                 PixelPoint position)
    : CaptureFrame(frame->Size(), frame->Stride(), frame->Data(), frame->SharedMemory()),
      mFrame(std::move(frame)) {
  TakeInfoFrom(*mFrame);
  if (!cursor.image) return;
  const PixelPoint origin = {position.x - cursor.hotSpot.x, position.y - cursor.hotSpot.y};
  PixelRect target = PixelRect::FromOriginSize(origin, cursor.image->Size());
  target.IntersectWith(PixelRect::FromSize(Size()));
  if (target.IsEmpty()) return;

  mRestoreFrame = BasicCaptureFrame::Create(target.Size());
  if (!mRestoreFrame) return;  // without a copy of what lies under it, no cursor is drawn
  mRestorePosition = target.TopLeft();
  mRestoreFrame->BlitFromFrame(*this, target.TopLeft(), PixelRect::FromSize(target.Size()));
  BlendCursor(*this, *cursor.image, {target.left - origin.x, target.top - origin.y}, target);
}

FrameWithCursor::~FrameWithCursor() {
  if (!mRestoreFrame) return;
  BlitFrom(mRestoreFrame->Data(), mRestoreFrame->Stride(),
           PixelRect::FromOriginSize(mRestorePosition, mRestoreFrame->Size()));
}

CursorComposer::~CursorComposer() {
  mCursor.reset();
  mMonitor.reset();
  mCapturer.reset();
}

void CursorComposer::Start(CaptureCallback* callback) {
  mCallback = callback;
  if (mMonitor) mMonitor->Init(this, MouseCursorMonitor::kShapeAndPosition);
  mCapturer->Start(this);
}

void CursorComposer::Capture(const PixelRegion& region) {
  if (mMonitor) mMonitor->Capture();
  mCapturer->Capture(region);
}

void CursorComposer::OnCaptureCompleted(std::unique_ptr<CaptureFrame> frame) {
  if (frame && mCursor && mState == CursorState::kInside) {
    frame = std::make_unique<FrameWithCursor>(std::move(frame), *mCursor, mPosition);
  }
  mCallback->OnCaptureCompleted(std::move(frame));
}

}  // namespace kro
