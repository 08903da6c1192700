// The screen and window modules as the framework object holds them, with the core's real frame
// path behind them: listing, capture of screens, regions and windows, stopping, snapshots, the
// cursor export, and what repeated use leaves behind.
#include <windows.h>

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/frame_layout.h"
#include "base/log.h"
#include "core/core_locks.h"
#include "core/modules.h"
#include "desktop_capture/active_capture.h"
#include "desktop_capture/capture_sinks.h"
#include "kro/kro.h"
#include "capture_helpers.h"
#include "support/gdi_tracker.h"
#include "support/import_hook.h"
#include "support/process_resources.h"
#include "support/slim_mutex.h"
#include "support/wait.h"
#include "support/watchdog.h"
#include "test_window.h"

namespace {

using kro::PixelRect;
using kro::test::TestWindow;
using kro::test::WaitFor;

const PixelRect kWindowRect{200, 120, 520, 360};

std::string WindowId(const TestWindow& window) {
  return "window_capture_id_" + std::to_string(window.Id());
}

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;  // converted back from I420
  uint32_t At(int x, int y) const {
    return *reinterpret_cast<const uint32_t*>(&argb[(y * width + x) * 4]) & 0xffffff;
  }
};

// Records the frames of the capture callbacks, per id, and the ends of stream of the renderers.
class Recorder {
 public:
  static int KRO_CALL OnCapture(void* user, const char* id, int, int, int, int* width, int* height,
                                uint8_t* data, KroEncodedFrameInfo*) {
    return static_cast<Recorder*>(user)->Capture(id, width, height, data);
  }
  static int KRO_CALL OnRender(void* user, const char* id, int, int, int, int*, int*, uint8_t* data,
                               int) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<kro::test::SlimMutex> lock(self->mMutex);
    if (!data) self->mEnded.push_back(id);
    return 0;
  }

  int Capture(const char* id, int* width, int* height, uint8_t* data) {
    {
      std::lock_guard<kro::test::SlimMutex> lock(mMutex);
      if (id != mWatched) return 0;
      ++mCount;
      mThread = GetCurrentThreadId();
      mLast.width = *width;
      mLast.height = *height;
      mLast.argb.resize(static_cast<size_t>(*width) * *height * 4);
      const uint8_t* u = data + *width * *height;
      const uint8_t* v = u + *width * *height / 4;
      libyuv::I420ToARGB(data, *width, u, *width / 2, v, *width / 2, mLast.argb.data(), *width * 4,
                         *width, *height);
    }
    if (onFrame) onFrame(id, width, height);
    return 0;
  }

  void Watch(const std::string& id) {
    std::lock_guard<kro::test::SlimMutex> lock(mMutex);
    mWatched = id;
    mCount = 0;
    mLast = {};
  }
  int Count() const {
    std::lock_guard<kro::test::SlimMutex> lock(mMutex);
    return mCount;
  }
  Frame Last() const {
    std::lock_guard<kro::test::SlimMutex> lock(mMutex);
    return mLast;
  }
  DWORD Thread() const {
    std::lock_guard<kro::test::SlimMutex> lock(mMutex);
    return mThread;
  }
  bool Ended(const std::string& id) const { return EndCount(id) > 0; }
  int EndCount(const std::string& id) const {
    std::lock_guard<kro::test::SlimMutex> lock(mMutex);
    return static_cast<int>(std::count(mEnded.begin(), mEnded.end(), id));
  }
  // Waits for a frame that satisfies condition.
  template <typename Condition>
  bool WaitForFrame(Condition condition) {
    return WaitFor([&] { return Count() > 0 && condition(Last()); });
  }

  std::function<void(const char*, int*, int*)> onFrame;

 private:
  // Contended by the capture threads and the test's polling; it outlives the handle baselines.
  mutable kro::test::SlimMutex mMutex;
  std::string mWatched;
  int mCount = 0;
  Frame mLast;
  DWORD mThread = 0;
  std::vector<std::string> mEnded;
};

bool ShowsQuadrants(const Frame& frame) {
  const int w = frame.width, h = frame.height;
  return w > 0 && kro::test::ColorNear(frame.At(w / 4, h / 4), kro::test::kTopLeftColor) &&
         kro::test::ColorNear(frame.At(3 * w / 4, h / 4), kro::test::kTopRightColor) &&
         kro::test::ColorNear(frame.At(w / 4, 3 * h / 4), kro::test::kBottomLeftColor) &&
         kro::test::ColorNear(frame.At(3 * w / 4, 3 * h / 4), kro::test::kBottomRightColor);
}

