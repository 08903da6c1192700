// The sink filter and its pin against the COM contracts a camera relies on, driven by a test
// source filter with the system's memory allocator.
#include "video_capture/sink_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "image/internal_log.h"
#include "support/import_hook.h"
#include "video_capture/camera_format.h"
#include "video_capture/test_filter.h"
#include "video_capture/virtual_camera.h"

namespace kro {
namespace {

using test::CameraMode;
using test::PixelLayout;

// What OnFrame was told about one frame; height keeps its sign, which is negative for a top-down
// picture.
struct Frame {
  int videoType, width, height, size;
};

class RecordingCallback final : public CaptureSinkFilter::Callback {
 public:
  // The pixel pointer is not stored, only the description. The tests read frames without a lock
  // right after a push returns, so they rely on this being called within the delivery.
  void OnFrame(int videoType, int width, int height, const uint8_t*, int size) override {
    frames.push_back({videoType, width, height, size});
  }
  std::vector<Frame> frames;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class OnePinSource;

// Offers one type and pushes samples of it.
class FixedOutputPin final : public test::TestOutputPin {
 public:
  FixedOutputPin(test::TestFilter& filter, const CameraMode& mode) : TestOutputPin(filter, L"Out") {
    test::BuildCameraType(mode, 333333, &mOffered);
  }
  // The pointer leads into mOffered, so it is good only while the pin lives.
  std::vector<const AM_MEDIA_TYPE*> OfferedTypes() override { return {&mOffered.Get()}; }
  // This end refuses nothing, which leaves the verdict on a media type to the sink.
  bool Accepts(const AM_MEDIA_TYPE&) override { return true; }
  MediaType mOffered;
};

class OnePinSource final : public test::TestFilter {
 public:
  explicit OnePinSource(const CameraMode& mode) : TestFilter(test::TestClassId(99)) {
    auto pin = std::make_unique<FixedOutputPin>(*this, mode);
    // The raw pointer has to be taken before the move, which empties pin. The filter owns the pin
    // from then on, so out must not be deleted or used after the filter is gone.
    out = pin.get();
    AddPin(std::move(pin));
  }
  FixedOutputPin* out;
};
#pragma GCC diagnostic pop

// Holds one sink and, once Connect is called, one source. A streaming test calls Connect, Run,
// Push and Stop in that order; TearDown copes with tests that leave out any of these steps and
// fails a test that leaks a reference to the sink.
class SinkFilterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // S_FALSE, meaning COM was already initialised on this thread, passes as well and still has to
    // be balanced by the CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    sink = CaptureSinkFilter::Create(&callback);
    ASSERT_TRUE(sink);
    sink->SetRequestedFormat(320, 240, 30);
  }
  void TearDown() override {
    // Connected pins hold each other's filters, as in any graph, until they are disconnected.
    if (source) {
      // Stopping comes first because the sink's pin answers VFW_E_NOT_STOPPED to a disconnect
      // while it runs. A test that has already stopped both filters is simply stopped again.
      Stop();
      source->out->Disconnect();
      sink->Pin()->Disconnect();
      source.Reset();
    }
    // The count can reach zero only after the source has let go of the sink, and the objects must
    // be released before COM is shut down.
    EXPECT_EQ(sink.ResetAndCount(), 0u) << "a reference was left behind";
    CoUninitialize();
  }

  // Connects a source of mode to the sink and starts both; false when the sink refused it.
  bool Connect(const CameraMode& mode) {
    // The source is replaced even when the sink then refuses it, so a test may call this twice,
    // and TearDown also cleans up after a refusal.
    source = ComPtr<OnePinSource>::Adopt(new OnePinSource(mode));
    return SUCCEEDED(source->out->Connect(sink->Pin(), nullptr));
  }
  // The source is only paused, since it has no thread of its own here: Push hands over the
  // samples.
  void Run() {
    source->Pause();
    sink->Pause();
    sink->Run(0);
  }
  // The sink stops before the source, the upstream order in which a filter graph stops its
  // filters.
  void Stop() {
    sink->Stop();
    source->Stop();
  }
  HRESULT Push(long bytes) {
    // The length is cut to the buffer's capacity, so asking for too much cannot write past its
    // end. The result is that of the delivery, which lets tests see the sink's S_FALSE or error
    // codes.
    return source->out->Deliver([bytes](BYTE* data, long capacity) {
      std::memset(data, 0x80, std::min(bytes, capacity));
      return std::min(bytes, capacity);
    });
  }

