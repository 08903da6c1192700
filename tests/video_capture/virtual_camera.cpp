/*
 * Registers class factories in this process for two DirectShow filters: a camera that plays a
 * drawn pattern in the modes of its spec, and a decoder that forwards dvsd bytes as UYVY. Both
 * describe their output with BuildCameraType. While the camera runs, its thread sleeps for one
 * frame interval, copies a prepared frame into a sample and delivers it; the decoder copies and
 * delivers it further on that same thread. Filters share a counter block with the object that
 * registered them, so the counts outlive each filter.
 */
#include "video_capture/virtual_camera.h"

#include <dvdmedia.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "base/com_ptr.h"
#include "video_capture/camera_format.h"
#include "video_capture/test_filter.h"

namespace kro::test {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// How a camera advertises each layout; indexed by PixelLayout.
struct LayoutFormat {
  GUID subtype;
  DWORD compression;
  WORD bitCount;
  // Doubling keeps 1.5 bytes per pixel an integer: I420 at 640x480 takes 640 * 480 * 3 / 2 =
  // 460800 bytes.
  int bytesTimesTwo;  // sample bytes per pixel, doubled
};
// The rows must follow the order of the PixelLayout enumerators. The two RGB24 rows are equal
// because only the sign of the bitmap height tells their orientation.
const LayoutFormat kLayoutFormats[] = {
    {FourccSubtype(kFourccI420), kFourccI420, 12, 3},
    {MEDIASUBTYPE_YUY2, kFourccYuy2, 16, 4},
    {MEDIASUBTYPE_UYVY, kFourccUyvy, 16, 4},
    {MEDIASUBTYPE_RGB24, kCompressionRgb, 24, 6},
    {MEDIASUBTYPE_RGB24, kCompressionRgb, 24, 6},
    {MEDIASUBTYPE_MJPG, kFourccMjpg, 24, 6},  // room for a JPEG of poor compression
    {MEDIASUBTYPE_NV12, MakeFourcc('N', 'V', '1', '2'), 12, 3},
    {MEDIASUBTYPE_dvsd, MakeFourcc('d', 'v', 's', 'd'), 16, 4},
};

const LayoutFormat& FormatOf(PixelLayout layout) {
  return kLayoutFormats[static_cast<int>(layout)];
}

}  // namespace

// Interval is in units of 100 ns. The type is cleared first, so one object can be built again and
// again.
void BuildCameraType(const CameraMode& mode, int64_t interval, MediaType* type) {
  type->Clear();
  AM_MEDIA_TYPE* raw = type->Raw();
  raw->majortype = MEDIATYPE_Video;
  const LayoutFormat& format = FormatOf(mode.layout);
  raw->subtype = format.subtype;
  raw->bFixedSizeSamples = mode.layout != PixelLayout::kMjpg;
  // RGB24 rows are padded to 4 bytes and cannot use the per-pixel factor: at width 642 a row has
  // 1926 bytes of pixels but takes 1928.
  raw->lSampleSize = IsRgb24(mode.layout) ? RgbRowBytes(mode.width) * mode.height
                                          : mode.width * mode.height * format.bytesTimesTwo / 2;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = mode.width;
  // A negative height marks a top-down RGB bitmap; ModeOf relies on the sign to tell the two RGB24
  // layouts apart.
  header.biHeight = mode.layout == PixelLayout::kRgb24TopDown ? -mode.height : mode.height;
  header.biPlanes = 1;
  header.biBitCount = format.bitCount;
  header.biCompression = format.compression;
  header.biSizeImage = raw->lSampleSize;
  if (mode.videoInfo2) {
    raw->formattype = FORMAT_VideoInfo2;
    raw->cbFormat = sizeof(VIDEOINFOHEADER2);
    // DirectShow expects the format block to come from the COM task allocator, since whoever frees
    // the media type uses CoTaskMemFree.
    raw->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(raw->cbFormat));
    auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(raw->pbFormat);
    *info = VIDEOINFOHEADER2{};
    info->AvgTimePerFrame = interval;
    info->bmiHeader = header;
  } else {
    raw->formattype = FORMAT_VideoInfo;
    raw->cbFormat = sizeof(VIDEOINFOHEADER);
    raw->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(raw->cbFormat));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(raw->pbFormat);
    *info = VIDEOINFOHEADER{};
    info->AvgTimePerFrame = interval;
    info->bmiHeader = header;
  }
}