void Save(const char* name, const Frame& frame) {
  kro::test::SavePicture(name, frame.argb.data(), frame.width, frame.height, frame.width * 4);
}

// The library's log lines, as the host's log callback gets them.
class LogLines {
 public:
  LogLines() {
    sCurrent = this;
    kro::SetLogCallback(&Receive);
  }
  ~LogLines() {
    kro::SetLogCallback(nullptr);
    sCurrent = nullptr;
  }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::any_of(mLines.begin(), mLines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

 private:
  static void Receive(int, const char* text) {
    std::lock_guard<std::mutex> lock(sCurrent->mMutex);
    sCurrent->mLines.emplace_back(text);
  }
  static inline LogLines* sCurrent = nullptr;
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

class DesktopModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kro::CreateCoreLocks(); }
  void SetUp() override {
    Kro_VideoCaptureAddCallback(&recorder, &Recorder::OnCapture);
    Kro_VideoRenderAddCallback(&recorder, &Recorder::OnRender);
    ASSERT_EQ(screens->Effect(0x100, "{\"enable\":0}"), 0);
    ASSERT_EQ(windows->Effect(0x100, "{\"enable\":0}"), 0);
  }
  void TearDown() override {
    screens.reset();
    windows.reset();
    Kro_VideoCaptureRemoveCallback(&recorder);
    Kro_VideoRenderRemoveCallback(&recorder);
  }
  kro::test::Watchdog watchdog{std::chrono::seconds(120)};
  Recorder recorder;
  std::unique_ptr<kro::VideoCapture> screens = kro::CreateScreenVideoCapture("desktop_capture_id");
  std::unique_ptr<kro::VideoCapture> windows = kro::CreateWindowVideoCapture("window_capture_id");
};

TEST_F(DesktopModules, ListsScreensAndWindows) {
  TestWindow window(kWindowRect, true, {L"Listed target"});
  char id[512], name[512];
  ASSERT_EQ(screens->GetCount(), 1);
  ASSERT_EQ(screens->GetName(0, id, name), 0);
  EXPECT_STREQ(id, "desktop_capture_id_0");
  EXPECT_STREQ(name, "DISPLAY 0");
  EXPECT_EQ(screens->GetName(1, id, name), -1);
  EXPECT_EQ(screens->GetName(-1, id, name), -1);

  const int count = windows->GetCount();
  int found = -1;
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(windows->GetName(i, id, name), 0);
    if (WindowId(window) == id) found = i;
  }
  ASSERT_GE(found, 0);
  ASSERT_EQ(windows->GetName(found, nullptr, name), 0);
  EXPECT_STREQ(name, "Listed target");
  ASSERT_EQ(windows->GetName(found, id, nullptr), 0);
  EXPECT_EQ(WindowId(window), id);
  EXPECT_EQ(windows->GetName(count, id, name), -1);
}

TEST_F(DesktopModules, HostsOwnWindowIsCapturedAndStoppedFromItsThread) {
  // The window lives on this thread, which also stops the capture: the capture thread's prints
  // of the window must not wait for a thread that waits for them.
  TestWindow window(kWindowRect, false);
  const std::string id = WindowId(window);
  recorder.Watch(id);
  ASSERT_EQ(windows->Start(id.c_str(), 0, 0, 30), 0);
  ASSERT_TRUE(recorder.WaitForFrame(ShowsQuadrants));
  const Frame frame = recorder.Last();
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 240);
  EXPECT_NE(recorder.Thread(), GetCurrentThreadId());
  Save("module_window", frame);

  EXPECT_EQ(windows->Start(id.c_str(), 0, 0, 30), -1);  // running already
  ASSERT_EQ(windows->Stop(id.c_str()), 0);
  const int frames = recorder.Count();
  EXPECT_TRUE(recorder.Ended(id));
  // No callback after the stop has returned.
  MSG message;
  for (int i = 0; i < 20; ++i) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  EXPECT_EQ(recorder.Count(), frames);
}

