// Ends a test process that hangs, saying where it was, instead of waiting for the runner's
// time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kro::test {

class Watchdog {
 public:
  // What the deadline bounds: the whole test, or each noted step, so that a long test whose
  // steps all end (slowly, under emulation and load) is told from one that hangs in a step.
  enum class Deadline { kWholeTest, kEachStep };

  // report, when given, runs on the watchdog's thread once the deadline has passed, before the
  // process ends: it can print what the test kept of the library's log or of its own steps.
  explicit Watchdog(std::chrono::seconds deadline, std::function<void()> report = {},
                    Deadline bounds = Deadline::kWholeTest);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // What the test is doing now (a text that lives as long as the process); printed when the
  // deadline passes, with how long the step had been running.
  void Note(const char* step);

 private:
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> mDone{false};
  std::atomic<const char*> mStep{"start"};
  std::atomic<Clock::rep> mStepStart{Clock::now().time_since_epoch().count()};
  std::function<void()> mReport;
  std::thread mThread;
};

}  // namespace kro::test
