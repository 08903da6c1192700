// The Core Audio device chosen by KRO_ENABLE_WINDOWS_CORE_AUDIO=true, against the machine's
// endpoints: listing and starting by id, a tone from an output producer found again in exact
// 10 ms blocks, the session volume, and stops that race with default changes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "audio_device/default_output.h"
#include "audio_device/first_thread.h"
#include "audio_device/process_counts.h"
#include "audio_device/tone.h"
#include "kro/kro.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using kro::test::LogCapture;
using kro::test::ThreadCount;
using kro::test::WaitFor;

constexpr double kToneHz = 1000.0;

struct Producer {
  double phase = 0;
  std::atomic<int> calls{0};
  std::atomic<int> rate{0}, channels{0}, bytes{0};
};

int KRO_CALL ProduceTone(void* user, const char*, int rate, int channels, int16_t* buffer,
                         int bytes) {
  auto* producer = static_cast<Producer*>(user);
  ++producer->calls;
  producer->rate = rate;
  producer->channels = channels;
  producer->bytes = bytes;
  kro::test::FillTone(buffer, bytes / 2 / channels, channels, rate, kToneHz, &producer->phase);
  return bytes;
}

struct Probe {
  std::mutex mutex;
  int blocks = 0, toneBlocks = 0, wrongSizes = 0, rate = 0, channels = 0, maxRecDelay = 0;
  int Blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
  int ToneBlocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return toneBlocks;
  }
};

int KRO_CALL Receive(void* user, const char* id, int rate, int channels, int16_t* pcm, int bytes,
                     int*, int, int recDelay, int) {
  if (!pcm || std::string(id) == "loopback") return 0;
  auto* probe = static_cast<Probe*>(user);
  std::lock_guard<std::mutex> lock(probe->mutex);
  ++probe->blocks;
  probe->rate = rate;
  probe->channels = channels;
  if (bytes != rate / 100 * channels * 2) ++probe->wrongSizes;
  probe->maxRecDelay = std::max(probe->maxRecDelay, recDelay);
  if (kro::test::HasTone(pcm, bytes / 2 / channels, channels, rate, kToneHz)) ++probe->toneBlocks;
  return 0;
}

class CoreAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", "true");
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
    Kro_AudioInputAddCallback(&mProbe, &Receive);
    Kro_AudioOutputAddCallback(&mProducer, &ProduceTone);
  }
  void TearDown() override {
    Kro_AudioInputRemoveCallback(&mProbe);
    Kro_AudioOutputRemoveCallback(&mProducer);
    Kro_AudioTerminate();
    SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  }

  LogCapture mLog;
  Probe mProbe;
  Producer mProducer;
};

TEST_F(CoreAudio, IsChosenAndListsEndpointsThatStartById) {
  // The log callback was installed after the choice; a fresh layer shows it.
  Kro_AudioTerminate();
  mLog.Clear();
  ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
  EXPECT_TRUE(mLog.Contains("Audio Device: Windows Core"));
  const int outputs = Kro_AudioOutputGetCount();
  ASSERT_GE(outputs, 3) << "default, Speaker and Headset";
  char id[512], name[512];
  for (int index = 1; index < outputs; ++index) {
    ASSERT_EQ(Kro_AudioOutputGetName(index, id, name), 0);
    EXPECT_STRNE(name, "<Device not available>");
    EXPECT_EQ(Kro_AudioOutputStart(id, 48000, 2), 0) << name;
    EXPECT_EQ(Kro_AudioOutputStop(id), 0);
  }
  ASSERT_EQ(Kro_AudioInputGetName(2, id, name), 0);
  EXPECT_EQ(Kro_AudioInputStart(id, 48000, 2, 0, 0), 0) << name;
  EXPECT_EQ(Kro_AudioInputStop(id), 0);
}

TEST_F(CoreAudio, PlayedToneComesBackInExactTenMillisecondBlocks) {
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 0), 0);
  EXPECT_TRUE(WaitFor([&] { return mProbe.ToneBlocks() >= 20; })) << mProbe.Blocks() << " blocks";
  EXPECT_EQ(mProducer.bytes, mProducer.rate / 100 * mProducer.channels * 2);
  {
    std::lock_guard<std::mutex> lock(mProbe.mutex);
    EXPECT_EQ(mProbe.wrongSizes, 0);
    EXPECT_GT(mProbe.rate, 0);
    EXPECT_LE(mProbe.maxRecDelay, 1000);
  }
  EXPECT_EQ(Kro_AudioInputStopAll(), 0);
  EXPECT_EQ(Kro_AudioOutputStopAll(), 0);
  const int blocks = mProbe.Blocks();
  Sleep(200);
  EXPECT_EQ(mProbe.Blocks(), blocks);
}

TEST_F(CoreAudio, SessionVolumeWorksOnceAnOutputHasRun) {
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  EXPECT_EQ(Kro_AudioOutputSetVolume(50), 0);
  EXPECT_EQ(Kro_AudioOutputSetVolume(101), -1);
  EXPECT_EQ(Kro_AudioOutputStop("default"), 0);
  EXPECT_EQ(Kro_AudioOutputSetVolume(80), 0) << "the session volume stays open after a stop";
}

