/*
 * Runs a thread that checks the deadline about every 50 ms and, once it has passed, prints the
 * current step, calls the report and ends the process with exit code 3. Note hands over the step
 * and its start through atomics; the destructor stops and joins the thread.
 */
#include "support/watchdog.h"

#include <windows.h>

#include <cstdio>
#include <utility>

namespace kro::test {

Watchdog::Watchdog(std::chrono::seconds deadline, std::function<void()> report, Deadline bounds)
    : mReport(std::move(report)) {
  mThread = std::thread([this, deadline, bounds] {
    const auto testStart = Clock::now();
    while (!mDone) {
      const auto stepStart = Clock::time_point(Clock::duration(mStepStart.load()));
      const auto inStep = Clock::now() - stepStart;
      // With a 60 s deadline and a Note at 50 s, kEachStep allows until 110 s, kWholeTest only
      // until 60 s.
      if (Clock::now() > (bounds == Deadline::kEachStep ? stepStart : testStart) + deadline) {
        std::fprintf(stderr, "watchdog: %s not done within %lld s, at: %s (for %lld ms)\n",
                     bounds == Deadline::kEachStep ? "step" : "test",
                     static_cast<long long>(deadline.count()), mStep.load(),
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(inStep).count()));
        std::fflush(stderr);
        if (mReport) mReport();
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips static destructors, which could hang as well, so the streams are flushed by hand
        // first.
        TerminateProcess(GetCurrentProcess(), 3);
      }
      Sleep(50);
    }
  });
}

Watchdog::~Watchdog() {
  mDone = true;
  mThread.join();
}

void Watchdog::Note(const char* step) {
  mStepStart = Clock::now().time_since_epoch().count();
  mStep = step;
}

}  // namespace kro::test
