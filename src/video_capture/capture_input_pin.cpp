#include "video_capture/capture_input_pin.h"

#include <cstring>

#include "base/log.h"
#include "base/thread.h"
#include "kro/kro.h"
#include "video_capture/camera_format.h"
#include "video_capture/com_enumerator.h"
#include "video_capture/sink_filter.h"

namespace kro {
namespace {

constexpr wchar_t kPinName[] = L"VideoCapture";
constexpr int kYuy2SettleMs = 60;

// The four compression bytes as text, for the log.
struct FourccText {
  explicit FourccText(uint32_t code) {
    std::memcpy(text, &code, 4);
    text[4] = '\0';
  }
  char text[5];
};

// One row of the proposals: what the sink offers a camera that asks, in the order offered.
struct Proposal {
  const GUID& subtype;
  WORD bitCount;
  DWORD compression;
  int bytesNumerator;  // bytes per pixel as a fraction over 2
};

}  // namespace

HRESULT ClassifySinkMediaType(const AM_MEDIA_TYPE& type, SinkFormat* format) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Video)) return E_INVALIDARG;
  const BITMAPINFOHEADER* header = VideoBitmapHeader(type);
  if (!header) return E_INVALIDARG;
  const int videoType =
      VideoTypeOfCameraFormat(ClassifySinkFormat(type.subtype, header->biCompression));
  if (videoType == 0 || header->biWidth <= 0 || header->biHeight == 0) return E_INVALIDARG;
  *format = {videoType, static_cast<int>(header->biWidth), static_cast<int>(header->biHeight)};
  return S_OK;
}

CaptureInputPin::CaptureInputPin(CaptureSinkFilter& filter)
    : PinBase(filter, PINDIR_INPUT, kPinName), mSink(filter) {}

HRESULT CaptureInputPin::QueryInterface(REFIID iid, void** out) {
  if (!out || !IsEqualIID(iid, IID_IMemInputPin)) return PinBase::QueryInterface(iid, out);
  *out = static_cast<IMemInputPin*>(this);
  AddRef();
  return S_OK;
}

// An input pin is connected by the output pin that calls ReceiveConnection.
HRESULT CaptureInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
  return E_UNEXPECTED;
}

HRESULT CaptureInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CritSectionGuard receive(mSink.ReceiveLock());
  PlainLockScope filter(mFilter.FilterLock());
  if (mPeer) return VFW_E_ALREADY_CONNECTED;
  if (mFilter.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION direction;
  if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  SinkFormat format;
  if (CheckMediaType(*type, &format) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (FAILED(mType.Assign(*type))) return E_OUTOFMEMORY;
  mPeer = ComPtr<IPin>::Share(connector);
  mFormat = format;
  return S_OK;
}

HRESULT CaptureInputPin::Disconnect() {
  CritSectionGuard receive(mSink.ReceiveLock());
  PlainLockScope filter(mFilter.FilterLock());
  if (mFilter.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!mPeer) return S_FALSE;
  if (mAllocator) mAllocator->Decommit();
  mAllocator.Reset();
  mPeer.Reset();
  mType.Clear();
  mFormat = SinkFormat{};
  return S_OK;
}

HRESULT CaptureInputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  SinkFormat format;
  return CheckMediaType(*type, &format) == S_OK ? S_OK : S_FALSE;
}

HRESULT CaptureInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  auto filter = ComPtr<IBaseFilter>::Share(&mSink);
  return MediaTypeEnumerator::Create(
      [filter, this](ULONG index, AM_MEDIA_TYPE** out) {
        MediaType type;
        if (GetMediaType(static_cast<int>(index), &type) != S_OK) return false;
        if (!out) return true;
        *out = NewTaskMemMediaType(type.Get());
        return *out != nullptr;
      },
      0, types);
}

HRESULT CaptureInputPin::BeginFlush() {
  PlainLockScope filter(mFilter.FilterLock());
  mFlushing = true;
  return S_OK;
}

HRESULT CaptureInputPin::EndFlush() {
  PlainLockScope filter(mFilter.FilterLock());
  mFlushing = false;
  mRuntimeError = false;
  return S_OK;
}

HRESULT CaptureInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  PlainLockScope filter(mFilter.FilterLock());
  if (!mAllocator) {
    const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IMemAllocator, mAllocator.PutVoid());
    if (FAILED(hr)) {
      *allocator = nullptr;
      return VFW_E_NO_ALLOCATOR;
    }
  }
  *allocator = ComPtr<IMemAllocator>(mAllocator).Detach();
  return S_OK;
}

HRESULT CaptureInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (!allocator) return E_POINTER;
  PlainLockScope filter(mFilter.FilterLock());
  mAllocator = ComPtr<IMemAllocator>::Share(allocator);
  return S_OK;
}

HRESULT CaptureInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

HRESULT CaptureInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  MarkStreamingThread();
  CritSectionGuard receive(mSink.ReceiveLock());
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (mFilter.State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (mFlushing) return S_FALSE;
  if (mRuntimeError) return VFW_E_RUNTIME_ERROR;
  const HRESULT typeResult = AcceptSampleType(sample);
  if (FAILED(typeResult)) return typeResult;

  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
  const int size = sample->GetActualDataLength();
  if (mFilter.State() != State_Running || size <= 0) return S_OK;
  if (mFormat.width <= 0 || mFormat.height == 0) return S_OK;
  // A short uncompressed sample would make the conversion read past its end.
  if (size < MinimumSampleBytes(mFormat.videoType, mFormat.width, mFormat.height)) return S_OK;
  mSink.DeliverFrame(mFormat.videoType, mFormat.width, mFormat.height, data, size);
  return S_OK;
}