TEST_F(DesktopModules, ScreenAndRegionCapture) {
  TestWindow window(kWindowRect, true);
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), 0);
  ASSERT_TRUE(recorder.WaitForFrame([](const Frame& f) {
    return f.width == 1920 && f.height == 1080 &&
           kro::test::ColorNear(f.At(kWindowRect.left + 80, kWindowRect.top + 60),
                                kro::test::kTopLeftColor);
  }));
  Save("module_screen", recorder.Last());
  ASSERT_EQ(screens->Stop("desktop_capture_id_0"), 0);

  // The window's top-left quadrant exactly: 160 x 120 of red.
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->StartRegion("desktop_capture_id_0", 30, kWindowRect.top, kWindowRect.top + 120,
                                 kWindowRect.left, kWindowRect.left + 160),
            0);
  ASSERT_TRUE(recorder.WaitForFrame([](const Frame& f) {
    return f.width == 160 && f.height == 120 &&
           kro::test::ColorNear(f.At(0, 0), kro::test::kTopLeftColor) &&
           kro::test::ColorNear(f.At(159, 119), kro::test::kTopLeftColor);
  }));
  Save("module_region", recorder.Last());
  ASSERT_EQ(screens->Stop("desktop_capture_id_0"), 0);

  // A region past the right edge is cut at it.
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->StartRegion("desktop_capture_id_0", 30, 0, 8, 1900, 2000), 0);
  ASSERT_TRUE(recorder.WaitForFrame([](const Frame& f) { return f.width == 16 && f.height == 8; }));
}

TEST_F(DesktopModules, StartsThatFailStayRegisteredUntilStopped) {
  struct Case {
    kro::VideoCapture* module;
    const char* id;
    int rate;
  };
  const Case cases[] = {{screens.get(), "desktop_capture_id_9", 30},
                        {windows.get(), "window_capture_id_1", 30},
                        {screens.get(), "desktop_capture_id_0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    recorder.Watch(c.id);
    EXPECT_EQ(c.module->Start(c.id, 0, 0, c.rate), -1);
    EXPECT_EQ(c.module->Start(c.id, 0, 0, 30), -1);
    // One frame of the host's marks the id started, so that the stop's report shows as an end
    // of stream.
    int width = 16, height = 16;
    std::vector<uint8_t> frame(16 * 16 * 3 / 2);
    Kro_OnVideoCapture(c.id, 0, 0, 0, &width, &height, frame.data(), nullptr);
    EXPECT_EQ(c.module->Stop(c.id), 0);
    EXPECT_TRUE(recorder.Ended(c.id));
  }
  EXPECT_EQ(screens->StartRegion("desktop_capture_id_0", 30, 10, 15, 3, 20), -1);
  EXPECT_EQ(screens->Stop("desktop_capture_id_0"), 0);
  EXPECT_EQ(screens->Stop("desktop_capture_id_5"), 0);  // never started
  const std::string longId = "desktop_capture_id_0" + std::string(600, ' ');
  EXPECT_EQ(screens->Start(longId.c_str(), 0, 0, 30), -1);
}

HANDLE WINAPI RefuseThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                           LPDWORD) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST_F(DesktopModules, AThreadThatCannotStartFailsTheStart) {
  int result = 0;
  {
    const kro::test::ScopedImport refusing(GetModuleHandleW(nullptr), "kernel32.dll",
                                           "CreateThread", reinterpret_cast<void*>(&RefuseThread));
    ASSERT_TRUE(refusing.Original());
    result = screens->Start("desktop_capture_id_0", 0, 0, 30);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), -1);  // still registered
  EXPECT_EQ(screens->Stop("desktop_capture_id_0"), 0);
  EXPECT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), 0);
}

TEST_F(DesktopModules, StopFromTheSourcesOwnCallbackIsRefused) {
  std::atomic<int> ownStop{1};
  recorder.onFrame = [&](const char* id, int*, int*) {
    if (ownStop == 1) ownStop = screens->Stop(id);
  };
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), 0);
  ASSERT_TRUE(WaitFor([&] { return ownStop != 1; }));
  EXPECT_EQ(ownStop, -1);
  EXPECT_EQ(screens->StopAll(), 0);
  recorder.onFrame = nullptr;
}

