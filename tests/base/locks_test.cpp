// The locks and condition variables, native and portable, under real threads.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/condition_variable.h"
#include "base/event_base.h"
#include "base/lock.h"
#include "support/import_hook.h"
#include "support/wait.h"

namespace {

using kro::test::WaitFor;

TEST(ReadWriteLock, NativeIsChosenWhereTheSystemHasIt) {
  EXPECT_TRUE(kro::LoadNativeRwLock());
  EXPECT_TRUE(kro::LoadNativeRwLock());
}

// Many threads counting under either lock type lose no update, and nobody is ever inside beside a
// writer: each writer finds the lock empty, each reader finds no writer in it.
TEST(ReadWriteLock, BothKindsExcludeWritersFromEverybody) {
  for (auto make : {&kro::CreateReadWriteLock, &kro::CreateGenericReadWriteLock}) {
    std::unique_ptr<kro::ReadWriteLock> lock = make();
    int counter = 0;
    std::atomic<int> writers{0}, readers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          // Each side yields while it is inside, so that a lock that let the other side in
          // beside it is caught in the act and not only in a rare interleaving.
          if (t % 2 == 0) {
            kro::ExclusiveLockGuard guard(*lock);
            if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
            ++counter;
            std::this_thread::yield();
            if (readers.load() != 0) overlap = true;
            writers.fetch_sub(1);
          } else {
            kro::SharedLockGuard guard(*lock);
            readers.fetch_add(1);
            volatile int read = counter;
            (void)read;
            std::this_thread::yield();
            if (writers.load() != 0) overlap = true;
            readers.fetch_sub(1);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 3 * 2000);
    EXPECT_FALSE(overlap.load());
  }
}

// While a writer waits, a new reader queues behind it even though readers are active; when the
// last reader leaves, the writer goes first and then the reader. Nothing shows when a thread has
// begun to wait inside the lock, so a round in which the reader got in is played again: the
// writer may not have been waiting yet. A lock that lets readers pass a waiting writer lets the
// reader in every round.
TEST(ReadWriteLock, PortableLockPrefersWaitingWriters) {
  bool shown = false;
  for (int round = 0; round < 20 && !shown; ++round) {
    SCOPED_TRACE(round);
    auto lock = kro::CreateGenericReadWriteLock();
    std::atomic<int> order{0};
    std::atomic<int> writerAt{-1}, lateReaderAt{-1};
    std::atomic<bool> writerCalls{false}, readerCalls{false};
    lock->AcquireShared();
    std::thread writer([&] {
      writerCalls = true;
      lock->AcquireExclusive();
      writerAt = order++;
      lock->ReleaseExclusive();
    });
    ASSERT_TRUE(WaitFor([&] { return writerCalls.load(); }));
    std::thread lateReader([&] {
      readerCalls = true;
      lock->AcquireShared();
      lateReaderAt = order++;
      lock->ReleaseShared();
    });
    ASSERT_TRUE(WaitFor([&] { return readerCalls.load(); }));
    // A reader let in beside the waiting writer shows at once.
    const bool readerPassed =
        WaitFor([&] { return lateReaderAt.load() != -1; }, std::chrono::milliseconds(300));
    EXPECT_EQ(writerAt.load(), -1) << "the writer went in beside a reader";
    lock->ReleaseShared();
    writer.join();
    lateReader.join();
    if (readerPassed) continue;
    EXPECT_EQ(writerAt.load(), 0);
    EXPECT_EQ(lateReaderAt.load(), 1);
    shown = true;
  }
  EXPECT_TRUE(shown) << "a new reader passed a waiting writer in every round";
}

TEST(ConditionVariable, BothKindsWakeOneAndAll) {
  for (auto make : {&kro::CreateConditionVariable, &kro::CreateEventConditionVariable}) {
    auto condition = make();
    kro::CriticalSection lock;
    int tickets = 0;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        kro::CritSectionGuard guard(lock);
        while (tickets == 0) condition->Sleep(lock);
        --tickets;
        ++woken;
      });
    }
    Sleep(50);
    {
      kro::CritSectionGuard guard(lock);
      tickets = 1;
      condition->Wake();
    }
    EXPECT_TRUE(WaitFor([&] { return woken.load() == 1; }));
    {
      kro::CritSectionGuard guard(lock);
      tickets = 3;
      condition->WakeAll();
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 4);

    // A timed sleep without a wake-up reports the time-out.
    kro::CritSectionGuard guard(lock);
    EXPECT_FALSE(condition->SleepFor(lock, 20));
  }
}

// A WakeAll releases the threads that were waiting, not one that starts waiting afterwards.
TEST(ConditionVariable, PortableWakeAllReleasesOnlyPresentWaiters) {
  auto condition = kro::CreateEventConditionVariable();
  kro::CriticalSection lock;
  std::atomic<int> released{0};
  std::atomic<bool> waiting{false};
  std::thread early([&] {
    kro::CritSectionGuard guard(lock);
    waiting = true;
    if (condition->SleepFor(lock, 60000)) ++released;
  });
  // The early thread holds the lock from its flag until its sleep lets the lock go: once this
  // thread has the lock, the early one waits.
  ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
  {
    kro::CritSectionGuard guard(lock);
    condition->WakeAll();
  }
  early.join();
  EXPECT_EQ(released.load(), 1);
  kro::CritSectionGuard guard(lock);
  EXPECT_FALSE(condition->SleepFor(lock, 100)) << "a late waiter is not released by it";
}

TEST(Events, WaitEventRemembersOneSet) {
  auto event = kro::CreateWaitEvent();
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), kro::EventWaitResult::kSignaled);
  EXPECT_EQ(event->Wait(10), kro::EventWaitResult::kTimeout);
}

TEST(Events, TimerEventsSignalOnceOrPeriodically) {
  auto timer = kro::CreateTimerEvent();
  ASSERT_TRUE(timer->StartTimer(false, 5));
  EXPECT_EQ(timer->Wait(5000), kro::EventWaitResult::kSignaled);
  EXPECT_EQ(timer->Wait(100), kro::EventWaitResult::kTimeout);
  // A second start replaces the first; the periodic timer keeps pulsing.
  ASSERT_TRUE(timer->StartTimer(true, 2));
  ASSERT_TRUE(timer->StartTimer(true, 2));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(timer->Wait(5000), kro::EventWaitResult::kSignaled);
  EXPECT_TRUE(timer->StopTimer());
  EXPECT_EQ(timer->Wait(100), kro::EventWaitResult::kTimeout);
}

HANDLE WINAPI RefuseEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return nullptr;
}

// Without its kernel event the program cannot go on: it ends with the fatal report on the
// standard error stream, naming the failed check.
TEST(EventsDeathTest, AnEventThatCannotBeMadeEndsTheProcessWithTheReport) {
  EXPECT_DEATH(
      {
        ASSERT_NE(kro::test::PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "CreateEventW",
                                         reinterpret_cast<void*>(&RefuseEvent)),
                  nullptr);
        kro::SyncEvent event(false, false);
      },
      "\n\n#\n# Fatal error in base\\\\event_base, line \\d+\n# Check failed: event_handle_\n# "
      "\n#\n");
}

}  // namespace