HRESULT CaptureInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (!samples || !processed) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// Frames go to the host's callbacks on the delivering thread, which may take their time.
HRESULT CaptureInputPin::ReceiveCanBlock() {
  return S_OK;
}

HRESULT CaptureInputPin::GetMediaType(int position, MediaType* type) {
  mThreadNamed = false;
  if (position < 0) return E_INVALIDARG;
  static const Proposal kProposals[] = {
      {MEDIASUBTYPE_YUY2, 16, kFourccYuy2, 4},
      {MEDIASUBTYPE_RGB24, 24, kCompressionRgb, 6},
      {MEDIASUBTYPE_UYVY, 16, kFourccUyvy, 4},
      {MEDIASUBTYPE_MJPG, 12, kFourccMjpg, 3},
  };
  if (position >= static_cast<int>(std::size(kProposals))) return VFW_S_NO_MORE_ITEMS;
  const Proposal& proposal = kProposals[position];

  type->Clear();
  AM_MEDIA_TYPE* raw = type->Raw();
  raw->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!raw->pbFormat) {
    LogError("CheckMediaType VIDEOINFOHEADER is NULL. Returning...Line:%d\n", __LINE__);
    return E_OUTOFMEMORY;
  }
  raw->cbFormat = sizeof(VIDEOINFOHEADER);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(raw->pbFormat);
  *info = VIDEOINFOHEADER{};
  int width, height, fps;
  {
    PlainLockScope filter(mFilter.FilterLock());
    width = mRequestedWidth;
    height = mRequestedHeight;
    fps = mRequestedFps;
  }
  info->AvgTimePerFrame = 10000000 / fps;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biBitCount = proposal.bitCount;
  info->bmiHeader.biCompression = proposal.compression;
  info->bmiHeader.biSizeImage =
      static_cast<DWORD>(static_cast<int64_t>(width) * height * proposal.bytesNumerator / 2);
  raw->majortype = MEDIATYPE_Video;
  raw->subtype = proposal.subtype;
  raw->formattype = FORMAT_VideoInfo;
  raw->bTemporalCompression = FALSE;
  raw->lSampleSize = info->bmiHeader.biSizeImage;
  raw->bFixedSizeSamples = raw->lSampleSize != 0;
  LogInfo("GetMediaType position %d, width %d, height %d, biCompression 0x%x", position, width,
          height, static_cast<unsigned>(proposal.compression));
  return S_OK;
}

void CaptureInputPin::SetRequestedFormat(int width, int height, int fps) {
  mRequestedWidth = width;
  mRequestedHeight = height;
  // Proposals divide by the rate; a start never asks for less than 1.
  mRequestedFps = fps > 0 ? fps : 1;
}

void CaptureInputPin::Inactive() {
  mRuntimeError = false;
  mFlushing = false;
  if (mAllocator) mAllocator->Decommit();
}

HRESULT CaptureInputPin::CheckMediaType(const AM_MEDIA_TYPE& type, SinkFormat* format) {
  mThreadNamed = false;
  const BITMAPINFOHEADER* header =
      IsEqualGUID(type.majortype, MEDIATYPE_Video) ? VideoBitmapHeader(type) : nullptr;
  if (header) {
    const int width = static_cast<int>(header->biWidth);
    const int height = static_cast<int>(header->biHeight);
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
      LogInfo("CheckMediaType width:%d height:%d format:%s\n", width, height,
              FourccText(header->biCompression).text);
    } else {
      LogInfo("CheckMediaType width:%d height:%d Compression:0x%x\n", width, height,
              static_cast<unsigned>(header->biCompression));
    }
  }
  const HRESULT hr = ClassifySinkMediaType(type, format);
  // YUY2 drivers are given a moment between the check of a VideoInfo type and what follows it.
  if (hr == S_OK && format->videoType == KRO_VIDEO_YUY2 &&
      IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
    Sleep(kYuy2SettleMs);
  }
  return hr;
}

// The first sample after a negotiation raises and names the thread that delivers it.
void CaptureInputPin::MarkStreamingThread() {
  if (mThreadNamed.exchange(true)) return;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  NameCurrentThread("capture_thread");
}

// A sample may carry a new type (a camera changing its format on the fly): a type the sink
// takes becomes the connection's, any other stops the stream until the next stop.
HRESULT CaptureInputPin::AcceptSampleType(IMediaSample* sample) {
  AM_MEDIA_TYPE* raw = nullptr;
  if (sample->GetMediaType(&raw) != S_OK || !raw) return S_OK;
  const UniqueMediaType changed(raw);
  SinkFormat format;
  if (CheckMediaType(*changed, &format) != S_OK) {
    mRuntimeError = true;
    return VFW_E_INVALIDMEDIATYPE;
  }
  PlainLockScope filter(mFilter.FilterLock());
  if (FAILED(mType.Assign(*changed))) return E_OUTOFMEMORY;
  mFormat = format;
  return S_OK;
}

}  // namespace kro
