// A thread handle of the caller's own, for a wait outside the lock under which the thread's
// owner may close its handle meanwhile.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"

namespace kro {

inline UniqueKernelHandle DuplicateThread(HANDLE thread) {
  const HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, thread, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return UniqueKernelHandle();
  }
  return UniqueKernelHandle(copy);
}

}  // namespace kro
