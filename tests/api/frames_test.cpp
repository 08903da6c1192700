// The four frame entry points, their fan-out to callbacks and the started-state events.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kro/kro.h"
#include "support/event_recorder.h"
#include "support/import_hook.h"
#include "support/log_capture.h"
#include "support/watchdog.h"

namespace {

using kro::test::EventRecorder;
using kro::test::LogCapture;

struct Producer {
  std::vector<int16_t> samples;
  int calls = 0;
};

int KRO_CALL Produce(void* user, const char*, int, int, int16_t* buffer, int bytes) {
  auto* producer = static_cast<Producer*>(user);
  ++producer->calls;
  const int n = std::min(bytes, static_cast<int>(producer->samples.size() * 2));
  std::memcpy(buffer, producer->samples.data(), static_cast<size_t>(n));
  return n;
}

TEST(AudioOutput, ProducersMixWithSaturationAndPassTheFilter) {
  struct Case {
    int16_t first, second, expected;
  };
  for (const Case c :
       {Case{30000, 10000, 32767}, Case{-30000, -10000, -32768}, Case{100, -40, 60}}) {
    Producer a{std::vector<int16_t>(480, c.first)};
    Producer b{std::vector<int16_t>(320, c.second)};
    Kro_AudioOutputAddCallback(&a, &Produce);
    Kro_AudioOutputAddCallback(&b, &Produce);
    std::vector<int16_t> buffer(480, 1234);
    Kro_OnAudioOutput("mix", 48000, 1, buffer.data(), 960);
    Kro_AudioOutputRemoveCallback(&a);
    Kro_AudioOutputRemoveCallback(&b);
    EXPECT_EQ(buffer[0], c.expected);
    EXPECT_EQ(buffer[319], c.expected);
    EXPECT_EQ(buffer[320], c.first) << "only the first producer reached past 640 bytes";
    EXPECT_EQ(buffer[479], c.first);
  }
}

std::atomic<int> gFilterCalls{0};
std::atomic<int> gFilterFirstSample{-1};
void KRO_CALL CountingFilter(const char*, int, int, int16_t* buffer, int) {
  ++gFilterCalls;
  gFilterFirstSample = buffer[0];
}

TEST(AudioOutput, WithoutProducersTheFilterSeesSilence) {
  EXPECT_EQ(Kro_AudioOutputSetFilter(&CountingFilter), &CountingFilter);
  std::vector<int16_t> buffer(960, 77);
  Kro_OnAudioOutput("silent", 48000, 2, buffer.data(), 1920);
  EXPECT_EQ(gFilterCalls.load(), 1);
  EXPECT_EQ(gFilterFirstSample.load(), 0);
  EXPECT_EQ(Kro_AudioOutputSetFilter(nullptr), nullptr);
  Kro_OnAudioOutput("silent", 48000, 2, buffer.data(), 1920);
  EXPECT_EQ(gFilterCalls.load(), 1);
  EXPECT_EQ(Kro_OnAudioOutput("silent", 48000, 2, nullptr, 1920), -1);
  EXPECT_EQ(Kro_OnAudioOutput("silent", 0, 2, buffer.data(), 1920), -1);
}

// Every producer is asked once per request, also for a request of no bytes.
TEST(AudioOutput, EveryProducerIsAskedOncePerRequest) {
  for (const int bytes : {0, 960}) {
    Producer a{std::vector<int16_t>(480, 1)};
    Producer b{std::vector<int16_t>(480, 2)};
    Kro_AudioOutputAddCallback(&a, &Produce);
    Kro_AudioOutputAddCallback(&b, &Produce);
    std::vector<int16_t> buffer(480, 77);
    Kro_OnAudioOutput("asked", 48000, 1, buffer.data(), bytes);
    Kro_AudioOutputRemoveCallback(&a);
    Kro_AudioOutputRemoveCallback(&b);
    EXPECT_EQ(a.calls, 1) << bytes;
    EXPECT_EQ(b.calls, 1) << bytes;
    EXPECT_EQ(buffer[0], bytes == 0 ? 77 : 3) << "nothing is touched for no bytes";
  }
}

// A request larger than the mixing scratch is still mixed over its whole length.
TEST(AudioOutput, LargeRequestsAreMixedWhole) {
  const int samples = 20000;
  Producer a{std::vector<int16_t>(samples, 1000)};
  Producer b{std::vector<int16_t>(samples, 24)};
  Kro_AudioOutputAddCallback(&a, &Produce);
  Kro_AudioOutputAddCallback(&b, &Produce);
  std::vector<int16_t> buffer(samples);
  Kro_OnAudioOutput("large", 48000, 2, buffer.data(), samples * 2);
  Kro_AudioOutputRemoveCallback(&a);
  Kro_AudioOutputRemoveCallback(&b);
  for (int i = 0; i < samples; ++i) ASSERT_EQ(buffer[i], 1024) << "sample " << i;
}

// A channel count whose frame size overflows an int must neither hang nor reach past the buffer.
TEST(AudioOutput, AbsurdChannelCountsAreStillMixedWithinTheRequest) {
  kro::test::Watchdog watchdog(std::chrono::seconds(60));
  for (const int channels : {0x40000000, 0x7FFFFFFF, 5293}) {
    Producer a{std::vector<int16_t>(480, 1000)};
    Producer b{std::vector<int16_t>(480, 24)};
    Kro_AudioOutputAddCallback(&a, &Produce);
    Kro_AudioOutputAddCallback(&b, &Produce);
    std::vector<int16_t> buffer(480);
    Kro_OnAudioOutput("absurd", 48000, channels, buffer.data(), 960);
    Kro_AudioOutputRemoveCallback(&a);
    Kro_AudioOutputRemoveCallback(&b);
    EXPECT_EQ(buffer[0], 1024) << channels;
    EXPECT_EQ(buffer[479], 1024) << channels;
  }
}

struct InputLog {
  std::vector<int> channels;
  std::vector<int> bytes;
  std::vector<int16_t> firstBlock;
};

int KRO_CALL RecordInput(void* user, const char*, int, int channels, int16_t* pcm, int bytes, int*,
                         int, int, int) {
  auto* log = static_cast<InputLog*>(user);
  log->channels.push_back(channels);
  log->bytes.push_back(bytes);
  if (log->firstBlock.empty() && pcm) log->firstBlock.assign(pcm, pcm + bytes / 2);
  return 0;
}

TEST(AudioInput, SixChannelsReduceToChannelZeroAndTheStartEventKeepsTheCount) {
  EventRecorder recorder;
  Kro_AudioSetListener(&EventRecorder::Listener);
  InputLog log;
  Kro_AudioInputAddCallback(&log, &RecordInput);
  std::vector<int16_t> pcm(480 * 6);
  for (int frame = 0; frame < 480; ++frame) {
    for (int channel = 0; channel < 6; ++channel) pcm[frame * 6 + channel] = frame * 10 + channel;
  }
  Kro_OnAudioInput("six", 48000, 6, pcm.data(), 5760, nullptr, 0, 0, 0);
  Kro_OnAudioInputDidStop("six");
  Kro_OnAudioInputDidStop("six");
  Kro_AudioInputRemoveCallback(&log);
  Kro_AudioSetListener(nullptr);

  ASSERT_EQ(log.bytes.size(), 2u) << "one block and exactly one end of stream";
  EXPECT_EQ(log.bytes[0], 960);
  EXPECT_EQ(log.channels[0], 1);
  for (int frame = 0; frame < 480; ++frame) ASSERT_EQ(log.firstBlock[frame], frame * 10);
  EXPECT_EQ(log.bytes[1], 0);
  const auto started = recorder.Events(3);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].json, R"({"AudioInput":"six","SamplingRate":48000,"ChannelNumber":6})");
}

