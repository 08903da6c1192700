// Listing the system's video input devices: each is named by its device path in UTF-8 (its
// display name when it has no path) and by its display name.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "base/com_ptr.h"

namespace kro {

inline constexpr int kCameraTextBytes = 512;

// False for devices that are not cameras of their own: frame-grabber shims of the old video
// interface and a known virtual adapter.
bool IsListedCameraName(const wchar_t* name);

// What EnumerateCameras looks for: the device with wantedId when it is not empty, otherwise the
// device at index (none for -1). The outputs, each optional, are filled for that device: its id
// and name (512 bytes each) and its bound filter.
struct CameraQuery {
  int index = -1;
  const char* wantedId = nullptr;
  char* id = nullptr;
  char* name = nullptr;
  ComPtr<IBaseFilter>* filter = nullptr;
};

// Walks the listed devices in the system's order. Answers the number of listed devices, or the
// chosen device's position plus one, or -1 when the system cannot list them or a step fails.
int EnumerateCameras(ICreateDevEnum* enumerator, const CameraQuery& query);

}  // namespace kro
