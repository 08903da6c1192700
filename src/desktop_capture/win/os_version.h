// The system versions the capturers tell apart.
#pragma once

#include "base/system.h"

namespace kro {

constexpr bool IsWindows8OrLater(int major, int minor) {
  return major > 6 || (major == 6 && minor > 1);
}

inline bool IsWindows8OrLater() {
  int major = 0, minor = 0, build = 0;
  return QueryOsVersion(&major, &minor, &build) && IsWindows8OrLater(major, minor);
}

}  // namespace kro
