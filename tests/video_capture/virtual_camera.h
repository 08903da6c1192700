// A virtual camera that lives in the test process: a real source filter with a capture pin,
// IAMStreamConfig and a streaming thread of its own, registered in the video input category and
// as a class object, so that the system's device enumerator lists it and binds it. Also a
// stand-in for the system's DV video decoder, which this machine lacks.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "video_capture/media_type.h"
#include "video_capture/test_picture.h"

namespace kro::test {

struct CameraMode {
  PixelLayout layout = PixelLayout::kYuy2;
  int width = 320;
  int height = 240;
  int fps = 30;
  bool videoInfo2 = false;
};

struct CameraSpec {
  std::wstring name = L"Virtual Camera";
  std::wstring devicePath;  // empty: the device has none
  std::vector<CameraMode> modes = {CameraMode{}};
  int64_t minInterval = 0;  // limits the caps report, 100 ns units
  int64_t maxInterval = 0;
  int blackMs = 0;  // all-zero frames for this long after each stream start
  // What the capture pin answers when it is disconnected while connected (it disconnects
  // all the same): a fault to inject.
  HRESULT disconnectResult = S_OK;
};

// What the test reads back of the cameras and decoders it made.
struct FilterCounters {
  std::atomic<int> liveFilters{0};
  std::atomic<int> liveThreads{0};
  std::atomic<int> created{0};
  std::atomic<int> samples{0};
  std::atomic<int> setFormatWidth{0};
  std::atomic<int> setFormatHeight{0};
  std::atomic<int64_t> setFormatInterval{0};
  std::atomic<int> setFormatMode{-1};  // index of the mode asked for
};

// Registers one camera for its lifetime.
class VirtualCamera {
 public:
  VirtualCamera(CameraSpec spec, const CLSID& classId);
  ~VirtualCamera();
  VirtualCamera(const VirtualCamera&) = delete;
  VirtualCamera& operator=(const VirtualCamera&) = delete;

  bool Registered() const { return mCookie != 0; }
  const FilterCounters& Counters() const { return *mCounters; }

 private:
  CLSID mClassId;
  std::wstring mName;
  std::shared_ptr<FilterCounters> mCounters;
  DWORD mCookie = 0;
};

// Registers the stand-in DV decoder as the system's one for its lifetime. It takes dvsd samples
// (which the virtual camera fills with UYVY bytes) and passes them on as UYVY.
class StandInDvDecoder {
 public:
  StandInDvDecoder();
  ~StandInDvDecoder();
  StandInDvDecoder(const StandInDvDecoder&) = delete;
  StandInDvDecoder& operator=(const StandInDvDecoder&) = delete;

  bool Registered() const { return mCookie != 0; }
  const FilterCounters& Counters() const { return *mCounters; }

 private:
  std::shared_ptr<FilterCounters> mCounters;
  DWORD mCookie = 0;
};

// The media type a camera in mode advertises, interval given in 100 ns units.
void BuildCameraType(const CameraMode& mode, int64_t interval, MediaType* type);

// A class id of the form {5EC0A1D0-0000-4000-8000-0000000000NN}.
CLSID TestClassId(int n);

}  // namespace kro::test
