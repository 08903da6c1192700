// Worker threads, the wrap-safe clock and the system queries.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/atomic_int.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/system.h"
#include "base/thread.h"
#include "support/wait.h"

namespace {

using kro::test::WaitFor;

struct Runs {
  std::atomic<int> calls{0};
  int limit = 0;  // 0 runs forever
};

bool CountRuns(void* arg) {
  auto* runs = static_cast<Runs*>(arg);
  const int calls = ++runs->calls;
  Sleep(1);
  return runs->limit == 0 || calls < runs->limit;
}

TEST(WorkerThread, EndsWhenRunReturnsFalseOrWhenStopped) {
  Runs once{0, 1};
  auto worker = kro::CreateWorkerThread(&CountRuns, &once, "kro_test_once");
  ASSERT_TRUE(worker->Start());
  while (once.calls.load() < 1) Sleep(1);
  EXPECT_TRUE(worker->Stop());
  EXPECT_EQ(once.calls.load(), 1);
  EXPECT_TRUE(worker->Stop()) << "a second stop returns at once";

  Runs forever;
  auto endless = kro::CreateWorkerThread(&CountRuns, &forever, nullptr);
  ASSERT_TRUE(endless->Start());
  while (forever.calls.load() < 3) Sleep(1);
  EXPECT_TRUE(endless->Stop());
  const int after = forever.calls.load();
  Sleep(20);
  EXPECT_EQ(forever.calls.load(), after);
  EXPECT_FALSE(endless->SetPriority(THREAD_PRIORITY_HIGHEST)) << "no thread after the stop";
}

// A worker whose run function ended it starts again: once its thread is gone, Start makes a new
// one that calls run again.
TEST(WorkerThread, StartsAgainAfterEndingByItself) {
  Runs once{0, 1};
  auto worker = kro::CreateWorkerThread(&CountRuns, &once, "kro_test_again");
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(WaitFor([&] { return worker->Start(); }));
  EXPECT_TRUE(WaitFor([&] { return once.calls.load() == 2; }));
  EXPECT_TRUE(worker->Stop());
}

bool FailToRun(void* arg) {
  ++static_cast<Runs*>(arg)->calls;
  throw std::runtime_error("run failed");
}

// An exception from the run function ends the worker, logged, and leaves the process running.
TEST(WorkerThread, AFailingRunEndsOnlyTheWorker) {
  static std::atomic<int> errors{0};
  kro::SetLogCallback([](int level, const char* text) {
    if (level == 3 && std::strstr(text, "kro_test_failing")) ++errors;
  });
  Runs failing;
  auto worker = kro::CreateWorkerThread(&FailToRun, &failing, "kro_test_failing");
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(WaitFor([&] { return errors.load() == 1; }));
  EXPECT_TRUE(worker->Stop());
  EXPECT_EQ(failing.calls.load(), 1);
  kro::SetLogCallback(nullptr);
}

TEST(WorkerThread, NamingWithoutDebuggerIsHarmless) {
  kro::NameCurrentThread("kro_test_main");
  kro::NameCurrentThread(nullptr);
}

// Advances the clock state by one reading that the counter shows.
uint64_t Advance(std::atomic<uint64_t>& clock, uint32_t reading) {
  return kro::AdvanceTickState(clock, [reading] { return reading; });
}

// Every step back is a wrap, also after days without a reading (0xE0000000 is 43 days after
// the previous wrap, 0x10 six days later) and from the middle of the range.
TEST(TickClock, CountsEachWrapExactlyOnce) {
  struct Step {
    uint32_t reading;
    uint64_t expected;
  };
  std::atomic<uint64_t> clock{0};
  for (const Step step :
       {Step{0xFFFFFF00u, 0xFFFFFF00u}, Step{0x100u, 0x100000100ull}, Step{0x200u, 0x100000200ull},
        Step{0xE0000000u, 0x1E0000000ull}, Step{0x10u, 0x200000010ull},
        Step{0x80000000u, 0x280000000ull}, Step{0x7FFFFFFFu, 0x37FFFFFFFull}}) {
    EXPECT_EQ(Advance(clock, step.reading), step.expected) << std::hex << step.reading;
  }
}

// All readers see the counter just before its wrap, then all see it just after: the wrap is
// counted once, however the readers interleave.
TEST(TickClock, ConcurrentReadersCountAWrapOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<uint64_t> clock{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        Advance(clock, 0xFFFFFF00u);
        ++ready;
        while (ready.load() < 4) {
        }
        Advance(clock, 0x100u);
      });
    }
    for (auto& reader : readers) reader.join();
    ASSERT_EQ(clock.load() >> 32, 1u) << "round " << round;
  }
}

// Reader A reads the counter just before its wrap and loses the processor before it stores the
// reading; meanwhile B stores a reading after the wrap. Were A's stale reading stored over B's,
// the next reader C would count the wrap a second time and the clock would jump by 2^32 ms.
TEST(TickClock, AReadingOvertakenByAWrapIsNotStored) {
  std::atomic<uint64_t> clock{0xFFFFFFE0u};
  int readsOfA = 0;
  const uint64_t a = kro::AdvanceTickState(clock, [&]() -> uint32_t {
    if (++readsOfA > 1) return 0x18u;  // the counter has moved on
    EXPECT_EQ(Advance(clock, 0x10u), 0x100000010ull) << "B counts the wrap";
    return 0xFFFFFFF0u;
  });
  EXPECT_EQ(a, 0x100000018ull);
  EXPECT_EQ(Advance(clock, 0x20u), 0x100000020ull) << "C counts no second wrap";
}

TEST(TickClock, ConcurrentReadersNeverGoBackwardsByAWrap) {
  std::vector<std::thread> readers;
  std::atomic<bool> backwards{false};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      uint64_t last = kro::TickClock();
      for (int i = 0; i < 20000; ++i) {
        const uint64_t now = kro::TickClock();
        if (now + 1000 < last || now > last + (1ull << 31)) backwards = true;
        last = now;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(backwards.load());
  EXPECT_EQ(kro::CurrentTickMs() >> 32, 0) << "no wrap counted by readers racing";
}

TEST(System, QueriesAnswerPlainValues) {
  int major = 0;
  EXPECT_TRUE(kro::QueryOsVersion(&major, nullptr, nullptr));
  EXPECT_GE(major, 6);
  EXPECT_EQ(kro::CpuHasFeature(0), 1) << "every machine this runs on has SSE2";
  EXPECT_EQ(kro::CpuHasFeature(2), 0);
  EXPECT_EQ(kro::WideToUtf8String(L"caf\u00e9"), "caf\xC3\xA9");
  EXPECT_EQ(kro::Utf8ToWideString("caf\xC3\xA9"), L"caf\u00e9");
  EXPECT_EQ(kro::WideToUtf8String(nullptr), "");
}

TEST(AtomicInt32, OperationsAnswerOldOrNewValues) {
  kro::AtomicInt32 value(5);
  EXPECT_EQ(value.Add(3), 5);
  EXPECT_EQ(value.Subtract(2), 8);
  EXPECT_EQ(value.Decrement(), 5);
  EXPECT_TRUE(value.CompareExchange(9, 5));
  EXPECT_FALSE(value.CompareExchange(1, 5));
  EXPECT_EQ(value.Value(), 9);
}

}  // namespace
