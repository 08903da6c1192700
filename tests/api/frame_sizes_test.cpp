// Frames of odd and one-row sizes through every consumer behind the frame entry points. Each
// frame is exactly as large as the header's layout says and ends right before a no-access page,
// so a consumer that reads or writes one byte past it faults at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/temp_path.h"
#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/guarded_buffer.h"

namespace {

using kro::test::EventRecorder;
using kro::test::GuardedBuffer;

constexpr uint8_t kLuma = 200;
constexpr uint8_t kU = 60;
constexpr uint8_t kV = 190;

// The luma that a painted frame holds at byte i: falling in steps from kLuma, so that the
// effects that spread or smooth it have something to change.
uint8_t LumaAt(size_t i) {
  return static_cast<uint8_t>(kLuma - (i % 32) * 3);
}

struct Size {
  int width, height;
};
// Odd sides, single rows and columns, and a few even sizes so that the effects that take only
// even frames run too.
constexpr Size kSizes[] = {{1, 1},  {1, 2},  {2, 1},   {2, 2},   {3, 3},   {33, 33}, {33, 1},
                           {1, 33}, {34, 3}, {35, 36}, {640, 3}, {7, 640}, {64, 48}, {66, 34}};

std::string Describe(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The header's frame: width x height luma, then U and V of (width / 2) x (height / 2) each.
size_t ChromaBytes(Size size) {
  return static_cast<size_t>(size.width / 2) * (size.height / 2);
}
size_t FrameBytes(Size size) {
  return static_cast<size_t>(size.width) * size.height + 2 * ChromaBytes(size);
}

// A frame of one colour in a buffer of exactly its size.
class Frame {
 public:
  explicit Frame(Size size) : mSize(size), mBuffer(FrameBytes(size)) { Paint(); }
  void Paint() {
    const size_t luma = static_cast<size_t>(mSize.width) * mSize.height;
    for (size_t i = 0; i < luma; ++i) mBuffer.Data()[i] = LumaAt(i);
    std::memset(mBuffer.Data() + luma, kU, ChromaBytes(mSize));
    std::memset(mBuffer.Data() + luma + ChromaBytes(mSize), kV, ChromaBytes(mSize));
  }
  uint8_t* Data() { return mBuffer.Data(); }
  Size size() const { return mSize; }

 private:
  Size mSize;
  GuardedBuffer mBuffer;
};

int Capture(const char* id, int face, Frame& frame) {
  int width = frame.size().width;
  int height = frame.size().height;
  return Kro_OnVideoCapture(id, face, 0, 0, &width, &height, frame.Data(), nullptr);
}

int Render(const char* id, Frame& frame, int rotation = 0) {
  int width = frame.size().width;
  int height = frame.size().height;
  return Kro_OnVideoRender(id, 1, 0, 0, &width, &height, frame.Data(), rotation);
}

// What a render callback received last: its size and the chroma of its first pixel pair.
struct Received {
  int width = 0;
  int height = 0;
  int u = -1;
  int v = -1;
  int changed = 0;  // frames whose bytes differ from a painted frame's
};

// Reads every byte of the frame it is handed, as a host's consumer may.
int KRO_CALL ReadWholeFrame(void* user, const char*, int, int, int, int* width, int* height,
                            uint8_t* data, int) {
  if (!data || !width || !height) return 0;
  const Size size{*width, *height};
  unsigned sum = 0;
  for (size_t i = 0; i < FrameBytes(size); ++i) sum += data[i];
  auto* received = static_cast<Received*>(user);
  received->width = size.width;
  received->height = size.height;
  const size_t chroma = ChromaBytes(size);
  const size_t luma = static_cast<size_t>(size.width) * size.height;
  received->u = chroma ? data[luma + chroma / 2] : -1;
  received->v = chroma ? data[luma + chroma + chroma / 2] : -1;
  bool changed = false;
  for (size_t i = 0; i < luma; ++i) changed |= data[i] != LumaAt(i);
  for (size_t i = 0; i < chroma; ++i) {
    changed |= data[luma + i] != kU || data[luma + chroma + i] != kV;
  }
  received->changed += changed;
  return sum == 0xFFFFFFFF ? 1 : 0;  // the sum keeps the reads from being left out
}

class FrameSizes : public testing::Test {
 protected:
  void SetUp() override {
    Kro_VideoSetListener(&EventRecorder::Listener);
    Kro_VideoRenderAddCallback(&mReceived, &ReadWholeFrame);
  }
  void TearDown() override {
    Kro_VideoCaptureEffect(0, "");
    Kro_VideoRenderRemoveCallback(&mReceived);
    Kro_VideoSetListener(nullptr);
  }
  EventRecorder mEvents;
  Received mReceived;
};

// Enough frames of one still picture for the background replacement to take its scene and
// then replace, and for auto exposure to build its table and then reuse it.
constexpr int kFramesPerEffect = 64;

TEST_F(FrameSizes, CaptureEffectsStayInsideTheFrame) {
  // Each effect shows that it ran: it changes pixels of some sizes, or reports (event 33).
  struct Effects {
    int face;
    unsigned flags;
    bool changes;
    bool reports;
  } const cases[] = {
      {0, KRO_EFFECT_AUTO_EXPOSURE, true, false},
      {0, KRO_EFFECT_HISTOGRAM_STRETCH, true, false},
      {0, KRO_EFFECT_BRIGHTNESS, false, true},
      {1, KRO_EFFECT_SKIN_SMOOTHING, true, false},
      {0, KRO_EFFECT_BACKGROUND, true, true},
      {1,
       KRO_EFFECT_AUTO_EXPOSURE | KRO_EFFECT_HISTOGRAM_STRETCH | KRO_EFFECT_SKIN_SMOOTHING |
           KRO_EFFECT_BACKGROUND | KRO_EFFECT_BRIGHTNESS,
       true, true},
  };
  for (const Effects& effects : cases) {
    // Without a camera module the call answers -1, yet the core's effects are switched.
    Kro_VideoCaptureEffect(effects.flags, "");
    mReceived.changed = 0;
    mEvents.Clear();
    for (const Size size : kSizes) {
      SCOPED_TRACE("effects " + std::to_string(effects.flags) + ", " + Describe(size));
      Frame frame(size);
      for (int i = 0; i < kFramesPerEffect; ++i) {
        frame.Paint();
        ASSERT_EQ(0, Capture("sizes-capture", effects.face, frame));
      }
      EXPECT_EQ(size.width, mReceived.width);
      EXPECT_EQ(size.height, mReceived.height);
      Kro_OnVideoCaptureDidStop("sizes-capture");
    }
    SCOPED_TRACE("effects " + std::to_string(effects.flags));
    if (effects.changes) {
      EXPECT_GT(mReceived.changed, 0) << "no pixel changed";
    }
    if (effects.reports) {
      EXPECT_FALSE(mEvents.Events(KRO_EVENT_VIDEO_CAPTURE_STATUS).empty()) << "no report";
    }
  }
}

// The panorama view reads its source's chroma where the layout puts it; frames too small for a
// view pass through as they are.
TEST_F(FrameSizes, RenderPanoramaReadsTheChromaPlanesWhereTheyLie) {
  ASSERT_EQ(0, Kro_VideoRenderEffect(nullptr, "sizes-pano", 9, R"({"status":1})"));
  for (const Size size : kSizes) {
    SCOPED_TRACE(Describe(size));
    Frame frame(size);
    mReceived = {};
    Render("sizes-pano", frame);
    ASSERT_GT(mReceived.width, 0);
    if (size.width >= 2 && size.height >= 2) {
      EXPECT_EQ(0, mReceived.width % 8) << "the view replaced the frame";
    }
    if (ChromaBytes({mReceived.width, mReceived.height}) == 0) continue;
    EXPECT_EQ(kU, mReceived.u);
    EXPECT_EQ(kV, mReceived.v);
  }
  Kro_OnVideoRender("sizes-pano", 1, 0, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(0, Kro_VideoRenderEffect(nullptr, "sizes-pano", 9, R"({"status":0})"));
}

// A pending snapshot is cut, turned and scaled from the frame's even part.
TEST_F(FrameSizes, PendingSnapshotsStayInsideTheFrame) {
  const std::string path = kro::test::Utf8Path(kro::test::TempFolder() + L"kro_frame_sizes.jpg");
  for (const int rotation : {0, 90}) {
    for (const Size size : kSizes) {
      SCOPED_TRACE(Describe(size) + " turned " + std::to_string(rotation));
      Frame frame(size);
      Render("sizes-snap", frame);  // a snapshot is taken of a render id that has frames
      DeleteFileA(path.c_str());
      mEvents.Clear();
      ASSERT_EQ(0, Kro_VideoSnapshot("sizes-snap", -1, -1, path.c_str()));
      Render("sizes-snap", frame, rotation);
      EXPECT_EQ(1u, mEvents.Events(KRO_EVENT_VIDEO_SNAPSHOT_DONE).size());
      const bool wholeBlock = size.width >= 8 && size.height >= 8;
      if (wholeBlock) {
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
      }
    }
  }
  Kro_OnVideoRender("sizes-snap", 1, 0, 0, nullptr, nullptr, nullptr, 0);
  DeleteFileA(path.c_str());
}

// The image exports take even sizes only and refuse the others before reading anything.
TEST_F(FrameSizes, ImageExportsRefuseOddSizesUnread) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(Describe(size));
    Frame frame(size);
    const bool even = size.width % 2 == 0 && size.height % 2 == 0;
    std::vector<uint8_t> argb(static_cast<size_t>(size.width) * size.height * 4);
    EXPECT_EQ(even ? 0 : -1, Kro_ConvertFromI420(argb.data(), KRO_VIDEO_ARGB, frame.Data(),
                                                 size.width, size.height));
    Frame scaled(size);
    EXPECT_EQ(even ? 0 : -1, Kro_ScaleI420(frame.Data(), size.width, size.height, scaled.Data(),
                                           size.width, size.height));
  }
}

// The renderers copy each frame into their own buffer and draw from there, in both shader modes.
TEST_F(FrameSizes, RenderChannelsCopyOnlyTheFrame) {
  void* const key = reinterpret_cast<void*>(0x5151);
  ASSERT_EQ(0, Kro_VideoInitialize(reinterpret_cast<void*>(&EventRecorder::Listener)));
  ASSERT_EQ(0, Kro_D3DSurfaceAdd(key, "sizes-surface", 0, 1));
  for (const int mode : {0, 1}) {
    void* handle = Kro_D3DSurfaceStart(key, mode);
    ASSERT_NE(nullptr, handle);
    for (const Size size : kSizes) {
      SCOPED_TRACE(Describe(size) + " mode " + std::to_string(mode));
      Frame frame(size);
      EXPECT_GE(Render("sizes-surface", frame), 1);
      unsigned width = 0;
      int height = 0;
      if (Kro_D3DGetSurface(handle, &width, &height)) Kro_D3DRenderSurface(handle);
    }
    EXPECT_EQ(0, Kro_VideoRenderStop(key));
  }
  EXPECT_EQ(0, Kro_VideoRenderRemove(key, "sizes-surface"));
  Kro_VideoTerminate();
}

}  // namespace
