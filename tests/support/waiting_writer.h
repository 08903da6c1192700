// A host thread that, on cue, makes a call that waits for a callback list's exclusive lock (an
// add and a remove of a callback). A slim reader/writer lock queues new shared requests behind
// it, so whatever then needs that list's shared lock waits for the walk that cued it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/wait.h"

namespace kro::test {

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

  // The walk that cues it gives it time to queue behind the walk's shared hold before going on.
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
