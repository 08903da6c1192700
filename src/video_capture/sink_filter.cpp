#include "video_capture/sink_filter.h"

#include <cstring>
#include <new>

#include "video_capture/com_enumerator.h"

namespace kro {
namespace {

constexpr wchar_t kPinName[] = L"VideoCapture";

}  // namespace

ComPtr<CaptureSinkFilter> CaptureSinkFilter::Create(Callback* callback) {
  auto* filter = new (std::nothrow) CaptureSinkFilter(callback);
  if (filter && !filter->mPin) {
    filter->Release();
    return nullptr;
  }
  return ComPtr<CaptureSinkFilter>::Adopt(filter);
}

CaptureSinkFilter::CaptureSinkFilter(Callback* callback)
    : mPin(new (std::nothrow) CaptureInputPin(*this)), mCallback(callback) {}

HRESULT CaptureSinkFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) ||
      IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IBaseFilter)) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT CaptureSinkFilter::GetClassID(CLSID* id) {
  if (!id) return E_POINTER;
  *id = kCaptureSinkFilterClassId;
  return S_OK;
}

// Waits for a sample being delivered, so that no frame reaches the device once the graph has
// stopped.
HRESULT CaptureSinkFilter::Stop() {
  CritSectionGuard receive(mReceiveLock);
  CritSectionGuard filter(mFilterLock);
  mState = State_Stopped;
  mPin->Inactive();
  return S_OK;
}

HRESULT CaptureSinkFilter::Pause() {
  CritSectionGuard filter(mFilterLock);
  if (mState == State_Stopped) {
    mState = State_Paused;
    // Nothing will ever arrive on an unconnected pin; such a sink counts as running at once.
    if (!mPin->IsConnected()) mState = State_Running;
  } else if (mState == State_Running) {
    mState = State_Paused;
  }
  return S_OK;
}

HRESULT CaptureSinkFilter::Run(REFERENCE_TIME start) {
  CritSectionGuard filter(mFilterLock);
  if (mState == State_Stopped) Pause();
  mStart = start;
  mState = State_Running;
  return S_OK;
}

HRESULT CaptureSinkFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = mState;
  return S_OK;
}

HRESULT CaptureSinkFilter::SetSyncSource(IReferenceClock* clock) {
  CritSectionGuard filter(mFilterLock);
  mClock = ComPtr<IReferenceClock>::Share(clock);
  return S_OK;
}

HRESULT CaptureSinkFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CritSectionGuard filter(mFilterLock);
  *clock = ComPtr<IReferenceClock>(mClock).Detach();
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
  if (std::wcscmp(id, kPinName) != 0) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = ComPtr<IPin>::Share(mPin.get()).Detach();
  return S_OK;
}

HRESULT CaptureSinkFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CritSectionGuard filter(mFilterLock);
  *info = FILTER_INFO{};
  wcsncpy(info->achName, mName.c_str(), MAX_FILTER_NAME - 1);
  info->pGraph = ComPtr<IFilterGraph>::Share(mGraph).Detach();
  return S_OK;
}

HRESULT CaptureSinkFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CritSectionGuard filter(mFilterLock);
  mGraph = graph;
  mName = name ? name : L"";
  return S_OK;
}

HRESULT CaptureSinkFilter::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}

void CaptureSinkFilter::SetRequestedFormat(int width, int height, int fps) {
  CritSectionGuard receive(mReceiveLock);
  CritSectionGuard filter(mFilterLock);
  mPin->SetRequestedFormat(width, height, fps);
}

void CaptureSinkFilter::DetachCallback() {
  CritSectionGuard receive(mReceiveLock);
  mCallback = nullptr;
}

IFilterGraph* CaptureSinkFilter::Graph() {
  CritSectionGuard filter(mFilterLock);
  return mGraph;
}

void CaptureSinkFilter::DeliverFrame(int videoType, int width, int height, const uint8_t* data,
                                     int size) {
  if (mCallback) mCallback->OnFrame(videoType, width, height, data, size);
}

}  // namespace kro
