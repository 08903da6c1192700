// Which capture module a call reaches. The framework object holds the modules; these decide on
// plain pointers, so that the routing stays apart from the modules' work.
#pragma once

#include "core/video_capture.h"

namespace kro {

struct CaptureModules {
  VideoCapture* camera = nullptr;
  VideoCapture* screen = nullptr;
  VideoCapture* window = nullptr;
  const char* screenPrefix = nullptr;
  const char* windowPrefix = nullptr;
};

// True when id is longer than prefix and begins with it (case-sensitive).
bool HasIdPrefix(const char* prefix, const char* id);

// The screen or window module whose prefix the id carries, or null.
VideoCapture* DesktopModuleOf(const CaptureModules& modules, const char* id);

// The capture-effect call: the cursor switch bit (0x100) goes to the window and the screen
// module, the screen bit (0x200) and the window bit (0x400) to theirs; a named module that is
// missing or refuses answers -1, else the camera module answers.
int RouteCaptureEffect(const CaptureModules& modules, unsigned flags, const char* text);

}  // namespace kro