namespace {

int64_t IntervalOf(int fps) {
  // 30 fps gives 333333 units. Zero or negative rates count as 1 fps, which avoids a division by
  // zero.
  return kUnitsPerSecond / std::max(fps, 1);
}

class CameraFilter;

// The camera's capture pin: its formats, the stream configuration and the pin category.
class CapturePin final : public TestOutputPin, public IAMStreamConfig, public IKsPropertySet {
 public:
  CapturePin(TestFilter& filter, const CameraSpec& spec, FilterCounters& counters)
      : TestOutputPin(filter, L"Capture"), mSpec(spec), mCounters(counters) {
    // One type is built per mode in the same order, so an index into mTypes is also an index into
    // mSpec.modes. GetStreamCaps and Mode depend on that.
    for (const CameraMode& mode : mSpec.modes) {
      mTypes.push_back(std::make_unique<MediaType>());
      BuildCameraType(mode, IntervalOf(mode.fps), mTypes.back().get());
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IAMStreamConfig)) {
      *out = static_cast<IAMStreamConfig*>(this);
    } else if (IsEqualIID(iid, IID_IKsPropertySet)) {
      *out = static_cast<IKsPropertySet*>(this);
    } else {
      return TestOutputPin::QueryInterface(iid, out);
    }
    AddRef();
    return S_OK;
  }
  // The pin inherits IUnknown through several interfaces; these overrides send every one of them
  // to the same reference count.
  ULONG STDMETHODCALLTYPE AddRef() override { return TestOutputPin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TestOutputPin::Release(); }

  HRESULT STDMETHODCALLTYPE Disconnect() override {
    // Has to be read before the base class clears the connection, because the result set in the
    // spec replaces the real one only when a connection was actually dropped.
    const bool connected = Connected();
    const HRESULT hr = TestOutputPin::Disconnect();
    return connected && mSpec.disconnectResult != S_OK ? mSpec.disconnectResult : hr;
  }

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // The match ignores the frame interval, so a caller may ask for a known picture size at
    // another rate; the copied type then carries that rate into the connection.
    const int mode = ModeOf(*type);
    if (mode < 0) return E_INVALIDARG;
    if (Connected()) return VFW_E_NOT_STOPPED;
    mCurrent = mode;
    mCurrentType.Assign(*type);
    const BITMAPINFOHEADER* header = VideoBitmapHeader(*type);
    // The header's values are recorded as they are, so a top-down RGB24 format shows a negative
    // height.
    mCounters.setFormatWidth = header->biWidth;
    mCounters.setFormatHeight = header->biHeight;
    // ModeOf has matched the format type against VideoInfo or VideoInfo2, and both carry an
    // interval.
    mCounters.setFormatInterval = *VideoAvgTimePerFrame(*mCurrentType.Raw());
    mCounters.setFormatMode = mode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    *type = NewTaskMemMediaType(mCurrent >= 0 ? mCurrentType.Get() : mTypes[0]->Get());
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(mTypes.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (!type || !caps) return E_POINTER;
    // S_FALSE signals an index outside the list, which lets a caller count upwards until it
    // appears.
    if (index < 0 || index >= static_cast<int>(mTypes.size())) return S_FALSE;
    *type = NewTaskMemMediaType(mTypes[index]->Get());
    auto* config = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(caps);
    *config = VIDEO_STREAM_CONFIG_CAPS{};
    const CameraMode& mode = mSpec.modes[index];
    config->guid = mode.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
    // Each capability stands for a single picture size, so minimum and maximum are equal. The
    // interval range below is the same for all modes.
    config->InputSize = config->MinOutputSize = config->MaxOutputSize = {mode.width, mode.height};
    config->MinFrameInterval = mSpec.minInterval;
    config->MaxFrameInterval = mSpec.maxInterval;
    return *type ? S_OK : E_OUTOFMEMORY;
  }

