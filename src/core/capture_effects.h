// The core's use of the image effects: what the frame entry points, the effect exports and the
// camera frame path call. Image code raises no event; these functions raise events 33 and 34
// from its results.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device_table.h"
#include "image/pixel_buffer.h"

namespace kro {

// The capture-effect flag word of Kro_VideoCaptureEffect and its stored text.
unsigned GetCaptureEffectFlags();
void SetCaptureEffectFlags(unsigned flags);
// Stores a copy of text (longer texts are cut to 1023 characters); read by background
// replacement when it loads its picture.
void SetCaptureEffectText(const char* text);

// Runs the enabled effects on a raw frame in place, with no callback list held: the brightness
// reports (event 33) go out from here. Frames of several sources may run them at once; the
// effects' shared state is locked here, and no effect lock is held while an event is raised.
void RunCaptureEffects(const char* id, int face, uint8_t* data, int width, int height,
                       unsigned flags);

// The frame that Kro_OnVideoRender hands on: the incoming data, or the render-side panorama
// view of it, which stays valid and unchanged while this object lives, whatever other threads
// do to the view meanwhile. Data() is null when the frame is to be dropped.
class RenderFrame {
 public:
  RenderFrame() = default;
  explicit RenderFrame(uint8_t* data) : mData(data) {}
  explicit RenderFrame(std::shared_ptr<PixelBuffer> view)
      : mData(view->Data()), mView(std::move(view)) {}
  uint8_t* Data() const { return mData; }

 private:
  uint8_t* mData = nullptr;
  std::shared_ptr<PixelBuffer> mView;  // keeps a projected view alive
};

// When the render-side view is bound to id, projects the frame and sets *width and *height to
// the view's size (at least 8 x 8); otherwise answers data with the size untouched. A dropped
// frame (no memory for the view) answers no data. The size pointers are the caller's own
// copies: a capture source's remembered size must not shrink with its views.
RenderFrame ProjectRenderPanorama(const char* id, uint8_t* data, int* width, int* height);
// End of a render stream: frees the view's buffer when it is bound to id.
void EndRenderPanorama(const char* id);

// Writes a pending snapshot of a render frame (data and size of one and the same image) and
// raises event 34. Does nothing when request holds no snapshot.
void WriteRenderSnapshot(const DeviceInfo& request, int width, int height, const uint8_t* data,
                         int rotation);
// Writes a JPEG snapshot of an I420 frame at the UTF-8 path and raises event 34 after the
// attempt, failed or not; true when the whole file was written. For the screen and window
// modules as well.
bool WriteSnapshot(const char* path, int width, int height, int srcWidth, int srcHeight,
                   const uint8_t* i420, int rotation);

// Kro_VideoCaptureEffect(32, text) and Kro_VideoRenderEffect(window, id, 9, text).
int SetCapturePanorama(const char* text);
int SetRenderPanorama(const char* id, const char* text);

enum class CapturePanorama { kNotApplied, kProjected, kDropped };
// The camera frame path: when the capture-side view is on and the frame is an RGB24 panorama
// (width twice the height), projects it into out (the camera's own buffer, sized here) and sets
// *width and *height to the view's size: the device's output size when it and the view's are
// both set, else a square of about a third of the width. kDropped when out could not be sized.
CapturePanorama ProjectCapturePanorama(int videoType, const uint8_t* data, int* width, int* height,
                                       int deviceWidth, int deviceHeight, PixelBuffer* out);

// Process detach: frees both views' buffers and rays.
void FreePanoramaBuffers();

}  // namespace kro
