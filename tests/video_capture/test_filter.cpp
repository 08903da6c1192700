#include "video_capture/test_filter.h"

#include <cstring>

#include "video_capture/com_enumerator.h"

namespace kro::test {

TestPin::TestPin(TestFilter& filter, PIN_DIRECTION direction, const wchar_t* name)
    : mFilter(filter), mDirection(direction), mName(name) {}

HRESULT TestPin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG TestPin::AddRef() {
  return mFilter.AddRef();
}
ULONG TestPin::Release() {
  return mFilter.Release();
}

HRESULT TestPin::Disconnect() {
  if (!mPeer) return S_FALSE;
  mPeer.Reset();
  mType.Clear();
  return S_OK;
}

HRESULT TestPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = ComPtr<IPin>(mPeer).Detach();
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TestPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  *type = AM_MEDIA_TYPE{};
  if (!mPeer) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(type, mType.Get());
}

HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  *info = PIN_INFO{};
  info->pFilter = ComPtr<IBaseFilter>::Share(&mFilter).Detach();
  info->dir = mDirection;
  wcsncpy(info->achName, mName.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

HRESULT TestPin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = mDirection;
  return S_OK;
}

HRESULT TestPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  const size_t bytes = (mName.size() + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, mName.c_str(), bytes);
  return S_OK;
}

HRESULT TestPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  return type && Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes** types) {
  auto filter = ComPtr<IBaseFilter>::Share(&mFilter);
  return MediaTypeEnumerator::Create(
      [filter, this](ULONG index, AM_MEDIA_TYPE** out) {
        const auto offered = OfferedTypes();
        if (index >= offered.size()) return false;
        if (out) *out = NewTaskMemMediaType(*offered[index]);
        return true;
      },
      0, types);
}

bool TestPin::Connected() {
  return static_cast<bool>(mPeer);
}

TestOutputPin::TestOutputPin(TestFilter& filter, const wchar_t* name)
    : TestPin(filter, PINDIR_OUTPUT, name) {}

HRESULT TestOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  if (mPeer) return VFW_E_ALREADY_CONNECTED;
  std::vector<const AM_MEDIA_TYPE*> candidates;
  if (type && !IsEqualGUID(type->subtype, GUID_NULL)) {
    if (!Accepts(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    candidates.push_back(type);
  } else {
    candidates = OfferedTypes();
  }
  HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
  for (const AM_MEDIA_TYPE* candidate : candidates) {
    hr = receiver->ReceiveConnection(this, candidate);
    if (SUCCEEDED(hr)) {
      mType.Assign(*candidate);
      break;
    }
  }
  if (FAILED(hr)) return hr;

  ComPtr<IMemInputPin> input;
  hr = receiver->QueryInterface(IID_IMemInputPin, input.PutVoid());
  ComPtr<IMemAllocator> allocator;
  if (SUCCEEDED(hr)) {
    mPeerAllocator = SUCCEEDED(input->GetAllocator(allocator.Put())) && allocator;
    if (!mPeerAllocator) {
      hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            allocator.PutVoid());
    }
  }
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES wanted{3, std::max<long>(mType.Get().lSampleSize, 1), 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(&wanted, &actual);
  }
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator.Get(), FALSE);
  if (FAILED(hr)) {
    receiver->Disconnect();
    mType.Clear();
    return hr;
  }
  mPeer = ComPtr<IPin>::Share(receiver);
  mInput = std::move(input);
  mAllocator = std::move(allocator);
  return S_OK;
}

HRESULT TestOutputPin::Disconnect() {
  if (mAllocator) mAllocator->Decommit();
  mAllocator.Reset();
  mInput.Reset();
  return TestPin::Disconnect();
}

void TestOutputPin::Active() {
  if (mAllocator) mAllocator->Commit();
}

void TestOutputPin::Inactive() {
  if (mAllocator) mAllocator->Decommit();
}

HRESULT TestOutputPin::Deliver(const Fill& fill) {
  if (!mAllocator || !mInput) return VFW_E_NOT_CONNECTED;
  ComPtr<IMediaSample> sample;
  HRESULT hr = mAllocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const long written = fill(data, sample->GetSize());
  if (written < 0) return S_FALSE;
  sample->SetActualDataLength(written);
  sample->SetSyncPoint(TRUE);
  return mInput->Receive(sample.Get());
}

TestFilter::TestFilter(const CLSID& classId) : mClassId(classId) {}

HRESULT TestFilter::QueryInterface(REFIID iid, void** out) {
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

HRESULT TestFilter::GetClassID(CLSID* id) {
  if (!id) return E_POINTER;
  *id = mClassId;
  return S_OK;
}

HRESULT TestFilter::Stop() {
  {
    std::lock_guard lock(mLock);
    if (mState == State_Stopped) return S_OK;
    mState = State_Stopped;
  }
  // Decommitting first releases a streaming thread that waits for a buffer.
  for (auto& pin : mPins) pin->Inactive();
  OnStreamStop();
  return S_OK;
}

HRESULT TestFilter::Pause() {
  bool starting;
  {
    std::lock_guard lock(mLock);
    starting = mState == State_Stopped;
    mState = State_Paused;
  }
  if (starting) {
    for (auto& pin : mPins) pin->Active();
    OnStreamStart();
  }
  return S_OK;
}

HRESULT TestFilter::Run(REFERENCE_TIME) {
  if (State() == State_Stopped) Pause();
  std::lock_guard lock(mLock);
  mState = State_Running;
  return S_OK;
}

HRESULT TestFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}

HRESULT TestFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(mLock);
  mClock = ComPtr<IReferenceClock>::Share(clock);
  return S_OK;
}

HRESULT TestFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(mLock);
  *clock = ComPtr<IReferenceClock>(mClock).Detach();
  return S_OK;
}

HRESULT TestFilter::EnumPins(IEnumPins** pins) {
  auto self = ComPtr<IBaseFilter>::Share(this);
  return PinEnumerator::Create(
      [self, this](ULONG index, IPin** out) {
        if (index >= mPins.size()) return false;
        if (out) *out = ComPtr<IPin>::Share(mPins[index].get()).Detach();
        return true;
      },
      0, pins);
}

HRESULT TestFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  for (auto& candidate : mPins) {
    PIN_INFO info;
    candidate->QueryPinInfo(&info);
    info.pFilter->Release();
    if (std::wcscmp(info.achName, id) == 0) {
      *pin = ComPtr<IPin>::Share(candidate.get()).Detach();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT TestFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(mLock);
  *info = FILTER_INFO{};
  wcsncpy(info->achName, mName.c_str(), MAX_FILTER_NAME - 1);
  info->pGraph = ComPtr<IFilterGraph>::Share(mGraph).Detach();
  return S_OK;
}

HRESULT TestFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(mLock);
  mGraph = graph;
  mName = name ? name : L"";
  return S_OK;
}

FILTER_STATE TestFilter::State() {
  std::lock_guard lock(mLock);
  return mState;
}

}  // namespace kro::test
