// Replaces entries of a module's import table, so that a test can count or fail the platform and
// runtime calls of the real library without any seam inside it.
#pragma once

#include <windows.h>

#include <atomic>

namespace kro::test {

// Points module's import of function (from dll, matched without regard to case) at replacement
// and answers the previous target, or null when the module does not import it. When previous is
// given it receives the previous target before the import changes: a replacement that forwards
// to it may be called on another thread the moment the import points at it.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                  std::atomic<void*>* previous = nullptr);

// Points module's import of function at replacement for the object's lifetime.
class ScopedImport {
 public:
  ScopedImport(HMODULE module, const char* dll, const char* function, void* replacement)
      : mModule(module),
        mDll(dll),
        mFunction(function),
        mOriginal(PatchImport(module, dll, function, replacement)) {}
  ~ScopedImport() {
    if (mOriginal) PatchImport(mModule, mDll, mFunction, mOriginal);
  }
  ScopedImport(const ScopedImport&) = delete;
  ScopedImport& operator=(const ScopedImport&) = delete;

  // The previous target; null when the module does not import the function.
  void* Original() const { return mOriginal; }

 private:
  HMODULE mModule;
  const char* mDll;
  const char* mFunction;
  void* mOriginal;
};

// Counts the heap allocations that a module makes through the C runtime while it is alive.
class AllocationCounter {
 public:
  explicit AllocationCounter(HMODULE module);
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  int Count() const { return sCount.load(); }
  void Reset() { sCount = 0; }

 private:
  static void* __cdecl CountedMalloc(size_t size);
  static void* __cdecl CountedCalloc(size_t count, size_t size);
  static void* __cdecl CountedRealloc(void* block, size_t size);

  HMODULE mModule;
  static std::atomic<int> sCount;
  static std::atomic<void*> sMalloc;
  static std::atomic<void*> sCalloc;
  static std::atomic<void*> sRealloc;
};

// Makes allocations that a module makes through the C runtime's malloc (operator new among them)
// fail on one thread while it is alive, so that a test sees what a refused allocation does there.
class FailingAllocations {
 public:
  explicit FailingAllocations(HMODULE module);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // From now on, fails the nth allocation (counting from 1) of thread, and only that one.
  void FailNth(DWORD thread, int nth);
  // From now on, fails every allocation of thread of at least bytes.
  void FailFrom(DWORD thread, size_t bytes);
  void Stop() { sThread = 0; }
  // Allocations failed since the last arming.
  int Failed() const { return sFailed.load(); }

 private:
  static void* __cdecl Malloc(size_t size);

  HMODULE mModule;
  static std::atomic<DWORD> sThread;
  static std::atomic<int> sCountdown;    // the allocation to fail, counting down; 0 for none
  static std::atomic<size_t> sMinBytes;  // fail at least this size; 0 for none
  static std::atomic<int> sFailed;
  static std::atomic<void*> sMalloc;
};

}  // namespace kro::test
