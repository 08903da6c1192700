// Telling the camera which of its formats to deliver, and connecting it to the sink.
#include <dshow.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "base/log.h"
#include "video_capture/format_choice.h"
#include "video_capture/graph_pins.h"
#include "video_capture/media_type.h"
#include "video_capture/video_input_device.h"

namespace kro {
namespace {

constexpr HRESULT kBusy = static_cast<HRESULT>(0x80070004);

// A success code other than S_OK from a step that must give S_OK still fails the start.
HRESULT AsFailure(HRESULT hr) {
  return FAILED(hr) ? hr : E_FAIL;
}

bool IsDvSubtype(const GUID& subtype) {
  return IsEqualGUID(subtype, MEDIASUBTYPE_dvsl) || IsEqualGUID(subtype, MEDIASUBTYPE_dvsd) ||
         IsEqualGUID(subtype, MEDIASUBTYPE_dvhd);
}

// The camera's capabilities as stream caps give them: the media type and the caps record,
// whose size is the camera's.
class StreamCaps {
 public:
  StreamCaps(IAMStreamConfig* config, int capsSize)
      : mConfig(config),
        mSize(std::max<int>(capsSize, sizeof(VIDEO_STREAM_CONFIG_CAPS))),
        mCaps(new (std::nothrow) BYTE[mSize]) {}

  HRESULT Read(int index, UniqueMediaType* type) {
    if (!mCaps) return E_OUTOFMEMORY;
    std::fill(mCaps.get(), mCaps.get() + mSize, 0);
    AM_MEDIA_TYPE* raw = nullptr;
    const HRESULT hr = mConfig->GetStreamCaps(index, &raw, mCaps.get());
    type->reset(raw);
    if (SUCCEEDED(hr) && !raw) return E_POINTER;
    return hr;
  }
  const VIDEO_STREAM_CONFIG_CAPS& Caps() const {
    return *reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(mCaps.get());
  }

 private:
  IAMStreamConfig* mConfig;
  int mSize;
  std::unique_ptr<BYTE[]> mCaps;
};

struct ScannedCapability {
  int index;
  bool videoInfo2;
  bool hasFormat;  // false: its format block is missing or too short, a failure when chosen from
  Capability capability;
};

// The video capabilities of a camera, read in one pass.
struct CapabilityScan {
  std::vector<ScannedCapability> entries;
  bool hasVideoInfo = false;
  bool hasVideoInfo2 = false;
  bool interlaced = false;
};

HRESULT ScanCapabilities(StreamCaps& caps, int count, CapabilityScan* scan) {
  for (int i = 0; i < count; ++i) {
    UniqueMediaType type;
    const HRESULT hr = caps.Read(i, &type);
    if (FAILED(hr)) {
      LogError("Failed to GetStreamCaps");
      return hr;
    }
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video)) continue;
    const bool videoInfo2 = IsEqualGUID(type->formattype, FORMAT_VideoInfo2);
    if (!videoInfo2 && !IsEqualGUID(type->formattype, FORMAT_VideoInfo)) continue;
    scan->hasVideoInfo2 = scan->hasVideoInfo2 || videoInfo2;
    scan->hasVideoInfo = scan->hasVideoInfo || !videoInfo2;
    const BITMAPINFOHEADER* header = VideoBitmapHeader(*type);
    if (!header) {
      // Without its block a second-header capability cannot say whether it is interlaced.
      if (videoInfo2) {
        LogError("Failed to pbFormat");
        return E_FAIL;
      }
      scan->entries.push_back({i, false, false, Capability{}});
      continue;
    }
    if (videoInfo2) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
      scan->interlaced = scan->interlaced || (info->dwInterlaceFlags & AMINTERLACE_IsInterlaced);
    }
    // DV reaches the sink through the system's decoder.
    SinkFormat accepted;
    const bool connectable =
        IsDvSubtype(type->subtype) || ClassifySinkMediaType(*type, &accepted) == S_OK;
    const Capability capability{static_cast<int>(header->biWidth),
                                static_cast<int>(header->biHeight), *VideoAvgTimePerFrame(*type),
                                ClassifyCameraFormat(type->subtype, header->biCompression),
                                connectable};
    scan->entries.push_back({i, videoInfo2, true, capability});
  }
  if (scan->hasVideoInfo || scan->hasVideoInfo2) return S_OK;
  LogError("Failed to find a video capability");
  return E_FAIL;
}

// The best capability of the preferred format family, logged with every candidate's score; null
// (logged) when a candidate has no format block.
const ScannedCapability* ChooseScanned(const FormatRequest& request, const CapabilityScan& scan) {
  const bool videoInfo2 = PreferVideoInfo2(scan.hasVideoInfo, scan.hasVideoInfo2, scan.interlaced);
  std::vector<const ScannedCapability*> family;
  std::vector<Capability> candidates;
  for (const ScannedCapability& entry : scan.entries) {
    if (entry.videoInfo2 != videoInfo2) continue;
    if (!entry.hasFormat) {
      LogError("Failed to pbFormat");
      return nullptr;
    }
    family.push_back(&entry);
    candidates.push_back(entry.capability);
    const Capability& c = entry.capability;
    LogDebug(" %2d:%8lld = %5d x %5d x %2d, %s", entry.index,
             static_cast<long long>(CapabilityScore(request, c)), c.width, c.height,
             FramesPerSecondOf(c.avgTimePerFrame), FormatLogName(c.format));
  }
  // The family exists: the scan found at least one capability of it.
  const ScannedCapability& best = *family[ChooseCapability(request, candidates)];
  const Capability& c = best.capability;
  LogDebug("*%2d:%8lld = %5d x %5d x %2d, %s <= %5d x %5d x %2d", best.index,
           static_cast<long long>(CapabilityScore(request, c)), c.width, c.height,
           FramesPerSecondOf(c.avgTimePerFrame), FormatLogName(c.format), request.width,
           request.height, request.fps);
  return &best;
}

}  // namespace