TEST_F(DesktopModules, SizesChangedByACallbackAreKeptOrComputedAgain) {
  // The first frame is cut to 64 x 32 by the callback, then a 0 width asks for the full size,
  // and an enlarged size is held to the frame.
  std::atomic<int> calls{0};
  std::vector<std::pair<int, int>> sizes;
  std::mutex mutex;
  recorder.onFrame = [&](const char*, int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex);
    sizes.emplace_back(*width, *height);
    const int n = calls++;
    if (n == 0) *width = 64, *height = 32;
    if (n == 2) *width = 0;
    if (n == 4) *width = 4000, *height = 3000;
  };
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 30), 0);
  ASSERT_TRUE(WaitFor([&] { return calls > 6; }));
  screens->Stop("desktop_capture_id_0");
  recorder.onFrame = nullptr;
  using Sizes = std::vector<std::pair<int, int>>;
  const Sizes expected = {{1920, 1080}, {64, 32}, {64, 32}, {1920, 32}, {1920, 32}, {1920, 1080}};
  EXPECT_EQ(Sizes(sizes.begin(), sizes.begin() + 6), expected);
}

TEST_F(DesktopModules, FramesTooSmallForTheRegionAreDropped) {
  // A region 16 x 8 at (16, 8): a frame must reach 16 columns past its left and 8 rows past its
  // top, and one of no pixels reaches nothing.
  const std::string id = "desktop_capture_id_sink";
  kro::CaptureFrameSink sink;
  sink.SetSourceId(id);
  sink.SetCrop(*kro::MakeCaptureCrop(8, 16, 16, 32));
  recorder.Watch(id);
  for (const kro::PixelSize size : {kro::PixelSize{0, 0}, {31, 64}, {64, 15}}) {
    LogLines log;
    sink.OnCaptureCompleted(kro::BasicCaptureFrame::Create(size));
    EXPECT_TRUE(log.Contains("invalid capture region")) << size.width << "x" << size.height;
  }
  EXPECT_EQ(recorder.Count(), 0);

  auto frame = kro::BasicCaptureFrame::Create({64, 32});
  std::fill_n(frame->Data(), 64 * 32 * 4, uint8_t{0x80});
  sink.OnCaptureCompleted(std::move(frame));
  ASSERT_EQ(recorder.Count(), 1);
  EXPECT_EQ(recorder.Last().width, 16);
  EXPECT_EQ(recorder.Last().height, 8);
}

// Takes the frames of one id: cuts the first to the size asked for, keeps the next one whole.
struct CuttingCallback {
  static int KRO_CALL OnCapture(void* user, const char* id, int, int, int, int* width, int* height,
                                uint8_t* data, KroEncodedFrameInfo*) {
    auto* self = static_cast<CuttingCallback*>(user);
    if (self->id != id) return 0;
    if (self->calls++ == 0) {
      *width = self->cutWidth;
      *height = self->cutHeight;
      return 0;
    }
    self->width = *width;
    self->height = *height;
    self->frame.assign(data, data + kro::FrameLayoutOf(*width, *height).frameBytes);
    return 0;
  }
  std::string id;
  int cutWidth = 0;
  int cutHeight = 0;
  int calls = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> frame;
};

TEST_F(DesktopModules, FramesCutToOddSizesKeepTheLibrarysLayout) {
  // Every pixel differs, so that a plane that starts elsewhere or rows that drift show. The
  // reference is libyuv's own conversion at that size, whose chroma planes are (w + 1) / 2 wide:
  // the library's frame holds the same luma and, row for row, the chroma of the even part.
  const kro::PixelSize source{64, 32};
  const std::pair<int, int> cuts[] = {{63, 31}, {64, 31}, {63, 32}, {17, 9}, {1, 5}, {7, 1}};
  for (const auto& [w, h] : cuts) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    CuttingCallback callback{"desktop_capture_id_odd", w, h};
    Kro_VideoCaptureAddCallback(&callback, &CuttingCallback::OnCapture);
    kro::CaptureFrameSink sink;
    sink.SetSourceId(callback.id);
    std::vector<uint8_t> argb;
    for (int frame = 0; frame < 2; ++frame) {
      auto picture = kro::BasicCaptureFrame::Create(source);
      for (int i = 0; i < source.width * source.height * 4; ++i) {
        picture->Data()[i] = static_cast<uint8_t>(i * 7 + i / 256 * 13);
      }
      argb.assign(picture->Data(), picture->Data() + source.width * source.height * 4);
      sink.OnCaptureCompleted(std::move(picture));
    }
    Kro_VideoCaptureRemoveCallback(&callback);
    ASSERT_EQ(callback.calls, 2);
    ASSERT_EQ(callback.width, w);
    ASSERT_EQ(callback.height, h);

    const int refStrideUv = (w + 1) / 2;
    const int refChromaRows = (h + 1) / 2;
    std::vector<uint8_t> ref(static_cast<size_t>(w) * h + 2 * refStrideUv * refChromaRows);
    uint8_t* refU = ref.data() + w * h;
    uint8_t* refV = refU + refStrideUv * refChromaRows;
    ASSERT_EQ(libyuv::ARGBToI420(argb.data(), source.width * 4, ref.data(), w, refU, refStrideUv,
                                 refV, refStrideUv, w, h),
              0);
    const kro::FrameLayout layout = kro::FrameLayoutOf(w, h);
    EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + w * h, callback.frame.begin()));
    int wrongChroma = 0;
    for (int row = 0; row < layout.chromaHeight; ++row) {
      for (int col = 0; col < layout.chromaWidth; ++col) {
        const int at = row * layout.chromaWidth + col;
        wrongChroma += callback.frame[layout.uOffset + at] != refU[row * refStrideUv + col];
        wrongChroma += callback.frame[layout.vOffset + at] != refV[row * refStrideUv + col];
      }
    }
    EXPECT_EQ(wrongChroma, 0);
  }
}

