#include "video_capture/video_input_device.h"

#include <windows.h>
#include <mmsystem.h>
#include <dshow.h>

#include <algorithm>

#include "base/log.h"
#include "core/device_table.h"
#include "core/device_thread.h"
#include "kro/kro.h"
#include "video_capture/graph_pins.h"

namespace kro {
namespace {

constexpr int kMaxFrameRate = 60;
constexpr int kCaptureSourceType = 1;

}  // namespace

VideoInputDevice::~VideoInputDevice() {
  // Joined first: it uses the graph.
  mStopper.reset();
  ReleaseGraph();
}

int VideoInputDevice::Start(const char* id, ComPtr<IBaseFilter> camera, int width, int height,
                            int fps) {
  if (InOwnCallback()) {
    LogError("capture %s started from its own frame callback", id);
    return -1;
  }
  // The stop's end of stream would end the new stream.
  if (!JoinStopper()) {
    LogError("capture %s is still stopping", id);
    return -1;
  }
  if (Running()) {
    LogError("capture already running");
    Stop(mId.c_str());
    return -1;
  }
  if (fps <= 0) {
    LogError("invalid frame rate %d", fps);
    return -1;
  }
  if (!mGraph && BuildGraph() != 0) {
    LogError("init failed");
    return -1;
  }
  mId = id;
  mStopping = false;
  mPacingSlot = timeGetTime();
  mFrames.Restart(mPacingSlot);
  mCamera = std::move(camera);
  if (FAILED(mGraph->AddFilter(mCamera.Get(), L"VideoCaptureFilter"))) {
    LogError("Failed to add the capture device to the graph.");
    TakeDown();
    return -1;
  }
  mCameraPin = GetOutputPin(mCamera.Get(), PIN_CATEGORY_CAPTURE);
  if (SetCameraOutput(width, height, std::min(fps, kMaxFrameRate)) < 0) {
    LogError("Failed to SetCameraOutput.");
    TakeDown();
    return -1;
  }
  const HRESULT hr = mControl->Run();
  if (FAILED(hr)) {
    LogError("Failed to start the Capture device.hr=%x", static_cast<unsigned>(hr));
    TakeDown();
    return -1;
  }
  return 0;
}

int VideoInputDevice::Stop(const char* id) {
  // A stop under way ends the stream itself.
  if (!JoinStopper()) return 0;
  if (!Running()) return 0;
  if (InOwnCallback()) {
    LogError("capture %s stopped from its own frame callback", id ? id : "");
    return -1;
  }
  const std::string stopped = id ? id : "";
  if (!id) LogError("invalid null captureId");
  if (!MayWaitForDeviceThread()) return StopOnItsOwnThread(stopped);
  return TakeDownAndEnd(stopped);
}

int VideoInputDevice::TakeDownAndEnd(const std::string& id) {
  const HRESULT hr = TakeDown();
  // No sample arrives any more: the sink waited for the last one while the graph stopped.
  mId.clear();
  mFrames.Reset();
  if (!id.empty() && MarkDeviceStopped(DeviceKind::kVideoCapture, id.c_str())) {
    Kro_OnVideoRender(id.c_str(), kCaptureSourceType, 0, 0, nullptr, nullptr, nullptr, 0);
  }
  if (hr != S_OK) {
    LogError("Failed to Stop the Capture device for reconfiguration %d", static_cast<int>(hr));
    return -1;
  }
  return 0;
}

int VideoInputDevice::StopOnItsOwnThread(const std::string& id) {
  mStopping = true;
  mStoppingId = id;
  mStopperDone = false;
  mStopper = CreateWorkerThread(&VideoInputDevice::StopperRun, this, "capture_stopper");
  if (mStopper && mStopper->Start()) return 0;
  // Waiting here instead could wait for good; the camera runs on and may be stopped again.
  mStopper.reset();
  mStopping = false;
  LogError("capture %s could not be stopped here", id.c_str());
  return -1;
}

bool VideoInputDevice::StopperRun(void* self) {
  auto& device = *static_cast<VideoInputDevice*>(self);
  const ComInitScope apartment;  // the graph is used from this thread
  device.TakeDownAndEnd(device.mStoppingId);
  device.mStopperDone = true;
  return false;
}

bool VideoInputDevice::JoinStopper() {
  if (!mStopper) return true;
  if (!mStopperDone && !MayWaitForDeviceThread()) return false;
  mStopper.reset();
  return true;
}

int VideoInputDevice::Rotate(int angle) {
  if (angle % 90 != 0) return -1;
  mRotation = (angle % 360 + 360) % 360;
  mResetOutput = true;
  return 0;
}

int VideoInputDevice::BuildGraph() {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              graph.PutVoid()))) {
    LogError("Failed to create graph builder.");
    return -1;
  }
  ComPtr<IMediaControl> control;
  if (FAILED(graph.As(&control))) {
    LogError("Failed to create media control builder.");
    return -1;
  }
  ComPtr<CaptureSinkFilter> sink = CaptureSinkFilter::Create(this);
  if (!sink) {
    LogError("Failed to create send filter");
    return -1;
  }
  if (FAILED(graph->AddFilter(sink.Get(), L"SinkFilter"))) {
    LogError("Failed to add the send filter to the graph.");
    sink->DetachCallback();
    return -1;
  }
  mGraph = std::move(graph);
  mControl = std::move(control);
  mSinkPin = GetInputPin(sink.Get());
  mSink = std::move(sink);
  return 0;
}

void VideoInputDevice::ReleaseGraph() {
  if (mControl) mControl->Stop();
  if (mGraph && mCamera) mGraph->RemoveFilter(mCamera.Get());
  ReleaseDvDecoder();
  if (mGraph && mSink) mGraph->RemoveFilter(mSink.Get());
  // The graph may live on in someone's hands; no frame may reach this device after it.
  if (mSink) mSink->DetachCallback();
  mCameraPin.Reset();
  mCamera.Reset();
  mSinkPin.Reset();
  mSink.Reset();
  mControl.Reset();
  mGraph.Reset();
  mFrames.Reset();
}

HRESULT VideoInputDevice::TakeDown() {
  // Only failures count: a pin that was not connected (a kept DV decoder on a direct
  // connection) answers S_FALSE, and the camera stopped all the same. The failures are added up
  // as unsigned words, which wrap where signed ones would overflow; failures that happen to add
  // up to S_OK still answer a failure.
  uint32_t sum = 0;
  bool failed = false;
  const auto add = [&sum, &failed](HRESULT hr) {
    if (!FAILED(hr)) return;
    sum += static_cast<uint32_t>(hr);
    failed = true;
  };
  if (mControl) add(mControl->Stop());
  if (mGraph) {
    if (mCameraPin) add(mGraph->Disconnect(mCameraPin.Get()));
    if (mSinkPin) add(mGraph->Disconnect(mSinkPin.Get()));
    if (mDvDecoder) {
      add(mGraph->Disconnect(mDvInput.Get()));
      add(mGraph->Disconnect(mDvOutput.Get()));
    }
    if (mCamera) mGraph->RemoveFilter(mCamera.Get());
  }
  mCameraPin.Reset();
  mCamera.Reset();
  return failed && sum == S_OK ? E_FAIL : static_cast<HRESULT>(sum);
}

}  // namespace kro
