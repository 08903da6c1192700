// A host thread that, on cue, adds a callback to one list and removes it again, so that a walk of
// that list has a writer queued behind its shared hold.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/wait.h"

namespace kro::test {

// The walk that cues it gives it time to queue behind the walk's shared hold before the walk goes
// on.
class WaitingWriter {
 public:
  explicit WaitingWriter(std::function<void()> addAndRemove)
      : mThread([this, addAndRemove = std::move(addAndRemove)] {
          WaitFor([this] { return mGo.load(); }, std::chrono::minutes(5));
          mCalling = true;
          addAndRemove();
          mDone = true;
        }) {}
  ~WaitingWriter() {
    mGo = true;
    mThread.join();
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;

  void GoAndLetItQueue() {
    mGo = true;
    WaitFor([this] { return mCalling.load(); });
    Sleep(300);  // lets the writer reach the lock; without it the test only proves less
  }
  bool Done() const { return mDone.load(); }

 private:
  std::atomic<bool> mGo{false};
  std::atomic<bool> mCalling{false};
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

}  // namespace kro::test
