// The surface mode's picture: the render target that the host fetches and composites itself.
#include "core/event_hold.h"
#include "video_render/direct3d_entry.h"
#include "video_render/win_video_direct3d9.h"

namespace kro {

IDirect3DSurface9* WinVideoDirect3D9::QuerySurface(unsigned* width, int* height) {
  // A window renderer's device belongs to its render thread, which would be drawing while this
  // thread rebuilt it.
  if (!mSurface || !mStarted) return nullptr;
  // What the query reports (a device that cannot be made, event 31) goes out once it has let go
  // of the shared device.
  EventHold hold;
  // Creating, joining, resetting and leaving the shared device all happen below.
  render::SharedDeviceScope deviceScope(mSurface);
  if (mDevice && FAILED(CheckDeviceState())) return nullptr;
  int w = static_cast<int>(*width);
  int h = *height;
  if (w == 0 && h == 0) {
    // Follow the stream of the lowest layer, upright as it is shown.
    CritSectionGuard guard(mLock);
    if (!mLayers.empty()) {
      const render::RenderChannel* lowest = mLayers.begin()->second;
      // A waiting frame is this thread's to read: surface renderers draw on the querying thread.
      const bool waiting =
          lowest->frameState.load(std::memory_order_acquire) == render::kFrameReady;
      const int angle = waiting ? lowest->frameAngle : lowest->drawnAngle;
      const int frameWidth = waiting ? lowest->width : lowest->drawnWidth;
      const int frameHeight = waiting ? lowest->height : lowest->drawnHeight;
      const bool quarterTurn = angle == 90 || angle == 270;
      w = quarterTurn ? frameHeight : frameWidth;
      h = quarterTurn ? frameWidth : frameHeight;
    }
    // No stream to follow yet: the target stays as it is.
    if (w <= 0 || h <= 0) return mRenderTarget.Get();
  }
  // Any other size is a new target; one with a side of 0 or less cannot be made, so the query
  // answers null and writes that size back.
  if (w != mTargetWidth || h != mTargetHeight || !mRenderTarget) {
    TermDevice();
    mTargetWidth = w;
    mTargetHeight = h;
    InitDevice();
  }
  *width = static_cast<unsigned>(mTargetWidth);
  *height = mTargetHeight;
  return mRenderTarget.Get();
}

}  // namespace kro
