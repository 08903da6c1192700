#include "audio_device/wave/wave_policy.h"

#include "base/trace.h"

namespace kro::wave {
namespace {

constexpr uint32_t kHalfRange = 0x80000000u;

}  // namespace

int WrapCounterBits(uint32_t old) {
  if (old > kHalfRange) return 0;
  for (int n = 30; n >= 15; --n) {
    if (old > (1u << n)) return n + 1;
  }
  return 0;
}

uint32_t WrappedAdvance(uint32_t previous, uint32_t now) {
  if (now >= previous) return now - previous;
  uint64_t modulus = 2;
  if (previous > kHalfRange) {
    modulus = uint64_t{1} << 32;
  } else {
    while (modulus < previous) modulus <<= 1;
  }
  return static_cast<uint32_t>(modulus - previous + now);
}

int32_t ClockDrift::Measure(uint32_t played, uint32_t recorded) {
  const uint32_t playAdvance = WrappedAdvance(mPrevPlayed, played);
  const uint32_t recAdvance = WrappedAdvance(mPrevRecorded, recorded);
  mPrevPlayed = played;
  mPrevRecorded = recorded;
  return static_cast<int32_t>(playAdvance - recAdvance);
}

void PlayoutThreshold::Open() {
  playBufDelay = 80;
  minPlayBufDelay = 25;
  minPlayBufDelayCap = 65;
  checkIntervalMs = 10;
  erZeroCount = 0;
  startupPhase = 1;
  procCount = 1700;
}

bool PlayoutThreshold::Decide(int m, int target) {
  ++procCount;
  if (m > target + kThresholdHysteresisMs) {
    erZeroCount = 0;
    checkIntervalMs = 2;
    AddTrace(kTraceDebug, kTraceUtility, 0,
             "Need to check playout buffer more often (dT=%u, remTimeMS=%u)", 2u,
             static_cast<unsigned>(m));
    return false;
  }
  if (m == target + kThresholdHysteresisMs) return false;

  checkIntervalMs = 5;
  if (m == 0) {
    AddTrace(kTraceInfo, kTraceUtility, 0, "playout buffer is empty => we must adapt...");
    if (procCount <= 30) return true;
    ++erZeroCount;
    if (erZeroCount == 2) {
      playBufDelay += 15;
      minPlayBufDelay += 20;
      procCount = 50;
      AddTrace(kTraceDebug, kTraceUtility, 0,
               "New playout states (er=0,erZero=2): minPlayBufDelay=%u, playBufDelay=%u",
               minPlayBufDelay, playBufDelay);
    } else if (erZeroCount == 3) {
      playBufDelay += 30;
      minPlayBufDelay += 25;
      erZeroCount = 0;
      procCount = 0;
      AddTrace(kTraceDebug, kTraceUtility, 0,
               "New playout states (er=0, erZero=3): minPlayBufDelay=%u, playBufDelay=%u",
               minPlayBufDelay, playBufDelay);
    } else {
      minPlayBufDelay += 10;
      playBufDelay += 15;
      procCount = 50;
      AddTrace(kTraceDebug, kTraceUtility, 0,
               "New playout states (er=0, erZero=1): minPlayBufDelay=%u, playBufDelay=%u",
               minPlayBufDelay, playBufDelay);
    }
  } else if (m < minPlayBufDelay) {
    if (procCount > 30) {
      playBufDelay += 10;
      if (startupPhase == 0) procCount = 0;
      AddTrace(kTraceDebug, kTraceUtility, 0, "Playout threshold is increased: playBufDelay=%u",
               playBufDelay);
    }
  } else {
    erZeroCount = 0;
    if (m >= target - kThresholdHysteresisMs) checkIntervalMs = 10;
  }
  return true;
}

void PlayoutThreshold::Settle(bool headerMethod) {
  if (procCount > 2000) {
    startupPhase = 0;
    --playBufDelay;
    procCount = 1990;
    AddTrace(kTraceDebug, kTraceUtility, 0, "Playout threshold is decreased: playBufDelay=%u",
             playBufDelay);
  }
  if (playBufDelay < minPlayBufDelay) {
    playBufDelay = minPlayBufDelay;
    AddTrace(kTraceDebug, kTraceUtility, 0, "Playout threshold is limited to %u", minPlayBufDelay);
  }
  if (playBufDelay > kThresholdCeilingMs) {
    playBufDelay = kThresholdCeilingMs;
    AddTrace(kTraceDebug, kTraceUtility, 0, "Playout threshold is limited to %d",
             kThresholdCeilingMs);
  }
  if (minPlayBufDelay > minPlayBufDelayCap && !headerMethod) {
    minPlayBufDelay = minPlayBufDelayCap;
    AddTrace(kTraceDebug, kTraceUtility, 0, "Minimum playout threshold is limited to %d",
             minPlayBufDelay);
  }
}

void PlayClockFilter::Arm() {
  deviation = 0;
  prevDiff = 0;
  settle = 20;
  prevPositionTime = 0;
  prevPlayed = 0;
}

int32_t PlayClockFilter::Update(uint32_t m, uint32_t played, uint32_t nowMs) {
  // The filter pauses while the buffer is nearly empty or the measurements are far apart.
  if (m < 20 || nowMs - prevPositionTime > 40) settle = 100;
  if (played != 0) {
    const int32_t diff = static_cast<int32_t>(played / kFramesPerMs - nowMs);
    if (prevDiff != 0 && settle == 0) {
      deviation = deviation * 990 / 1000 + (diff - prevDiff) * 10;
    }
    prevDiff = diff;
  }
  if (settle != 0) --settle;
  int32_t grown = 0;
  if (deviation < -200) {
    ++useHeader;
    deviation = 0;
    grown = useHeader;
  }
  prevPositionTime = nowMs;
  prevPlayed = played;
  return grown;
}

int32_t ChoosePlayoutDelay(int32_t m, int32_t h, bool headerMethod) {
  if (headerMethod) return h;
  if (h >= m) return m;
  // The position claims more than the headers hold; the headers are the safer figure.
  return h - 6 < 0 ? 0 : h - 6;
}

void RecordingClock::Arm(uint32_t position) {
  readSamples = readSamplesOld = recSamplesOld = position;
  wrapCounter = 0;
}

int32_t RecordingClock::Measure(uint32_t recorded, uint32_t* readOut) {
  uint32_t read = readSamples;
  const int32_t wentBack = static_cast<int32_t>(recSamplesOld - recorded);
  if (wentBack > kPositionWrapFrames) {
    AddTrace(kTraceDebug, kTraceUtility, kTraceNoId, "WRAP 1 (recDifference =%d)", wentBack);
    if (const int bits = WrapCounterBits(recSamplesOld); bits != 0) {
      readSamples -= static_cast<uint32_t>(uint64_t{1} << bits);
      read = readSamples;
      ++wrapCounter;
    } else {
      AddTrace(kTraceWarning, kTraceUtility, kTraceNoId, "AEC (_rec_samples_old %d recSamples %d)",
               static_cast<int>(recSamplesOld), static_cast<int>(recorded));
    }
  }
  *readOut = read;
  if (wrapCounter <= 200 && recorded < kFreshCounterFrames) {
    const bool oldAboveHalf = recSamplesOld > kHalfRange;
    if (oldAboveHalf || read > kHalfRange) {
      if (oldAboveHalf) {
        AddTrace(kTraceDebug, kTraceUtility, kTraceNoId,
                 "WRAP 2 (_rec_samples_old %d recSamples %d)", static_cast<int>(recSamplesOld),
                 static_cast<int>(recorded));
      } else {
        AddTrace(kTraceDebug, kTraceUtility, kTraceNoId, "WRAP 3 (readSamples %d recSamples %d)",
                 static_cast<int>(read), static_cast<int>(recorded));
      }
      readSamplesOld = read;
      ++wrapCounter;
      recSamplesOld = recorded;
      return static_cast<int32_t>((recorded - read) / kFramesPerMs);
    }
  }
  readSamplesOld = readSamples;
  recSamplesOld = recorded;
  const int32_t res =
      static_cast<int32_t>(recorded - readSamples) / static_cast<int32_t>(kFramesPerMs);
  if (static_cast<uint32_t>(res) > 2000 || wrapCounter > 200) {
    AddTrace(kTraceWarning, kTraceUtility, kTraceNoId, "msec_read error (res %d wrapCounter %d)",
             res, wrapCounter);
    return kResync;
  }
  wrapCounter = 0;
  return res;
}

int32_t RecordingClock::Resync(uint32_t position) {
  readSamples = readSamplesOld = recSamplesOld = position;
  wrapCounter = 0;
  return 20;
}

int RecordingWatchdog::Check(uint32_t nowMs, int channels, uint32_t* elapsedMs) {
  int findings = kNone;
  if (bytesSinceCheck / static_cast<uint32_t>(channels * 2) > 240000) {
    *elapsedMs = nowMs - prevCheckTime;
    if (*elapsedMs > 5700) findings |= kSlow;
    bytesSinceCheck = 0;
    prevCheckTime = nowMs;
  }
  if (nowMs - prevCheckTime > 8000) {
    *elapsedMs = nowMs - prevCheckTime;
    findings |= kStalled;
    prevCheckTime = nowMs;
  }
  return findings;
}

bool TimerSupervisor::OnTick(uint32_t gapMs) {
  if (gapMs <= 7) {
    mLateCount = 0;
    mRestarts = 0;
    return false;
  }
  ++mLateCount;
  if (mLateCount <= 5 || mRestarts >= 2) return false;
  ++mRestarts;
  mLateCount = -20;
  return true;
}

float NextCpuLoad(float previous, int64_t deliveryTicks, int64_t playTicks, int64_t frequency) {
  return static_cast<float>(static_cast<double>(deliveryTicks + playTicks) /
                                static_cast<double>(frequency) +
                            0.99 * previous);
}

}  // namespace kro::wave
