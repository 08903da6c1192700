// The interface of a renderer: one per window key, each stream a channel. Frames reach renderers
// through the render callback list, never through this interface.
#pragma once

namespace kro {

class VideoRender {
 public:
  VideoRender() = default;
  VideoRender(const VideoRender&) = delete;
  VideoRender& operator=(const VideoRender&) = delete;

  virtual int Start(int mode) = 0;
  virtual int Stop() = 0;
  virtual bool Has(const char* id) = 0;
  virtual int Add(const char* id, int layer, int fitMode) = 0;
  virtual int Replace(const char* oldId, const char* newId) = 0;
  virtual int Remove(const char* id) = 0;
  virtual int RemoveAll() = 0;
  virtual int Move(const char* id, float left, float top, float right, float bottom) = 0;
  virtual int Mirror(const char* id, int mode) = 0;
  virtual int Rotate(int angle) = 0;
  virtual int Effect(const char* id, int type, const char* json) = 0;
  virtual int Match(const char* id, int mode, const char* json) = 0;
  virtual int GetLocation(const char* id, float* location) = 0;
  // True while the renderer holds a channel or is started.
  virtual bool InUse() = 0;
  // Last, so that the operations keep slots 0 to 13 and the destructor follows them. Stops the
  // renderer and releases its device.
  virtual ~VideoRender() = default;
};

}  // namespace kro
