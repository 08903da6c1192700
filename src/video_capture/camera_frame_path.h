// What happens to each accepted sample of a camera: the optional capture-side panorama view, a
// centred crop, conversion to I420 with the camera's rotation, suppression of the black frames
// some cameras deliver while they settle after a start, and the hand-over to the core.
#pragma once

#include <cstdint>

#include "image/pixel_buffer.h"
#include "video_capture/frame_pacing.h"

namespace kro {

// The camera's streaming thread's own state; the host's thread touches it only while no sample
// can arrive.
class CameraFramePath {
 public:
  // One sample as the sink recorded it (height negative for a top-down picture). The frame
  // reaches Kro_OnVideoCapture under id unless a step drops it.
  void Deliver(const char* id, int face, int rotation, int videoType, int width, int height,
               const uint8_t* data, int size);

  // A start: black frames are held back for a while from now (timeGetTime).
  void Restart(uint32_t now) { mStartTime = now; }
  // A stop: the buffer goes and the next start computes its size anew.
  void Reset();
  // A new rotation: the next frame computes the output size anew.
  void ResetOutput() { mOutput = CropSize{}; }

 private:
  PixelBuffer mI420;
  PixelBuffer mPanorama;    // the capture-side panorama view of the sample, when it is on
  PixelBuffer mScratch;     // the whole picture of a cut MJPG sample, and the like
  CropSize mOutput;         // kept output size, in the source's orientation
  uint32_t mStartTime = 0;  // of the last start; 0 once a frame that is not black came
};

}  // namespace kro