TEST_F(DesktopModules, WindowCaptureSurvivesMinimiseResizeAndDestroy) {
  TestWindow window(kWindowRect, true);
  const std::string id = WindowId(window);
  recorder.Watch(id);
  ASSERT_EQ(windows->Start(id.c_str(), 0, 0, 30), 0);
  ASSERT_TRUE(recorder.WaitForFrame(ShowsQuadrants));

  ShowWindow(window.Handle(), SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(window.Handle()); }));
  ShowWindow(window.Handle(), SW_RESTORE);
  SetWindowPos(window.Handle(), nullptr, 0, 0, 480, 200, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(recorder.WaitForFrame(
      [](const Frame& f) { return f.width == 480 && f.height == 200 && ShowsQuadrants(f); }));

  window.Destroy();
  const int frames = recorder.Count();
  Sleep(200);
  EXPECT_LE(recorder.Count(), frames + 1);  // at most one that was on its way
  EXPECT_EQ(windows->Stop(id.c_str()), 0);
}

TEST_F(DesktopModules, CursorIsDrawnWhenAskedFor) {
  TestWindow window(kWindowRect, true);
  const std::string id = WindowId(window);
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 40, kWindowRect.top + 40));

  const auto differsUnderPointer = [](const Frame& f) {
    int changed = 0;
    for (int y = 40; y < 56; ++y)
      for (int x = 40; x < 50; ++x)
        changed += !kro::test::ColorNear(f.At(x, y), kro::test::kTopLeftColor);
    return changed;
  };
  recorder.Watch(id);
  ASSERT_EQ(windows->Start(id.c_str(), 0, 0, 30), 0);
  ASSERT_TRUE(recorder.WaitForFrame(ShowsQuadrants));
  EXPECT_EQ(differsUnderPointer(recorder.Last()), 0);
  windows->Stop(id.c_str());

  ASSERT_EQ(windows->Effect(0x100, "{\"enable\":1}"), 0);
  recorder.Watch(id);
  ASSERT_EQ(windows->Start(id.c_str(), 0, 0, 30), 0);
  ASSERT_TRUE(recorder.WaitForFrame(
      [&](const Frame& f) { return ShowsQuadrants(f) && differsUnderPointer(f) > 10; }));
  Save("module_cursor", recorder.Last());
}

TEST_F(DesktopModules, SnapshotWritesTheSecondImage) {
  TestWindow window(kWindowRect, true);
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kro_window_snapshot.jpg";
  std::remove(path.c_str());
  ASSERT_EQ(windows->Snapshot(WindowId(window).c_str(), 160, 120, path.c_str()), 0);
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file);
  const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  file.close();
  std::remove(path.c_str());
  // The picture has the requested size and the window's colours.
  Frame picture;
  ASSERT_EQ(libyuv::MJPGSize(jpeg.data(), jpeg.size(), &picture.width, &picture.height), 0);
  EXPECT_EQ(picture.width, 160);
  EXPECT_EQ(picture.height, 120);
  picture.argb.resize(static_cast<size_t>(picture.width) * picture.height * 4);
  ASSERT_EQ(libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), picture.argb.data(), picture.width * 4,
                               picture.width, picture.height, picture.width, picture.height),
            0);
  EXPECT_TRUE(ShowsQuadrants(picture));
  Save("module_snapshot", picture);

  EXPECT_EQ(windows->Snapshot("window_capture_id_1", 0, 0, path.c_str()), -1);  // no such window
  EXPECT_EQ(screens->Snapshot("desktop_capture_id_0", 0, 0, "Z:\\no\\such\\folder\\x.jpg"), -1);
}

