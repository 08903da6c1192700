// What every filter in a graph answers the same way: its identity, its membership of a graph,
// its reference clock and its state; and what every pin of such a filter answers the same way.
// Derived filters make the state changes and list their pins. Header-only, so that the test's
// own filters follow the same contracts.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "video_capture/media_type.h"

namespace kro {

// COM interfaces declare no virtual destructor; these objects are deleted as their own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The count is the first base, so that its "delete this" needs no pointer adjustment (which
// GCC flags as freeing a non-heap object).
class FilterBase : public ComRefCount, public IBaseFilter {
 public:
  explicit FilterBase(const CLSID& classId) : mClassId(classId) {
    InitializeCriticalSection(&mFilterLock);
  }
  FilterBase(const FilterBase&) = delete;
  FilterBase& operator=(const FilterBase&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = mClassId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = mState;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    PlainLockScope lock(&mFilterLock);
    mClock = ComPtr<IReferenceClock>::Share(clock);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    PlainLockScope lock(&mFilterLock);
    *clock = ComPtr<IReferenceClock>(mClock).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    PlainLockScope lock(&mFilterLock);
    *info = FILTER_INFO{};
    wcsncpy(info->achName, mName.c_str(), MAX_FILTER_NAME - 1);
    info->pGraph = ComPtr<IFilterGraph>::Share(mGraph).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    PlainLockScope lock(&mFilterLock);
    mGraph = graph;
    mName = name ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  FILTER_STATE State() const { return mState.load(); }
  // Graph state, clock, graph membership and the pins' connections.
  CRITICAL_SECTION* FilterLock() { return &mFilterLock; }

  // Deleted by its last Release.
  ~FilterBase() override { DeleteCriticalSection(&mFilterLock); }

 protected:
  void SetState(FILTER_STATE state) { mState = state; }

 private:
  const CLSID mClassId;
  CRITICAL_SECTION mFilterLock;
  std::atomic<FILTER_STATE> mState{State_Stopped};
  ComPtr<IReferenceClock> mClock;  // guarded by the filter lock
  IFilterGraph* mGraph = nullptr;  // guarded by the filter lock; not counted, the graph holds us
  std::wstring mName;              // guarded by the filter lock
};

// A pin lives inside its filter: its references are the filter's. The connection is guarded by
// the filter lock.
class PinBase : public IPin {
 public:
  PinBase(FilterBase& filter, PIN_DIRECTION direction, const wchar_t* name)
      : mFilter(filter), mDirection(direction), mName(name) {}
  PinBase(const PinBase&) = delete;
  PinBase& operator=(const PinBase&) = delete;
  virtual ~PinBase() = default;

  // The pin's own identity; derived pins add their further interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return mFilter.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return mFilter.Release(); }

  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    PlainLockScope lock(mFilter.FilterLock());
    *pin = ComPtr<IPin>(mPeer).Detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    PlainLockScope lock(mFilter.FilterLock());
    *type = AM_MEDIA_TYPE{};
    if (!mPeer) return VFW_E_NOT_CONNECTED;
    return CopyMediaType(type, mType.Get());
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    if (!info) return E_POINTER;
    *info = PIN_INFO{};
    info->pFilter = ComPtr<IBaseFilter>::Share(&mFilter).Detach();
    info->dir = mDirection;
    wcsncpy(info->achName, mName.c_str(), MAX_PIN_NAME - 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = mDirection;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    const size_t bytes = (mName.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, mName.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
    return S_OK;
  }

  bool IsConnected() {
    PlainLockScope lock(mFilter.FilterLock());
    return static_cast<bool>(mPeer);
  }
  const std::wstring& Name() const { return mName; }

 protected:
  FilterBase& mFilter;
  const PIN_DIRECTION mDirection;
  const std::wstring mName;
  ComPtr<IPin> mPeer;  // guarded by the filter lock
  MediaType mType;     // guarded by the filter lock
};

#pragma GCC diagnostic pop

}  // namespace kro
