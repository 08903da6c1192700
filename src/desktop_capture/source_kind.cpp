#include "desktop_capture/source_kind.h"

#include <cstdlib>
#include <cstring>

namespace kro {
namespace {

// Window handles are 32-bit values: the id text holds them as a signed long, as written.
long WindowId(HWND window) {
  return static_cast<long>(reinterpret_cast<intptr_t>(window));
}

// The handle's upper half, which the id text does not carry, is not used by the system.
HWND WindowOf(long id) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the system names windows by number
  return reinterpret_cast<HWND>(static_cast<intptr_t>(id));
}

class ScreenKind final : public SourceKind {
 public:
  std::unique_ptr<Capturer> MakeCapturer(const CaptureOptions& options) const override {
    return CreateScreenCapturer(options);
  }
  bool List(Capturer& capturer, std::vector<DesktopSource>* sources) const override {
    std::vector<ScreenSource> screens;
    if (!static_cast<ScreenCapturer&>(capturer).GetScreenList(&screens)) return false;
    for (auto& screen : screens) sources->push_back({screen.id, std::move(screen.title)});
    return true;
  }
  void Select(Capturer& capturer, long id) const override {
    static_cast<ScreenCapturer&>(capturer).SelectScreen(static_cast<int>(id));
  }
  std::unique_ptr<MouseCursorMonitor> MakeCursorMonitor(long id) const override {
    return CreateScreenCursorMonitor(static_cast<int>(id));
  }
};

class WindowKind final : public SourceKind {
 public:
  std::unique_ptr<Capturer> MakeCapturer(const CaptureOptions& options) const override {
    return CreateWindowCapturer(options);
  }
  bool List(Capturer& capturer, std::vector<DesktopSource>* sources) const override {
    std::vector<WindowSource> windows;
    if (!static_cast<WindowCapturer&>(capturer).GetWindowList(&windows)) return false;
    for (auto& window : windows) sources->push_back({WindowId(window.id), std::move(window.title)});
    return true;
  }
  void Select(Capturer& capturer, long id) const override {
    static_cast<WindowCapturer&>(capturer).SelectWindow(WindowOf(id));
  }
  std::unique_ptr<MouseCursorMonitor> MakeCursorMonitor(long id) const override {
    return CreateWindowCursorMonitor(WindowOf(id));
  }
};

constinit const ScreenKind kScreenKind;
constinit const WindowKind kWindowKind;

}  // namespace

const SourceKind& ScreenSourceKind() {
  return kScreenKind;
}

const SourceKind& WindowSourceKind() {
  return kWindowKind;
}

long ParseSourceNumber(const char* id, size_t prefixLength) {
  const size_t length = std::strlen(id);
  if (length <= prefixLength + 1) return 0;
  return std::strtol(id + prefixLength + 1, nullptr, 10);
}

std::string FormatSourceId(const std::string& prefix, long id) {
  return prefix + "_" + std::to_string(id);
}

}  // namespace kro
