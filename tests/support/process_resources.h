// The process's countable resources, so that a test can see that repeated work returns them to
// their level: kernel handles, threads, GDI and USER objects.
#pragma once

#include <string>

namespace kro::test {

struct ProcessResources {
  unsigned handles = 0;
  unsigned threads = 0;
  unsigned gdiObjects = 0;
  unsigned userObjects = 0;

  static ProcessResources Now();
  std::string Describe() const;
};

// Waits (up to the deadline) until the resources are back at most slack above baseline; answers
// whether they came back. Threads that are ending may take a moment to leave.
bool ResourcesReturnTo(const ProcessResources& baseline, unsigned slack = 0);

}  // namespace kro::test