// What is neither a block nor the end-of-stream block reaches no callback and starts nothing: a
// callback may divide by the channel count or read the byte count from pcm.
TEST(AudioInput, WhatIsNeitherABlockNorTheEndOfStreamIsRefused) {
  EventRecorder recorder;
  Kro_AudioSetListener(&EventRecorder::Listener);
  InputLog log;
  Kro_AudioInputAddCallback(&log, &RecordInput);
  std::vector<int16_t> pcm(960);
  struct Case {
    const char* id;
    int rate, channels;
    int16_t* pcm;
    int bytes;
  };
  const Case refused[] = {
      {"bad-block", 0, 2, pcm.data(), 1920},     {"bad-block", -48000, 2, pcm.data(), 1920},
      {"bad-block", 48000, 0, pcm.data(), 1920}, {"bad-block", 48000, -1, pcm.data(), 1920},
      {"bad-block", 48000, 2, pcm.data(), -2},   {"bad-block", 48000, 2, nullptr, 960},
      {"bad-block", 0, 0, nullptr, 960},         {"bad-block", 0, 2, nullptr, 0},
      {"", 48000, 2, pcm.data(), 1920},          {"", 0, 0, nullptr, 0},
  };
  for (const Case& block : refused) {
    EXPECT_EQ(Kro_OnAudioInput(block.id, block.rate, block.channels, block.pcm, block.bytes,
                               nullptr, 0, 0, 0),
              -1)
        << '"' << block.id << "\" " << block.rate << " " << block.channels << " " << block.bytes;
  }
  EXPECT_TRUE(log.bytes.empty());
  EXPECT_TRUE(recorder.Events(3).empty());
  // The end-of-stream block itself is taken, and a block after it starts the input.
  EXPECT_EQ(Kro_OnAudioInput("bad-block", 0, 0, nullptr, 0, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(Kro_OnAudioInput("bad-block", 48000, 2, pcm.data(), 1920, nullptr, 0, 0, 0), 0);
  Kro_OnAudioInputDidStop("bad-block");
  Kro_AudioInputRemoveCallback(&log);
  Kro_AudioSetListener(nullptr);
  EXPECT_EQ(log.bytes, (std::vector<int>{0, 1920, 0}));
  EXPECT_EQ(recorder.Events(3).size(), 1u);
}

TEST(AudioInput, LevelLineAfterFiveSecondsOfAudio) {
  LogCapture capture;
  std::vector<int16_t> pcm(480, 0);
  pcm[7] = -32768;
  for (int block = 0; block < 501; ++block) {
    Kro_OnAudioInput("level", 48000, 1, pcm.data(), 960, nullptr, 0, 0, 0);
    if (block == 499) {
      EXPECT_FALSE(capture.Contains("amplitude"));
    }
  }
  EXPECT_TRUE(capture.Contains("Kro_OnAudioInput: id level, freq 48000, chn 1, amplitude 32768"));
  Kro_OnAudioInputDidStop("level");
}

struct CaptureLog {
  std::atomic<int> calls{0};
  int newHeight = -1;  // written into *height when not -1
};

int KRO_CALL OnCapture(void* user, const char*, int, int, int, int*, int* height, uint8_t*,
                       KroEncodedFrameInfo*) {
  auto* log = static_cast<CaptureLog*>(user);
  ++log->calls;
  if (log->newHeight != -1) *height = log->newHeight;
  return 0;
}

struct RenderLog {
  std::atomic<int> frames{0};
  std::atomic<int> ends{0};
  int lastMirror = -1, lastSourceType = -1, lastWidth = 0, lastHeight = 0;
  int answer = 0;
};

int KRO_CALL OnRender(void* user, const char*, int sourceType, int, int mirror, int* width,
                      int* height, uint8_t* data, int) {
  auto* log = static_cast<RenderLog*>(user);
  if (!data) {
    ++log->ends;
    return 0;
  }
  ++log->frames;
  log->lastMirror = mirror;
  log->lastSourceType = sourceType;
  log->lastWidth = *width;
  log->lastHeight = *height;
  return log->answer;
}

class VideoFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    Kro_VideoSetListener(&EventRecorder::Listener);
    Kro_VideoRenderAddCallback(&render, &OnRender);
  }
  void TearDown() override {
    Kro_VideoCaptureRemoveCallback(&first);
    Kro_VideoCaptureRemoveCallback(&second);
    Kro_VideoRenderRemoveCallback(&render);
    Kro_VideoSetListener(nullptr);
  }
  std::vector<uint8_t> Frame(int width, int height) {
    return std::vector<uint8_t>(width * height * 3 / 2, 128);
  }
  EventRecorder recorder;
  LogCapture log;
  CaptureLog first, second;
  RenderLog render;
};