  // IKsPropertySet: the pin category only.
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD size,
                                DWORD* returned) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) {
      return E_PROP_ID_UNSUPPORTED;
    }
    // The size is reported before the buffer is looked at, so a call with null data and a non-null
    // returned works as a size query.
    if (returned) *returned = sizeof(GUID);
    if (!data) return returned ? S_OK : E_POINTER;
    if (size < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) {
      return E_PROP_ID_UNSUPPORTED;
    }
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

  std::vector<const AM_MEDIA_TYPE*> OfferedTypes() override {
    // Once SetFormat has succeeded, only the chosen type is offered, so a connection made without
    // a requested type uses it. Accepts still takes the other modes when one is asked for
    // explicitly.
    if (mCurrent >= 0) return {&mCurrentType.Get()};
    std::vector<const AM_MEDIA_TYPE*> all;
    for (auto& type : mTypes) all.push_back(&type->Get());
    return all;
  }
  bool Accepts(const AM_MEDIA_TYPE& type) override { return ModeOf(type) >= 0; }

  // The mode of the connection, and its frame interval.
  const CameraMode& Mode() { return mSpec.modes[std::max(ModeOf(Type()), 0)]; }
  int64_t Interval() {
    MediaType copy;
    copy.Assign(Type());
    const REFERENCE_TIME* interval = VideoAvgTimePerFrame(*copy.Raw());
    // A connection whose type gives no positive interval runs at the rate of its mode.
    return interval && *interval > 0 ? *interval : IntervalOf(Mode().fps);
  }

 private:
  // Finds the first mode with the same subtype, format type, compression, width and signed height,
  // or -1. Modes that differ only in frame rate therefore resolve to the earlier one.
  int ModeOf(const AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* header = VideoBitmapHeader(type);
    if (!header) return -1;
    for (size_t i = 0; i < mTypes.size(); ++i) {
      const BITMAPINFOHEADER* mine = VideoBitmapHeader(mTypes[i]->Get());
      if (IsEqualGUID(type.subtype, mTypes[i]->Get().subtype) &&
          IsEqualGUID(type.formattype, mTypes[i]->Get().formattype) &&
          header->biWidth == mine->biWidth && header->biHeight == mine->biHeight &&
          header->biCompression == mine->biCompression) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  const CameraSpec& mSpec;
  FilterCounters& mCounters;
  std::vector<std::unique_ptr<MediaType>> mTypes;
  // Stays -1 until SetFormat succeeds; after that it is an index into mTypes.
  int mCurrent = -1;
  MediaType mCurrentType;
};

// The camera: delivers the pattern at the connection's rate on its own thread while running.
class CameraFilter final : public TestFilter {
 public:
  CameraFilter(const CLSID& classId, CameraSpec spec, std::shared_ptr<FilterCounters> counters)
      : TestFilter(classId), mSpec(std::move(spec)), mCounters(std::move(counters)) {
    // The pin keeps references to mSpec and to the counters, so both have to be initialised before
    // it is made.
    auto pin = std::make_unique<CapturePin>(*this, mSpec, *mCounters);
    // The base class owns the pin; this pointer only gives access to its camera-specific methods.
    mPin = pin.get();
    AddPin(std::move(pin));
    ++mCounters->liveFilters;
    ++mCounters->created;
  }

  void OnStreamStart() override {
    // An unconnected camera has no mode to draw and starts no thread; OnStreamStop recognises this
    // by the thread not being joinable.
    if (!mPin->Connected()) return;
    const CameraMode& mode = mPin->Mode();
    // Both frames are finished before the thread exists, and the thread only reads them, so they
    // need no lock.
    mFrame = DrawPattern(mode.layout, mode.width, mode.height);
    mBlackFrame = DrawPattern(mode.layout, mode.width, mode.height, true);
    // Must be reset before the thread starts, or a restarted camera would leave its loop at once.
    mStop = false;
    ++mCounters->liveThreads;
    mThread = std::thread([this] { Stream(); });
  }
  void OnStreamStop() override {
    // After a join the thread is no longer joinable, so a second call, as from the destructor,
    // neither joins nor counts down again.
    if (!mThread.joinable()) return;
    mStop = true;
    mThread.join();
    --mCounters->liveThreads;
  }

 protected:
  ~CameraFilter() override {
    // A std::thread that is still joinable when destroyed terminates the process. Joining here
    // also ends the loop while the frames and counters it uses still exist.
    OnStreamStop();
    --mCounters->liveFilters;
  }

 private:
  void Stream() {
    // Converts 100 ns units to milliseconds, 333333 becoming 33, with a minimum of 1 so that the
    // loop does not spin.
    const DWORD period = static_cast<DWORD>(std::max<int64_t>(mPin->Interval() / 10000, 1));
    const DWORD start = GetTickCount();
    while (!mStop) {
      Sleep(period);
      // While paused the thread stays alive and sends nothing; continue goes back to the test of
      // mStop.
      if (mStop || State() != State_Running) continue;
      // Black time counts from the start of the thread, so a pause before running uses it up. The
      // unsigned subtraction stays right when the tick count wraps.
      const bool black = static_cast<int>(GetTickCount() - start) < mSpec.blackMs;
      const std::vector<uint8_t>& frame = black ? mBlackFrame : mFrame;
      const HRESULT hr = mPin->Deliver([&frame](BYTE* data, long capacity) -> long {
        // Limits the copy to the buffer; a JPEG frame is usually much shorter than its buffer, and
        // the returned length becomes the sample's data length.
        const long bytes = std::min<long>(capacity, static_cast<long>(frame.size()));
        std::memcpy(data, frame.data(), bytes);
        return bytes;
      });
      // A failed delivery is not counted and does not end the loop.
      if (SUCCEEDED(hr)) ++mCounters->samples;
    }
  }

  CameraSpec mSpec;
  std::shared_ptr<FilterCounters> mCounters;
  CapturePin* mPin;
  std::vector<uint8_t> mFrame;
  std::vector<uint8_t> mBlackFrame;
  // Written by the thread that stops the filter and read by the streaming thread, hence atomic.
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// The stand-in decoder's input: takes dvsd and hands each sample to the output pin.
class DvInputPin final : public TestPin, public IMemInputPin {
 public:
  // Takes a reference to the filter's pointer, not its value, because the output pin does not
  // exist yet when the input pin is built.
  DvInputPin(TestFilter& filter, TestOutputPin*& output)
      : TestPin(filter, PINDIR_INPUT, L"Input"), mOutput(output) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IMemInputPin)) return TestPin::QueryInterface(iid, out);
    *out = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TestPin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TestPin::Release(); }

  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (!connector || !type) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    if (!Accepts(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    PlainLockScope lock(mFilter.FilterLock());
    mType.Assign(*type);
    mPeer = ComPtr<IPin>::Share(connector);
    return S_OK;
  }
  // Offers nothing itself; the connecting output pin proposes the type.
  std::vector<const AM_MEDIA_TYPE*> OfferedTypes() override { return {}; }
  bool Accepts(const AM_MEDIA_TYPE& type) override {
    return IsEqualGUID(type.subtype, MEDIASUBTYPE_dvsd) && VideoBitmapHeader(type);
  }

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
    if (allocator) *allocator = nullptr;
    // Having no allocator to give makes a connecting TestOutputPin create its own.
    return VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    BYTE* source = nullptr;
    if (FAILED(sample->GetPointer(&source))) return E_POINTER;
    const long length = sample->GetActualDataLength();
    // Deliver calls the lambda before it returns, so the source pointer is used only while the
    // incoming sample is held. The downstream answer, including a missing output connection, goes
    // back to the sender.
    return mOutput->Deliver([source, length](BYTE* data, long capacity) -> long {
      const long bytes = std::min(capacity, length);
      std::memcpy(data, source, bytes);
      return bytes;
    });
  }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count,
                                            long* done) override {
    *done = 0;
    for (; *done < count; ++*done) {
      const HRESULT hr = Receive(samples[*done]);
      // S_FALSE stops the batch as well as an error does; done then holds the number of samples
      // accepted before it.
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  // S_OK means that Receive may block, as it can while waiting for a free output buffer.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

 private:
  TestOutputPin*& mOutput;
};

// The decoder's output: UYVY of the input's size.
class DvOutputPin final : public TestOutputPin {
 public:
  DvOutputPin(TestFilter& filter, TestPin& input)
      : TestOutputPin(filter, L"Output"), mInput(input) {}

  std::vector<const AM_MEDIA_TYPE*> OfferedTypes() override {
    const BITMAPINFOHEADER* header = VideoBitmapHeader(mInput.Type());
    // Without an input type there is no picture size, so the output can offer a type only after
    // the input is connected.
    if (!header) return {};
    BuildCameraType({PixelLayout::kUyvy, static_cast<int>(header->biWidth),
                     static_cast<int>(header->biHeight), 30},
                    IntervalOf(30), &mOffered);
    return {&mOffered.Get()};
  }
  bool Accepts(const AM_MEDIA_TYPE& type) override {
    return IsEqualGUID(type.subtype, MEDIASUBTYPE_UYVY);
  }

 private:
  TestPin& mInput;
  MediaType mOffered;
};

class DvDecoderFilter final : public TestFilter {
 public:
  explicit DvDecoderFilter(std::shared_ptr<FilterCounters> counters)
      : TestFilter(CLSID_DVVideoCodec), mCounters(std::move(counters)) {
    // The order matters: the output pin needs the input pin, and the input pin sees the output
    // through mOutput, which is filled in right after.
    auto input = std::make_unique<DvInputPin>(*this, mOutput);
    auto output = std::make_unique<DvOutputPin>(*this, *input);
    mOutput = output.get();
    AddPin(std::move(input));
    AddPin(std::move(output));
    ++mCounters->liveFilters;
    ++mCounters->created;
  }

 protected:
  ~DvDecoderFilter() override { --mCounters->liveFilters; }

 private:
  std::shared_ptr<FilterCounters> mCounters;
  TestOutputPin* mOutput = nullptr;
};

// Makes one kind of filter for CoCreateInstance.
class FilterFactory final : public IClassFactory, public ComRefCount {
 public:
  using Make = std::function<IBaseFilter*()>;
  explicit FilterFactory(Make make) : mMake(std::move(make)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QuerySingleInterface<IClassFactory>(this, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Adopt takes over the reference the new filter starts with, and QueryInterface adds the
    // caller's. If the interface is refused, dropping the first one destroys the filter.
    auto filter = ComPtr<IBaseFilter>::Adopt(mMake());
    return filter ? filter->QueryInterface(iid, out) : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Make mMake;
};

#pragma GCC diagnostic pop

DWORD RegisterFactory(const CLSID& classId, FilterFactory::Make make) {
  auto factory = ComPtr<IClassFactory>::Adopt(new FilterFactory(std::move(make)));
  DWORD cookie = 0;
  // COM holds its own reference to the factory until the class is revoked, so the local one may
  // go. Multiple use lets one registration serve repeated creations; a cookie of 0 stands for
  // failure.
  if (FAILED(CoRegisterClassObject(classId, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    return 0;
  }
  return cookie;
}

ComPtr<IFilterMapper2> Mapper() {
  ComPtr<IFilterMapper2> mapper;
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                   mapper.PutVoid());
  return mapper;
}

}  // namespace

CLSID TestClassId(int n) {
  // Only the low byte of n is kept, so 1 and 257 give the same id.
  return {0x5ec0a1d0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, static_cast<BYTE>(n)}};
}

VirtualCamera::VirtualCamera(CameraSpec spec, const CLSID& classId)
    : mClassId(classId), mName(spec.name), mCounters(std::make_shared<FilterCounters>()) {
  ComPtr<IFilterMapper2> mapper = Mapper();
  if (!mapper) return;
  REGFILTER2 filter{};
  filter.dwVersion = 2;
  // This merit keeps the graph builder from choosing the camera by itself when it looks for a
  // filter to connect.
  filter.dwMerit = MERIT_DO_NOT_USE;
  ComPtr<IMoniker> moniker;
  if (FAILED(mapper->RegisterFilter(classId, spec.name.c_str(), moniker.Put(),
                                    &CLSID_VideoInputDeviceCategory, spec.name.c_str(), &filter))) {
    return;
  }
  // The path goes into the property bag of the device's moniker, where code that enumerates
  // cameras can read it; an empty one is not written.
  if (!spec.devicePath.empty() && moniker) {
    ComPtr<IPropertyBag> bag;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
      VARIANT path;
      VariantInit(&path);
      path.vt = VT_BSTR;
      path.bstrVal = SysAllocString(spec.devicePath.c_str());
      bag->Write(L"DevicePath", &path);
      // Also frees the string allocated above.
      VariantClear(&path);
    }
  }
  // The factory captures copies and not this, so a filter may outlive the VirtualCamera object.
  // Each filter gets its own spec but shares the counters.
  auto counters = mCounters;
  mCookie = RegisterFactory(classId, [classId, spec, counters]() -> IBaseFilter* {
    return new (std::nothrow) CameraFilter(classId, spec, counters);
  });
}

VirtualCamera::~VirtualCamera() {
  // Revoking first prevents new filters from being made while the device entry is being removed.
  if (mCookie) CoRevokeClassObject(mCookie);
  if (ComPtr<IFilterMapper2> mapper = Mapper()) {
    mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, mName.c_str(), mClassId);
  }
}

StandInDvDecoder::StandInDvDecoder() : mCounters(std::make_shared<FilterCounters>()) {
  auto counters = mCounters;
  // COM looks at classes registered by the process before the registry, so creating the DV decoder
  // by its usual class id yields this filter until the cookie is revoked.
  mCookie = RegisterFactory(CLSID_DVVideoCodec, [counters]() -> IBaseFilter* {
    return new (std::nothrow) DvDecoderFilter(counters);
  });
}

StandInDvDecoder::~StandInDvDecoder() {
  if (mCookie) CoRevokeClassObject(mCookie);
}

}  // namespace kro::test
