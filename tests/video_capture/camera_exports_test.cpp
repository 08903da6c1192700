// Whole cameras through the exports: virtual cameras registered in this process are listed by
// the system's device enumerator, run in the system's filter graph and deliver into the host's
// capture and render callbacks.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kro/kro.h"
#include "support/log_capture.h"
#include "support/process_resources.h"
#include "support/wait.h"
#include "support/import_hook.h"
#include "video_capture/camera_ids.h"
#include "video_capture/virtual_camera.h"

namespace kro::test {
namespace {

struct Stream {
  int frames = 0;
  int width = 0;
  int height = 0;
  int face = -1;
  std::vector<uint8_t> last;
  int renders = 0;
  int renderMirror = -1;
  int ends = 0;
  DWORD firstTime = 0;
  DWORD lastTime = 0;
};

// What the host's callbacks saw, per id. Callbacks run on the cameras' streaming threads.
class Recorder {
 public:
  Recorder() {
    Kro_VideoCaptureAddCallback(this, &Recorder::OnCapture);
    Kro_VideoRenderAddCallback(this, &Recorder::OnRender);
  }
  ~Recorder() {
    Kro_VideoCaptureRemoveCallback(this);
    Kro_VideoRenderRemoveCallback(this);
  }

  Stream Get(const std::string& id) {
    std::lock_guard lock(mLock);
    return mStreams[id];
  }
  void Forget(const std::string& id) {
    std::lock_guard lock(mLock);
    mStreams.erase(id);
  }
  // From now on every capture callback cuts frames of id to width x height.
  void Cut(int width, int height) {
    std::lock_guard lock(mLock);
    mCutWidth = width;
    mCutHeight = height;
  }
  bool Blacks() {
    std::lock_guard lock(mLock);
    return mSawBlack;
  }
  // From now on the next capture callback stops its own camera, and keeps the answer.
  void StopFromCallback() { mStopResult = 1; }
  int StopResult() const { return mStopResult; }

 private:
  static int KRO_CALL OnCapture(void* user, const char* id, int face, int, int, int* width,
                                int* height, uint8_t* data, KroEncodedFrameInfo*) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard lock(self->mLock);
    Stream& stream = self->mStreams[id];
    stream.frames++;
    stream.width = *width;
    stream.height = *height;
    stream.face = face;
    stream.last.assign(data, data + *width * *height * 3 / 2);
    stream.lastTime = GetTickCount();
    if (stream.frames == 1) stream.firstTime = stream.lastTime;
    if (data[*width * *height / 2 + *width / 2] == 0 && data[0] == 0) self->mSawBlack = true;
    if (self->mCutWidth > 0) {
      *width = self->mCutWidth;
      *height = self->mCutHeight;
    }
    if (self->mStopResult == 1) self->mStopResult = Kro_VideoCaptureStop(id);
    return 0;
  }
  static int KRO_CALL OnRender(void* user, const char* id, int, int, int mirror, int*, int*,
                               uint8_t* data, int) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard lock(self->mLock);
    Stream& stream = self->mStreams[id];
    if (!data) {
      stream.ends++;
      return 0;
    }
    stream.renders++;
    stream.renderMirror = mirror;
    return 1;
  }

