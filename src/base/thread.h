// Named worker threads that call one bounded run function over and over, and thread naming.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/unique_handle.h"

namespace kro {

// Returns false to end the thread; must return after a bounded piece of work, since Stop waits
// for the current call without a time limit. An exception that leaves it is logged and ends the
// thread in the same way.
using WorkerThreadRun = bool (*)(void* arg);

class WorkerThread {
 public:
  WorkerThread(WorkerThreadRun run, void* arg, const char* name);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Joins a thread that is still running, so that it never outlives what it uses.
  virtual ~WorkerThread();
  // False while the thread runs. A worker whose run function returned false, or that was
  // stopped, starts again.
  virtual bool Start();
  // Always true; asks the thread to stop between two calls of run and waits for it. From the
  // worker thread itself it only asks.
  virtual bool Stop();
  virtual bool SetPriority(int priority);
  // True on the worker's own thread.
  bool IsCurrent() const;

 private:
  void Join();
  static DWORD WINAPI ThreadProc(void* self);
  static void CALLBACK StopApc(ULONG_PTR self);

  WorkerThreadRun mRun;
  void* mArg;
  std::atomic<bool> mStop{false};
  UniqueKernelHandle mThread;
  std::atomic<DWORD> mThreadId{0};
  std::string mName;
};

std::unique_ptr<WorkerThread> CreateWorkerThread(WorkerThreadRun run, void* arg, const char* name);

// Gives the calling thread a name that debuggers show.
void NameCurrentThread(const char* name);
void PauseMs(int ms);

}  // namespace kro
