// Endpoint notifications for the Core Audio device: default-device changes reset a stream that
// follows the default, state changes of an output started by id become event 8.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>

#include "base/com_ptr.h"

namespace kro {

class AudioDeviceWindowsCore;

enum class FollowMode : int { kNone = 0, kByIndex = 1, kDefault = 2 };

// The platform interface has no virtual destructor; the object is deleted through ComRefCount,
// which has one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CMMNotificationClient final : private ComRefCount, public IMMNotificationClient {
 public:
  explicit CMMNotificationClient(AudioDeviceWindowsCore* device) : mDevice(device) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

  // Written under the device's state lock, read on the notification thread.
  std::atomic<FollowMode> playoutFollow{FollowMode::kNone};
  std::atomic<FollowMode> recordingFollow{FollowMode::kNone};

 private:
  AudioDeviceWindowsCore* mDevice;
};
#pragma GCC diagnostic pop

}  // namespace kro
