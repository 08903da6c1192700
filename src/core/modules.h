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
// Deletes a renderer that nobody can reach any more. On a render thread, one whose own thread
// still runs is left to that thread, which deletes it when its pass ends: no render thread waits
// for a render thread.
void DeleteVideoRender(VideoRender* render);
// Joins the render threads that renderers deleted on render threads left behind; at video
// termination, once every renderer is gone.
void JoinEndedRenderThreads();
// Releases the renderers' shared off-screen device and its hidden window at video termination.
void ReleaseSharedRenderDevice();

}  // namespace kro
