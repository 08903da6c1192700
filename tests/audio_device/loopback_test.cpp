// The "loopback" input with KRO_ENABLE_WINDOWS_CORE_AUDIO=true: what the speakers play comes
// back through it, beside the microphone; a callback may stop and restart it; it is offered
// only while the variable asks for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "audio_device/first_thread.h"
#include "audio_device/process_counts.h"
#include "audio_device/tone.h"
#include "kro/kro.h"
#include "support/wait.h"

namespace {

using kro::test::ThreadCount;
using kro::test::WaitFor;

constexpr double kToneHz = 1000.0;

struct Producer {
  double phase = 0;
};

int KRO_CALL ProduceTone(void* user, const char*, int rate, int channels, int16_t* buffer,
                         int bytes) {
  kro::test::FillTone(buffer, bytes / 2 / channels, channels, rate, kToneHz,
                      &static_cast<Producer*>(user)->phase);
  return bytes;
}

struct PerId {
  int blocks = 0, toneBlocks = 0, endBlocks = 0, rate = 0, channels = 0;
  bool micLevelGiven = false;
};

struct Probe {
  std::mutex mutex;
  PerId loopback, microphone;
  PerId Get(bool isLoopback) {
    std::lock_guard<std::mutex> lock(mutex);
    return isLoopback ? loopback : microphone;
  }
};

int KRO_CALL Receive(void* user, const char* id, int rate, int channels, int16_t* pcm, int bytes,
                     int* micLevel, int, int, int) {
  auto* probe = static_cast<Probe*>(user);
  std::lock_guard<std::mutex> lock(probe->mutex);
  PerId& seen = std::string(id) == "loopback" ? probe->loopback : probe->microphone;
  if (!pcm) {
    ++seen.endBlocks;
    return 0;
  }
  ++seen.blocks;
  seen.rate = rate;
  seen.channels = channels;
  seen.micLevelGiven = micLevel != nullptr;
  if (kro::test::HasTone(pcm, bytes / 2 / channels, channels, rate, kToneHz)) ++seen.toneBlocks;
  return 0;
}

class Loopback : public ::testing::Test {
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

  Probe mProbe;
  Producer mProducer;
};

TEST_F(Loopback, IsListedSecondAndShiftsTheMicrophones) {
  const int inputs = Kro_AudioInputGetCount();
  ASSERT_GE(inputs, 3);
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioInputGetName(1, id, name), 0);
  EXPECT_STREQ(id, "loopback");
  EXPECT_STREQ(name, "Default Loopback");
  ASSERT_EQ(Kro_AudioInputGetName(2, id, name), 0);
  EXPECT_EQ(Kro_AudioInputStart(id, 48000, 2, 0, 0), 0) << "index 2 is the first microphone";
  EXPECT_EQ(Kro_AudioInputStop(id), 0);
  EXPECT_EQ(Kro_AudioInputGetName(inputs, id, name), -1);
}

TEST_F(Loopback, PlayedToneComesBackThroughLoopbackAndMicrophoneAtOnce) {
  ASSERT_EQ(Kro_AudioOutputStart("default", 48000, 2), 0);
  ASSERT_EQ(Kro_AudioInputStart("LoopBack", 48000, 2, 0, 0), 0);
  EXPECT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0) << "a second start is a no-op";
  ASSERT_EQ(Kro_AudioInputStart("default", 48000, 2, 0, 0), 0) << "a device input beside it";
  EXPECT_TRUE(WaitFor([&] {
    return mProbe.Get(true).toneBlocks >= 20 && mProbe.Get(false).toneBlocks >= 20;
  })) << mProbe.Get(true).blocks
      << " loopback blocks, " << mProbe.Get(false).blocks << " microphone blocks";
  const PerId loopback = mProbe.Get(true);
  EXPECT_GT(loopback.rate, 0);
  EXPECT_GT(loopback.channels, 0);
  EXPECT_FALSE(loopback.micLevelGiven) << "the loopback has no microphone level";

  EXPECT_EQ(Kro_AudioInputStopAll(), 0);
  EXPECT_EQ(mProbe.Get(true).endBlocks, 1);
  EXPECT_EQ(mProbe.Get(false).endBlocks, 1);
  const int blocks = mProbe.Get(true).blocks;
  Sleep(200);
  EXPECT_EQ(mProbe.Get(true).blocks, blocks) << "no block after the stop";
  EXPECT_EQ(Kro_AudioInputStop("loopback"), 0) << "stopping what is stopped";
  EXPECT_EQ(mProbe.Get(true).endBlocks, 1);
  Kro_AudioOutputStopAll();
}