TEST_F(CoreAudio, RepeatedStartsAndStopsLeaveNoThreadBehind) {
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 1), 0);
  Kro_AudioInputStopAll();
  Kro_AudioOutputStopAll();
  const int threads = ThreadCount();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
    ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 1), 0);
    const int before = mProbe.Blocks();
    ASSERT_TRUE(WaitFor([&] { return mProbe.Blocks() > before + 3; }));
    EXPECT_EQ(Kro_AudioInputStopAll(), 0);
    EXPECT_EQ(Kro_AudioOutputStopAll(), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
      << ThreadCount() << " > " << threads;
}

// A host that restarts a stream from that stream's own callback: each call answers within the
// start's own wait for its new thread, and the stream goes on from the new thread alone.
struct Restarter {
  bool output = true;
  kro::test::FirstThread calls;
  std::atomic<int> stopResult{1}, startResult{1}, tookMs{-1}, ends{0};
};

void RestartFromCallback(Restarter* self) {
  if (!self->calls.Claim()) return;
  const auto start = std::chrono::steady_clock::now();
  self->stopResult = self->output ? Kro_AudioOutputStop("default") : Kro_AudioInputStop("default");
  self->startResult = self->output ? Kro_AudioOutputStart("default", 48000, 2)
                                   : Kro_AudioInputStart("default", 48000, 2, 0, 0);
  self->tookMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
}

int KRO_CALL RestartOutput(void* user, const char*, int, int, int16_t*, int bytes) {
  RestartFromCallback(static_cast<Restarter*>(user));
  return bytes;
}

int KRO_CALL RestartInput(void* user, const char*, int, int, int16_t* pcm, int, int*, int, int,
                          int) {
  auto* self = static_cast<Restarter*>(user);
  if (!pcm) {
    ++self->ends;
  } else {
    RestartFromCallback(self);
  }
  return 0;
}

TEST_F(CoreAudio, StreamsRestartedFromTheirOwnCallbacksGoOnFromANewThread) {
  Kro_AudioInputRemoveCallback(&mProbe);
  Kro_AudioOutputRemoveCallback(&mProducer);
  for (const bool output : {true, false}) {
    SCOPED_TRACE(output ? "output" : "input");
    Restarter self;
    self.output = output;
    int started = -1;
    if (output) {
      Kro_AudioOutputAddCallback(&self, &RestartOutput);
      started = Kro_AudioOutputStart("default", 48000, 2);
    } else {
      Kro_AudioInputAddCallback(&self, &RestartInput);
      started = Kro_AudioInputStart("default", 48000, 2, 0, 0);
    }
    // The stream's first callback may stop it before this start has answered; the start then
    // answers -1, as kro.h says, and the callback's own start goes on. Only then.
    ASSERT_TRUE(started == 0 || self.calls.Claimed()) << "the start failed before any callback";
    ASSERT_TRUE(WaitFor([&] { return self.calls.fresh > 20; }));
    EXPECT_EQ(self.stopResult, 0);
    EXPECT_EQ(self.startResult, 0);
    EXPECT_LT(self.tookMs, 1000) << "a stop and a start from the stream's own callback";
    EXPECT_EQ(self.calls.stale, 0) << "the stopped stream's thread went on";
    if (output) {
      EXPECT_EQ(Kro_AudioOutputStop("default"), 0);
      Kro_AudioOutputRemoveCallback(&self);
    } else {
      EXPECT_EQ(Kro_AudioInputStop("default"), 0);
      EXPECT_EQ(self.ends, 2) << "one end-of-stream block for each stop";
      Kro_AudioInputRemoveCallback(&self);
    }
  }
  Kro_AudioInputAddCallback(&mProbe, &Receive);
  Kro_AudioOutputAddCallback(&mProducer, &ProduceTone);
}

}  // namespace

namespace {

using kro::test::MoveDefaultOutput;

TEST_F(CoreAudio, StopsRacingWithDefaultChangesLeaveNoThreadBehind) {
  char ids[2][512], name[512];
  ASSERT_EQ(Kro_AudioOutputGetName(1, ids[0], name), 0);
  ASSERT_EQ(Kro_AudioOutputGetName(2, ids[1], name), 0);
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_EQ(Kro_AudioOutputStop("default"), 0);
  const int threads = ThreadCount();
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
    ASSERT_TRUE(MoveDefaultOutput(ids[round % 2]));
    Sleep(round * 5);
    EXPECT_EQ(Kro_AudioOutputStop("default"), 0) << round;
  }
  MoveDefaultOutput(ids[0]);
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
      << ThreadCount() << " > " << threads;
  const int calls = mProducer.calls;
  Sleep(200);
  EXPECT_EQ(mProducer.calls, calls) << "no stream came back after its stop";
}

}  // namespace
