#include "video_capture/sink_filter.h"

#include <new>

#include "video_capture/com_enumerator.h"

namespace kro {

ComPtr<CaptureSinkFilter> CaptureSinkFilter::Create(Callback* callback) {
  auto* filter = new (std::nothrow) CaptureSinkFilter(callback);
  if (filter && !filter->mPin) {
    filter->Release();
    return nullptr;
  }
  return ComPtr<CaptureSinkFilter>::Adopt(filter);
}

CaptureSinkFilter::CaptureSinkFilter(Callback* callback)
    : FilterBase(kCaptureSinkFilterClassId),
      mPin(new (std::nothrow) CaptureInputPin(*this)),
      mCallback(callback) {}

// Waits for a sample being delivered, so that no frame reaches the device once the graph has
// stopped.
HRESULT CaptureSinkFilter::Stop() {
  CritSectionGuard receive(mReceiveLock);
  PlainLockScope filter(FilterLock());
  SetState(State_Stopped);
  mPin->Inactive();
  return S_OK;
}

HRESULT CaptureSinkFilter::Pause() {
  PlainLockScope filter(FilterLock());
  if (State() == State_Stopped) {
    // Nothing will ever arrive on an unconnected pin; such a sink counts as running at once.
    SetState(mPin->IsConnected() ? State_Paused : State_Running);
  } else if (State() == State_Running) {
    SetState(State_Paused);
  }
  return S_OK;
}

HRESULT CaptureSinkFilter::Run(REFERENCE_TIME start) {
  PlainLockScope filter(FilterLock());
  if (State() == State_Stopped) Pause();
  mStart = start;
  SetState(State_Running);
  return S_OK;
}

HRESULT CaptureSinkFilter::EnumPins(IEnumPins** pins) {
  auto self = ComPtr<IBaseFilter>::Share(this);
  return PinEnumerator::Create(
      [self, pin = mPin.get()](ULONG index, IPin** out) {
        if (index != 0) return false;
        if (out) *out = ComPtr<IPin>::Share(pin).Detach();
        return true;
      },
      0, pins);
}

HRESULT CaptureSinkFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  const bool found = mPin->Name() == id;
  *pin = found ? ComPtr<IPin>::Share(mPin.get()).Detach() : nullptr;
  return found ? S_OK : VFW_E_NOT_FOUND;
}

void CaptureSinkFilter::SetRequestedFormat(int width, int height, int fps) {
  CritSectionGuard receive(mReceiveLock);
  PlainLockScope filter(FilterLock());
  mPin->SetRequestedFormat(width, height, fps);
}

void CaptureSinkFilter::DetachCallback() {
  CritSectionGuard receive(mReceiveLock);
  mCallback = nullptr;
}

void CaptureSinkFilter::DeliverFrame(int videoType, int width, int height, const uint8_t* data,
                                     int size) {
  if (mCallback) mCallback->OnFrame(videoType, width, height, data, size);
}

}  // namespace kro
