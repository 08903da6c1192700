/*
 * Connects an output pin to a receiver, settles on an allocator and moves samples through it while
 * the filter streams. The receiver accepts a type first, the allocator is agreed next, and the
 * peer is recorded only when both succeeded. Pausing from stopped commits the allocators before
 * the stream starts; stopping decommits them before the stream ends, so delivery gets buffers only
 * in between.
 */
#include "video_capture/test_filter.h"

#include <cstring>

#include "video_capture/com_enumerator.h"

namespace kro::test {

TestPin::TestPin(TestFilter& filter, PIN_DIRECTION direction, const wchar_t* name)
    : PinBase(filter, direction, name) {}

HRESULT TestPin::Disconnect() {
  PlainLockScope lock(mFilter.FilterLock());
  if (!mPeer) return S_FALSE;
  mPeer.Reset();
  mType.Clear();
  return S_OK;
}

HRESULT TestPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  return type && Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // The callback keeps this reference because the pin belongs to the filter; without it the raw
  // pin pointer could dangle while an enumerator lives on.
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

TestOutputPin::TestOutputPin(TestFilter& filter, const wchar_t* name)
    : TestPin(filter, PINDIR_OUTPUT, name) {}

HRESULT TestOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  if (mPeer) return VFW_E_ALREADY_CONNECTED;
  std::vector<const AM_MEDIA_TYPE*> candidates;
  // A type with a null subtype counts as no request, and the pin's own offers are tried in order.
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
    // Success with a null allocator still counts as none, so the pin then creates the standard
    // one.
    mPeerAllocator = SUCCEEDED(input->GetAllocator(allocator.Put())) && allocator;
    if (!mPeerAllocator) {
      hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            allocator.PutVoid());
    }
  }
  if (SUCCEEDED(hr)) {
    // Asks for three unprefixed buffers of one sample each, 614400 bytes for 640x480 YUY2. A type
    // without a sample size asks for 1 byte, since an empty buffer is not a valid request.
    ALLOCATOR_PROPERTIES wanted{3, std::max<long>(mType.Get().lSampleSize, 1), 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(&wanted, &actual);
  }
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator.Get(), FALSE);
  if (FAILED(hr)) {
    // The receiver has already accepted the connection and must drop it, or it would refuse the
    // next attempt as already connected. mPeer is not set yet, so here only the type needs
    // clearing.
    receiver->Disconnect();
    mType.Clear();
    return hr;
  }
  {
    PlainLockScope lock(mFilter.FilterLock());
    mPeer = ComPtr<IPin>::Share(receiver);
  }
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
  // Waits for a free buffer and fails once the allocator is decommitted, which is how Stop ends
  // the wait.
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

HRESULT TestFilter::Stop() {
  {
    PlainLockScope lock(FilterLock());
    if (State() == State_Stopped) return S_OK;
    SetState(State_Stopped);
  }
  // Decommitting first releases a streaming thread that waits for a buffer.
  for (auto& pin : mPins) pin->Inactive();
  OnStreamStop();
  return S_OK;
}

HRESULT TestFilter::Pause() {
  bool starting;
  {
    PlainLockScope lock(FilterLock());
    starting = State() == State_Stopped;
    SetState(State_Paused);
  }
  if (starting) {
    // Commit has to come first, because GetBuffer fails on an uncommitted allocator. Going from
    // running to paused skips both steps and leaves the stream as it is.
    for (auto& pin : mPins) pin->Active();
    OnStreamStart();
  }
  return S_OK;
}

HRESULT TestFilter::Run(REFERENCE_TIME) {
  if (State() == State_Stopped) Pause();
  SetState(State_Running);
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
  *pin = nullptr;
  for (auto& candidate : mPins) {
    if (candidate->Name() != id) continue;
    *pin = ComPtr<IPin>::Share(candidate.get()).Detach();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

}  // namespace kro::test