  std::mutex mLock;  // guards everything below
  std::map<std::string, Stream> mStreams;
  int mCutWidth = 0;
  int mCutHeight = 0;
  bool mSawBlack = false;
  std::atomic<int> mStopResult{0};  // 1: asked for; else the stop's answer
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(Kro_VideoInitialize(nullptr), 0);
    recorder = std::make_unique<Recorder>();
  }
  void TearDown() override {
    Kro_VideoTerminate();
    recorder.reset();
    for (auto& camera : cameras) {
      EXPECT_EQ(camera->Counters().liveThreads.load(), 0) << "a streaming thread is left";
      EXPECT_EQ(camera->Counters().liveFilters.load(), 0) << "a camera reference is left";
    }
    cameras.clear();
    CoUninitialize();
  }

  // Registers a camera and answers its id.
  std::string AddCamera(CameraSpec spec) {
    const std::wstring name = spec.name;
    cameras.push_back(std::make_unique<VirtualCamera>(
        std::move(spec), TestClassId(static_cast<int>(cameras.size()))));
    EXPECT_TRUE(cameras.back()->Registered());
    return CameraId(name);
  }
  VirtualCamera& Camera(size_t index) { return *cameras[index]; }

  // Waits until the latest frame of id has the size and the quadrants of an upright pattern
  // rotated by rotation; answers the last mismatch, empty on success.
  std::string WaitForPicture(const std::string& id, int width, int height, int rotation,
                             bool fullRange = false) {
    std::string mismatch = "no frame";
    const bool matched = WaitFor([&] {
      const Stream stream = recorder->Get(id);
      if (stream.frames == 0) return false;
      if (stream.width != width || stream.height != height) {
        mismatch = "size " + std::to_string(stream.width) + "x" + std::to_string(stream.height);
        return false;
      }
      mismatch = CompareQuadrants(stream.last.data(), width, height, RotatedQuadrants(rotation), 12,
                                  fullRange);
      return mismatch.empty();
    });
    return matched ? "" : mismatch;
  }

  std::unique_ptr<Recorder> recorder;
  std::vector<std::unique_ptr<VirtualCamera>> cameras;
};