TEST_F(VideoFrames, CapturedFrameGoesOnToRenderMirroredForFacingSources) {
  Kro_VideoCaptureAddCallback(&first, &OnCapture);
  auto frame = Frame(64, 48);
  int width = 64, height = 48;
  Kro_OnVideoCapture("cam-a", 1, 90, 0, &width, &height, frame.data(), nullptr);
  Kro_OnVideoCapture("cam-a", 1, 90, 0, &width, &height, frame.data(), nullptr);
  EXPECT_EQ(first.calls.load(), 2);
  EXPECT_EQ(render.frames.load(), 2);
  EXPECT_EQ(render.lastMirror, 1);
  EXPECT_EQ(render.lastSourceType, 1);
  const auto started = recorder.Events(22);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].json, R"({"Capture":"cam-a","Face":1,"Width":64,"Height":48,"Angle":0})");
  // Nobody took the first frame, so the host is asked once for a renderer.
  ASSERT_EQ(recorder.Events(25).size(), 1u);
  Kro_OnVideoCaptureDidStop("cam-a");
  EXPECT_EQ(render.ends.load(), 1);
  Kro_OnVideoCaptureDidStop("cam-a");
  EXPECT_EQ(render.ends.load(), 1);
}

TEST_F(VideoFrames, DroppingCallbackStopsTheRestAndTheRendering) {
  first.newHeight = 0;
  Kro_VideoCaptureAddCallback(&first, &OnCapture);
  Kro_VideoCaptureAddCallback(&second, &OnCapture);
  auto frame = Frame(32, 32);
  int width = 32, height = 32;
  Kro_OnVideoCapture("cam-drop", 0, 0, 0, &width, &height, frame.data(), nullptr);
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 0);
  EXPECT_EQ(render.frames.load(), 0);
  EXPECT_TRUE(log.Contains("cam-drop:[0:0:0]CaptureResize 32x32 -> 32x0"));
  Kro_OnVideoCaptureDidStop("cam-drop");
}

