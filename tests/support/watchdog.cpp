#include "support/watchdog.h"

#include <windows.h>

#include <cstdio>

namespace kro::test {

Watchdog::Watchdog(std::chrono::seconds deadline) {
  mThread = std::thread([this, deadline] {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!mDone) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "watchdog: not done within %lld s, at: %s\n",
                     static_cast<long long>(deadline.count()), mStep.load());
        std::fflush(stderr);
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

}  // namespace kro::test