  RecordingCallback callback;
  ComPtr<CaptureSinkFilter> sink;
  ComPtr<OnePinSource> source;
};

// Tests change the result through Raw() to build types that no PixelLayout describes, such as a
// shortened format block.
std::unique_ptr<MediaType> TypeOf(const CameraMode& mode) {
  auto type = std::make_unique<MediaType>();
  test::BuildCameraType(mode, 333333, type.get());
  return type;
}

TEST_F(SinkFilterTest, AcceptsWhatTheFramePathConverts) {
  struct Case {
    const char* what;
    CameraMode mode;
    int videoType;  // 0: refused
  };
  const Case cases[] = {
      {"YUY2", {PixelLayout::kYuy2, 640, 480}, 9},
      {"YUY2 VideoInfo2", {PixelLayout::kYuy2, 640, 480, 30, true}, 9},
      {"UYVY", {PixelLayout::kUyvy, 640, 480}, 11},
      {"I420", {PixelLayout::kI420, 640, 480}, 1},
      {"MJPG", {PixelLayout::kMjpg, 1280, 720}, 12},
      {"RGB24", {PixelLayout::kRgb24BottomUp, 640, 480}, 3},
      {"RGB24 top-down", {PixelLayout::kRgb24TopDown, 640, 480}, 3},
      {"NV12", {PixelLayout::kNv12, 640, 480}, 0},
      {"DV", {PixelLayout::kDvsd, 720, 480}, 0},
  };
  for (const Case& c : cases) {
    auto type = TypeOf(c.mode);
    SinkFormat format;
    const HRESULT hr = ClassifySinkMediaType(type->Get(), &format);
    // A refusal is S_FALSE from the pin but E_INVALIDARG from the classifier. S_FALSE passes
    // SUCCEEDED, so callers of QueryAccept must compare with S_OK.
    EXPECT_EQ(sink->Pin()->QueryAccept(&type->Get()), c.videoType ? S_OK : S_FALSE) << c.what;
    if (c.videoType == 0) {
      EXPECT_EQ(hr, E_INVALIDARG) << c.what;
      continue;
    }
    EXPECT_EQ(format.videoType, c.videoType) << c.what;
    EXPECT_EQ(format.width, c.mode.width) << c.what;
    // Both RGB24 layouts have videoType 3, so only the sign of the height tells the row order.
    EXPECT_EQ(format.height, c.mode.layout == PixelLayout::kRgb24TopDown ? -480 : c.mode.height);
  }

  // RGB32, HDYC with any compression, a block too short for its header, audio.
  auto type = TypeOf({PixelLayout::kUyvy, 640, 480});
  SinkFormat format;
  type->Raw()->subtype = FourccSubtype(kFourccHdyc);
  reinterpret_cast<VIDEOINFOHEADER*>(type->Raw()->pbFormat)->bmiHeader.biCompression = 0;
  EXPECT_EQ(ClassifySinkMediaType(type->Get(), &format), S_OK);
  EXPECT_EQ(format.videoType, 11);
  // Compression is still 0 from the step before, which is the plain RGB value, so the subtype
  // alone causes this refusal.
  type->Raw()->subtype = MEDIASUBTYPE_RGB32;
  EXPECT_EQ(ClassifySinkMediaType(type->Get(), &format), E_INVALIDARG);
  type = TypeOf({PixelLayout::kYuy2, 640, 480});
  type->Raw()->cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  EXPECT_EQ(ClassifySinkMediaType(type->Get(), &format), E_INVALIDARG);
  // The length is restored first so that the audio major type is the only thing left to refuse.
  type->Raw()->cbFormat = sizeof(VIDEOINFOHEADER);
  type->Raw()->majortype = MEDIATYPE_Audio;
  EXPECT_EQ(ClassifySinkMediaType(type->Get(), &format), E_INVALIDARG);
}

TEST_F(SinkFilterTest, Yuy2VideoInfoIsAnsweredAfterAPause) {
  auto type = TypeOf({PixelLayout::kYuy2, 640, 480});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sink->Pin()->QueryAccept(&type->Get()), S_OK);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
}