// A frame of one colour, as a capturer hands it over.
std::unique_ptr<kro::CaptureFrame> Plain(uint32_t bgra) {
  auto frame = kro::BasicCaptureFrame::Create({64, 32});
  std::fill_n(reinterpret_cast<uint32_t*>(frame->Data()), 64 * 32, bgra);
  return frame;
}

TEST_F(DesktopModules, SnapshotSinkWritesTheSecondFrameItSees) {
  constexpr uint32_t kRed = 0xffe02020, kBlue = 0xff2020e0;
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;  // 0 for a capture that gave no frame
    uint32_t written;              // 0 for no file
  };
  const Case cases[] = {{"two frames", {kRed, kBlue}, kBlue},
                        {"only the first", {kRed}, 0},
                        {"no frame, then one", {0, kRed}, 0}};
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "kro_sink_snapshot.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    kro::SnapshotFrameSink sink;
    sink.SetRequest(path, 64, 32);
    for (const uint32_t color : c.frames) sink.OnCaptureCompleted(color ? Plain(color) : nullptr);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(sink.Written(), c.written != 0);
    ASSERT_EQ(static_cast<bool>(file), c.written != 0);
    if (!file) continue;
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    file.close();
    Frame picture;
    picture.width = 64;
    picture.height = 32;
    picture.argb.resize(64 * 32 * 4);
    ASSERT_EQ(
        libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), picture.argb.data(), 64 * 4, 64, 32, 64, 32),
        0);
    EXPECT_TRUE(kro::test::ColorNear(picture.At(32, 16), c.written & 0xffffff))
        << std::hex << picture.At(32, 16);
  }
  std::remove(path.c_str());
}

TEST_F(DesktopModules, StopAllAndTheModulesEndReportEveryCaptureStopped) {
  TestWindow first(kWindowRect, true);
  TestWindow second({600, 120, 920, 360}, true);
  const std::string ids[] = {WindowId(first), WindowId(second)};
  for (const bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "stop-all");
    int before[2];
    for (int i = 0; i < 2; ++i) {
      before[i] = recorder.EndCount(ids[i]);
      recorder.Watch(ids[i]);
      ASSERT_EQ(windows->Start(ids[i].c_str(), 0, 0, 30), 0);
      ASSERT_TRUE(WaitFor([&] { return recorder.Count() > 0; }));
    }
    if (byDestructor) {
      windows.reset();
    } else {
      EXPECT_EQ(windows->StopAll(), 0);
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(recorder.EndCount(ids[i]), before[i] + 1) << ids[i];
  }
}

TEST(CapturePacing, IntervalAndPauseByTable) {
  struct Interval {
    int rate;
    std::optional<int> interval;
  };
  for (const Interval& c : {Interval{25, 40}, Interval{3, 333}, Interval{1000, 1},
                            Interval{2000, 0}, Interval{-5, -200}, Interval{0, std::nullopt}}) {
    EXPECT_EQ(kro::CaptureIntervalMs(c.rate), c.interval) << c.rate;
  }
  struct Pause {
    int interval;
    int64_t capture;
    int64_t pause;
  };
  for (const Pause& c :
       {Pause{40, 10, 30}, Pause{40, 40, 0}, Pause{40, 75, 0}, Pause{0, 0, 0}, Pause{-200, 3, 0}}) {
    EXPECT_EQ(kro::CapturePauseMs(c.interval, c.capture), c.pause)
        << c.interval << " " << c.capture;
  }
}

