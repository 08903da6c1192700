// Ends a test process that hangs, saying where it was, instead of waiting for the runner's
// time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace kro::test {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds deadline);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // What the test is doing now (a text that lives as long as the process); printed when the
  // deadline passes.
  void Note(const char* step) { mStep = step; }

 private:
  std::atomic<bool> mDone{false};
  std::thread mThread;
  std::atomic<const char*> mStep{"start"};
};

}  // namespace kro::test
