// Speed of a camera frame from the sink pin to the host's capture callback, as a ratio within one
// run against the bare libyuv conversion the path cannot avoid: a 1280 x 720 YUY2 sample of the
// system's memory allocator goes through the pin's checks, the frame path (crop, conversion,
// black-frame watch) and the core's capture entry point.
#include <benchmark/benchmark.h>

#include "support/ratio_reporter.h"

#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "core/core_locks.h"
#include "kro/kro.h"
#include "libyuv/convert.h"
#include "libyuv/video_common.h"
#include "video_capture/camera_frame_path.h"
#include "video_capture/sink_filter.h"

namespace {

// Both sides are sized from these, so a change here changes them together. One YUY2 sample is 1280
// x 720 x 2 = 1843200 bytes.
constexpr int kW = 1280;
constexpr int kH = 720;
constexpr long kSampleBytes = kW * kH * 2;

// Both sides call this with the same size and so convert identical bytes. The i / 4096 term breaks
// the period of 256 that i * 13 alone would have: byte 0 is 1, and byte 4096 is 2 instead of 1
// again.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096 + 1);
  return bytes;
}

// The device's part without the pacing, which would drop samples that come this fast.
class UnpacedDevice final : public kro::CaptureSinkFilter::Callback {
 public:
  // Forwards the sample at once on the thread that called Receive, so the whole path counts
  // towards the benchmark thread's CPU time.
  void OnFrame(int videoType, int width, int height, const uint8_t* data, int size) override {
    mFrames.Deliver("bench camera", 1, 0, videoType, width, height, data, size);
  }

 private:
  kro::CameraFramePath mFrames;
};

// user is the run's own counter. Width and height stay untouched because setting either to 0 or
// less would drop the frame. The increment is plain, since frames arrive on the benchmark's
// thread.
int KRO_CALL CountFrame(void* user, const char*, int, int, int, int*, int*, uint8_t*,
                        KroEncodedFrameInfo*) {
  ++*static_cast<int64_t*>(user);
  return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The least of an upstream pin that the sink's connection needs.
class BenchOutputPin final : public IPin {
 public:
  // Every interface is refused, and the out pointer is cleared as COM requires on failure.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the pin lives on the stack of PinToCallback, so no Release may report 0 or
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  // An input pin connects only to an output pin, so this is one of the few methods with a real
  // answer.
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
    return S_OK;
  }
};
#pragma GCC diagnostic pop

// Connects a sink by hand, without a filter graph, and pushes one sample through it repeatedly.
// Only the loop over state is timed; the setup before it and the teardown after it are not.
void PinToCallback(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int64_t frames = 0;
  Kro_VideoCaptureAddCallback(&frames, &CountFrame);
  // Declared before sink, so it is destroyed after it: the sink is given only a pointer to it.
  UnpacedDevice device;
  kro::ComPtr<kro::CaptureSinkFilter> sink = kro::CaptureSinkFilter::Create(&device);
  BenchOutputPin upstream;
  kro::MediaType type;
  VIDEOINFOHEADER info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER),        kW, kH, 1, 16, MAKEFOURCC('Y', 'U', 'Y', '2'),
                    static_cast<DWORD>(kSampleBytes)};
  // The format block points at info in this stack frame, so info must outlive raw and raw must
  // never go to a function that frees its format.
  AM_MEDIA_TYPE raw{MEDIATYPE_Video, MEDIASUBTYPE_YUY2, TRUE,
                    FALSE,           kSampleBytes,      FORMAT_VideoInfo,
                    nullptr,         sizeof(info),      reinterpret_cast<BYTE*>(&info)};
  type.Assign(raw);
  kro::ComPtr<IMemAllocator> allocator;
  kro::ComPtr<IMediaSample> sample;
  // One buffer of one whole frame, with alignment 1 and no prefix.
  ALLOCATOR_PROPERTIES wanted{1, kSampleBytes, 1, 0}, actual{};
  // The order matters, and || stops at the first failure. An allocator takes its properties before
  // Commit and hands out buffers only after it.
  if (FAILED(sink->Pin()->ReceiveConnection(&upstream, &type.Get())) ||
      FAILED(sink->Pin()->GetAllocator(allocator.Put())) ||
      FAILED(allocator->SetProperties(&wanted, &actual)) || FAILED(allocator->Commit()) ||
      FAILED(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0))) {
    state.SkipWithError("the sink could not be connected");
    return;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const std::vector<uint8_t> picture = Pattern(kSampleBytes);
  std::copy(picture.begin(), picture.end(), data);
  // The data length tells the receiver how many bytes of the buffer are valid, here the full
  // frame.
  sample->SetActualDataLength(kSampleBytes);
  // An input pin refuses samples while its filter is stopped, so this comes before the loop.
  sink->Run(0);
  for (auto _ : state) benchmark::DoNotOptimize(sink->Pin()->Receive(sample.Get()));
  // Receive's result is not looked at in the loop, so this count is what shows that frames got
  // through. With 1000 iterations, 999 callbacks turn the repetition into an error, and its pair
  // is left out of the ratio.
  if (frames < static_cast<int64_t>(state.iterations())) state.SkipWithError("frames were lost");
  sink->Stop();
  // The sample goes back first, since an allocator can free its memory only when its buffers have
  // been returned.
  sample.Reset();
  allocator->Decommit();
  allocator.Reset();
  // The connection ends while upstream still exists.
  sink->Pin()->Disconnect();
  // &frames is also the key of the registration. The remove returns once no callback is running,
  // so the counter may then go out of scope.
  Kro_VideoCaptureRemoveCallback(&frames);
}

void BareConversion(benchmark::State& state) {
  const std::vector<uint8_t> picture = Pattern(kSampleBytes);
  // I420 takes 1280 x 720 x 3 / 2 = 1382400 bytes: Y at 0, U at 921600 and V at 1152000, with
  // chroma rows of 640 bytes.
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        libyuv::ConvertToI420(picture.data(), kSampleBytes, out.data(), kW, out.data() + kW * kH,
                              kW / 2, out.data() + kW * kH * 5 / 4, kW / 2, 0, 0, kW, kH, kW, kH,
                              libyuv::kRotate0, libyuv::FOURCC_YUY2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The core is linked in here, not loaded as the library; its locks are made as at attach.
  kro::CreateCoreLocks();
  // Both sides work on the benchmark's thread alone: measured by its CPU time.
  const std::vector<kro::bench::Side> sides = {{"PinToCallback", PinToCallback},
                                               {"BareConversion", BareConversion}};
  // Seven turns, each repetition running for at least one second, give up to seven pairs for the
  // median.
  kro::bench::RegisterInTurns(sides, 7, [](benchmark::internal::Benchmark* b) {
    b->MinTime(1.0)->Unit(benchmark::kMicrosecond);
  });
  benchmark::Initialize(&argc, argv);
  kro::bench::RatioReporter reporter;
  // Must come before the run, and the names must match those in sides.
  for (const kro::bench::Side& side : sides) reporter.MeasureByCpuTime(side.name);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (median of the pairwise ratios, and their spread):\n");
  // The limit is a ceiling: 110 us against 100 us is about as much as may pass. A filter that
  // leaves out one side leaves the ratio unmeasured, which makes the exit status 1.
  reporter.PrintRatio("PinToCallback", "BareConversion", 1.10, true);
  benchmark::Shutdown();
  kro::DeleteCoreLocks();
  return reporter.AllHeld() ? 0 : 1;
}
