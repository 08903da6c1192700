// One camera the host has named: its capture graph from the camera filter to the library's sink,
// and the path of its frames to the core.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/com_ptr.h"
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
  // already running is stopped (as by Stop) and the start answers -1. The filter is released on
  // every failure.
  int Start(const char* id, ComPtr<IBaseFilter> camera, int width, int height, int fps);
  // Takes the camera out of the graph, marks id stopped and ends its render stream. 0 when it
  // was not running. Start and Stop answer -1 when called from the camera's own frame callback.
  int Stop(const char* id);
  // Any multiple of 90 degrees, clockwise; -1 for other angles. Later frames are rotated.
  int Rotate(int angle);
  void SetFace(int face) { mFace = face; }

  // On the camera's streaming thread, under the sink's receive lock.
  void OnFrame(int videoType, int width, int height, const uint8_t* data, int size) override;

 private:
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

  // Written by the host's thread only while no sample can arrive (before the graph runs, after
  // it stopped); otherwise the streaming thread's.
  std::string mId;
  uint32_t mPacingSlot = 0;  // time slot of the last accepted frame
  CameraFramePath mFrames;
};

}  // namespace kro