TEST_F(CameraTest, ListsUsableCamerasWithTheirIdsAndNames) {
  CameraSpec shim;
  shim.name = L"Old Grabber (VFW)";
  CameraSpec adapter;
  adapter.name = L"GOOGLE CAMERA ADAPTER 1";
  CameraSpec real;
  real.name = L"Virtual Camera \u00e9";
  real.devicePath = L"\\\\?\\virtual#camera#1";
  AddCamera(shim);
  AddCamera(adapter);
  const std::string id = AddCamera(real);

  EXPECT_EQ(Kro_CameraGetCount(), 1);
  char listedId[512], name[512];
  ASSERT_EQ(Kro_CameraGetName(0, listedId, name), 0);
  EXPECT_STREQ(name, "Virtual Camera \xc3\xa9");
  EXPECT_EQ(id, listedId);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(Kro_CameraGetName(5, listedId, name), -1);
  EXPECT_STREQ(listedId, "");
  EXPECT_STREQ(name, "");

  EXPECT_EQ(Kro_VideoCaptureStart("no such camera", 640, 480, 30), -1);
  EXPECT_EQ(Kro_VideoCaptureStop("never started"), 0);
  int first = -1, second = -1, capability = -1;
  EXPECT_EQ(Kro_VideoCaptureGetOrient(id.c_str(), &first, &second), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(Kro_VideoCaptureGetOrient(id.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(Kro_VideoCaptureGetCapability(7, 9, &capability), 0);
  EXPECT_EQ(capability, 0);
  EXPECT_EQ(Kro_DesktopCaptureStart(id.c_str(), 30, 0, 10, 0, 10), -1);
}

TEST_F(CameraTest, EveryFormatArrivesUprightWithItsColoursAtEveryRotation) {
  const PixelLayout layouts[] = {PixelLayout::kI420,         PixelLayout::kYuy2,
                                 PixelLayout::kUyvy,         PixelLayout::kRgb24BottomUp,
                                 PixelLayout::kRgb24TopDown, PixelLayout::kMjpg};
  for (PixelLayout layout : layouts) {
    SCOPED_TRACE(LayoutName(layout));
    CameraSpec spec;
    spec.name = std::wstring(L"Camera ") + std::to_wstring(static_cast<int>(layout));
    spec.modes = {{layout, 320, 240, 30}};
    const std::string id = AddCamera(spec);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
    const bool jpeg = layout == PixelLayout::kMjpg;
    EXPECT_EQ(WaitForPicture(id, 320, 240, 0, jpeg), "");
    const Stream upright = recorder->Get(id);
    const std::string png = std::string("camera_") + LayoutName(layout) + ".png";
    SaveI420AsPng(png.c_str(), upright.last.data(), upright.width, upright.height);
    EXPECT_EQ(upright.face, 1);
    // The render callbacks see a frame after the capture callbacks have.
    EXPECT_TRUE(WaitFor([&] { return recorder->Get(id).renders > 0; }));
    EXPECT_EQ(recorder->Get(id).renderMirror, 1) << "a user-facing camera is rendered mirrored";
    for (int rotation : {90, 180, 270, 360}) {
      ASSERT_EQ(Kro_VideoCaptureRotate(id.c_str(), rotation), 0);
      const bool quarter = rotation % 180 != 0;
      EXPECT_EQ(WaitForPicture(id, quarter ? 240 : 320, quarter ? 320 : 240, rotation, jpeg), "")
          << rotation;
    }
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
    EXPECT_EQ(recorder->Get(id).ends, 1);
  }
}

// An RGB24 sample is a bitmap: rows of 330 pixels take 992 bytes, not 990.
TEST_F(CameraTest, RgbCamerasAreReadByTheirBitmapRows) {
  for (PixelLayout layout : {PixelLayout::kRgb24BottomUp, PixelLayout::kRgb24TopDown}) {
    SCOPED_TRACE(LayoutName(layout));
    CameraSpec spec;
    spec.name = std::wstring(L"Padded Camera ") + std::to_wstring(static_cast<int>(layout));
    spec.modes = {{layout, 330, 250, 30}};
    const std::string id = AddCamera(spec);
    ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 330, 250, 30), 0);
    EXPECT_EQ(WaitForPicture(id, 328, 248, 0), "");
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
  }
}

TEST_F(CameraTest, ChoosesTheCapabilityByScoreAndFitsTheRate) {
  CameraSpec spec;
  spec.modes = {{PixelLayout::kMjpg, 640, 480, 30},
                {PixelLayout::kYuy2, 640, 480, 30},
                {PixelLayout::kNv12, 640, 480, 30}};
  spec.minInterval = 400000;  // 25 frames a second at the most
  const std::string id = AddCamera(spec);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 640, 480, 30), 0);
  EXPECT_EQ(Camera(0).Counters().setFormatMode.load(), 1) << "YUY2 beats a small MJPG";
  EXPECT_EQ(Camera(0).Counters().setFormatInterval.load(), 400000);
  EXPECT_TRUE(WaitFor([&] { return Camera(0).Counters().samples.load() > 0; }));
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);

  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 1920, 1080, 30), 0);
  EXPECT_EQ(Camera(0).Counters().setFormatMode.load(), 0) << "MJPG for a large request";
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);

  // The plain header is preferred over a better-fitting one of the second kind, which serves a
  // camera that offers nothing else.
  CameraSpec mixed;
  mixed.name = L"Mixed Camera";
  mixed.modes = {{PixelLayout::kYuy2, 640, 480, 30, true}, {PixelLayout::kYuy2, 320, 240, 30}};
  CameraSpec second;
  second.name = L"Second Header Camera";
  second.modes = {{PixelLayout::kUyvy, 320, 240, 30, true}};
  const std::string mixedId = AddCamera(mixed);
  const std::string secondId = AddCamera(second);
  ASSERT_EQ(Kro_VideoCaptureStart(mixedId.c_str(), 640, 480, 30), 0);
  EXPECT_EQ(Camera(1).Counters().setFormatMode.load(), 1);
  ASSERT_EQ(Kro_VideoCaptureStart(secondId.c_str(), 320, 240, 30), 0);
  EXPECT_EQ(Camera(2).Counters().setFormatMode.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return Camera(2).Counters().samples.load() > 0; }));
  EXPECT_EQ(Kro_VideoCaptureStopAll(), 0);
}

// The sink's own check of a type logs it and pauses for YUY2; choosing among a camera's
// capabilities must do neither, or a camera of many modes would take seconds to start.
TEST_F(CameraTest, OnlyTheConnectedTypeIsCheckedByTheSink) {
  CameraSpec few;
  few.name = L"Camera Of One Mode";
  CameraSpec many;
  many.name = L"Camera Of Many Modes";
  many.modes.clear();
  for (int i = 0; i < 12; ++i) many.modes.push_back({PixelLayout::kYuy2, 160 + 16 * i, 120, 30});
  const std::string ids[] = {AddCamera(few), AddCamera(many)};
  int checks[2] = {};
  for (int i = 0; i < 2; ++i) {
    LogCapture log;
    ASSERT_EQ(Kro_VideoCaptureStart(ids[i].c_str(), 320, 240, 30), 0) << i;
    checks[i] = log.Count("CheckMediaType width:");
    EXPECT_EQ(Kro_VideoCaptureStop(ids[i].c_str()), 0) << i;
  }
  EXPECT_GT(checks[0], 0);
  EXPECT_EQ(checks[1], checks[0]);
}

