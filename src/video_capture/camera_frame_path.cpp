#include "video_capture/camera_frame_path.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>
#include <limits>

#include "base/log.h"
#include "base/no_throw.h"
#include "core/capture_effects.h"
#include "core/device_thread.h"
#include "image/convert.h"
#include "image/panorama_map.h"
#include "kro/kro.h"
#include "video_capture/video_input_device.h"

namespace kro {
namespace {

// Cameras may deliver black frames while they settle after a start.
constexpr uint32_t kBlackFrameWindowMs = 3000;

bool IsQuarterTurn(int rotation) {
  return rotation == 90 || rotation == 270;
}

}  // namespace

void CameraFramePath::Deliver(const char* id, int face, int rotation, int videoType, int width,
                              int height, const uint8_t* data, int size) {
  // Bottom-up RGB rows are flipped while converting.
  const int flip = videoType == KRO_VIDEO_RGB24 && height > 0 ? -1 : 1;
  int w = width;
  int h = std::abs(height);
  // RGB24 samples are bitmaps, whose rows are padded to 4 bytes; so are the view's.
  ConvertSource source{videoType, data, size, 0, 0, 0};
  switch (
      ProjectCapturePanorama(videoType, data, &w, &h, mOutput.width, mOutput.height, &mPanorama)) {
    case CapturePanorama::kDropped:
      return;
    case CapturePanorama::kProjected:
      source.data = mPanorama.Data();
      break;
    case CapturePanorama::kNotApplied:
      break;
  }
  source.width = w;
  source.height = flip * h;
  if (videoType == KRO_VIDEO_RGB24) source.stride = PanoramaRgbStride(w);

  const int64_t need = static_cast<int64_t>(w) * h * 3 / 2;
  if (need <= 0 || need > std::numeric_limits<int>::max()) return;
  if (static_cast<size_t>(need) != mI420.Size()) {
    if (!mI420.Resize(static_cast<size_t>(need))) {
      LogError("out of memory for screen capture frame");
      return;
    }
    mOutput = CropSize{};
  }
  mOutput = FitCropSize(mOutput, w, h);

  int outWidth = mOutput.width;
  int outHeight = mOutput.height;
  if (ConvertToI420(mI420.Data(), source, CentredCropOffset(w, outWidth),
                    CentredCropOffset(h, outHeight), &outWidth, &outHeight, rotation,
                    &mScratch) != 0) {
    LogError("Kro_ConvertToI420 failed");
    return;
  }

  if (mStartTime != 0) {
    if (timeGetTime() - mStartTime >= kBlackFrameWindowMs) {
      mStartTime = 0;
    } else if (LooksBlack(mI420.Data(), outWidth, outHeight)) {
      return;
    } else {
      mStartTime = 0;
      LogInfo("Captured:%d x %d, format=%d", w, h, videoType);
    }
  }

  Kro_OnVideoCapture(id, face, 0, 0, &outWidth, &outHeight, mI420.Data(), nullptr);
  // A callback may have cut the frame: later frames are cut, centred, to its size, kept in the
  // source's orientation.
  mOutput = IsQuarterTurn(rotation) ? CropSize{outHeight, outWidth} : CropSize{outWidth, outHeight};
}

void CameraFramePath::Reset() {
  mI420.Free();
  mPanorama.Free();
  mScratch.Free();
  mOutput = CropSize{};
}

void VideoInputDevice::OnFrame(int videoType, int width, int height, const uint8_t* data,
                               int size) {
  // A stop under way on a thread of its own owns the frame path: no frame sets out after it.
  if (mStopping) return;
  if (!PaceFrame(timeGetTime(), FrameIntervalMs(mFrameRate), &mPacingSlot)) return;
  if (mResetOutput.exchange(false)) mFrames.ResetOutput();
  const DeviceThreadScope deviceThread;
  mDeliveringThread = GetCurrentThreadId();
  // The camera's own thread called in: nothing may be thrown back at it (the JPEG decoder
  // allocates with new), a frame that fails is dropped.
  NoThrow(0, [&] {
    mFrames.Deliver(mId.c_str(), mFace, mRotation, videoType, width, height, data, size);
    return 0;
  });
  mDeliveringThread = 0;
}

}  // namespace kro
