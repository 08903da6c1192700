#include "video_capture/win_video_capture.h"

#include <dshow.h>

#include "base/log.h"
#include "core/modules.h"
#include "video_capture/camera_enumeration.h"

namespace kro {

WinVideoCapture::WinVideoCapture() {
  const HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_ICreateDevEnum, mEnumerator.PutVoid());
  if (FAILED(hr)) {
    LogError("Failed to create CLSID_SystemDeviceEnum, error 0x%x", static_cast<unsigned>(hr));
  }
}

WinVideoCapture::~WinVideoCapture() {
  StopAll();
}

int WinVideoCapture::GetCount() {
  return EnumerateCameras(mEnumerator.Get(), CameraQuery{});
}

int WinVideoCapture::GetName(int index, char* id, char* name) {
  if (index < 0) return -1;
  CameraQuery query;
  query.index = index;
  query.id = id;
  query.name = name;
  return EnumerateCameras(mEnumerator.Get(), query) > index ? 0 : -1;
}

int WinVideoCapture::GetOrient(const char*, int* first, int* second) {
  if (first) *first = 2;
  if (second) *second = 0;
  return 0;
}

int WinVideoCapture::Start(const char* id, int width, int height, int fps) {
  if (!id) return -1;
  ComPtr<IBaseFilter> camera;
  CameraQuery query;
  query.wantedId = id;
  query.filter = &camera;
  if (EnumerateCameras(mEnumerator.Get(), query) <= 0 || !camera) {
    LogError("Failed to create capture filter.");
    return -1;
  }
  return Device(id).Start(id, std::move(camera), width, height, fps);
}

int WinVideoCapture::Stop(const char* id) {
  if (!id) return 0;
  return Device(id).Stop(id);
}

int WinVideoCapture::StopAll() {
  for (auto& [id, device] : mDevices) device.Stop(id.c_str());
  return 0;
}

int WinVideoCapture::Rotate(const char* id, int angle) {
  if (!id) return -1;
  return Device(id).Rotate(angle);
}

int WinVideoCapture::Face(const char* id, int face) {
  if (!id) return -1;
  Device(id).SetFace(face);
  return 0;
}

int WinVideoCapture::Effect(int, const char*) {
  return 0;
}

int WinVideoCapture::GetCapability(int, int, int* capability) {
  if (capability) *capability = 0;
  return 0;
}

int WinVideoCapture::Snapshot(const char*, int, int, const char*) {
  return -1;
}

VideoInputDevice& WinVideoCapture::Device(const char* id) {
  return mDevices.try_emplace(id).first->second;
}

std::unique_ptr<VideoCapture> CreateWinVideoCapture() {
  return std::make_unique<WinVideoCapture>();
}

}  // namespace kro