TEST_F(SinkFilterTest, ProposesFourTypesOfTheRequestedSizeAndRate) {
  sink->SetRequestedFormat(640, 360, 25);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(sink->Pin()->EnumMediaTypes(types.Put()), S_OK);
  const GUID subtypes[] = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_UYVY,
                           MEDIASUBTYPE_MJPG};
  // For 640 by 360, or 230400 pixels, these are 460800, 691200, 460800 and 345600 bytes. The MJPG
  // figure is an allowance of one and a half bytes a pixel, as its real size varies by frame.
  const DWORD sizes[] = {640 * 360 * 2, 640 * 360 * 3, 640 * 360 * 2, 640 * 360 * 3 / 2};
  for (int i = 0; i < 4; ++i) {
    AM_MEDIA_TYPE* raw = nullptr;
    ASSERT_EQ(types->Next(1, &raw, nullptr), S_OK) << i;
    // Next hands the type over to the caller, and the wrapper frees it even when a check below
    // fails.
    UniqueMediaType type(raw);
    EXPECT_TRUE(IsEqualGUID(type->subtype, subtypes[i])) << i;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, 640);
    EXPECT_EQ(info->bmiHeader.biHeight, 360);
    EXPECT_EQ(info->bmiHeader.biSizeImage, sizes[i]) << i;
    EXPECT_EQ(info->AvgTimePerFrame, 10000000 / 25);
    EXPECT_EQ(type->lSampleSize, sizes[i]);
  }
  AM_MEDIA_TYPE* none = nullptr;
  EXPECT_EQ(types->Next(1, &none, nullptr), S_FALSE);
  MediaType proposal;
  // Index 4 is one past the last proposal. Its answer is a success code, so a loop that tests only
  // SUCCEEDED would never end.
  EXPECT_EQ(sink->Pin()->GetMediaType(4, &proposal), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(sink->Pin()->GetMediaType(-1, &proposal), E_INVALIDARG);
}

// Takes the place of CoTaskMemAlloc, so its signature and calling convention must match that
// function exactly.
LPVOID WINAPI NoTaskMemory(SIZE_T) {
  return nullptr;
}

// A proposal that finds no memory for its format fails and names the line it failed at.
TEST_F(SinkFilterTest, AProposalWithoutMemoryFailsAndSaysWhere) {
  test::InternalLog log;
  MediaType proposal;
  {
    // The replacement lasts only for this block. The log checks and the final GetMediaType, which
    // must succeed with the same proposal object, run with the real allocator again.
    const test::ScopedImport failing(GetModuleHandleW(nullptr), "ole32.dll", "CoTaskMemAlloc",
                                     reinterpret_cast<void*>(&NoTaskMemory));
    // Without this check, an import that was not found would leave the real allocator in place and
    // the test would prove nothing.
    ASSERT_TRUE(failing.Original());
    EXPECT_EQ(sink->Pin()->GetMediaType(0, &proposal), E_OUTOFMEMORY);
  }
  EXPECT_TRUE(log.Contains("CheckMediaType VIDEOINFOHEADER is NULL. Returning...Line:"));
  EXPECT_FALSE(log.Contains("Line:57")) << "a fixed line instead of the call site's";
  EXPECT_EQ(sink->Pin()->GetMediaType(0, &proposal), S_OK);
}

