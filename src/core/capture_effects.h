// The core's use of the image effects: what the frame entry points and the effect exports call.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace kro {

// The capture-effect flag word of Kro_VideoCaptureEffect and its stored text.
unsigned GetCaptureEffectFlags();
void SetCaptureEffectFlags(unsigned flags);
// Stores a copy of text (at most 1023 characters); read by background replacement.
void SetCaptureEffectText(const char* text);

// Runs the enabled effects on a raw frame in place (under the shared lock of the capture list).
void RunCaptureEffects(const char* id, int face, uint8_t* data, int width, int height,
                       unsigned flags);

// The render-side panorama view: when it is bound to id, projects the frame and answers the
// view's buffer with the view's size in *width and *height; answers data when it is not bound;
// null when the projection failed (the frame is then dropped).
uint8_t* ProjectRenderPanorama(const char* id, uint8_t* data, int* width, int* height);
// End of a render stream: frees the view's buffer when it is bound to id.
void EndRenderPanorama(const char* id);

// Writes a pending snapshot of a render frame and raises event 34.
void WriteRenderSnapshot(const DeviceInfo& request, int width, int height, const uint8_t* data,
                         int rotation);

// Kro_VideoCaptureEffect(32, text) and Kro_VideoRenderEffect(window, id, 9, text).
int SetCapturePanorama(const char* text);
int SetRenderPanorama(const char* id, const char* text);

// Process detach: frees both views' buffers.
void FreePanoramaBuffers();

}  // namespace kro
