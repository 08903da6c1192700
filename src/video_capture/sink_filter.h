// The filter that ends every camera graph: one input pin, and samples of a running graph handed
// to the owning device. COM identity and reference count are its own; the pin shares them.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <memory>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "video_capture/capture_input_pin.h"
#include "video_capture/filter_base.h"

namespace kro {

// {88CDBBDC-A73B-4AFA-ACBF-15D5E2CE12C3}
inline constexpr GUID kCaptureSinkFilterClassId = {
    0x88cdbbdc, 0xa73b, 0x4afa, {0xac, 0xbf, 0x15, 0xd5, 0xe2, 0xce, 0x12, 0xc3}};

class CaptureSinkFilter final : public FilterBase {
 public:
  class Callback {
   public:
    // On the camera's streaming thread, under the receive lock. height is negative for a
    // top-down picture.
    virtual void OnFrame(int videoType, int width, int height, const uint8_t* data, int size) = 0;
    virtual ~Callback() = default;
  };

  // A filter holding one reference for the caller; null when memory is short.
  static ComPtr<CaptureSinkFilter> Create(Callback* callback);

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

  CaptureInputPin* Pin() { return mPin.get(); }
  // The format later proposals ask for; waits for a sample being delivered.
  void SetRequestedFormat(int width, int height, int fps);
  // No frame reaches the callback after this returns; the owner calls it before it goes away.
  void DetachCallback();

  // For the pin. Lock order: receive lock, then filter lock.
  CriticalSection& ReceiveLock() { return mReceiveLock; }
  // Under the receive lock.
  void DeliverFrame(int videoType, int width, int height, const uint8_t* data, int size);

  // Deleted by its last Release.
  ~CaptureSinkFilter() override = default;

 private:
  explicit CaptureSinkFilter(Callback* callback);

  CriticalSection mReceiveLock;  // sample delivery against Stop and format updates
  std::unique_ptr<CaptureInputPin> mPin;
  Callback* mCallback;        // guarded by the receive lock; the owning device, not owned
  REFERENCE_TIME mStart = 0;  // guarded by the filter lock
};

}  // namespace kro