// The JPEG decoder writes whole pictures only; MJPG frames are cut like any other.
TEST_F(CameraTest, CropsToMultiplesOfEightAndFollowsACallbackCut) {
  for (PixelLayout layout : {PixelLayout::kYuy2, PixelLayout::kMjpg}) {
    SCOPED_TRACE(LayoutName(layout));
    const bool jpeg = layout == PixelLayout::kMjpg;
    CameraSpec spec;
    spec.name = std::wstring(L"Wide Camera ") + std::to_wstring(static_cast<int>(layout));
    spec.modes = {{layout, 1366, 768, 30}};
    const std::string id = AddCamera(spec);
    ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 1280, 720, 30), 0);
    EXPECT_EQ(WaitForPicture(id, 1360, 768, 0, jpeg), "");
    ASSERT_EQ(Kro_VideoCaptureRotate(id.c_str(), 90), 0);
    EXPECT_EQ(WaitForPicture(id, 768, 1360, 90, jpeg), "");

    // A callback's cut, then one larger than the frame, then one that drops the frame.
    ASSERT_EQ(Kro_VideoCaptureRotate(id.c_str(), 0), 0);
    recorder->Cut(320, 240);
    EXPECT_EQ(WaitForPicture(id, 320, 240, 0, jpeg), "") << "a centred cut keeps the quadrants";
    ASSERT_EQ(Kro_VideoCaptureRotate(id.c_str(), 270), 0);
    EXPECT_EQ(WaitForPicture(id, 320, 240, 270, jpeg), "") << "the cut is turned as asked";
    ASSERT_EQ(Kro_VideoCaptureRotate(id.c_str(), 0), 0);
    recorder->Cut(4000, 3000);
    ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).width == 1360; }));
    EXPECT_EQ(recorder->Get(id).height, 768);
    recorder->Cut(-1, -1);
    const int before = recorder->Get(id).frames;
    ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames > before + 2; }));
    EXPECT_EQ(recorder->Get(id).width, 1360) << "a dropped frame's size is computed anew";
    // A cut below the least the converter makes is refused: the next frame is whole again.
    recorder->Cut(5, 3);
    const int small = recorder->Get(id).frames;
    ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames > small + 2; }));
    EXPECT_EQ(recorder->Get(id).width, 1360) << "a cut below the least is computed anew";
    recorder->Cut(0, 0);
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
  }
}

// A camera that runs at 100 frames a second whatever it is asked is paced to the requested
// rate, and a rate above 60 to 60.
TEST_F(CameraTest, PacesFramesToTheRequestedRate) {
  CameraSpec spec;
  spec.modes = {{PixelLayout::kI420, 160, 120, 100}};
  spec.maxInterval = 100000;
  const std::string id = AddCamera(spec);
  struct Case {
    int fps;
    DWORD intervalMs;
  };
  for (const Case c : {Case{10, 100}, Case{90, 16}}) {
    SCOPED_TRACE(c.fps);
    const int samplesBefore = Camera(0).Counters().samples.load();
    ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 160, 120, c.fps), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames >= 21; }));
    const Stream stream = recorder->Get(id);
    const DWORD elapsed = stream.lastTime - stream.firstTime;
    EXPECT_GE(elapsed, static_cast<DWORD>((stream.frames - 1) * c.intervalMs - 120))
        << stream.frames << " frames in " << elapsed << " ms";
    // Where the camera outran the pace, it held frames back. On a machine too loaded for the
    // camera to keep its 100 frames a second, every sample may come a whole interval after the
    // last and pass.
    const int samples = Camera(0).Counters().samples.load() - samplesBefore;
    if (static_cast<int64_t>(samples) * c.intervalMs > int64_t{elapsed} + 2 * c.intervalMs) {
      EXPECT_GT(samples, stream.frames) << samples << " samples in " << elapsed << " ms";
    }
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
    recorder->Forget(id);
  }

  // Without a limit of its own, the camera is asked for 60 frames a second.
  CameraSpec free;
  free.name = L"Camera Without Limits";
  free.modes = {{PixelLayout::kI420, 160, 120, 100}};
  const std::string freeId = AddCamera(free);
  ASSERT_EQ(Kro_VideoCaptureStart(freeId.c_str(), 160, 120, 90), 0);
  EXPECT_EQ(Camera(1).Counters().setFormatInterval.load(), 10000000 / 60);
  EXPECT_EQ(Kro_VideoCaptureStop(freeId.c_str()), 0);
}