TEST_F(SinkFilterTest, SamplesReachTheCallbackOnlyWhileRunning) {
  ASSERT_TRUE(Connect({PixelLayout::kYuy2, 320, 240}));
  EXPECT_TRUE(source->out->UsesPeerAllocator()) << "the sink offers the system's allocator";
  source->Pause();
  sink->Pause();
  EXPECT_EQ(Push(320 * 240 * 2), S_OK);
  EXPECT_TRUE(callback.frames.empty()) << "a paused sink consumes samples silently";

  sink->Run(0);
  EXPECT_EQ(Push(320 * 240 * 2), S_OK);
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].videoType, 9);
  EXPECT_EQ(callback.frames[0].width, 320);
  EXPECT_EQ(callback.frames[0].height, 240);
  EXPECT_EQ(callback.frames[0].size, 320 * 240 * 2);

  // One byte short of 153600. The result is still S_OK, because an error would tell the source to
  // stop streaming over a single bad sample.
  EXPECT_EQ(Push(320 * 240 * 2 - 1), S_OK);
  EXPECT_EQ(callback.frames.size(), 1u) << "a short sample is dropped";

  // Between BeginFlush and EndFlush samples are turned away with S_FALSE; afterwards delivery
  // resumes without a new Run.
  sink->Pin()->BeginFlush();
  EXPECT_EQ(Push(320 * 240 * 2), S_FALSE);
  sink->Pin()->EndFlush();
  EXPECT_EQ(Push(320 * 240 * 2), S_OK);
  EXPECT_EQ(callback.frames.size(), 2u);

  Stop();
  EXPECT_EQ(sink->Pin()->Disconnect(), S_OK);
  // Disconnecting a pin that has no connection is not an error, which TearDown relies on when it
  // disconnects again.
  EXPECT_EQ(sink->Pin()->Disconnect(), S_FALSE);
}

TEST_F(SinkFilterTest, ATopDownPictureIsDeliveredWithItsSign) {
  ASSERT_TRUE(Connect({PixelLayout::kRgb24TopDown, 320, 240}));
  Run();
  // The full 230400 bytes are needed although the height is negative: the size check must use the
  // number of rows, not the signed value.
  EXPECT_EQ(Push(320 * 240 * 3), S_OK);
  Stop();
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].videoType, 3);
  EXPECT_EQ(callback.frames[0].height, -240);
}

TEST_F(SinkFilterTest, ConnectionRulesFollowThePinContract) {
  ASSERT_FALSE(Connect({PixelLayout::kNv12, 320, 240})) << "NV12 is refused";
  ComPtr<IPin> peer;
  EXPECT_EQ(sink->Pin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);

  // This replaces the refused source with a new one; the sink's pin must still be free after the
  // refusal.
  ASSERT_TRUE(Connect({PixelLayout::kUyvy, 320, 240}));
  EXPECT_EQ(sink->Pin()->ConnectedTo(peer.Put()), S_OK);
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(sink->Pin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(IsEqualGUID(connected.subtype, MEDIASUBTYPE_UYVY));
  // ConnectionMediaType returns a copy whose format block belongs to the caller.
  FreeMediaTypeContents(connected);

  // A second connection, and changes while running, are refused; a refused or merely queried
  // type leaves the connection's size alone.
  auto other = TypeOf({PixelLayout::kYuy2, 640, 480});
  EXPECT_EQ(sink->Pin()->ReceiveConnection(peer.Get(), &other->Get()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(sink->Pin()->QueryAccept(&other->Get()), S_OK);
  Run();
  EXPECT_EQ(sink->Pin()->Disconnect(), VFW_E_NOT_STOPPED);
  // Had the 640 by 480 query replaced the connection's size, these 153600 bytes would fall short
  // of the 614400 needed and the frame would be dropped.
  EXPECT_EQ(Push(320 * 240 * 2), S_OK);
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].width, 320);
  Stop();
  // Stopping decommits the allocator, so the push fails for want of a buffer and never reaches the
  // sink.
  EXPECT_EQ(Push(320 * 240 * 2), VFW_E_NOT_COMMITTED);

  PIN_INFO info;
  ASSERT_EQ(sink->Pin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_STREQ(info.achName, L"VideoCapture");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(sink.Get()));
  // QueryPinInfo adds a reference to the filter it returns; left unreleased, it would show up in
  // TearDown's count.
  info.pFilter->Release();
}

TEST_F(SinkFilterTest, ASampleWithANewTypeChangesTheFormatOrEndsTheStream) {
  ASSERT_TRUE(Connect({PixelLayout::kYuy2, 320, 240}));
  Run();
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(sink->Pin()->GetAllocator(allocator.Put()), S_OK);
  // Attaches a media type to a sample, the way a source announces a format change in mid-stream,
  // and calls Receive directly because Push has no way to set one. The 38400 bytes fit the buffers
  // agreed for 320 by 240.
  const auto pushTyped = [&](const std::unique_ptr<MediaType>& type) {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
    sample->SetActualDataLength(160 * 120 * 2);
    sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&type->Get()));
    return sink->Pin()->Receive(sample.Get());
  };
  EXPECT_EQ(pushTyped(TypeOf({PixelLayout::kUyvy, 160, 120})), S_OK);
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].videoType, 11);
  EXPECT_EQ(callback.frames[0].width, 160);

  // A type the sink cannot take ends the stream: the error persists, so even the next sample
  // without a type fails, and no further frame reaches the callback.
  EXPECT_EQ(pushTyped(TypeOf({PixelLayout::kNv12, 160, 120})), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(Push(160 * 120 * 2), VFW_E_RUNTIME_ERROR);
  Stop();
  EXPECT_EQ(callback.frames.size(), 1u);
}

