// The screen module and the window module: one class, told apart by their id prefix and their
// source kind. The host makes the calls into one module one at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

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
  // -1 from the source's own capture thread, which cannot wait for itself.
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

  const SourceKind& mKind;
  std::string mPrefix;
  std::unique_ptr<Capturer> mListCapturer;
  CaptureSettings mSettings;
  std::map<std::string, std::unique_ptr<ActiveCapture>> mCaptures;
};

}  // namespace kro