TEST_F(CameraTest, WithoutCamerasTheCountFailsAndSaysWhy) {
  LogCapture log;
  EXPECT_EQ(Kro_CameraGetCount(), -1);
  EXPECT_TRUE(
      log.Contains("Failed to enumerate CLSID_SystemDeviceEnum, error 0x1. No webcam exist?"));
  char id[512], name[512];
  EXPECT_EQ(Kro_CameraGetName(0, id, name), -1);
}

TEST_F(CameraTest, BlackFramesOfAStartAreHeldBack) {
  LogCapture log;
  CameraSpec spec;
  spec.modes = {{PixelLayout::kYuy2, 320, 240, 30}};
  spec.blackMs = 800;
  const std::string id = AddCamera(spec);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
  EXPECT_EQ(WaitForPicture(id, 320, 240, 0), "");
  EXPECT_FALSE(recorder->Blacks());
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
  EXPECT_EQ(log.Count("Captured:320 x 240, format=9"), 1)
      << "the first frame that is not black is logged once";
}

TEST_F(CameraTest, ThePanoramaViewTurnsPanoramaFramesIntoSquareViews) {
  CameraSpec spec;
  spec.modes = {{PixelLayout::kRgb24BottomUp, 960, 480, 30}};
  const std::string id = AddCamera(spec);
  ASSERT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, "{\"status\":1,\"yaw\":30}"), 0);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 960, 480, 30), 0);
  const int side = (960 / 3 + 4) / 8 * 8;
  ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames > 2; }));
  EXPECT_EQ(recorder->Get(id).width, side);
  EXPECT_EQ(recorder->Get(id).height, side);
  SaveI420AsPng("camera_panorama.png", recorder->Get(id).last.data(), side, side);

  // Looking a quarter turn round sees only the left half: red above, blue below. A cut whose
  // width x 3 is no multiple of 4 gives the view padded rows, which must not shear the picture.
  ASSERT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, "{\"yaw\":90}"), 0);
  recorder->Cut(330, 250);
  std::string mismatch = "no frame";
  EXPECT_TRUE(WaitFor([&] {
    const Stream stream = recorder->Get(id);
    if (stream.width != 328 || stream.height != 248) return false;
    mismatch = CompareQuadrants(stream.last.data(), 328, 248,
                                {kQuadrants[0], kQuadrants[0], kQuadrants[2], kQuadrants[2]}, 12);
    return mismatch.empty();
  })) << mismatch;
  SaveI420AsPng("camera_panorama_cut.png", recorder->Get(id).last.data(), 328, 248);
  recorder->Cut(0, 0);

  ASSERT_EQ(Kro_VideoCaptureEffect(KRO_EFFECT_PANORAMA, "{\"status\":0}"), 0);
  EXPECT_EQ(WaitForPicture(id, 960, 480, 0), "") << "without the view, frames are whole again";
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
}

TEST_F(CameraTest, TwoCamerasRunAtOnceAndFacesAreTheirOwn) {
  CameraSpec a;
  a.name = L"Camera A";
  CameraSpec b;
  b.name = L"Camera B";
  b.modes = {{PixelLayout::kUyvy, 640, 480, 30}};
  const std::string idA = AddCamera(a);
  const std::string idB = AddCamera(b);
  ASSERT_NE(idA, idB);
  ASSERT_EQ(Kro_VideoCaptureFace(idB.c_str(), 0), 0);
  ASSERT_EQ(Kro_VideoCaptureStart(idA.c_str(), 320, 240, 30), 0);
  ASSERT_EQ(Kro_VideoCaptureStart(idB.c_str(), 640, 480, 30), 0);
  EXPECT_EQ(WaitForPicture(idA, 320, 240, 0), "");
  EXPECT_EQ(WaitForPicture(idB, 640, 480, 0), "");
  EXPECT_EQ(recorder->Get(idA).face, 1);
  EXPECT_EQ(recorder->Get(idB).face, 0);
  EXPECT_TRUE(WaitFor([&] { return recorder->Get(idB).renders > 0; }));
  EXPECT_EQ(recorder->Get(idB).renderMirror, 0);
  EXPECT_EQ(Kro_VideoCaptureStopAll(), 0);
  EXPECT_EQ(recorder->Get(idA).ends, 1);
  EXPECT_EQ(recorder->Get(idB).ends, 1);
}