TEST_F(SinkFilterTest, TheStreamingThreadIsRaisedAgainAfterEachNegotiation) {
  // Each push comes from a new thread of normal priority, as after a camera's restart.
  const auto pushOnThread = [&] {
    int priority = 0;
    // The priority is read on the pushing thread itself, since that is the thread the sink raises,
    // and the join makes the value ready before it is returned.
    std::thread([&] {
      Push(320 * 240 * 2);
      priority = GetThreadPriority(GetCurrentThread());
    }).join();
    return priority;
  };
  ASSERT_TRUE(Connect({PixelLayout::kYuy2, 320, 240}));
  Run();
  EXPECT_EQ(pushOnThread(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(pushOnThread(), THREAD_PRIORITY_NORMAL) << "only the first sample raises";
  auto type = TypeOf({PixelLayout::kYuy2, 320, 240});
  // A query alone counts as a negotiation and arms the raise again, even while the sink is running
  // and stays connected.
  sink->Pin()->QueryAccept(&type->Get());
  EXPECT_EQ(pushOnThread(), THREAD_PRIORITY_HIGHEST);
}

TEST_F(SinkFilterTest, FilterIdentityAndStates) {
  CLSID id;
  ASSERT_EQ(sink->GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, kCaptureSinkFilterClassId));
  FILTER_STATE state;
  // An unconnected sink goes straight to running on a pause.
  sink->Pause();
  sink->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  // The shortcut applies only when leaving the stopped state; from running, a pause does lead to
  // State_Paused.
  sink->Pause();
  sink->GetState(0, &state);
  EXPECT_EQ(state, State_Paused);
  sink->Stop();
  sink->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(sink->EnumPins(pins.Put()), S_OK);
  ComPtr<IPin> pin;
  EXPECT_EQ(pins->Next(1, pin.Put(), nullptr), S_OK);
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(sink->Pin()));
  EXPECT_EQ(pins->Next(1, pin.Put(), nullptr), S_FALSE);
  EXPECT_EQ(sink->FindPin(L"VideoCapture", pin.Put()), S_OK);
  EXPECT_EQ(sink->FindPin(L"Other", pin.Put()), VFW_E_NOT_FOUND);
  ComPtr<IMemInputPin> input;
  EXPECT_EQ(sink->Pin()->QueryInterface(IID_IMemInputPin, input.PutVoid()), S_OK);
  ComPtr<IBaseFilter> asFilter;
  // The pin and its filter are separate COM objects, so the pin must not answer for the filter's
  // interface; QueryPinInfo is the way from one to the other.
  EXPECT_EQ(sink->Pin()->QueryInterface(IID_IBaseFilter, asFilter.PutVoid()), E_NOINTERFACE);
}

}  // namespace
}  // namespace kro
