// The process's countable resources, so that a test can see that repeated work returns them to
// their level: kernel handles, threads, GDI and USER objects, heap in use. The GDI and USER
// counts come from the system's own query, which answers 0 under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kro::test {

struct ProcessResources {
  unsigned handles = 0;
  unsigned registryKeys = 0;  // of the handles
  unsigned threads = 0;
  unsigned gdiObjects = 0;
  unsigned userObjects = 0;
  size_t heapBytes = 0;  // in use in all of the process's heaps

  std::vector<uintptr_t> handleValues;

  static ProcessResources Now();
  std::string Describe() const;
  // The type and name of each handle that is open now and was not in this snapshot.
  std::string DescribeNewHandles() const;
};

// Waits (up to the deadline) until the resources are back at most slack above baseline; answers
// whether they came back. Threads that are ending may take a moment to leave. handleSlack is the
// room for kernel handles. Registry keys may be left out of the handles: Wine's device
// enumerator leaves keys open for each device that it lists, whatever its caller releases.
enum class RegistryKeys { kCounted, kNotCounted };
bool ResourcesReturnTo(const ProcessResources& baseline, unsigned slack = 0,
                       unsigned handleSlack = 0, RegistryKeys keys = RegistryKeys::kCounted);

}  // namespace kro::test
