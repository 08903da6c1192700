// The filter that ends every camera graph: one input pin, and samples of a running graph handed
// to the owning device. COM identity and reference count are its own; the pin shares them.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "video_capture/capture_input_pin.h"

namespace kro {

// {88CDBBDC-A73B-4AFA-ACBF-15D5E2CE12C3}
inline constexpr GUID kCaptureSinkFilterClassId = {
    0x88cdbbdc, 0xa73b, 0x4afa, {0xac, 0xbf, 0x15, 0xd5, 0xe2, 0xce, 0x12, 0xc3}};

// COM interfaces declare no virtual destructor; these objects are deleted as their own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CaptureSinkFilter final : public IBaseFilter, public ComRefCount {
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
  CaptureSinkFilter(const CaptureSinkFilter&) = delete;
  CaptureSinkFilter& operator=(const CaptureSinkFilter&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

  CaptureInputPin* Pin() { return mPin.get(); }
  // The format later proposals ask for; waits for a sample being delivered.
  void SetRequestedFormat(int width, int height, int fps);
  // No frame reaches the callback after this returns; the owner calls it before it goes away.
  void DetachCallback();

  // For the pin.
  CriticalSection& FilterLock() { return mFilterLock; }
  CriticalSection& ReceiveLock() { return mReceiveLock; }
  FILTER_STATE State() const { return mState.load(); }
  IFilterGraph* Graph();
  // Under the receive lock.
  void DeliverFrame(int videoType, int width, int height, const uint8_t* data, int size);

 private:
  explicit CaptureSinkFilter(Callback* callback);
  ~CaptureSinkFilter() override = default;

  // Lock order: receive lock, then filter lock.
  CriticalSection mReceiveLock;  // sample delivery against Stop and format updates
  CriticalSection mFilterLock;   // state changes, clock, graph, name, the pin's connection
  std::unique_ptr<CaptureInputPin> mPin;
  Callback* mCallback;  // guarded by the receive lock; the owning device, not owned
  std::atomic<FILTER_STATE> mState{State_Stopped};
  ComPtr<IReferenceClock> mClock;  // guarded by the filter lock
  IFilterGraph* mGraph = nullptr;  // guarded by the filter lock; not counted, the graph holds us
  std::wstring mName;              // guarded by the filter lock
  REFERENCE_TIME mStart = 0;       // guarded by the filter lock
};
#pragma GCC diagnostic pop

}  // namespace kro