TEST_F(VideoFrames, EncodedFramesReachCaptureCallbacksOnly) {
  Kro_VideoCaptureAddCallback(&first, &OnCapture);
  KroEncodedFrameInfo info{KRO_FRAME_KEY, 100};
  uint8_t data[100] = {};
  int width = 640, height = 480;
  Kro_OnVideoCapture("cam-enc", 0, 0, 0, &width, &height, data, &info);
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(render.frames.load(), 0);
  Kro_OnVideoCaptureDidStop("cam-enc");
}

TEST_F(VideoFrames, RefusedFramesReachNobody) {
  Kro_VideoCaptureAddCallback(&first, &OnCapture);
  auto frame = Frame(16, 16);
  int zero = 0, sixteen = 16, negative = -4;
  Kro_OnVideoCapture("cam-bad", 0, 0, 0, &zero, &sixteen, frame.data(), nullptr);
  Kro_OnVideoCapture("", 0, 0, 0, &sixteen, &sixteen, frame.data(), nullptr);
  Kro_OnVideoCapture("cam-bad", 0, 0, 0, &sixteen, &sixteen, nullptr, nullptr);
  // A size no buffer of the process can have: with the effects on, walking it would fault.
  Kro_VideoCaptureEffect(KRO_EFFECT_AUTO_EXPOSURE | KRO_EFFECT_HISTOGRAM_STRETCH, nullptr);
  int huge = 0x10000;
  Kro_OnVideoCapture("cam-bad", 0, 0, 0, &huge, &huge, frame.data(), nullptr);
  Kro_VideoCaptureEffect(0, nullptr);
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(log.Count("invalid capture data"), 4);
  EXPECT_EQ(Kro_OnVideoRender("r", 2, 0, 0, &sixteen, &negative, frame.data(), 0), -1);
  EXPECT_EQ(Kro_OnVideoRender("r", 2, 0, 0, &huge, &huge, frame.data(), 0), -1);
  EXPECT_EQ(render.frames.load(), 0);
}

