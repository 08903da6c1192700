#include "core/capture_routing.h"

#include <cstring>

namespace kro {
namespace {

enum EffectRouting : unsigned {
  kToDesktops = 0x100,
  kToScreens = 0x200,
  kToWindows = 0x400,
};

// A module that the flags name must exist and accept.
bool NamedModuleAccepts(VideoCapture* module, int flags, const char* text) {
  return module && module->Effect(flags, text) == 0;
}

}  // namespace

bool HasIdPrefix(const char* prefix, const char* id) {
  if (!prefix || !id) return false;
  const size_t length = std::strlen(prefix);
  return std::strncmp(prefix, id, length) == 0 && id[length] != '\0';
}

VideoCapture* DesktopModuleOf(const CaptureModules& modules, const char* id) {
  if (modules.screen && HasIdPrefix(modules.screenPrefix, id)) return modules.screen;
  if (modules.window && HasIdPrefix(modules.windowPrefix, id)) return modules.window;
  return nullptr;
}

int RouteCaptureEffect(const CaptureModules& modules, unsigned flags, const char* text) {
  if (!modules.camera) return -1;
  const int effectFlags = static_cast<int>(flags);
  if (flags & kToDesktops) {
    // Both hear the switch, whichever refuses.
    int result = 0;
    if (modules.window) result |= modules.window->Effect(effectFlags, text);
    if (modules.screen) result |= modules.screen->Effect(effectFlags, text);
    if (result != 0) return -1;
  }
  if ((flags & kToScreens) && !NamedModuleAccepts(modules.screen, effectFlags, text)) return -1;
  if ((flags & kToWindows) && !NamedModuleAccepts(modules.window, effectFlags, text)) return -1;
  return modules.camera->Effect(effectFlags, text);
}

}  // namespace kro