TEST_F(CameraTest, ASecondStartTakesTheCameraDownAndRefusesBadArguments) {
  const std::string id = AddCamera(CameraSpec{});
  EXPECT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 0), -1);
  EXPECT_EQ(Kro_VideoCaptureRotate(id.c_str(), 45), -1);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
  ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames > 0; }));
  EXPECT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), -1);
  EXPECT_EQ(recorder->Get(id).ends, 1) << "the running capture was ended";
  EXPECT_TRUE(WaitFor([&] { return Camera(0).Counters().liveFilters.load() == 0; }))
      << "both filters, the running and the one given, are released";
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);

  recorder->Forget(id);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
  EXPECT_EQ(WaitForPicture(id, 320, 240, 0), "");

  // A stop from the camera's own callback would wait for the thread that makes it.
  recorder->StopFromCallback();
  ASSERT_TRUE(WaitFor([&] { return recorder->StopResult() != 1; }));
  EXPECT_EQ(recorder->StopResult(), -1);
  const int frames = recorder->Get(id).frames;
  EXPECT_TRUE(WaitFor([&] { return recorder->Get(id).frames > frames; })) << "still running";
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
}

// A stop reports the platform's results added up, and still ends the stream; the camera starts
// again afterwards.
TEST_F(CameraTest, AFailedDisconnectFailsTheStopWithItsResult) {
  CameraSpec spec;
  spec.disconnectResult = E_FAIL;
  const std::string id = AddCamera(spec);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
  ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).frames > 0; }));
  {
    LogCapture log;
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), -1);
    const std::string expected = "Failed to Stop the Capture device for reconfiguration " +
                                 std::to_string(static_cast<int>(E_FAIL));
    EXPECT_TRUE(log.Contains(expected)) << expected;
  }
  EXPECT_EQ(recorder->Get(id).ends, 1);
  EXPECT_TRUE(WaitFor([&] { return Camera(0).Counters().liveFilters.load() == 0; }));

  recorder->Forget(id);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
  EXPECT_EQ(WaitForPicture(id, 320, 240, 0), "");
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), -1);
}

TEST_F(CameraTest, ACameraThatCannotConnectFailsItsStartAndKeepsNothing) {
  CameraSpec nv12;
  nv12.name = L"NV12 Camera";
  nv12.modes = {{PixelLayout::kNv12, 320, 240, 30}};
  CameraSpec none;
  none.name = L"Camera Without Formats";
  none.modes = {};
  const std::string ids[] = {AddCamera(nv12), AddCamera(none)};
  const char* reasons[] = {"Failed to connect the Capture graph",
                           "Failed to find a video capability"};
  for (size_t i = 0; i < std::size(ids); ++i) {
    LogCapture log;
    EXPECT_EQ(Kro_VideoCaptureStart(ids[i].c_str(), 320, 240, 30), -1) << i;
    EXPECT_TRUE(log.Contains(reasons[i])) << i;
    EXPECT_EQ(Camera(i).Counters().liveFilters.load(), 0) << i;
    EXPECT_EQ(Kro_VideoCaptureStop(ids[i].c_str()), 0) << i;
  }
}

