// What the renderer tests that link the renderer folder do in the library's place: attaching,
// handing frames to the render callbacks, and listening to events and log lines.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/event_recorder.h"
#include "video_render/render_pictures.h"

namespace kro::test {

// How long a renderer may take to show a picture: an emulated 32-bit process on a loaded machine
// needs many seconds for its first device.
inline constexpr std::chrono::milliseconds kDrawDeadline{120000};

// The renderers' two drawing paths, the parameter of the tests that run on both.
inline constexpr int kPlainPath = 0;
inline constexpr int kShaderPath = 1;
std::string PathName(int shaderMode);

// Hands a frame to every render callback, as the render entry point's fan-out does; answers how
// many took it. Null frame: the end of the stream.
int PushFrame(const char* id, const I420Frame* frame, int angle = 0, int mirror = 0,
              int sourceType = 1, int timestamp = 0);
int PushBytes(const char* id, int width, int height, uint8_t* data, int angle = 0, int mirror = 0,
              int sourceType = 1, int timestamp = 0);

// The video events that the renderers raise, recorded through the video listener word.
class RenderEvents : public EventRecorder {
 public:
  RenderEvents();
  ~RenderEvents();
  int Count(int code) const { return static_cast<int>(Events(code).size()); }
  bool Has(int code, const std::string& fragment) const;
};

// The library's log lines, taken from the log itself (these tests link the renderer folder, not
// the library with its log export).
class RenderLog {
 public:
  RenderLog();
  ~RenderLog();
  bool Contains(const std::string& text) const;
  // The lines written on threads other than the one that made this log, such as render threads.
  std::vector<std::string> LinesOfOtherThreads() const;
  void Clear();

 private:
  struct Line {
    unsigned long thread;
    std::string text;
  };
  static void Receive(int level, const char* text);
  const unsigned long mThread;
  mutable std::mutex mMutex;
  std::vector<Line> mLines;
};

// Does what the library does for the renderers when it attaches: loads the shader compiler and
// hands it to them (false when the system has none), and registers the window class of the
// surface mode's hidden window.
bool AttachLikeTheLibrary();

}  // namespace kro::test