TEST_F(DesktopModules, CapturesPauseForTheRateAndRunBackToBackBeyondIt) {
  TestWindow window({200, 120, 264, 184}, true);  // small, so that a capture is quick
  const std::string id = WindowId(window);
  std::mutex mutex;
  std::vector<ULONGLONG> times;
  recorder.onFrame = [&](const char*, int*, int*) {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(GetTickCount64());
  };
  // The gaps between the first frames at a rate.
  const auto gaps = [&](int rate, size_t frames) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      times.clear();
    }
    recorder.Watch(id);
    EXPECT_EQ(windows->Start(id.c_str(), 0, 0, rate), 0);
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return times.size() >= frames;
    }));
    windows->Stop(id.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ULONGLONG> result;
    for (size_t i = 1; i < frames && i < times.size(); ++i)
      result.push_back(times[i] - times[i - 1]);
    return result;
  };
  // Rate 1 pauses to 1000 ms from one capture start to the next. The frames are seen after each
  // capture, whose length a loaded machine stretches unevenly, so a gap may fall short of the
  // interval by as much as a capture took (the pause itself is worked out by the table above);
  // without the pause the gaps would be a capture's length, a few milliseconds.
  const std::vector<ULONGLONG> paced = gaps(1, 3);
  ASSERT_EQ(paced.size(), 2u);
  const ULONGLONG shortest = std::min(paced[0], paced[1]);
  EXPECT_GE(shortest, 700u);
  // Rates beyond 1000 and below 0 do not pause: four captures take less than one paced gap.
  for (const int rate : {2000, -5}) {
    const std::vector<ULONGLONG> fast = gaps(rate, 5);
    ASSERT_EQ(fast.size(), 4u);
    EXPECT_LT(fast[0] + fast[1] + fast[2] + fast[3], shortest) << "rate " << rate;
  }
  recorder.onFrame = nullptr;
}

TEST_F(DesktopModules, ARefusedAllocationLosesAFrameAndTheCaptureGoesOn) {
  // Each allocation of a turn of the capture thread fails in turn, with the cursor drawn, for a
  // screen and for a window.
  TestWindow window(kWindowRect, true);
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 40, kWindowRect.top + 40));
  ASSERT_EQ(windows->Effect(0x100, "{\"enable\":1}"), 0);
  ASSERT_EQ(screens->Effect(0x100, "{\"enable\":1}"), 0);
  const std::pair<kro::VideoCapture*, std::string> sources[] = {
      {windows.get(), WindowId(window)}, {screens.get(), "desktop_capture_id_0"}};
  for (const auto& [module, id] : sources) {
    SCOPED_TRACE(id);
    // The bitmaps of frames whose own allocation was refused go with them.
    const kro::test::GdiTracker gdi(GetModuleHandleW(nullptr));
    recorder.Watch(id);
    ASSERT_EQ(module->Start(id.c_str(), 0, 0, 60), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 2; }));
    const DWORD captureThread = recorder.Thread();
    {
      kro::test::FailingAllocations failing(GetModuleHandleW(nullptr));
      for (int nth = 1; nth <= 24; ++nth) {
        SCOPED_TRACE(nth);
        failing.FailNth(captureThread, nth);
        ASSERT_TRUE(WaitFor([&] { return failing.Failed() == 1; }));
        const int frames = recorder.Count();
        ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= frames + 2; }));
      }
    }
    EXPECT_EQ(module->Stop(id.c_str()), 0);
    EXPECT_EQ(gdi.Alive(), 0) << gdi.DescribeAlive();
  }
}

TEST_F(DesktopModules, CapturesThatKeepFailingKeepTheirRhythm) {
  // Every turn fails, here through a callback that throws: each still pauses for the rate.
  std::mutex mutex;
  std::vector<ULONGLONG> turns;
  recorder.onFrame = [&](const char*, int*, int*) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      turns.push_back(GetTickCount64());
    }
    throw std::runtime_error("refused");
  };
  recorder.Watch("desktop_capture_id_0");
  ASSERT_EQ(screens->Start("desktop_capture_id_0", 0, 0, 2), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return turns.size() >= 5;
  }));
  EXPECT_EQ(screens->Stop("desktop_capture_id_0"), 0);
  recorder.onFrame = nullptr;
  // Past the first capture (which makes its device contexts), three turns 500 ms apart from one
  // capture start to the next. The callbacks come after each capture, whose length a loaded
  // machine stretches unevenly, hence the slack; turns that did not pause would be a capture's
  // length apart, a few milliseconds.
  EXPECT_GE(turns[4] - turns[1], 1000u);
}