TEST_F(CameraTest, DvCamerasGoThroughOneDecoder) {
  StandInDvDecoder decoder;
  ASSERT_TRUE(decoder.Registered());
  CameraSpec spec;
  // The far-off YUY2 scores worse than the exact DV, which connects through the decoder.
  spec.modes = {{PixelLayout::kYuy2, 1920, 1080, 10}, {PixelLayout::kDvsd, 320, 240, 30}};
  const std::string id = AddCamera(spec);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 320, 240, 30), 0);
    EXPECT_EQ(Camera(0).Counters().setFormatMode.load(), 1);
    EXPECT_EQ(WaitForPicture(id, 320, 240, 0), "");
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
    recorder->Forget(id);
  }
  EXPECT_EQ(decoder.Counters().created.load(), 1);
  // A large request connects the camera directly; the kept decoder's pins are then unconnected,
  // which is no failure of the stop.
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 1920, 1080, 10), 0);
  EXPECT_EQ(Camera(0).Counters().setFormatMode.load(), 0);
  EXPECT_EQ(WaitForPicture(id, 1920, 1080, 0), "");
  {
    LogCapture log;
    EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
    EXPECT_FALSE(log.Contains("Failed to Stop"));
  }
  Kro_VideoTerminate();
  EXPECT_EQ(decoder.Counters().liveFilters.load(), 0);
}

TEST_F(CameraTest, RepeatedStartStopAndTerminateMidStreamLeaveNothingBehind) {
  CameraSpec a;
  a.name = L"Camera A";
  CameraSpec b;
  b.name = L"Camera B";
  const std::string idA = AddCamera(a);
  const std::string idB = AddCamera(b);
  ProcessResources baseline;
  int filtersBefore = 0;
  for (int round = 0; round < 5; ++round) {
    // The first round brings up what the system keeps for the process's later graphs.
    if (round == 1) {
      baseline = ProcessResources::Now();
      filtersBefore = Camera(0).Counters().created + Camera(1).Counters().created;
    }
    ASSERT_EQ(Kro_VideoCaptureStart(idA.c_str(), 320, 240, 30), 0);
    ASSERT_EQ(Kro_VideoCaptureStart(idB.c_str(), 320, 240, 30), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder->Get(idA).frames > 0; }));
    EXPECT_EQ(Kro_VideoCaptureStop(idA.c_str()), 0);
    if (round % 2 == 0) {
      EXPECT_EQ(Kro_VideoTerminate(), 0);
      ASSERT_EQ(Kro_VideoInitialize(nullptr), 0);
    } else {
      EXPECT_EQ(Kro_VideoCaptureStop(idB.c_str()), 0);
    }
    EXPECT_EQ(Camera(0).Counters().liveFilters.load(), 0);
    EXPECT_EQ(Camera(1).Counters().liveFilters.load(), 0);
    EXPECT_EQ(Camera(1).Counters().liveThreads.load(), 0);
    recorder->Forget(idA);
  }
  EXPECT_EQ(Kro_VideoTerminate(), 0);
  // Wine's filter graph keeps one event of every graph made, and each start makes one graph for
  // one camera filter.
  const auto graphs = static_cast<unsigned>(Camera(0).Counters().created +
                                            Camera(1).Counters().created - filtersBefore);
  EXPECT_TRUE(ResourcesReturnTo(baseline, 0, graphs, RegistryKeys::kNotCounted))
      << ProcessResources::Now().Describe() << " after " << baseline.Describe()
      << baseline.DescribeNewHandles();
}

// Once a camera streams, its frames pass from the pin to the callbacks without a heap
// allocation in the library.
TEST_F(CameraTest, SteadyStreamingAllocatesNothing) {
  CameraSpec spec;
  spec.name = L"Camera Steady";
  spec.modes = {{PixelLayout::kYuy2, 640, 480, 30}};
  const std::string id = AddCamera(spec);
  ASSERT_EQ(Kro_VideoCaptureStart(id.c_str(), 640, 480, 30), 0);
  ASSERT_EQ(WaitForPicture(id, 640, 480, 0), "");
  // The frame just seen may still be on its way to the render side, which makes its entry for
  // the stream with it: counting starts once a later frame has reached the render callbacks, so
  // every frame before it has been delivered to the end.
  const int renders = recorder->Get(id).renders;
  ASSERT_TRUE(WaitFor([&] { return recorder->Get(id).renders >= renders + 2; }));
  int counted = 0;
  {
    AllocationCounter counter(GetModuleHandleW(L"kro.dll"));
    const int start = recorder->Get(id).frames;
    EXPECT_TRUE(WaitFor([&] { return recorder->Get(id).frames >= start + 20; }));
    counted = counter.Count();
  }
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(Kro_VideoCaptureStop(id.c_str()), 0);
}

}  // namespace
}  // namespace kro::test
