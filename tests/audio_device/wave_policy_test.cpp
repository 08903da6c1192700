// The waveform engines' decisions on plain values: what the real devices cannot be made to do
// (underruns, counter wraps, drift, late ticks, a stalled device) is driven here by table.
#include <gtest/gtest.h>

#include "audio_device/wave/wave_policy.h"

namespace {

using namespace kro::wave;

PlayoutThreshold Opened() {
  PlayoutThreshold threshold;
  threshold.Open();
  return threshold;
}

TEST(PlayoutThreshold, BlockIsDueBelowTargetPlusHysteresisAndChecksAdaptToTheQueue) {
  struct Case {
    int m;
    bool due;
    uint16_t interval;
  };
  // Target 80: due below 89; none at exactly 89; above it the queue is checked every 2 ms.
  for (const Case c : {Case{88, true, 10}, Case{71, true, 10}, Case{70, true, 5},
                       Case{89, false, 10}, Case{90, false, 2}, Case{30, true, 5}}) {
    PlayoutThreshold threshold = Opened();
    EXPECT_EQ(threshold.Decide(c.m, 80), c.due) << c.m;
    EXPECT_EQ(threshold.checkIntervalMs, c.interval) << c.m;
    EXPECT_EQ(threshold.playBufDelay, 80) << c.m;
  }
}

TEST(PlayoutThreshold, UnderrunsStepThroughThreeStagesOnlyAfterThirtyDecisions) {
  PlayoutThreshold threshold = Opened();
  threshold.procCount = 0;
  for (int i = 0; i < 30; ++i) threshold.Decide(0, 80);
  EXPECT_EQ(threshold.playBufDelay, 80) << "early underruns change nothing";
  EXPECT_EQ(threshold.erZeroCount, 0);

  struct Stage {
    uint16_t delay, minimum;
    int32_t stage, count;
  };
  const Stage stages[] = {{95, 35, 1, 50}, {110, 55, 2, 50}, {140, 80, 0, 0}};
  for (const Stage& expected : stages) {
    threshold.procCount = 31;
    threshold.Decide(0, threshold.playBufDelay);
    EXPECT_EQ(threshold.playBufDelay, expected.delay);
    EXPECT_EQ(threshold.minPlayBufDelay, expected.minimum);
    EXPECT_EQ(threshold.erZeroCount, expected.stage);
    EXPECT_EQ(threshold.procCount, expected.count);
  }
  threshold.Settle(false);
  EXPECT_EQ(threshold.minPlayBufDelay, 65) << "the minimum is capped for the position method";
  threshold.minPlayBufDelay = 100;
  threshold.Settle(true);
  EXPECT_EQ(threshold.minPlayBufDelay, 100) << "the header method keeps its raised minimum";
  threshold.playBufDelay = 170;
  threshold.Settle(true);
  EXPECT_EQ(threshold.playBufDelay, 150);
}

TEST(PlayoutThreshold, SmoothPlayoutLowersTheThresholdFromTheThreeHundredFirstDecision) {
  PlayoutThreshold threshold = Opened();
  auto decide = [&](int times) {
    for (int i = 0; i < times; ++i) {
      threshold.Decide(85, threshold.playBufDelay);
      threshold.Settle(false);
    }
  };
  decide(300);
  EXPECT_EQ(threshold.playBufDelay, 80);
  decide(1);
  EXPECT_EQ(threshold.playBufDelay, 79);
  EXPECT_EQ(threshold.startupPhase, 0);
  decide(10);
  EXPECT_EQ(threshold.playBufDelay, 79);
  decide(1);
  EXPECT_EQ(threshold.playBufDelay, 78);
  decide(11 * 100);
  EXPECT_EQ(threshold.playBufDelay, 25) << "never below the minimum";
}

TEST(PlayoutThreshold, QueueBelowTheMinimumRaisesTheThreshold) {
  PlayoutThreshold threshold = Opened();
  threshold.Decide(10, 80);
  EXPECT_EQ(threshold.playBufDelay, 90);
  EXPECT_EQ(threshold.procCount, 1701) << "the start-up phase keeps the count";
  threshold.startupPhase = 0;
  threshold.Decide(10, 90);
  EXPECT_EQ(threshold.playBufDelay, 100);
  EXPECT_EQ(threshold.procCount, 0);
}

TEST(CounterWraps, WidthOfTheDevicePositionCounter) {
  struct Case {
    uint32_t old;
    int bits;
  };
  for (const Case c : {Case{65000, 16}, Case{32768, 0}, Case{32769, 16}, Case{70000, 17},
                       Case{0x7FFFFFFF, 31}, Case{0x80000001, 0}, Case{1000, 0}}) {
    EXPECT_EQ(WrapCounterBits(c.old), c.bits) << c.old;
  }
}

TEST(ClockDrift, CountsHowMuchFasterTheOutputClockRanAcrossWraps) {
  struct Step {
    uint32_t played, recorded;
    int32_t drift;
  };
  ClockDrift drift;
  const Step steps[] = {
      {480, 480, 0},
      {1000, 960, 40},
      {100, 1440, 124 - 480},  // a 10-bit counter wrapped: 1024 - 1000 + 100 frames
      {0xFFFFFFF0u, 1920, static_cast<int32_t>(0xFFFFFFF0u - 100 - 480)},
      {0x10, 2400, 0x20 - 480},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(drift.Measure(step.played, step.recorded), step.drift) << step.played;
  }
}

TEST(RecordingClock, DelayIsRecordedButNotYetHandedUp) {
  RecordingClock clock;
  clock.Arm(1000);
  clock.readSamples += 480;
  uint32_t read = 0;
  EXPECT_EQ(clock.Measure(1000 + 480 + 4800, &read), 100);
  EXPECT_EQ(read, 1480u);
  EXPECT_EQ(clock.Measure(1480 + 10, &read), 0);
}

TEST(RecordingClock, SixteenBitPositionWrapIsCorrected) {
  RecordingClock clock;
  clock.Arm(64000);
  clock.readSamples = 65000;
  clock.recSamplesOld = 65000;
  uint32_t read = 0;
  // The device counted 65536 + 960 frames, the engine handed up 65000 + 480.
  clock.readSamples += 480;
  const int32_t delay = clock.Measure(960, &read);
  EXPECT_EQ(delay, static_cast<int32_t>((960u - (65480u - 65536u)) / 48));
  EXPECT_EQ(clock.readSamples, 65480u - 65536u);
}

TEST(RecordingClock, ImplausibleDelaysAskForAResync) {
  RecordingClock clock;
  clock.Arm(500000);
  uint32_t read = 0;
  EXPECT_EQ(clock.Measure(500000 + 48 * 2500, &read), RecordingClock::kResync) << "over 2 s";
  clock.Arm(500000);
  EXPECT_EQ(clock.Measure(499000, &read), RecordingClock::kResync) << "negative";
  EXPECT_EQ(clock.Resync(499000), 20);
  EXPECT_EQ(clock.readSamples, 499000u);
  EXPECT_EQ(clock.Measure(499000 + 480, &read), 10);
}

TEST(RecordingWatchdog, WarnsWhenFiveSecondsTakeTooLongAndFailsWhenTheyDoNotCome) {
  struct Case {
    uint32_t bytes, elapsed;
    int findings;
  };
  constexpr uint32_t kFiveSecondsStereo = 240001 * 4;
  for (const Case c : {Case{kFiveSecondsStereo, 5000, RecordingWatchdog::kNone},
                       Case{kFiveSecondsStereo, 5701, RecordingWatchdog::kSlow},
                       Case{1000, 8000, RecordingWatchdog::kNone},
                       Case{1000, 8001, RecordingWatchdog::kStalled}}) {
    RecordingWatchdog watchdog;
    watchdog.prevCheckTime = 0xFFFFF000u;  // across the clock's wrap
    watchdog.bytesSinceCheck = c.bytes;
    uint32_t elapsed = 0;
    const uint32_t now = 0xFFFFF000u + c.elapsed;
    EXPECT_EQ(watchdog.Check(now, 2, &elapsed), c.findings) << c.elapsed;
    if (c.findings != RecordingWatchdog::kNone) {
      EXPECT_EQ(elapsed, c.elapsed);
    }
  }
}

TEST(TimerSupervisor, LateTicksRestartTheTimerAtMostTwiceUntilAPunctualTick) {
  TimerSupervisor supervisor;
  int restarts = 0;
  for (int tick = 0; tick < 6; ++tick) restarts += supervisor.OnTick(8);
  EXPECT_EQ(restarts, 1) << "the sixth late tick restarts";
  EXPECT_EQ(supervisor.LateCount(), -20);
  for (int tick = 0; tick < 25; ++tick) restarts += supervisor.OnTick(9);
  EXPECT_EQ(restarts, 1);
  restarts += supervisor.OnTick(9);
  EXPECT_EQ(restarts, 2) << "26 more late ticks";
  for (int tick = 0; tick < 100; ++tick) restarts += supervisor.OnTick(20);
  EXPECT_EQ(restarts, 2) << "no third restart";
  supervisor.OnTick(2);
  for (int tick = 0; tick < 6; ++tick) restarts += supervisor.OnTick(8);
  EXPECT_EQ(restarts, 3) << "a punctual tick clears both counts";
}

TEST(PlayoutDelay, HeadersOverruleAPositionThatClaimsTooMuch) {
  EXPECT_EQ(ChoosePlayoutDelay(40, 60, false), 40);
  EXPECT_EQ(ChoosePlayoutDelay(90, 60, false), 54);
  EXPECT_EQ(ChoosePlayoutDelay(90, 4, false), 0);
  EXPECT_EQ(ChoosePlayoutDelay(40, 60, true), 60);
}

TEST(PlayClockFilter, SlowDevicePositionSwitchesToTheHeaderMethod) {
  PlayClockFilter filter;
  filter.Arm();
  uint32_t now = 1000;
  uint32_t played = 48000;
  int32_t switched = 0;
  // The device position advances 5 ms per 10 ms of system time: it runs slow.
  for (int i = 0; i < 400 && switched == 0; ++i) {
    switched = filter.Update(60, played, now);
    now += 10;
    played += 240;
  }
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(filter.useHeader, 1);
  EXPECT_EQ(filter.deviation, 0);
}

TEST(CpuLoad, SmoothsTheShareOfTheBlockSpentInCallbacks) {
  float load = 0;
  // 0.1 ms of a 10 MHz counter spent per 10 ms block settles at 1 %.
  for (int i = 0; i < 2000; ++i) load = NextCpuLoad(load, 800, 200, 10000000);
  EXPECT_NEAR(load * 100, 1.0, 0.01);
}

}  // namespace