TEST_F(DesktopModules, RepeatedStartAndStopLeaveNothingBehind) {
  TestWindow window(kWindowRect, true);
  const std::string windowId = WindowId(window);
  ASSERT_EQ(windows->Effect(0x100, "{\"enable\":1}"), 0);
  ASSERT_EQ(screens->Effect(0x100, "{\"enable\":1}"), 0);
  const auto cycle = [&] {
    const std::pair<kro::VideoCapture*, std::string> sources[] = {
        {windows.get(), windowId}, {screens.get(), "desktop_capture_id_0"}};
    for (const auto& [module, id] : sources) {
      recorder.Watch(id);
      ASSERT_EQ(module->Start(id.c_str(), 0, 0, 60), 0);
      ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 2; }));
      ASSERT_EQ(module->Stop(id.c_str()), 0);
    }
  };
  // What is made once per process. The recorder's lock makes no kernel object when the capture
  // thread and this one first meet on it, so that moment does not matter.
  cycle();
  const auto before = kro::test::ProcessResources::Now();
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_TRUE(kro::test::ResourcesReturnTo(before))
      << before.Describe() << " -> " << kro::test::ProcessResources::Now().Describe();
}

TEST(CursorExport, SizeOncePerHandleThenPixels) {
  TestWindow window(kWindowRect, true);
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 10, kWindowRect.top + 10));
  EXPECT_EQ(Kro_GetCursor(nullptr, nullptr), -1);

  KroCursorInfo info = {};
  const int size = Kro_GetCursor(&info, nullptr);
  ASSERT_GT(size, 0);
  EXPECT_NE(info.handle, 0);
  EXPECT_EQ(info.x, kWindowRect.left + 10);
  EXPECT_EQ(info.y, kWindowRect.top + 10);
  EXPECT_EQ(size, info.width * info.height * 4);
  KroCursorInfo again = {};
  EXPECT_EQ(Kro_GetCursor(&again, nullptr), 0);  // the same handle as last time

  std::vector<uint8_t> pixels(size);
  EXPECT_EQ(Kro_GetCursor(&info, pixels.data()), size);
  bool opaque = false;
  for (int i = 3; i < size; i += 4) opaque |= pixels[i] == 0xff;
  EXPECT_TRUE(opaque);

  LogLines log;
  KroCursorInfo bogus = {0x7ffffff0};
  EXPECT_EQ(Kro_GetCursor(&bogus, pixels.data()), -1);
  EXPECT_TRUE(log.Contains("CreateMouseCursorFromHCursor failed"));
}

TEST(CursorExport, AnImageThatCannotBeAllocatedFailsTheCall) {
  TestWindow window(kWindowRect, true);
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 10, kWindowRect.top + 10));
  KroCursorInfo info = {};
  ASSERT_EQ(Kro_GetCursor(&info, nullptr) >= 0, true);
  std::vector<uint8_t> pixels(static_cast<size_t>(256) * 256 * 4);
  LogLines log;
  int result = 0;
  int failed = 0;
  {
    // The cursor's image buffers are refused, as for a host's handle of a huge icon.
    kro::test::FailingAllocations failing(GetModuleHandleW(nullptr));
    failing.FailFrom(GetCurrentThreadId(), 1024);
    try {
      result = Kro_GetCursor(&info, pixels.data());
    } catch (...) {
      result = 1;
    }
    failed = failing.Failed();
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Contains("out of memory"));
}

TEST(CursorExport, NoCursorHandleGivesNoPicture) {
  // With the pointer over a window of this thread, the thread's cursor is the system's.
  TestWindow window(kWindowRect, false);
  SetForegroundWindow(window.Handle());
  ASSERT_TRUE(kro::test::MovePointerTo(kWindowRect.left + 20, kWindowRect.top + 20));
  SetCursor(nullptr);
  CURSORINFO current = {sizeof(current)};
  ASSERT_TRUE(GetCursorInfo(&current));
  ASSERT_EQ(current.hCursor, nullptr);

  kro::test::TraceLines trace;
  LogLines log;
  KroCursorInfo info = {};
  EXPECT_EQ(Kro_GetCursor(&info, nullptr), 0);
  EXPECT_EQ(info.handle, 0);
  std::vector<uint8_t> pixels(256 * 256 * 4);
  info = {};
  EXPECT_EQ(Kro_GetCursor(&info, pixels.data()), -1);
  EXPECT_TRUE(log.Contains("CreateMouseCursorFromHCursor failed"));
  // The conversion itself says why there is no picture.
  EXPECT_EQ(trace.Count("kro::CreateMouseCursorFromHCursor: Unable to get cursor icon info. "
                        "Error = "),
            1);
}

}  // namespace
