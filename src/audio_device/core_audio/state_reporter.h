// Output state changes (event 8) reach the host on a thread of this reporter, in the order they
// came: the system's notification thread only queues them, so it never waits for a listener,
// and a listener may stop or restart the output (which unregisters from those notifications)
// right where the event arrives.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>

#include "base/lock.h"
#include "base/unique_handle.h"

namespace kro {

class OutputStateReporter {
 public:
  OutputStateReporter() = default;
  OutputStateReporter(const OutputStateReporter&) = delete;
  OutputStateReporter& operator=(const OutputStateReporter&) = delete;
  ~OutputStateReporter() { Join(); }

  // Queues the event and answers at once; a thread is started when none runs.
  void Post(const char* outputId, int state);
  // Waits until every queued event has been delivered (not on the reporter's own thread).
  void Join();

 private:
  struct Pending {
    std::string outputId;
    int state;
  };
  static DWORD WINAPI Deliver(void* self);

  std::unique_ptr<CriticalSection> mLock = CreateCriticalSection();
  std::deque<Pending> mPending;  // guarded by mLock
  UniqueKernelHandle mThread;    // guarded by mLock
  bool mRunning = false;         // guarded by mLock: the thread still takes from mPending
};

}  // namespace kro
