// Waiting for a kernel object without blocking the calling thread's windows.
#pragma once

#include <windows.h>

namespace kro {

// Waits without a time limit, dispatching the messages other threads send to this thread's
// windows, so that a thread waiting on one of them can finish.
inline void WaitServingSentMessages(HANDLE object) {
  while (MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE) ==
         WAIT_OBJECT_0 + 1) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace kro
