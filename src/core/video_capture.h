// The interface of the three capture modules (cameras, screens, windows). The host makes the
// calls that reach one module one at a time; frames leave a module through Kro_OnVideoCapture.
#pragma once

namespace kro {

class VideoCapture {
 public:
  VideoCapture() = default;
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  virtual int GetCount() = 0;
  // id and name are 512-byte buffers, cleared by the caller.
  virtual int GetName(int index, char* id, char* name) = 0;
  virtual int GetOrient(const char* id, int* first, int* second) = 0;
  virtual int Start(const char* id, int width, int height, int fps) = 0;
  virtual int StartRegion(const char* /*id*/, int /*fps*/, int /*top*/, int /*bottom*/,
                          int /*left*/, int /*right*/) {
    return -1;
  }
  virtual int Stop(const char* id) = 0;
  virtual int StopAll() = 0;
  virtual int Rotate(const char* id, int angle) = 0;
  virtual int Face(const char* /*id*/, int /*face*/) { return -1; }
  virtual int Effect(int flags, const char* json) = 0;
  virtual int GetCapability(int a, int b, int* capability) = 0;
  virtual int Snapshot(const char* id, int width, int height, const char* path) = 0;
  // Last, so that the operations keep slots 0 to 11 and the destructor follows them.
  virtual ~VideoCapture() = default;
};

}  // namespace kro
