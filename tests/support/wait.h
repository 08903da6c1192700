// Waiting for conditions with a generous deadline instead of for fixed times.
#pragma once

#include <windows.h>

#include <chrono>

namespace kro::test {

inline constexpr std::chrono::milliseconds kDefaultDeadline{20000};

// Polls condition until it holds or the deadline passes; answers whether it held. Serves sent
// messages while waiting, so that a window of the calling thread stays responsive.
template <typename Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds deadline = kDefaultDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
  return true;
}

}  // namespace kro::test
