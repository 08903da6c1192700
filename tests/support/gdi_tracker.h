// Follows the GDI objects and windows that a module makes through its own imports, so that a test
// can see that none outlives the work: the system's counts of GDI and USER objects answer 0 under
// Wine and prove nothing there.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/import_hook.h"

namespace kro::test {

// One at a time: the replaced imports share one record.
class GdiTracker {
 public:
  explicit GdiTracker(HMODULE module);
  ~GdiTracker();
  GdiTracker(const GdiTracker&) = delete;
  GdiTracker& operator=(const GdiTracker&) = delete;

  // How many of the device contexts, bitmaps and windows made since construction still exist:
  // contexts of GetDC not given back with ReleaseDC, and made objects and windows that the system
  // still knows.
  int Alive() const;
  // One line for each of them.
  std::string DescribeAlive() const;

 private:
  std::vector<std::unique_ptr<ScopedImport>> mImports;
};

}  // namespace kro::test
