// The import hooks change a module's imports while the module's other threads call through them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/import_hook.h"
#include "support/wait.h"

namespace {

using kro::test::WaitFor;

// Threads of this program that allocate through its import of malloc until they are destroyed.
class Allocators {
 public:
  Allocators() {
    for (int i = 0; i < 4; ++i) {
      mThreads.emplace_back([this] {
        while (!mStop.load()) {
          void* block = std::malloc(64);
          mLast.store(block);  // keeps the allocation from being optimised away
          std::free(block);
          ++mCalls;
        }
      });
    }
  }
  ~Allocators() {
    mStop = true;
    for (auto& thread : mThreads) thread.join();
  }
  int Calls() const { return mCalls.load(); }

 private:
  std::atomic<bool> mStop{false};
  std::atomic<void*> mLast{nullptr};
  std::atomic<int> mCalls{0};
  std::vector<std::thread> mThreads;
};

// A hook is armed while other threads allocate, as a library's streaming threads do: every call
// that meets the replacement must reach the runtime's allocator, the very first one included.
TEST(AllocationHooks, ArmWhileOtherThreadsAllocate) {
  const HMODULE self = GetModuleHandleW(nullptr);
  Allocators allocators;
  ASSERT_TRUE(WaitFor([&] { return allocators.Calls() > 1000; }));
  {
    kro::test::AllocationCounter counter(self);
    EXPECT_TRUE(WaitFor([&] { return counter.Count() > 1000; }));
  }
  {
    kro::test::FailingAllocations failing(self);
    const int before = allocators.Calls();
    EXPECT_TRUE(WaitFor([&] { return allocators.Calls() > before + 1000; }));
    EXPECT_EQ(failing.Failed(), 0);
  }
}

}  // namespace
