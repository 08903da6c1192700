// What tells the screen module from the window module: the capturer it makes, the list it reads,
// how a source is selected and which cursor monitor follows it. Everything else is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop_capture/capturer.h"
#include "desktop_capture/mouse_cursor_monitor_win.h"

namespace kro {

struct DesktopSource {
  long id;  // a screen index or a window handle, as the source id text writes it
  std::string title;
};

class SourceKind {
 public:
  virtual ~SourceKind() = default;
  virtual std::unique_ptr<Capturer> MakeCapturer(const CaptureOptions& options) const = 0;
  // The current sources of capturer, which this kind made; false when they cannot be read.
  virtual bool List(Capturer& capturer, std::vector<DesktopSource>* sources) const = 0;
  // Selects the source in capturer; whether the system took it is not looked at.
  virtual void Select(Capturer& capturer, long id) const = 0;
  virtual std::unique_ptr<MouseCursorMonitor> MakeCursorMonitor(long id) const = 0;
};

const SourceKind& ScreenSourceKind();
const SourceKind& WindowSourceKind();

// The number after the prefix and one more character of an id: leading white space, an optional
// sign and digits, 0 when there are none.
long ParseSourceNumber(const char* id, size_t prefixLength);
// "prefix_id".
std::string FormatSourceId(const std::string& prefix, long id);

}  // namespace kro
