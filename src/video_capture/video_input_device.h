// One camera the host has named: its capture graph from the camera filter to the library's sink,
// and the path of its frames to the core.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "base/thread.h"
#include "video_capture/camera_frame_path.h"
#include "video_capture/sink_filter.h"

namespace kro {

class VideoInputDevice final : public CaptureSinkFilter::Callback {
 public:
  VideoInputDevice() = default;
  VideoInputDevice(const VideoInputDevice&) = delete;
  VideoInputDevice& operator=(const VideoInputDevice&) = delete;
  // Stops the graph and releases it with every filter in it.
  ~VideoInputDevice() override;

  // Builds the graph on first use, adds camera, chooses its format and runs. A camera that is
  // already running is stopped (as by Stop) and the start answers -1, and so does a start that
  // may not wait for a stop still under way. The filter is released on every failure.
  int Start(const char* id, ComPtr<IBaseFilter> camera, int width, int height, int fps);
  // Takes the camera out of the graph, marks id stopped and ends its render stream. 0 when it
  // was not running. Start and Stop answer -1 when called from the camera's own frame callback.
  // Where the caller may not wait for the streaming thread (inside a callback list's walk, on a
  // device thread), a thread of the device's own takes the camera down and ends the stream after
  // its last frame, and the stop answers 0 at once; frames that arrive meanwhile are dropped.
  int Stop(const char* id);
  // Any multiple of 90 degrees, clockwise; -1 for other angles. Later frames are rotated.
  int Rotate(int angle);
  void SetFace(int face) { mFace = face; }

  // On the camera's streaming thread, under the sink's receive lock.
  void OnFrame(int videoType, int width, int height, const uint8_t* data, int size) override;

 private:
  // The stop itself, on a thread that may wait for the streaming thread.
  int TakeDownAndEnd(const std::string& id);
  int StopOnItsOwnThread(const std::string& id);
  static bool StopperRun(void* self);
  // Joins a stop under way on its own thread when it has ended or the caller may wait for it;
  // false when it is still running.
  bool JoinStopper();
  int BuildGraph();
  void ReleaseGraph();
  // Stops the graph and takes the camera out of it; answers the failed results of the stop and
  // of the disconnections added up (S_OK when none failed).
  HRESULT TakeDown();
  int SetCameraOutput(int width, int height, int fps);
  int ConnectDvDecoder();
  void ReleaseDvDecoder();
  bool Running() const { return mCamera || mCameraPin; }
  // True on the streaming thread while it hands a frame on: stopping the graph from there would
  // wait for that very thread.
  bool InOwnCallback() const { return mDeliveringThread == GetCurrentThreadId(); }

  // Graph objects: the host's thread, one call at a time.
  ComPtr<IGraphBuilder> mGraph;
  ComPtr<IMediaControl> mControl;
  ComPtr<CaptureSinkFilter> mSink;
  ComPtr<IPin> mSinkPin;
  ComPtr<IBaseFilter> mCamera;  // null while stopped
  ComPtr<IPin> mCameraPin;      // null while stopped
  ComPtr<IBaseFilter> mDvDecoder;
  ComPtr<IPin> mDvInput;
  ComPtr<IPin> mDvOutput;
  int mRequestedWidth = 0;
  int mRequestedHeight = 0;

  // Set by the host's thread, read by the streaming thread.
  std::atomic<int> mFrameRate{30};
  std::atomic<int> mRotation{0};
  std::atomic<int> mFace{1};
  std::atomic<bool> mResetOutput{false};    // a rotation changed: recompute the output size
  std::atomic<DWORD> mDeliveringThread{0};  // set by the streaming thread around a hand-over
  std::atomic<bool> mStopping{false};       // frames are dropped while a stop is under way

  // A stop under way on a thread of its own: the host's thread, one call at a time, makes and
  // joins it; while it runs, it alone touches the graph objects and what the streaming thread
  // writes.
  std::unique_ptr<WorkerThread> mStopper;
  std::string mStoppingId;
  std::atomic<bool> mStopperDone{false};

  // Written by the host's thread only while no sample can arrive (before the graph runs, after
  // it stopped); otherwise the streaming thread's.
  std::string mId;
  uint32_t mPacingSlot = 0;  // time slot of the last accepted frame
  CameraFramePath mFrames;
};

}  // namespace kro