int VideoInputDevice::SetCameraOutput(int width, int height, int fps) {
  mRequestedWidth = width;
  mRequestedHeight = height;
  mFrameRate = fps;

  ComPtr<IUnknown> external;
  if (SUCCEEDED(mCamera->QueryInterface(IID_IAMExtDevice, external.PutVoid()))) {
    LogInfo("This is an external device");
  }
  ComPtr<IAMStreamConfig> config;
  const HRESULT configResult =
      mCameraPin ? mCameraPin.As(&config) : static_cast<HRESULT>(E_NOINTERFACE);
  if (FAILED(configResult)) {
    LogError("Failed to get IID_IAMStreamConfig interface from capture device");
    return configResult;
  }
  ComPtr<IAMVideoControl> videoControl;
  if (FAILED(mCamera.As(&videoControl))) LogInfo("IID_IAMVideoControl Interface NOT SUPPORTED");

  int count = 0;
  int capsSize = 0;
  HRESULT hr = config->GetNumberOfCapabilities(&count, &capsSize);
  if (FAILED(hr)) {
    LogError("Failed to GetNumberOfCapabilities");
    return hr;
  }
  StreamCaps caps(config.Get(), capsSize);
  CapabilityScan scan;
  hr = ScanCapabilities(caps, count, &scan);
  if (FAILED(hr)) return hr;
  const ScannedCapability* best = ChooseScanned({width, height, fps}, scan);
  if (!best) return E_FAIL;

  UniqueMediaType type;
  hr = caps.Read(best->index, &type);
  if (FAILED(hr)) {
    LogError("Failed to GetStreamCaps");
    return hr;
  }
  REFERENCE_TIME* interval = VideoAvgTimePerFrame(*type);
  if (!interval) {
    LogError("Failed to pbFormat");
    return E_FAIL;
  }
  const FrameInterval fitted =
      FitFrameInterval(fps, *interval, caps.Caps().MinFrameInterval, caps.Caps().MaxFrameInterval);
  *interval = fitted.avgTimePerFrame;
  if (mSink) {
    mSink->SetRequestedFormat(best->capability.width, best->capability.height, fitted.fps);
  }

  hr = config->SetFormat(type.get());
  if (FAILED(hr)) {
    LogError("Failed to set capture device output format");
    return hr;
  }
  if (IsDvSubtype(type->subtype)) {
    hr = ConnectDvDecoder();
    if (FAILED(hr)) {
      LogError("Failed to connect the DV Camera %d", static_cast<int>(hr));
      return hr;
    }
    return 0;
  }
  hr = mGraph->ConnectDirect(mCameraPin.Get(), mSinkPin.Get(), type.get());
  if (FAILED(hr)) {
    LogError("Failed to connect the Capture graph %d", static_cast<int>(hr));
    return hr;
  }
  return 0;
}

int VideoInputDevice::ConnectDvDecoder() {
  if (!mDvDecoder) {
    ComPtr<IBaseFilter> decoder;
    HRESULT hr =
        CoCreateInstance(CLSID_DVVideoCodec, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                         IID_IBaseFilter, decoder.PutVoid());
    if (hr != S_OK) {
      LogError("Failed to create the dv decoder: %x", static_cast<unsigned>(hr));
      return AsFailure(hr);
    }
    hr = mGraph->AddFilter(decoder.Get(), L"VideoDecoderDV");
    if (hr != S_OK) {
      LogError("Failed to add the dv decoder to the graph: %x", static_cast<unsigned>(hr));
      if (SUCCEEDED(hr)) mGraph->RemoveFilter(decoder.Get());
      return AsFailure(hr);
    }
    ComPtr<IPin> input = GetInputPin(decoder.Get());
    ComPtr<IPin> output = GetOutputPin(decoder.Get(), GUID_NULL);
    if (!input || !output) {
      LogError(input ? "Failed to get output pin from DV decoder"
                     : "Failed to get input pin from DV decoder");
      mGraph->RemoveFilter(decoder.Get());
      return -1;
    }
    mDvDecoder = std::move(decoder);
    mDvInput = std::move(input);
    mDvOutput = std::move(output);
  }
  HRESULT hr = mGraph->ConnectDirect(mCameraPin.Get(), mDvInput.Get(), nullptr);
  if (hr != S_OK) {
    LogError("Failed to connect capture device to the dv devoder: %x", static_cast<unsigned>(hr));
    return AsFailure(hr);
  }
  hr = mGraph->ConnectDirect(mDvOutput.Get(), mSinkPin.Get(), nullptr);
  if (hr == S_OK) return 0;
  if (hr == kBusy) {
    LogError("Failed to connect the capture device, busy");
  } else {
    LogError("Failed to connect capture device to the send graph: 0x%x", static_cast<unsigned>(hr));
  }
  return AsFailure(hr);
}

void VideoInputDevice::ReleaseDvDecoder() {
  if (mDvDecoder && mGraph) mGraph->RemoveFilter(mDvDecoder.Get());
  mDvInput.Reset();
  mDvOutput.Reset();
  mDvDecoder.Reset();
}

}  // namespace kro
