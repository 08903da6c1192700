#include "audio_device/core_audio/state_reporter.h"

#include <utility>

#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/events.h"

namespace kro {

void OutputStateReporter::Post(const char* outputId, int state) {
  NoThrow(0, [&] {
    CritSectionGuard guard(*mLock);
    mPending.push_back({outputId, state});
    if (mRunning) return 0;
    // A thread that found the queue empty has nothing left to do but end.
    if (mThread) WaitForSingleObject(mThread.Get(), INFINITE);
    mThread.Reset(CreateLibraryThread(nullptr, 0, Deliver, this, 0, nullptr));
    mRunning = mThread.Valid();
    if (!mRunning) {
      LogError("failed to start the output state reporter");
      mPending.clear();
    }
    return 0;
  });
}

void OutputStateReporter::Join() {
  UniqueKernelHandle thread;
  {
    CritSectionGuard guard(*mLock);
    thread = std::move(mThread);
  }
  if (thread && GetThreadId(thread.Get()) != GetCurrentThreadId()) {
    WaitForSingleObject(thread.Get(), INFINITE);
  }
}

DWORD WINAPI OutputStateReporter::Deliver(void* self) {
  auto* reporter = static_cast<OutputStateReporter*>(self);
  for (;;) {
    Pending next;
    {
      CritSectionGuard guard(*reporter->mLock);
      if (reporter->mPending.empty()) {
        reporter->mRunning = false;
        return 0;
      }
      next = std::move(reporter->mPending.front());
      reporter->mPending.pop_front();
    }
    NoThrow(0, [&] {
      ReportAudioOutputState(next.outputId.c_str(), next.state);
      return 0;
    });
  }
}

}  // namespace kro