TEST_F(VideoFrames, RenderRequestReportsSidewaysSizesAndCountsConsumers) {
  auto frame = Frame(64, 32);
  int width = 64, height = 32;
  EXPECT_EQ(Kro_OnVideoRender("side", 4, 90, 0, &width, &height, frame.data(), 0), 0);
  const auto asked = recorder.Events(25);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json, R"({"Render":"side","SourceType":4,"Width":32,"Height":64})");
  render.answer = 1;
  EXPECT_EQ(Kro_OnVideoRender("side", 4, 90, 0, &width, &height, frame.data(), 0), 1);
  EXPECT_EQ(recorder.Events(25).size(), 1u);
  Kro_OnVideoRender("side", 4, 0, 0, nullptr, nullptr, nullptr, 0);
}

TEST_F(VideoFrames, SnapshotOfAnIdThatHasNoFrameIsRefused) {
  EXPECT_EQ(Kro_VideoSnapshot("never", 320, 240, "C:\\x.jpg"), -1);
  EXPECT_TRUE(log.Contains("StubDrwSnapshot: invalid id `never'"));
}

// Pushers on several threads while callbacks come and go: no callback runs after its removal
// returned, and the host may free its context at once.
struct Guarded {
  std::atomic<bool> removed{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
};

int KRO_CALL GuardedCallback(void* user, const char*, int, int, int16_t*, int, int*, int, int,
                             int) {
  auto* guarded = static_cast<Guarded*>(user);
  ++guarded->calls;
  if (guarded->removed) ++guarded->lateCalls;
  Sleep(0);
  if (guarded->removed) ++guarded->lateCalls;
  return 0;
}

TEST(Callbacks, NoCallbackRunsAfterItsRemovalReturned) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&stop, t] {
      int16_t pcm[480] = {};
      const std::string id = "race" + std::to_string(t);
      while (!stop) Kro_OnAudioInput(id.c_str(), 48000, 1, pcm, sizeof pcm, nullptr, 0, 0, 0);
    });
  }
  int totalCalls = 0;
  for (int round = 0; round < 200; ++round) {
    auto guarded = std::make_unique<Guarded>();
    Kro_AudioInputAddCallback(guarded.get(), &GuardedCallback);
    while (guarded->calls < 3) Sleep(0);
    Kro_AudioInputRemoveCallback(guarded.get());
    guarded->removed = true;
    Sleep(0);
    ASSERT_EQ(guarded->lateCalls.load(), 0) << "round " << round;
    totalCalls += guarded->calls;
  }
  stop = true;
  for (auto& pusher : pushers) pusher.join();
  for (int t = 0; t < 4; ++t) Kro_OnAudioInputDidStop(("race" + std::to_string(t)).c_str());
  EXPECT_GE(totalCalls, 600);
}

TEST(Callbacks, RemovingOneListLeavesTheOthers) {
  InputLog input;
  Producer producer{std::vector<int16_t>(10, 5)};
  Kro_AudioInputAddCallback(&input, &RecordInput);
  Kro_AudioOutputAddCallback(&input, &Produce);
  Kro_AudioOutputRemoveCallback(&input);
  int16_t pcm[10] = {};
  Kro_OnAudioInput("lists", 8000, 1, pcm, sizeof pcm, nullptr, 0, 0, 0);
  EXPECT_EQ(input.bytes.size(), 1u);
  Kro_AudioInputRemoveCallback(&input);
  EXPECT_EQ(Kro_AudioInputRemoveCallback(&producer), 0);
  Kro_OnAudioInputDidStop("lists");
}

