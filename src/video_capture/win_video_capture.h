// The camera module: the system's video input devices behind the capture interface, one
// VideoInputDevice per id the host has named.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <map>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "core/video_capture.h"
#include "video_capture/video_input_device.h"

namespace kro {

class WinVideoCapture final : public VideoCapture {
 public:
  WinVideoCapture();
  ~WinVideoCapture() override;

  int GetCount() override;
  int GetName(int index, char* id, char* name) override;
  int GetOrient(const char* id, int* first, int* second) override;
  int Start(const char* id, int width, int height, int fps) override;
  int Stop(const char* id) override;
  int StopAll() override;
  int Rotate(const char* id, int angle) override;
  int Face(const char* id, int face) override;
  int Effect(int flags, const char* json) override;
  int GetCapability(int a, int b, int* capability) override;
  int Snapshot(const char* id, int width, int height, const char* path) override;

 private:
  VideoInputDevice& Device(const char* id);

  ComPtr<ICreateDevEnum> mEnumerator;  // null when the system has none
  // Unlocked: the host makes the calls that reach one module one at a time. Entries stay until
  // the module goes; map nodes do not move, so the sink filters may point at them.
  std::map<std::string, VideoInputDevice> mDevices;
};

}  // namespace kro
