#include "base/thread.h"

#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"

namespace kro {
namespace {

constexpr DWORD kThreadNameException = 0x406D1388;
constexpr SIZE_T kWorkerStackBytes = SIZE_T{1024} * 1024;

// A debugger records the name from the exception; without one this handler swallows it. A
// vectored handler works on both architectures, where structured exception blocks are missing.
LONG CALLBACK SwallowThreadName(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                      : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void NameCurrentThread(const char* name) {
  if (!name) return;
  const ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), static_cast<ULONG_PTR>(-1),
                             0};
  void* handler = AddVectoredExceptionHandler(1, SwallowThreadName);
  if (!handler) return;
  RaiseException(kThreadNameException, 0, 4, info);
  RemoveVectoredExceptionHandler(handler);
}

void PauseMs(int ms) {
  Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
}

WorkerThread::WorkerThread(WorkerThreadRun run, void* arg, const char* name)
    : mRun(run), mArg(arg), mName(name ? name : "kro") {}

WorkerThread::~WorkerThread() {
  Join();
}

bool WorkerThread::Start() {
  // A thread whose run function ended it leaves its handle behind; it can start again.
  if (mThread && WaitForSingleObject(mThread.Get(), 0) == WAIT_OBJECT_0) {
    mThread.Reset();
    mThreadId = 0;
  }
  if (mThread) return false;
  mStop = false;
  DWORD id = 0;
  // The id is known before the thread runs, so that a worker that stops itself at once is seen
  // to be on its own thread.
  mThread.Reset(CreateLibraryThread(nullptr, kWorkerStackBytes, &WorkerThread::ThreadProc, this,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, &id));
  mThreadId = id;
  if (mThread) ResumeThread(mThread.Get());
  return mThread.Valid();
}

bool WorkerThread::Stop() {
  Join();
  return true;
}

void WorkerThread::Join() {
  if (!mThread) return;
  if (IsCurrent()) {
    mStop = true;
    return;
  }
  // The stop request runs on the worker between two calls of run; queueing it as an APC (rather
  // than only setting the flag) keeps the platform's order of the request and the thread's
  // alertable pause. The flag is set here too, so a thread that is not yet alertable still sees it.
  QueueUserAPC(&WorkerThread::StopApc, mThread.Get(), reinterpret_cast<ULONG_PTR>(this));
  mStop = true;
  WaitForSingleObject(mThread.Get(), INFINITE);
  mThread.Reset();
  mThreadId = 0;
}

bool WorkerThread::SetPriority(int priority) {
  return mThread && SetThreadPriority(mThread.Get(), priority) != FALSE;
}

bool WorkerThread::IsCurrent() const {
  return mThreadId.load() == GetCurrentThreadId();
}

DWORD WINAPI WorkerThread::ThreadProc(void* self) {
  auto* worker = static_cast<WorkerThread*>(self);
  // Nothing may leave a thread of the library: a failure ends this worker as if its run function
  // had returned false, and the owner's Stop still joins it.
  const bool ended = NoThrow(false, [worker] {
    if (!worker->mName.empty()) NameCurrentThread(worker->mName.c_str());
    while (worker->mRun(worker->mArg)) {
      SleepEx(0, TRUE);
      if (worker->mStop) break;
    }
    return true;
  });
  if (!ended) LogError("worker thread %s ended by a failure", worker->mName.c_str());
  // The system may give this id to another thread once this one is gone.
  worker->mThreadId = 0;
  return ended ? 0 : 1;
}

void CALLBACK WorkerThread::StopApc(ULONG_PTR self) {
  // The platform hands the pointer back as the integer it was queued with.
  reinterpret_cast<WorkerThread*>(self)->mStop = true;  // NOLINT(performance-no-int-to-ptr)
}

std::unique_ptr<WorkerThread> CreateWorkerThread(WorkerThreadRun run, void* arg, const char* name) {
  return std::make_unique<WorkerThread>(run, arg, name);
}

}  // namespace kro