// A callback without a function is refused, so that no fan-out calls through null.
TEST(Callbacks, NullFunctionsAreNotAdded) {
  LogCapture log;
  int user = 0;
  EXPECT_EQ(Kro_VideoCaptureAddCallback(&user, nullptr), -1);
  EXPECT_EQ(Kro_AudioOutputAddCallback(&user, nullptr), -1);
  EXPECT_EQ(Kro_AudioInputAddCallback(&user, nullptr), -1);
  EXPECT_EQ(Kro_VideoRenderAddCallback(&user, nullptr), -1);
  EXPECT_EQ(log.Count("3:null param"), 4);
  int16_t pcm[480] = {};
  Kro_OnAudioInput("null-fn", 48000, 1, pcm, sizeof pcm, nullptr, 0, 0, 0);
  Kro_OnAudioOutput("null-fn", 48000, 1, pcm, sizeof pcm);
  std::vector<uint8_t> frame(16 * 16 * 3 / 2);
  int width = 16, height = 16;
  Kro_OnVideoCapture("null-fn", 0, 0, 0, &width, &height, frame.data(), nullptr);
  Kro_OnAudioInputDidStop("null-fn");
  Kro_OnAudioOutputDidStop("null-fn");
  Kro_OnVideoCaptureDidStop("null-fn");
}

}  // namespace

namespace {

int KRO_CALL TouchCapture(void*, const char*, int, int, int, int*, int*, uint8_t* data,
                          KroEncodedFrameInfo*) {
  data[0] ^= 1;
  return 0;
}

int KRO_CALL TakeRender(void*, const char*, int, int, int, int*, int*, uint8_t*, int) {
  return 1;
}

int KRO_CALL Silence(void*, const char*, int, int, int16_t* buffer, int bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return bytes;
}

int KRO_CALL RecordNothing(void*, const char*, int, int, int16_t*, int, int*, int, int, int) {
  return 0;
}

// Once a stream runs, its blocks and frames cross the entry points without a heap allocation.
TEST(SteadyState, EntryPathsAllocateNothing) {
  int user = 0;
  Kro_AudioInputAddCallback(&user, &RecordNothing);
  Kro_AudioOutputAddCallback(&user, &Silence);
  Kro_AudioOutputAddCallback(&user, &Silence);
  Kro_VideoCaptureAddCallback(&user, &TouchCapture);
  Kro_VideoRenderAddCallback(&user, &TakeRender);
  std::vector<int16_t> pcm(960);
  std::vector<uint8_t> frame(320 * 240 * 3 / 2);
  auto pushAll = [&] {
    Kro_OnAudioInput("steady-mic", 48000, 2, pcm.data(), 1920, nullptr, 0, 0, 0);
    Kro_OnAudioOutput("steady-spk", 48000, 2, pcm.data(), 1920);
    int width = 320, height = 240;
    Kro_OnVideoCapture("steady-cam", 0, 0, 0, &width, &height, frame.data(), nullptr);
    width = 320, height = 240;
    Kro_OnVideoRender("steady-host", 2, 0, 0, &width, &height, frame.data(), 0);
  };
  pushAll();
  {
    kro::test::AllocationCounter counter(GetModuleHandleW(L"kro.dll"));
    // The counter sees the library's allocations: registering a codec makes a map node.
    Kro_CodecRegister("allocation-probe", &user);
    EXPECT_GT(counter.Count(), 0);
    Kro_CodecRegister("allocation-probe", nullptr);
    counter.Reset();
    for (int i = 0; i < 1000; ++i) pushAll();
    EXPECT_EQ(counter.Count(), 0);
  }
  Kro_AudioInputRemoveCallback(&user);
  Kro_AudioOutputRemoveCallback(&user);
  Kro_VideoCaptureRemoveCallback(&user);
  Kro_VideoRenderRemoveCallback(&user);
  Kro_OnAudioInputDidStop("steady-mic");
  Kro_OnAudioOutputDidStop("steady-spk");
  Kro_OnVideoCaptureDidStop("steady-cam");
  Kro_OnVideoRender("steady-host", 2, 0, 0, nullptr, nullptr, nullptr, 0);
}

}  // namespace