// A callback that stops the loopback it is called from (a host that has heard enough), and
// maybe starts it again there.
struct SelfStop {
  bool restart = false;
  kro::test::FirstThread calls;  // the first is the one that stops
  std::atomic<int> stopResult{1}, startResult{1}, endBlocks{0};
  std::atomic<bool> returned{false};
};

int KRO_CALL StopFromTheCallback(void* user, const char* id, int, int, int16_t* pcm, int, int*, int,
                                 int, int) {
  auto* self = static_cast<SelfStop*>(user);
  if (std::string(id) != "loopback") return 0;
  if (!pcm) {
    ++self->endBlocks;
    return 0;
  }
  if (!self->calls.Claim()) return 0;
  self->stopResult = Kro_AudioInputStop("loopback");
  Sleep(50);  // the host's own work; the engine queues more packets meanwhile
  if (self->restart) self->startResult = Kro_AudioInputStart("loopback", 48000, 2, 0, 0);
  self->returned = true;
  return 0;
}

// Nothing of a capture follows its end-of-stream block, a start made in the same callback runs
// a new capture, and no capture thread outlives the layer.
TEST_F(Loopback, AStopFromItsOwnCallbackIsItsLastBlock) {
  Kro_AudioInputRemoveCallback(&mProbe);
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "started again from the callback" : "stopped");
    const int threads = ThreadCount();
    SelfStop self;
    self.restart = restart;
    Kro_AudioInputAddCallback(&self, &StopFromTheCallback);
    ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
    ASSERT_TRUE(
        WaitFor([&] { return self.stopResult != 1 && (!restart || self.calls.fresh > 5); }));
    EXPECT_EQ(self.stopResult, 0);
    if (restart) {
      EXPECT_EQ(self.startResult, 0);
      EXPECT_EQ(Kro_AudioInputStop("loopback"), 0);
    }
    Kro_AudioTerminate();
    EXPECT_TRUE(self.returned) << "the layer went with a capture thread still in its callback";
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }, std::chrono::seconds(10)))
        << ThreadCount() << " > " << threads;
    EXPECT_EQ(self.calls.stale, 0) << "blocks of the stopped capture after its end";
    EXPECT_EQ(self.endBlocks, restart ? 2 : 1);
    Kro_AudioInputRemoveCallback(&self);
    ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
  }
  Kro_AudioInputAddCallback(&mProbe, &Receive);
}

// The loopback follows the variable itself, not what an earlier initialisation loaded.
TEST_F(Loopback, IsOfferedOnlyWhileTheVariableAsksForIt) {
  Kro_AudioTerminate();
  SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
  ASSERT_EQ(Kro_AudioInitialize(nullptr), 0);
  char id[512], name[512];
  ASSERT_EQ(Kro_AudioInputGetName(1, id, name), 0);
  EXPECT_STRNE(id, "loopback");
  EXPECT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), -1);
}

TEST_F(Loopback, StartsAgainAfterAStop) {
  for (int round = 0; round < 2; ++round) {
    const int before = mProbe.Get(true).blocks;
    ASSERT_EQ(Kro_AudioInputStart("loopback", 48000, 2, 0, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return mProbe.Get(true).blocks > before + 5; }));
    EXPECT_EQ(Kro_AudioInputStop("loopback"), 0);
  }
  EXPECT_EQ(mProbe.Get(true).endBlocks, 2);
}

}  // namespace
