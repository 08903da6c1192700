// The factories of the device modules, defined by their folders. Each answers null when its
// module cannot be made; the framework object then reports that side as not initialized.
#pragma once

#include <memory>

#include "core/audio_device.h"
#include "core/video_capture.h"
#include "core/video_render.h"

namespace kro {

std::unique_ptr<AudioDevice> CreateWinAudioDevice();
std::unique_ptr<VideoCapture> CreateWinVideoCapture();
std::unique_ptr<VideoCapture> CreateScreenVideoCapture(const char* idPrefix);
std::unique_ptr<VideoCapture> CreateWindowVideoCapture(const char* idPrefix);
std::unique_ptr<VideoRender> CreateVideoRender(void* window, bool surface);
// Releases the renderers' shared off-screen device and its hidden window at video termination.
void ReleaseSharedRenderDevice();

}  // namespace kro
