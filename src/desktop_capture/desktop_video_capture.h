// The screen module and the window module: one class, told apart by their id prefix and their
// source kind. The host makes the calls into one module one at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/video_capture.h"
#include "desktop_capture/active_capture.h"

namespace kro {

class DesktopVideoCapture : public VideoCapture {
 public:
  DesktopVideoCapture(const SourceKind& kind, const char* idPrefix);
  ~DesktopVideoCapture() override;

  int GetCount() override;
  int GetName(int index, char* id, char* name) override;
  int GetOrient(const char*, int*, int*) override { return 0; }
  int Start(const char* id, int width, int height, int fps) override;
  int StartRegion(const char* id, int fps, int top, int bottom, int left, int right) override;
  // -1 from the source's own capture thread, which cannot wait for itself. Inside a callback
  // list's walk or on a device thread, where waiting for the capture thread could wait for good,
  // it lets the thread go instead, which reports the source stopped after its last frame.
  int Stop(const char* id) override;
  int StopAll() override;
  int Rotate(const char*, int) override { return 0; }
  int Effect(int flags, const char* json) override;
  int GetCapability(int, int, int*) override { return 0; }
  int Snapshot(const char* id, int width, int height, const char* path) override;

 private:
  // The capture registered under id, made anew; null when the id is running or cannot be one.
  ActiveCapture* Register(const char* id);
  std::vector<DesktopSource> ReadSources();
  // StopAll, also for the destructor, which must not dispatch virtually.
  int StopCaptures();
  // Ends a capture taken out of the map and has its source reported stopped.
  void End(const std::string& id, std::unique_ptr<ActiveCapture> capture);
  // Joins the let-go captures whose threads have left, and those of id where the caller may
  // wait; false when one of id's is still running and the caller may not wait for it.
  bool JoinLetGo(const char* id);

  const SourceKind& mKind;
  std::string mPrefix;
  std::unique_ptr<Capturer> mListCapturer;
  CaptureSettings mSettings;
  std::map<std::string, std::unique_ptr<ActiveCapture>> mCaptures;
  // Captures stopped where the stop could not wait for their threads; their ids may be started
  // again once these threads have left.
  std::vector<std::unique_ptr<ActiveCapture>> mLetGo;
};

}  // namespace kro
