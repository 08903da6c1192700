// The decisions of the waveform engines on plain values: the adaptive playout threshold, the
// device clock filter, counter wraps, clock drift, the recording delay, the recording watchdog
// and the multimedia timer's supervision. The device feeds them readings and acts on answers.
#pragma once

#include <cstdint>

namespace kro::wave {

// 10 ms blocks at 48 kHz; delays count 48 frames to the millisecond.
inline constexpr uint32_t kBlockFrames = 480;
inline constexpr uint32_t kFramesPerMs = 48;
inline constexpr int kThresholdHysteresisMs = 9;
inline constexpr uint16_t kThresholdCeilingMs = 150;
inline constexpr int32_t kPositionWrapFrames = 64000;
inline constexpr uint32_t kFreshCounterFrames = 96000;

// The counter width of a device position that went back after old: n + 1 for the largest n
// from 30 down to 15 with old > 2^n, or 0 when none fits (or old is above 2^31).
int WrapCounterBits(uint32_t old);

// Frames advanced from previous to now on a counter that wraps at the smallest power of two
// not below previous (2^32 above 2^31).
uint32_t WrappedAdvance(uint32_t previous, uint32_t now);

// Frames the output clock advanced more than the input clock since the previous block.
class ClockDrift {
 public:
  int32_t Measure(uint32_t played, uint32_t recorded);

 private:
  uint32_t mPrevPlayed = 0;
  uint32_t mPrevRecorded = 0;
};

// The adaptive threshold of the playout engine: a block is written while less than threshold +
// hysteresis is queued; underruns raise the threshold, smooth running lowers it 1 ms per 11
// decisions after a start-up of 300.
struct PlayoutThreshold {
  uint16_t playBufDelay = 80;
  uint16_t minPlayBufDelay = 20;
  uint16_t minPlayBufDelayCap = 65;
  uint16_t checkIntervalMs = 10;
  int32_t erZeroCount = 0;
  int32_t startupPhase = 1;
  int32_t procCount = 1700;

  // The state a freshly opened output starts from.
  void Open();
  // One decision with m ms queued and threshold target; true when a block is due. Adjusts the
  // threshold and the check interval as the queue level asks.
  bool Decide(int m, int target);
  // The slow decrease and the bounds, after each decision; headerMethod keeps a raised minimum.
  void Settle(bool headerMethod);
};

// Watches the device's position clock against the system clock; a position that runs slow
// switches the delay measurement to the count of queued headers.
struct PlayClockFilter {
  int32_t deviation = 0;
  int32_t prevDiff = 0;
  int32_t settle = 20;
  uint32_t prevPositionTime = 0;
  uint32_t prevPlayed = 0;
  int32_t useHeader = 0;

  void Arm();
  // One measurement; answers the new useHeader value when it grew, else 0.
  int32_t Update(uint32_t m, uint32_t played, uint32_t nowMs);
};

// The playout delay from the position estimate m and the queued header time h.
int32_t ChoosePlayoutDelay(int32_t m, int32_t h, bool headerMethod);

// The frame counts behind the recording delay, corrected for wraps of the device position.
struct RecordingClock {
  uint32_t readSamples = 0;
  uint32_t readSamplesOld = 0;
  uint32_t recSamplesOld = 0;
  int32_t wrapCounter = 0;

  void Arm(uint32_t position);
  // The delay in ms from the device position; kResync when the figures make no sense, after
  // which the caller reads the position again and calls Resync.
  static constexpr int32_t kResync = INT32_MIN;
  int32_t Measure(uint32_t recorded, uint32_t* readOut);
  int32_t Resync(uint32_t position);
};

// The recording watchdog: 5 s of audio should arrive within 5.7 s and must within 8 s.
struct RecordingWatchdog {
  uint32_t bytesSinceCheck = 0;
  uint32_t prevCheckTime = 0;

  enum Finding : int { kNone = 0, kSlow = 1, kStalled = 2 };
  // Findings of one check at now for a device of channels channels (a bit set of Finding);
  // elapsedMs receives the time the finding covers.
  int Check(uint32_t nowMs, int channels, uint32_t* elapsedMs);
};

// Late ticks of the 2 ms timer: more than five in a row restart it, at most twice until a
// punctual tick.
class TimerSupervisor {
 public:
  // True when the timer should be restarted after a tick that came gapMs after the previous.
  bool OnTick(uint32_t gapMs);
  int LateCount() const { return mLateCount; }
  int Restarts() const { return mRestarts; }

 private:
  int mLateCount = 0;
  int mRestarts = 0;
};

// The smoothed share of the block period spent in host callbacks.
float NextCpuLoad(float previous, int64_t deliveryTicks, int64_t playTicks, int64_t frequency);

}  // namespace kro::wave
